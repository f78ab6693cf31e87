// The main pet's inbox (slot a): the unread poll of the web service with its
// announcement, the envelope badge, the notification centre listing the
// service's notifications with the local reminders, and the update check
// with its badge, its remark and the tray's badge.
// Service titles, bodies, error texts and links are outside text: they reach
// the page as text only, and a link opens only through the host's open_url.
// Nothing here touches the DOM when the script loads.
import { I18n } from '../../i18n/index.js';
import { AppError } from '../../pet/errors.js';
import { PET_SLOT, afterScriptsLoaded, connectCore, petEl, petInvoke, state } from '../core.js';
import { fsm, hasAction } from '../picture.js';
import { say } from '../social.js';
import { connectInput, setClickThrough } from '../input.js';
import { clearForPanel, makeClearAllBtn, makeCopyBtn, makePanelDraggable, resetPanelPos } from './panels.js';
import {
  connectReminders, localUnreadCount, remind, remindDeleteNotif, remindLoad, remindMarkAllRead, remindNotifViews,
  remindSave,
} from './reminders.js';

const NOTIF_POLL_MS = 45000;
const NOTIF_FIRST_MS = 15000;
const UPDATE_POLL_MS = 25 * 60 * 1000;
const UPDATE_FIRST_MS = 30000;
// The service lists and takes at most this many ids per call.
const NOTIF_BATCH = 50;
const NOTIF_DELETE_ROUNDS = 10;
const NOTIF_SAY_MS = 6000;
const NOTIF_HAPPY_MS = 2500;
const UPDATE_SAY_MS = 6000;
const NOTIF_ICONS = { task: '📋', alert: '⚠️', info: '🔔', reminder: '⏰' };

// The unread list of the last poll, what was announced in this page's life,
// whether the pending update was announced, whether an app update waits,
// the last update check's answers (for the badge's text in another language)
// and the centre's parts once built.
export const notice = {
  unread: [], announced: new Set(), updateAnnounced: false, appUpdate: false, waiting: { chars: 0, app: null },
  panel: null, renderSeq: 0,
};

const noticeIsObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function notificationsOf(res) {
  return noticeIsObj(res) && Array.isArray(res.notifications) ? res.notifications.filter(noticeIsObj) : [];
}

function isUnread(n) {
  return n.read_at === undefined || n.read_at === null || n.read_at === '';
}

function chunksOf(list, n) {
  const out = [];
  for (let i = 0; i < list.length; i += n) out.push(list.slice(i, i + n));
  return out;
}

// ------------------------------------------------------------------ times

// Epoch ms of a notification's or a letter's time, or null when it cannot be
// read: a number is epoch ms; the service writes UTC "YYYY-MM-DD HH:MM:SS",
// and a time without a zone is UTC. The one rule for both of the main pet's
// panels.
const NOTIF_TIME_RE = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)\s*(Z|[+-]\d{2}:?\d{2})?$/i;
// The last instant a date can hold.
const NOTIF_TIME_MAX = 8.64e15;

export function notifTimeMs(v) {
  if (typeof v === 'number') return Number.isFinite(v) && v > 0 && v <= NOTIF_TIME_MAX ? v : null;
  if (typeof v !== 'string') return null;
  const m = NOTIF_TIME_RE.exec(v.trim());
  if (!m) return null;
  let zone = m[3] || 'Z';
  if (/^[+-]\d{4}$/.test(zone)) zone = zone.slice(0, 3) + ':' + zone.slice(3);
  const ms = Date.parse(m[1] + 'T' + m[2] + zone.toUpperCase());
  return Number.isFinite(ms) ? ms : null;
}

// "MM/DD HH:mm" (24-hour) on the user's own clock for epoch ms; nothing for null.
export function fmtClockTime(ms) {
  if (ms === null) return '';
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return two(d.getMonth() + 1) + '/' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
}

// A notification's time; an unreadable text as it came.
export function fmtNotifTime(v) {
  const ms = notifTimeMs(v);
  if (ms === null) return typeof v === 'string' ? v : '';
  return fmtClockTime(ms);
}

// Newest first; equal or unreadable times keep their order.
function sortNotifications(items) {
  return items.map((n, i) => [n, notifTimeMs(n.created_at) || 0, i])
    .sort((a, b) => b[1] - a[1] || a[2] - b[2])
    .map((e) => e[0]);
}

