// Calendar reminders, delivered by the main pet (slot a): the scan of due
// alerts every 15 s with a 24 h catch-up after a restart, the local
// notifications they leave for the notification centre, the letter the pet
// brings, Done and Snooze, the one-time move of the old reminder list into
// the calendar, and the calendar panel.
// reminders.json is written only from here, and only in slot a, so the copy
// in memory is the truth once it was loaded.
// Nothing here touches the DOM when the script loads.
import { CalCore } from '../../calendar/cal-core.js';
import { CalUI } from '../../calendar/cal-ui.js';
import { I18n } from '../../i18n/index.js';
import { PetCharacters } from '../../pet/characters.js';
import { AppError } from '../../pet/errors.js';
import {
  PET_BRIDGE, PET_SLOT, afterScriptsLoaded, currentPetId, currentPetName, guarded, petEl, petInvoke, state,
} from '../core.js';
import { say } from '../social.js';
import { connectInput, setClickThrough } from '../input.js';
import { clearForPanel, makePanelDraggable, resetPanelPos } from './panels.js';

const REMIND_TICK_MS = 15000;
const REMIND_FIRST_MS = 12000;
const REMIND_KEEP = 50;
const CAL_CATCHUP_MS = 24 * 3600000;
const CAL_SCAN_SAVE_MS = 5 * 60000;
const CAL_MAX_SHOW = 3;
const CAL_FIRED_KEEP_MS = 30 * 86400000;
const CAL_SNOOZED_SAY_MS = 4000;

// Later scripts hand over as they load the envelope badge
// (widgets/notice-centre.js) and the letter scene (mail/reply.js).
const remindLinks = { updateMailBadge: () => {}, receiveMail: null };
export function connectReminders(fns) {
  Object.assign(remindLinks, fns);
}

const remindIsObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function emptyRemindDoc() {
  return { version: 2, notifications: [], cal: { fired: {}, lastScan: 0, snoozes: [] }, reminders: [] };
}

// Any stored shape becomes a version-2 document; items without the fields
// the scan relies on are dropped.
export function remindNormalize(raw) {
  let v = raw;
  if (typeof v === 'string') {
    try { v = JSON.parse(v); } catch (e) { v = null; }
  }
  const out = emptyRemindDoc();
  if (!remindIsObj(v)) return out;
  const has = (o, k) => o[k] !== undefined && o[k] !== null && o[k] !== '';
  if (Array.isArray(v.reminders)) out.reminders = v.reminders.filter((r) => remindIsObj(r) && has(r, 'id') && has(r, 'time'));
  if (Array.isArray(v.notifications)) out.notifications = v.notifications.filter((n) => remindIsObj(n) && has(n, 'id'));
  const cal = remindIsObj(v.cal) ? v.cal : {};
  if (remindIsObj(cal.fired)) out.cal.fired = Object.assign({}, cal.fired);
  if (typeof cal.lastScan === 'number' && Number.isFinite(cal.lastScan)) out.cal.lastScan = cal.lastScan;
  if (Array.isArray(cal.snoozes)) {
    out.cal.snoozes = cal.snoozes.filter((s) => remindIsObj(s) && has(s, 'id') && has(s, 'evId') &&
      typeof s.at === 'number' && Number.isFinite(s.at));
  }
  return out;
}

// prefix + the time in base 36 + 4 random base-36 characters.
function remindId(prefix, now) {
  let tail = '';
  for (let i = 0; i < 4; i += 1) tail += Math.floor(Math.random() * 36).toString(36);
  return prefix + Math.floor(now).toString(36) + tail;
}

// The page's memory: the document, whether it was read, the last good save,
// what rang in this page's life (so a failed save never rings twice), the
// day the holidays were fetched, and the mounted calendar view.
export const remind = {
  doc: emptyRemindDoc(),
  loaded: false,
  loading: null,
  lastSave: 0,
  firedHere: new Set(),
  holidayDay: null,
  scanning: false,
  calView: null,
};

// ---------------------------------------------------------------- storage

// Loads once. A failing command leaves it unloaded, so nothing is saved over
// a file that was never read; the next scan tries again.
export function remindLoad(force) {
  if (remind.loaded && !force) return Promise.resolve(remind.doc);
  if (remind.loading) return remind.loading;
  remind.loading = petInvoke('reminders_load', {}).then((text) => {
    remind.doc = remindNormalize(text);
    remind.loaded = true;
    return remind.doc;
  }, (e) => {
    console.warn('[reminders] load failed: ' + AppError.text(e));
    return null;
  }).finally(() => { remind.loading = null; });
  return remind.loading;
}

