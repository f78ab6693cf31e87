import { AppError } from '../../pet/errors.js';
import { CONSOLE_BRIDGE, byId, caps, consoleInvoke, el, isRecord, isText, refreshOwned, txt } from '../console.js';
import { renderList } from '../roster.js';
import { btn, pairInput, pairRow, renderIdentity } from './identity.js';

// The console's chat-game card in `furlow-box`: links the game with a
// pairing code or unlinks it, and tells the pet windows through the page
// events "furlow-linked" and "furlow-unlinked". It keeps no state between
// draws: each draw starts from the host's link status. Published as
// `ConsoleFurlow`; the link page draws it, and it is a step of
// ConsoleAccount.refresh (account.js).

export const ConsoleFurlow = (() => {
  const IDEO_SPACE = '\u3000';

  // Page events go over the shell's bus; outside it they are not sent.
  function emitPageEvent(name) {
    const ev = CONSOLE_BRIDGE && CONSOLE_BRIDGE.event;
    if (!ev || typeof ev.emit !== 'function') return Promise.resolve();
    try {
      return Promise.resolve(ev.emit(name, {})).catch(() => {});
    } catch (e) {
      return Promise.resolve();
    }
  }


  // The console's message line; until the identity card put one on the
  // page, a line of this card's own.
  let ownMsg = null;
  function msgLine() {
    const shared = byId('redeem-msg');
    if (shared) return shared;
    if (!ownMsg) ownMsg = el('div', 'furlow-msg');
    return ownMsg;
  }

  function setMsg(text, ok) {
    const line = msgLine();
    line.textContent = text == null ? '' : String(text);
    line.style.color = ok === true ? '#7c7' : ok === false ? '#e88' : '';
  }

  async function linkStatus() {
    try {
      const st = await consoleInvoke('pet_status');
      return isRecord(st) && st.loggedIn === true ? st : null;
    } catch (e) {
      return null;
    }
  }

  // After a link or an unlink the user's pets and the roster change.
  async function afterChange() {
    try { await refreshOwned(); } catch (e) { /* the roster keeps its list */ }
    renderList();
  }

  async function unlink() {
    if (!confirm(txt('link.furlowOffConfirm'))) return;
    try { await consoleInvoke('pet_logout'); } catch (e) { /* the card is drawn from the fresh status */ }
    await emitPageEvent('furlow-unlinked');
    await afterChange();
    await renderFurlow();
  }

  async function link(input, go) {
    go.disabled = true;
    let st;
    try {
      st = await consoleInvoke('pet_link', { code: input.value.trim() });
    } catch (e) {
      setMsg(AppError.text(e), false);
      go.disabled = false;
      return;
    }
    await emitPageEvent('furlow-linked');
    setMsg(txt('link.furlowLinked', { name: isRecord(st) && isText(st.displayName) ? st.displayName : '' }), true);
    await afterChange();
    await renderFurlow();
    // The link can stand in as the web-service identity.
    renderIdentity();
  }

  function linkedCard(c, st) {
    const head = el('div', 'id-text');
    head.append(el('b', '', txt('link.furlow')), IDEO_SPACE, el('span', 'id-badge line', txt('link.furlowOn')), ' ');
    head.append(el('span', 'id-name', isText(st.displayName) ? st.displayName : ''));
    const actions = el('div', 'id-actions');
    actions.appendChild(btn(txt('link.furlowOff'), () => { unlink(); }, true));
    c.append(head, el('div', 'muted', txt('link.furlowOnHint')), actions);
  }

  function pairingCard(c) {
    const head = el('div', 'id-text');
    head.append(el('b', '', txt('link.furlow')), IDEO_SPACE, el('span', 'id-badge off', txt('link.furlowNone')));
    const input = pairInput();
    const go = btn(txt('link.connect'), () => { link(input, go); });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !go.disabled) go.click();
    });
    c.append(head, el('div', 'muted', txt('link.furlowPairHint')), pairRow(input, go));
  }

  // Built whole, then put in place in one step, so overlapping draws never
  // leave two cards.
  async function renderFurlow() {
    const box = byId('furlow-box');
    if (!box) return;
    if (!caps.furlow) {
      box.replaceChildren();
      return;
    }
    const st = await linkStatus();
    const c = el('div', 'id-card');
    if (st) linkedCard(c, st);
    else pairingCard(c);
    const line = msgLine();
    if (line === ownMsg) box.replaceChildren(c, line);
    else box.replaceChildren(c);
  }

  return Object.freeze({ renderFurlow });
})();