// ------------------------------------------------------------------ badge

export function unreadTotal() {
  return notice.unread.length + localUnreadCount();
}

function updateMailBadge() {
  const el = petEl('mail-badge');
  if (!el) return;
  const n = unreadTotal();
  el.classList.toggle('hidden', !(n > 0));
  if (n > 0) el.title = I18n.t('notif.badge', { n });
}

// ------------------------------------------------------------------- poll

function noticeHappyJump() {
  if (fsm.current !== 'idle' || state.lock || state.dragging || state.falling || !hasAction('happy')) return;
  fsm.set('happy');
  setTimeout(() => { if (fsm.current === 'happy') fsm.set('idle'); }, NOTIF_HAPPY_MS);
}

export async function notifPoll() {
  if (PET_SLOT !== 'a' || !state.ready) return;
  let res;
  try {
    res = await petInvoke('vault_notifications', { all: false });
  } catch (e) {
    return; // not linked, expired or offline: the next poll tries again
  }
  notice.unread = notificationsOf(res);
  updateMailBadge();
  let fresh = 0;
  for (const n of notice.unread) {
    const key = String(n.id);
    if (notice.announced.has(key)) continue;
    notice.announced.add(key);
    fresh++;
  }
  if (fresh) {
    say(I18n.t('notif.incoming'), NOTIF_SAY_MS);
    noticeHappyJump();
  }
}

function notifTick() {
  setTimeout(notifTick, NOTIF_POLL_MS);
  notifPoll().catch((e) => console.warn('[notices] poll failed', e));
}

// ----------------------------------------------------------------- centre

function noticePart(tag, cls, text) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (text !== undefined) el.textContent = text;
  return el;
}