// The whole document; `reminders` only while old ones wait. True when saved.
// Only the main pet writes it: another window's copy may be stale.
export async function remindSave() {
  if (PET_SLOT !== 'a' || !remind.loaded) return false;
  const d = remind.doc;
  const out = { version: 2, notifications: d.notifications, cal: d.cal };
  if (d.reminders.length) out.reminders = d.reminders;
  try {
    await petInvoke('reminders_save', { json: JSON.stringify(out) });
    remind.lastSave = Date.now();
    return true;
  } catch (e) {
    console.warn('[reminders] save failed: ' + AppError.text(e));
    return false;
  }
}

// ------------------------------------------------------------ card texts

function calCardTitle(d) {
  const title = d.ev.title;
  if (d.snooze) return I18n.t('cal.card.snooze', { title });
  const mins = Object.prototype.hasOwnProperty.call(CalCore.ALERTS, d.alert) ? CalCore.ALERTS[d.alert] : 0;
  if (mins === 0) return I18n.t('cal.card.now', { title });
  if (mins === 60) return I18n.t('cal.card.hour1', { title });
  if (mins < 1440) return I18n.t('cal.card.hours', { n: Math.round(mins / 60), title });
  if (mins === 1440) return I18n.t('cal.card.day1', { title });
  return I18n.t('cal.card.dayN', { n: Math.round(mins / 1440), title });
}

function calCardBody(d) {
  const when = CalUI.fmtDay(d.occ) + ' ' + CalUI.fmtTime(d.ev);
  return d.ev.note ? when + '\n' + d.ev.note : when;
}

// ---------------------------------------------------------------- the scan

function calHolidaysShown(settings) {
  return typeof settings.showHolidays === 'boolean' ? settings.showHolidays : I18n.locale !== 'en';
}

// The "workdays" repetition needs the holiday table: fetched at most once a
// local day; a failure tries again at the next scan.
async function calSyncHolidays(settings) {
  if (!calHolidaysShown(settings)) {
    CalCore.setHolidays(null);
    remind.holidayDay = null;
    return;
  }
  const today = CalCore.dateKey(Date.now());
  if (remind.holidayDay === today) return;
  try {
    const doc = await petInvoke('holidays_get', {});
    CalCore.setHolidays(doc || null);
    remind.holidayDay = today;
  } catch (e) { /* the next scan asks again */ }
}

// One scan; answers what fell due (empty when nothing), or null when the scan
// could not run.
export async function remindCheck() {
  if (PET_SLOT !== 'a' || !state.ready || typeof CalCore === 'undefined') return null;
  // A slow host must not let two scans interleave their writes.
  if (remind.scanning) return null;
  remind.scanning = true;
  try {
    return await remindScan();
  } finally {
    remind.scanning = false;
  }
}

async function remindScan() {
  const doc = await remindLoad();
  if (!doc) return null;
  if (doc.reminders.length) {
    try { await calMigrateLegacy(); } catch (e) { console.warn('[reminders] migration failed', e); }
  }
  let cdoc;
  try { cdoc = await petInvoke('calendar_load', {}); } catch (e) { return null; }
  const events = CalCore.normalizeAll(remindIsObj(cdoc) ? cdoc.events : null);
  const settings = remindIsObj(cdoc) && remindIsObj(cdoc.settings) ? cdoc.settings : {};
  const desktop = settings.desktopNotify !== false;
  await calSyncHolidays(settings);

  const cal = remind.doc.cal;
  const now = Date.now();
  const from = Math.max(cal.lastScan, now - CAL_CATCHUP_MS);
  const due = [];
  for (const a of CalCore.dueAlerts(events, from, now)) {
    if (Object.prototype.hasOwnProperty.call(cal.fired, a.key) || remind.firedHere.has(a.key)) continue;
    cal.fired[a.key] = now;
    remind.firedHere.add(a.key);
    due.push({ ev: a.ev, occ: a.occ, alert: a.alert, snooze: false });
  }
  const waiting = [];
  let snoozeLeft = false;
  for (const s of cal.snoozes) {
    if (s.at > now) {
      waiting.push(s);
      continue;
    }
    snoozeLeft = true;
    if (remind.firedHere.has(s.id)) continue;
    remind.firedHere.add(s.id);
    // A deleted event takes its snooze with it.
    const ev = events.find((e) => e.id === String(s.evId));
    if (ev) due.push({ ev, occ: typeof s.occ === 'string' ? s.occ : ev.date, alert: null, snooze: true });
  }
  cal.snoozes = waiting;
  cal.lastScan = now;
  if (!due.length && !snoozeLeft && now - remind.lastSave < CAL_SCAN_SAVE_MS) return due;

  for (const k of Object.keys(cal.fired)) {
    if (!(cal.fired[k] >= now - CAL_FIRED_KEEP_MS)) delete cal.fired[k];
  }
  for (const d of due) {
    d.title = calCardTitle(d);
    d.body = calCardBody(d);
    remind.doc.notifications.unshift({ id: remindId('rn_', now), title: d.title, body: d.body, at: now, read: false });
  }
  remind.doc.notifications.length = Math.min(remind.doc.notifications.length, REMIND_KEEP);
  await remindSave();

  if (due.length) {
    remindLinks.updateMailBadge();
    if (desktop) due.slice(0, CAL_MAX_SHOW).forEach(calDeliver);
  }
  return due;
}

