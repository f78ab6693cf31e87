import { AppError } from '../../pet/errors.js';
import { byId, consoleInvoke, el, isRecord, isText, txt } from '../console.js';
import { renderList } from '../roster.js';
import { renderAccount } from '../blocks.js';

// The identity card of the link page: which identity is set up, device
// registration, the browser sign-ins and the pairing code that finishes them,
// unlinking; and the small pieces the other account cards share (btn,
// pairInput, pairRow, setMsg). Its functions are members of ConsoleAccount
// (account.js).

// Keys, not texts: the language is not settled yet when this module loads.
const KIND_BADGE = Object.freeze({
  line: { cls: 'line', key: 'link.kind.line' },
  msa: { cls: 'line', key: 'link.kind.msa' },
  google: { cls: 'line', key: 'link.kind.google' },
  mossbell: { cls: 'line', key: 'link.kind.mossbell' },
  device: { cls: 'device', key: 'link.kind.device' },
});

// Constant drawings only: no outside text ever goes into them.
const LOGIN_ICONS = Object.freeze({
  device: '<svg viewBox="0 0 20 20" width="20" height="20" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">'
    + '<rect x="2.5" y="3.5" width="15" height="10" rx="1.5"/><path d="M7 17h6M10 13.5V17"/></svg>',
  msa: '<svg viewBox="0 0 20 20" width="20" height="20">'
    + '<rect x="1" y="1" width="8.5" height="8.5" fill="#f25022"/><rect x="10.5" y="1" width="8.5" height="8.5" fill="#7fba00"/>'
    + '<rect x="1" y="10.5" width="8.5" height="8.5" fill="#00a4ef"/><rect x="10.5" y="10.5" width="8.5" height="8.5" fill="#ffb900"/></svg>',
  google: '<svg viewBox="0 0 20 20" width="20" height="20" fill="none" stroke-width="3.2">'
    + '<path d="M16.4 6.2A7.4 7.4 0 0 0 3.4 6.6" stroke="#ea4335"/><path d="M3.4 6.6a7.4 7.4 0 0 0 0 6.8" stroke="#fbbc05"/>'
    + '<path d="M3.4 13.4a7.4 7.4 0 0 0 12.4 1.3" stroke="#34a853"/><path d="M15.8 14.7A7.4 7.4 0 0 0 17.4 10H10" stroke="#4285f4"/></svg>',
  line: '<svg viewBox="0 0 20 20" width="20" height="20"><rect width="20" height="20" rx="5" fill="#06c755"/>'
    + '<path d="M10 4.2c-3.9 0-7 2.5-7 5.6 0 2.8 2.5 5.1 5.9 5.5.5.1.4.5.3 1.6 0 .3.3.5.6.3 2.2-1.3 7.2-4.3 7.2-7.4 0-3.1-3.1-5.6-7-5.6z" fill="#fff"/></svg>',
});

// The provider buttons in the order the card shows them.
const LOGIN_CHOICES = Object.freeze([
  ['msa', 'link.msaLogin'],
  ['google', 'link.googleLogin'],
  ['line', 'link.lineLogin'],
]);

// ------------------------------------------------------------ shared pieces

export function btn(text, onClick, danger) {
  const b = el('button', danger ? 'mini danger' : 'mini', text);
  b.type = 'button';
  if (typeof onClick === 'function') b.addEventListener('click', onClick);
  return b;
}

export function pairInput() {
  const input = el('input', 'pair-input');
  input.type = 'text';
  input.placeholder = txt('link.pairPlaceholder');
  // A code of 8 plus room for the spaces or hyphens a paste may bring.
  input.maxLength = 12;
  input.setAttribute('autocapitalize', 'characters');
  input.autocomplete = 'off';
  input.spellcheck = false;
  return input;
}

export function pairRow(input, button) {
  const row = el('div', 'pair-row');
  button.classList.add('primary', 'pair-go');
  row.append(input, button);
  return row;
}

// The console's message line; ok true or false colours it, anything else leaves the normal colour.
export function setMsg(text, ok) {
  const line = byId('redeem-msg');
  if (!line) return;
  line.textContent = isText(text) ? text : '';
  line.style.color = ok === true ? '#7c7' : ok === false ? '#e88' : '';
}

// Taiwanese date form whatever the interface language.
export function expStr(ms) {
  const n = Number(ms);
  if (!n || !Number.isFinite(n)) return '';
  const d = new Date(n);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString('zh-TW', { year: 'numeric', month: '2-digit', day: '2-digit' });
}

// ------------------------------------------------------------ the card

function kindBadge(loggedIn, kind) {
  let cls = 'off';
  let label = txt('link.identityOff');
  if (loggedIn) {
    const known = Object.prototype.hasOwnProperty.call(KIND_BADGE, kind) ? KIND_BADGE[kind] : null;
    cls = known ? known.cls : 'device';
    label = known ? txt(known.key) : kind;
  }
  return el('span', 'id-badge ' + cls, label);
}