function noticeButton(cls, text, onClick) {
  const b = noticePart('button', cls, text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

function buildNotifPanel(overlay) {
  const panel = noticePart('div', 'panel notif-panel');
  const head = noticePart('div', 'panel-head');
  const title = noticePart('span', 'panel-title');
  const close = noticeButton('panel-close', '✕', () => closeNotifPanel());
  head.append(title, close);
  const body = noticePart('div', 'notif-body');
  panel.append(head, body);
  overlay.append(panel);
  overlay.addEventListener('click', (e) => { if (e.target === overlay) closeNotifPanel(); });
  makePanelDraggable(panel, head);
  return { overlay, panel, title, close, body };
}

function notifPanelOpen() {
  return !!notice.panel && !notice.panel.overlay.classList.contains('hidden');
}

export function openNotifPanel() {
  const overlay = petEl('notif-overlay');
  if (!overlay) return;
  clearForPanel();
  state.panelOpen = true;
  setClickThrough(false);
  if (!notice.panel) notice.panel = buildNotifPanel(overlay);
  const p = notice.panel;
  resetPanelPos(p.panel);
  p.title.textContent = I18n.t('notif.title');
  p.close.title = I18n.t('ui.close');
  p.body.replaceChildren(noticePart('div', 'notif-loading', I18n.t('ui.loading')));
  overlay.classList.remove('hidden');
  return renderNotifPanel();
}

function closeNotifPanel() {
  if (notice.panel) notice.panel.overlay.classList.add('hidden');
  state.panelOpen = false;
}

// The line the centre shows when the service half could not be listed.
function notifErrorLine(e) {
  if (AppError.is(e, AppError.NOT_LINKED)) return I18n.t('notif.localOnly');
  const msg = AppError.is(e, AppError.SESSION_EXPIRED) ? I18n.t('notif.sessionExpired') : AppError.text(e);
  return I18n.t('notif.loadFailed', { msg });
}

function serviceView(n) {
  return {
    id: n.id,
    local: false,
    kind: typeof n.kind === 'string' ? n.kind : '',
    title: n.title == null ? '' : String(n.title),
    body: n.body == null ? '' : String(n.body),
    url: typeof n.url === 'string' ? n.url : '',
    created_at: n.created_at,
    read_at: n.read_at,
    meta: n.meta,
    replied: n.replied === true,
  };
}

export async function renderNotifPanel() {
  if (!notice.panel) return;
  const seq = ++notice.renderSeq;
  if (PET_SLOT === 'a') await remindLoad();
  let service = [];
  let errLine = null;
  try {
    service = notificationsOf(await petInvoke('vault_notifications', { all: true })).map(serviceView);
  } catch (e) {
    errLine = notifErrorLine(e);
  }
  // A later rendering or a closed centre wins.
  if (seq !== notice.renderSeq || !notifPanelOpen()) return;
  const items = sortNotifications(service.concat(remindNotifViews()));
  const unread = new Set(items.filter(isUnread));

  const body = notice.panel.body;
  body.replaceChildren();
  if (errLine) body.append(noticePart('div', 'notif-error', errLine));
  if (!items.length) {
    if (!errLine) body.append(noticePart('div', 'notif-empty', I18n.t('notif.empty')));
  } else {
    const top = noticePart('div', 'notif-top');
    top.append(makeClearAllBtn(I18n.t('notif.clearAll', { n: items.length }),
      (setLabel) => clearAllNotifications(setLabel, service.length)));
    body.append(top);
    for (const n of items) body.append(notifItem(n, unread.has(n)));
  }

  // Seeing means reading.
  if (unread.size) {
    const ids = Array.from(unread).filter((n) => !n.local && Number.isInteger(n.id)).map((n) => n.id);
    for (const chunk of chunksOf(ids, NOTIF_BATCH)) {
      petInvoke('vault_notifications_ack', { ids: chunk }).catch(() => {});
    }
    if (Array.from(unread).some((n) => n.local)) await remindMarkAllRead();
    notice.unread = [];
    updateMailBadge();
  }
}

function notifItem(n, wasUnread) {
  const item = noticePart('div', 'n-item' + (wasUnread ? ' unread' : ''));
  const head = noticePart('div', 'n-head');
  head.append(noticePart('span', 'n-icon', NOTIF_ICONS[n.kind] || '🔔'),
    noticePart('span', 'n-title', n.title),
    noticePart('span', 'n-time', fmtNotifTime(n.created_at)));
  item.append(head);
  if (n.body) item.append(noticePart('div', 'n-body', n.body));
  const line = noticePart('div', 'n-state', I18n.t(wasUnread ? 'notif.unread' : 'notif.read'));
  if (n.replied) line.append(noticePart('span', 'n-replied', ' ' + I18n.t('notif.replied')));
  item.append(line);

  const actions = noticePart('div', 'n-actions');
  actions.append(makeCopyBtn(() => n.body || n.title));
  if (n.url) {
    actions.append(noticeButton('n-link', I18n.t('notif.openLink'), () => {
      petInvoke('open_url', { url: n.url }).catch(() => {});
    }));
  }
  if (!n.local && n.meta !== undefined && n.meta !== null && !n.replied) {
    let box = null;
    actions.append(noticeButton('n-done', I18n.t('notif.done'), () => {
      if (box) return;
      box = notifReplyBox(n);
      item.append(box);
    }));
  }
  actions.append(noticeButton('n-delete', I18n.t('ui.delete'), async () => {
    if (n.local) await remindDeleteNotif(n.id);
    else await petInvoke('vault_notifications_delete', { ids: [n.id] }).catch(() => {});
    await renderNotifPanel();
  }));
  item.append(actions);
  return item;
}

function notifReplyBox(n) {
  const box = noticePart('div', 'n-reply');
  const note = noticePart('textarea');
  note.rows = 3;
  note.placeholder = I18n.t('notif.replyPlaceholder');
  const send = noticeButton('n-send', I18n.t('notif.send'), async () => {
    if (send.disabled) return;
    send.disabled = true;
    try {
      await petInvoke('vault_notification_reply', { id: n.id, note: note.value.trim() });
    } catch (e) {
      send.disabled = false;
      send.textContent = I18n.t('notif.sendRetry', { msg: AppError.text(e) });
      return;
    }
    await renderNotifPanel();
  });
  box.append(note, send);
  return box;
}

// The local half goes first; the service half in rounds of one listing and
// its deletion, bounded. Without a service (not linked, offline) the local
// half is all there was, so that counts as done.
async function clearAllNotifications(setLabel, backendCount) {
  if (PET_SLOT === 'a') {
    remind.doc.notifications = [];
    await remindSave();
  }
  const fail = (e) => {
    if (backendCount > 0) throw e;
  };
  for (let round = 0; round < NOTIF_DELETE_ROUNDS; round++) {
    let list;
    try {
      list = notificationsOf(await petInvoke('vault_notifications', { all: true }));
    } catch (e) {
      fail(e);
      break;
    }
    const ids = list.map((n) => n.id).filter(Number.isInteger);
    if (!ids.length) break;
    if (typeof setLabel === 'function') setLabel(I18n.t('notif.deletingN', { n: list.length }));
    try {
      for (const chunk of chunksOf(ids, NOTIF_BATCH)) await petInvoke('vault_notifications_delete', { ids: chunk });
    } catch (e) {
      fail(e);
      break;
    }
  }
  notice.unread = [];
  updateMailBadge();
  await renderNotifPanel();
}

// ----------------------------------------------------------------- updates

// What the badge, the tray and the remark say for the characters waiting and
// the app update record (null: none; without a version: from a store).
function updatePlan(charCount, app) {
  const parts = [];
  const ver = app && typeof app.version === 'string' && app.version ? app.version : null;
  if (app) parts.push(ver ? I18n.t('upd.appNew', { ver }) : I18n.t('upd.appNewStore'));
  if (charCount > 0) parts.push(I18n.t('upd.charCount', { n: charCount }));
  let sayText = null;
  if (app) sayText = ver ? I18n.t('upd.sayApp', { ver }) : I18n.t('upd.sayAppStore');
  else if (charCount > 0) sayText = I18n.t('upd.sayChar', { n: charCount });
  return { on: parts.length > 0, app: !!app, tip: parts.length ? I18n.t('upd.badge', { parts: parts.join('、') }) : '', say: sayText };
}

function drawUpdateBadge(plan) {
  const badge = petEl('update-badge');
  if (!badge) return;
  badge.classList.toggle('hidden', !plan.on);
  if (plan.on) badge.title = plan.tip;
}

// A new language rewrote the badges' tooltips with their plain texts: the
// counts go back in without asking anyone again.
function relocalizeBadges() {
  updateMailBadge();
  drawUpdateBadge(updatePlan(notice.waiting.chars, notice.waiting.app));
}

export async function updateCheck() {
  if (PET_SLOT !== 'a' || !state.ready) return null;
  let chars = 0;
  try {
    const r = await petInvoke('pending_updates', {});
    chars = noticeIsObj(r) && Array.isArray(r.characters) ? r.characters.length : 0;
  } catch (e) { chars = 0; }
  let app = null;
  try {
    const r = await petInvoke('check_update', {});
    app = noticeIsObj(r) ? r : null;
  } catch (e) { app = null; }
  notice.waiting = { chars, app };
  const plan = updatePlan(chars, app);
  notice.appUpdate = plan.app;
  drawUpdateBadge(plan);
  petInvoke('tray_update_badge', { on: plan.on }).catch(() => {});
  if (plan.on && !notice.updateAnnounced) {
    notice.updateAnnounced = true;
    say(plan.say, UPDATE_SAY_MS);
  } else if (!plan.on) {
    notice.updateAnnounced = false;
  }
  return plan;
}

function updateTick() {
  setTimeout(updateTick, UPDATE_POLL_MS);
  updateCheck().catch((e) => console.warn('[notices] update check failed', e));
}

// ------------------------------------------------------------------ start

// The badges sit on the pet: their press must not start a drag or a pet.
function bindBadge(id, onClick) {
  const el = petEl(id);
  if (!el) return;
  el.addEventListener('pointerdown', (e) => e.stopPropagation());
  el.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
}

function initNoticeCentre() {
  setTimeout(notifTick, NOTIF_FIRST_MS);
  setTimeout(updateTick, UPDATE_FIRST_MS);
  bindBadge('mail-badge', () => {
    Promise.resolve(openNotifPanel()).catch((e) => console.warn('[notices] centre failed', e));
  });
  bindBadge('update-badge', () => {
    petInvoke('open_settings', notice.appUpdate ? { page: 'gen' } : {}).catch(() => {});
  });
}

connectReminders({ updateMailBadge });

connectCore({ updateCheck: () => updateCheck() });
connectInput({ relocalizeBadges });

afterScriptsLoaded(initNoticeCentre)();