// Each run books the next before it scans, so a slow scan never stops them.
function remindTick() {
  setTimeout(remindTick, REMIND_TICK_MS);
  remindCheck().catch((e) => console.warn('[reminders] scan failed', e));
}

// ------------------------------------------------------------ the letter

// The pet itself brings the letter; without the letter scene the local
// notification is all there is.
function calDeliver(d) {
  if (!remindLinks.receiveMail) return;
  guarded('receiveMail', remindLinks.receiveMail, {
    id: 'remind_' + Date.now() + '_' + d.ev.id,
    from: '__remind__',
    name: d.title || calCardTitle(d),
    text: d.body || calCardBody(d),
    species: currentPetId(),
    reminder: true,
    cal: { evId: d.ev.id, occ: d.occ },
  });
}

// Done: a one-time event is marked done; a repeating one only acknowledged.
export async function calCardDone(cal) {
  if (!cal || cal.evId == null) return;
  try {
    const doc = await petInvoke('calendar_load', {});
    const raw = (remindIsObj(doc) && Array.isArray(doc.events) ? doc.events : [])
      .find((e) => remindIsObj(e) && String(e.id) === String(cal.evId));
    const ev = raw ? CalCore.normalizeEvent(raw) : null;
    if (!ev || ev.repeat !== 'none' || ev.done) return;
    await petInvoke('calendar_upsert', { event: Object.assign({}, raw, { done: true, updated: Date.now() }) });
  } catch (e) { /* the card closes anyway */ }
}

// Snooze: rings again in ten minutes; an unsaved snooze still rings in this run.
export async function calCardSnooze(cal) {
  if (!cal || cal.evId == null) return;
  await remindLoad();
  const now = Date.now();
  remind.doc.cal.snoozes.push({
    id: remindId('sz_', now), evId: String(cal.evId), occ: String(cal.occ || ''), at: now + CalCore.SNOOZE_MIN * 60000,
  });
  await remindSave();
  say(I18n.t('cal.snoozed', { n: CalCore.SNOOZE_MIN }), CAL_SNOOZED_SAY_MS);
}

// ------------------------------------------------------- the old list

function legacyDateOf(ms, now) {
  return CalCore.dateKey(typeof ms === 'number' && Number.isFinite(ms) ? ms : now);
}

// The old reminders become calendar events once. Same ids every time, so a
// move that failed half-way is simply repeated at the next start.
async function calMigrateLegacy() {
  const doc = remind.doc;
  const now = Date.now();
  const today = CalCore.dateKey(now);
  const events = [];
  for (const r of doc.reminders) {
    const hm = CalCore.parseHm(typeof r.time === 'string' ? r.time : '');
    const text = typeof r.text === 'string' ? r.text.trim() : '';
    if (!hm || !text) continue;
    const chars = Array.from(text);
    const daily = r.repeat === true;
    const ev = {
      id: String(r.id),
      title: chars.slice(0, 100).join(''),
      note: chars.length > 100 ? chars.slice(0, 200).join('') : '',
      date: legacyDateOf(daily ? r.createdAt : r.dueAt, now),
      endDate: null,
      allDay: false,
      time: CalCore.pad2(hm.h) + ':' + CalCore.pad2(hm.m),
      category: 'life',
      repeat: daily ? 'daily' : 'none',
      alerts: ['at'],
      done: false,
      created: typeof r.createdAt === 'number' && Number.isFinite(r.createdAt) ? r.createdAt : now,
      updated: now,
    };
    events.push(ev);
    if (daily && r.lastDate === today) {
      const norm = CalCore.normalizeEvent(ev);
      if (norm) doc.cal.fired[CalCore.fireKey(norm, today, 'at')] = now;
    }
  }
  if (events.length) await petInvoke('calendar_import', { events });
  doc.reminders = [];
  await remindSave();
}