export function loginBtn(kind, labelKey, onClick) {
  const b = el('button', 'login-btn');
  b.type = 'button';
  b.dataset.kind = kind;
  const ic = el('span', 'login-ic');
  const art = document.createElement('template');
  art.innerHTML = LOGIN_ICONS[kind] || '';
  ic.appendChild(art.content);
  b.append(ic, el('span', 'login-label', txt(labelKey)));
  b.addEventListener('click', onClick);
  return b;
}

export function appendLoginButtons(actions, withLocal) {
  const grid = el('div', 'login-grid');
  if (withLocal) grid.appendChild(loginBtn('device', 'link.localActivate', (e) => registerDevice(e.currentTarget)));
  for (const [kind, key] of LOGIN_CHOICES) grid.appendChild(loginBtn(kind, key, () => startLogin(kind)));
  actions.appendChild(grid);
}

// What follows a change of identity: the card, the roster and the side bar's account box.
async function afterIdentityChange() {
  await renderIdentity();
  renderList();
  renderAccount();
}

async function registerDevice(button) {
  // One click, one registration: the service grants a new identity per call.
  if (button) button.disabled = true;
  try {
    await consoleInvoke('vault_device_register');
  } catch (e) {
    setMsg(AppError.text(e), false);
    if (button) button.disabled = false;
    return;
  }
  setMsg(txt('link.localDone'), true);
  await afterIdentityChange();
}

export async function startLogin(provider) {
  try {
    await consoleInvoke('vault_login_start', { provider });
  } catch (e) {
    // The pairing row is still the way on: the user may open the page by hand.
  }
  const box = byId('identity-pair');
  if (box) renderPairing(box);
}

export function renderPairing(box, note) {
  box.replaceChildren();
  box.appendChild(el('div', 'muted', isText(note) && note ? note : txt('link.pairHint')));
  const input = pairInput();
  const go = btn(txt('link.submit'), async () => {
    go.disabled = true;
    let who;
    try {
      who = await consoleInvoke('vault_login_redeem', { code: input.value.trim() });
    } catch (e) {
      setMsg(AppError.text(e), false);
      go.disabled = false;
      return;
    }
    const kind = isRecord(who) && isText(who.kind) ? who.kind : '';
    const name = isRecord(who) && isText(who.displayName) ? who.displayName : '';
    setMsg(kind === 'line' ? txt('link.linkedLine', { name }) : txt('link.linkedAccount', { kind: txt('link.kind.' + kind) }), true);
    await afterIdentityChange();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      go.click();
    }
  });
  box.appendChild(pairRow(input, go));
  input.focus();
}

async function unlinkIdentity() {
  if (!window.confirm(txt('link.unlinkConfirm'))) return;
  try {
    await consoleInvoke('vault_identity_logout');
  } catch (e) {
    // Whatever the store says, the card shows what is stored now.
  }
  await afterIdentityChange();
}

// The whole card for one status, built off the page.
function identityCard(st) {
  const loggedIn = isRecord(st) && st.loggedIn === true;
  const kind = loggedIn && isText(st.kind) ? st.kind : '';
  const card = el('div', 'id-card');
  const head = el('div', 'id-head');
  head.append(el('b', '', txt('link.identity')), '\u3000', kindBadge(loggedIn, kind));
  card.appendChild(head);
  const actions = el('div', 'id-actions');

  if (loggedIn) {
    let note = isText(st.displayName) ? st.displayName : '';
    if (kind === 'device') note = txt('link.deviceNote');
    else if (kind === 'msa' || kind === 'google') note = txt('link.accountNote');
    if (note) head.appendChild(el('span', 'id-note', note));
    const exp = Number(st.exp) || 0;
    if (exp !== 0) {
      const when = txt('link.expires', { when: expStr(exp) }) + (kind === 'device' ? '' : txt('link.renewNote'));
      card.appendChild(el('div', 'muted id-exp', when));
    }
    if (kind === 'device') {
      card.appendChild(el('div', 'muted warn', txt('link.deviceWarn')));
      actions.appendChild(el('div', 'muted id-upgrade', txt('link.upgradeHint')));
      appendLoginButtons(actions, false);
    }
    // The chat-game card unlinks the chat game; this card only unlinks an identity of its own.
    if (kind !== 'mossbell') actions.appendChild(btn(txt('link.unlink'), unlinkIdentity, true));
  } else {
    card.appendChild(el('div', 'muted', txt('link.identityHint')));
    appendLoginButtons(actions, true);
  }
  card.appendChild(actions);
  const pair = el('div', 'id-pair');
  pair.id = 'identity-pair';
  card.appendChild(pair);
  return card;
}

// Each draw replaces the box's whole content in one step, so overlapping
// draws leave exactly one card: the last answer's.
export async function renderIdentity() {
  let st = null;
  try {
    st = await consoleInvoke('vault_identity_status');
  } catch (e) {
    st = null;
  }
  const card = identityCard(st);
  const box = byId('identity-box');
  if (box) box.replaceChildren(card);
}
