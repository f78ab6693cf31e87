// What the console's pages draw with: the blocks that exist once and move
// between pages, cards, the theme, the single-key `ui` settings, the
// confirmation box, byte sizes and the side bar's account box. The
// navigation itself lives in pages.js, above the pages that ask for it (a
// redraw, a language change): pages.js hands it in as it loads.
import { I18n } from '../i18n/index.js';


import { byId, consoleInvoke, el, hintMark, isRecord, isText, state, txt } from './console.js';

// ------------------------------------------------------------- navigation

const nav = { current: () => null, go: () => {}, relocalize: () => {} };

export function handNavigation(given) {
  Object.assign(nav, given);
}

export const currentPageId = () => nav.current();
export const goToPage = (id) => nav.go(id);
export const relocalizeConsole = () => nav.relocalize();

// ------------------------------------------------------------------ blocks

function adoptables() {
  return Array.from(document.querySelectorAll('[data-adoptable]'));
}

// Moves one of the holding area's blocks (the element itself) into a page.
export function adopt(id, into) {
  const b = byId(id);
  if (b && into) into.appendChild(b);
  return b;
}

export function releaseBlocks() {
  const holder = byId('legacy-holder');
  const root = byId('page-root');
  for (const b of adoptables()) if (root.contains(b)) holder.appendChild(b);
}

// A card with a title key, an optional small text key or "?" key, and a body.
export function card(titleKey, opts = {}) {
  const c = el('section', 'card' + (opts.cls ? ' ' + opts.cls : ''));
  const head = el('div', 'card-head');
  const h = el('h2', 'card-title', txt(titleKey));
  if (opts.hint) h.appendChild(hintMark(opts.hint));
  head.appendChild(h);
  if (opts.sub) head.appendChild(el('div', 'card-sub', txt(opts.sub)));
  c.appendChild(head);
  const body = el('div', 'card-body');
  c.appendChild(body);
  return { card: c, head, body };
}

// ------------------------------------------------------------------ theme

function systemPrefersDark() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

export function applyTheme(v) {
  const root = document.documentElement;
  if (v === 'light' || v === 'dark') root.setAttribute('data-theme', v);
  else root.removeAttribute('data-theme');
  root.setAttribute('data-mode', v === 'light' || v === 'dark' ? v : (systemPrefersDark() ? 'dark' : 'light'));
}

export function uiValue(key, dflt) {
  const ui = isRecord(state.cfg.ui) ? state.cfg.ui : {};
  return isText(ui[key]) && ui[key] ? ui[key] : dflt;
}

export function setUiValue(key, value) {
  if (!isRecord(state.cfg.ui)) state.cfg.ui = {};
  state.cfg.ui[key] = value;
}

// ------------------------------------------------------------------ account box

const ACCT_KIND_KEY = { line: 'link.acct.line', msa: 'link.acct.account', google: 'link.acct.account',
  device: 'link.acct.device', mossbell: 'link.acct.mossbell' };

export async function renderAccount() {
  let st = null;
  try {
    st = await consoleInvoke('vault_identity_status');
  } catch (e) {
    st = null;
  }
  const name = byId('acct-name');
  const kind = byId('acct-kind');
  const dot = byId('acct-dot');
  if (isRecord(st) && st.loggedIn === true) {
    const k = isText(st.kind) ? st.kind : '';
    name.textContent = k === 'msa' || k === 'google' ? txt('link.kind.' + k)
      : (isText(st.displayName) && st.displayName ? st.displayName : txt('link.acct.linked'));
    kind.textContent = txt(Object.prototype.hasOwnProperty.call(ACCT_KIND_KEY, k) ? ACCT_KIND_KEY[k] : 'link.acct.linked');
    dot.classList.add('on');
  } else {
    name.textContent = txt('console.acct.none');
    kind.textContent = txt('console.acct.noneHint');
    dot.classList.remove('on');
  }
}

// ------------------------------------------------------------- confirmBox

// A modal question. `textKey` names a dictionary text that may carry <b> and
// <br>; its values are escaped (I18n.html). Answers true for confirm.
export function confirmBox(titleKey, textKey, values, confirmKey, danger) {
  return new Promise((resolve) => {
    const overlay = el('div', 'confirm-overlay');
    const box = el('div', 'confirm-card');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    const body = el('p', 'confirm-text');
    body.innerHTML = I18n.html(textKey, values);
    const actions = el('div', 'confirm-actions');
    const cancel = el('button', 'mini', txt('ui.cancel'));
    const ok = el('button', 'mini ' + (danger ? 'danger' : 'primary'), txt(confirmKey));
    actions.append(cancel, ok);
    box.append(el('h3', 'confirm-title', txt(titleKey)), body, actions);
    overlay.appendChild(box);
    const done = (answer) => {
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      resolve(answer);
    };
    const onKey = (e) => { if (e.key === 'Escape') done(false); };
    cancel.addEventListener('click', () => done(false));
    ok.addEventListener('click', () => done(true));
    overlay.addEventListener('click', (e) => { if (e.target === overlay) done(false); });
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    ok.focus();
  });
}

// ------------------------------------------------------------------ fmtBytes

export function fmtBytes(n) {
  const v = Number(n);
  if (!v || !Number.isFinite(v)) return '0 MB';
  const mb = v / 1048576;
  if (mb >= 1024) return (mb / 1024).toFixed(2) + ' GB';
  return mb.toFixed(1) + ' MB';
}