// ------------------------------------------- for the notification centre

export function remindNotifViews() {
  if (PET_SLOT !== 'a') return [];
  return remind.doc.notifications.map((n) => ({
    id: n.id,
    local: true,
    kind: 'reminder',
    title: n.title ? String(n.title) : I18n.t('remind.title'),
    body: n.body == null ? '' : String(n.body),
    created_at: typeof n.at === 'number' ? n.at : 0,
    read_at: n.read ? 1 : null,
  }));
}

export function localUnreadCount() {
  if (PET_SLOT !== 'a') return 0;
  return remind.doc.notifications.filter((n) => !n.read).length;
}

export async function remindMarkAllRead() {
  if (PET_SLOT !== 'a') return;
  let changed = false;
  for (const n of remind.doc.notifications) {
    if (!n.read) {
      n.read = true;
      changed = true;
    }
  }
  if (changed) await remindSave();
}

export async function remindDeleteNotif(id) {
  if (PET_SLOT !== 'a') return;
  const before = remind.doc.notifications.length;
  remind.doc.notifications = remind.doc.notifications.filter((n) => n.id !== id);
  if (remind.doc.notifications.length !== before) await remindSave();
}

// ------------------------------------------------------- calendar panel

function calPanelEl() {
  const overlay = petEl('cal-overlay');
  if (!overlay) return null;
  let panel = overlay.querySelector('.cal-panel');
  if (!panel) {
    panel = document.createElement('div');
    panel.className = 'cal-panel';
    overlay.appendChild(panel);
    overlay.addEventListener('click', (e) => { if (e.target === overlay) closeCalPanel(); });
  }
  return panel;
}

// The calendar view subscribes and unsubscribes by itself.
function calListen(name, fn) {
  if (!PET_BRIDGE || !PET_BRIDGE.event || typeof PET_BRIDGE.event.listen !== 'function') return null;
  return PET_BRIDGE.event.listen(name, fn);
}

async function calMascot() {
  try {
    return (await PetCharacters.thumbSrc(currentPetId())) || null;
  } catch (e) {
    return null;
  }
}

// view: "month" (default), "form" with {date} or {id}, or "list".
export function openCalPanel(view, arg) {
  const panel = calPanelEl();
  if (!panel || typeof CalUI === 'undefined') return;
  clearForPanel();
  state.panelOpen = true;
  setClickThrough(false);
  resetPanelPos(panel);
  if (remind.calView) remind.calView.destroy();
  remind.calView = CalUI.mount(panel, {
    host: 'pet',
    invoke: (cmd, args) => petInvoke(cmd, args),
    listen: calListen,
    name: () => currentPetName(),
    mascot: calMascot,
    onClose: closeCalPanel,
    onHead: (bar) => makePanelDraggable(panel, bar),
  });
  petEl('cal-overlay').classList.remove('hidden');
  panel.scrollTop = 0;
  if (typeof view === 'string' && view !== 'month') remind.calView.open(view, arg || {});
}

function closeCalPanel() {
  const overlay = petEl('cal-overlay');
  if (overlay) overlay.classList.add('hidden');
  state.panelOpen = false;
  if (remind.calView) remind.calView.destroy();
  remind.calView = null;
}

// A language change draws an open panel in the new language.
function refreshCalendarPanel() {
  if (remind.calView) remind.calView.refresh();
}

// ------------------------------------------------------------------ start

function initReminders() {
  setTimeout(remindTick, REMIND_FIRST_MS);
  // Unread reminders from an earlier run show on the badge at once.
  if (PET_SLOT === 'a') remindLoad().then((doc) => { if (doc) remindLinks.updateMailBadge(); });
}

connectInput({ refreshCalendarPanel });

afterScriptsLoaded(initReminders)();
