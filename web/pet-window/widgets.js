// The pet's widgets. The head display: a pomodoro countdown and a
// system-monitor row over the pet's head, the focus-timer panel, the main
// pet's remark on a busy machine, and the status card's hide tool. The timer
// lengths and the monitor switch are this window's own (local storage); the
// tag's colour and text size are settings shared by all pets.
// Nothing here touches the DOM when the script loads: the boot script runs
// tagRestore, syncToolBtns and renderTag, then tagTick every 500 ms.
import { I18n } from '../i18n/index.js';
import { AppError } from '../pet/errors.js';
import { PET_CONFIG, PET_SLOT, petEl, petInvoke, state } from './core.js';
import { headOutWatch, say } from './social.js';
import { connectInput, setClickThrough } from './input.js';
import { clearForPanel, makePanelDraggable, resetPanelPos } from './widgets/panels.js';

const TAG_COLORS = ['white', 'green', 'blue', 'red', 'amber', 'purple'];
const TAG_COLOR_DEFAULT = 'green';
const HUD_SCALES = ['small', 'medium', 'large'];
const SYS_BUSY_AT = 90;
const SYS_NAG_MS = 600000;
// Ticks between two samples: 2 s while the monitor shows, else 6 s (slot a,
// for the busy remark only).
const SYS_POLL_TICKS_ON = 4;
const SYS_POLL_TICKS_NAG = 12;
const SYS_NAG_STREAK = 2;
const POMO_FOCUS_MIN = { lo: 1, hi: 180, dflt: 25 };
const POMO_BREAK_MIN = { lo: 1, hi: 60, dflt: 5 };
const POMO_PHASE_SAY_MS = 6000;
const SYS_NAG_SAY_MS = 4000;

state.pomo = { on: false, phase: 'focus', endsAt: 0, focusMin: POMO_FOCUS_MIN.dflt, breakMin: POMO_BREAK_MIN.dflt };
state.sysOn = false;

// The last figures read (null when none or unreadable), the busy streak, the
// time of the last busy remark, the colour on the tag and the tick counter.
const headTag = { stats: null, busyStreak: 0, lastNagAt: null, color: null, ticks: 0 };

function pomoKey() { return 'wombi_pomo_' + PET_SLOT; }
function sysmonKey() { return 'wombi_sysmon_' + PET_SLOT; }

// ------------------------------------------------------------- storage

// A decimal integer within [lo, hi]; anything unreadable is the default.
function minutesOf(v, range) {
  const n = typeof v === 'number' ? Math.trunc(v) : parseInt(String(v == null ? '' : v).trim(), 10);
  if (!Number.isFinite(n)) return range.dflt;
  return Math.min(range.hi, Math.max(range.lo, n));
}

// One stored value, or null when storage cannot be read.
function storedText(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}

export function tagRestore() {
  let saved = null;
  try { saved = JSON.parse(storedText(pomoKey()) || 'null'); } catch (e) { /* the defaults */ }
  const sys = storedText(sysmonKey());
  const obj = saved && typeof saved === 'object' ? saved : {};
  state.pomo.focusMin = minutesOf(obj.focusMin, POMO_FOCUS_MIN);
  state.pomo.breakMin = minutesOf(obj.breakMin, POMO_BREAK_MIN);
  // A running timer is not kept across a restart.
  state.pomo.on = false;
  state.sysOn = sys === '1';
}

function tagSave() {
  try {
    localStorage.setItem(pomoKey(), JSON.stringify({ focusMin: state.pomo.focusMin, breakMin: state.pomo.breakMin }));
    localStorage.setItem(sysmonKey(), state.sysOn ? '1' : '0');
  } catch (e) { /* not stored */ }
}

// ------------------------------------------------------------- drawing

// Whole seconds first, then minutes and seconds: 59.6 s left reads
// "01:00", never "00:60". Minutes do not wrap.
function formatLeft(ms) {
  const total = Math.max(0, Math.round((Number(ms) || 0) / 1000));
  const two = (n) => String(n).padStart(2, '0');
  return two(Math.floor(total / 60)) + ':' + two(total % 60);
}

function sysRowText(s) {
  const parts = ['CPU ' + s.cpu + '%', 'RAM ' + s.ram + '%'];
  if (s.gpu != null) parts.push('GPU ' + s.gpu + '%');
  return parts.join('  ');
}

function uiSetting(key) {
  const ui = PET_CONFIG && PET_CONFIG.ui && typeof PET_CONFIG.ui === 'object' ? PET_CONFIG.ui : {};
  return ui[key];
}

// The colour marks change only when the colour does; an unknown name is
// the default green.
function applyTagColor() {
  const want = TAG_COLORS.includes(uiSetting('tagColor')) ? uiSetting('tagColor') : TAG_COLOR_DEFAULT;
  if (want === headTag.color) return;
  const tag = petEl('pet-tag');
  if (!tag) return;
  for (const c of TAG_COLORS) tag.classList.remove('c-' + c);
  tag.classList.add('c-' + want);
  headTag.color = want;
}

export function applyHudScale() {
  if (typeof document === 'undefined' || !document.documentElement) return;
  const v = uiSetting('hudScale');
  const scaleName = HUD_SCALES.includes(v) ? v : 'small';
  const root = document.documentElement;
  for (const s of HUD_SCALES) {
    const on = s === scaleName && s !== 'small';
    if (root.classList.contains('hudfs-' + s) !== on) root.classList.toggle('hudfs-' + s, on);
  }
}

function setTextIfChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function setMark(el, cls, on) {
  if (el && el.classList.contains(cls) !== on) el.classList.toggle(cls, on);
}

export function renderTag() {
  applyTagColor();
  const tag = petEl('pet-tag');
  const timer = petEl('tag-timer');
  const sys = petEl('tag-sys');
  const showTimer = !!state.pomo.on;
  const showSys = !!state.sysOn && !!headTag.stats;
  if (showTimer) setTextIfChanged(timer, formatLeft(state.pomo.endsAt - Date.now()));
  if (showSys) setTextIfChanged(sys, sysRowText(headTag.stats));
  setMark(timer, 'hidden', !showTimer);
  setMark(sys, 'hidden', !showSys);
  setMark(tag, 'resting', showTimer && state.pomo.phase === 'break');
  setMark(tag, 'hidden', !showTimer && !showSys);
  const box = petEl('pet');
  setMark(box, 'tag-on', showTimer || showSys);
  setMark(box, 'tag-two', showTimer && showSys);
  headOutWatch.wake();
}

// The status card's focus and monitor buttons show whether their feature runs.
export function syncToolBtns() {
  setMark(petEl('hud-focus'), 'on', !!state.pomo.on);
  setMark(petEl('hud-sysmon'), 'on', !!state.sysOn);
}

// ------------------------------------------------------------ pomodoro

export function pomoStart() {
  const p = state.pomo;
  p.on = true;
  p.phase = 'focus';
  p.endsAt = Date.now() + p.focusMin * 60000;
  tagSave();
  syncToolBtns();
  renderTag();
  say(I18n.t('pomo.started', { n: p.focusMin }));
}

export function pomoStop(quiet) {
  if (!state.pomo.on) return;
  state.pomo.on = false;
  syncToolBtns();
  renderTag();
  if (!quiet) say(I18n.t('pomo.stopped'));
}

function pomoAdvance() {
  const p = state.pomo;
  const toBreak = p.phase === 'focus';
  p.phase = toBreak ? 'break' : 'focus';
  p.endsAt = Date.now() + (toBreak ? p.breakMin : p.focusMin) * 60000;
  renderTag();
  say(toBreak ? I18n.t('pomo.focusDone', { n: p.breakMin }) : I18n.t('pomo.breakDone', { n: p.focusMin }),
    POMO_PHASE_SAY_MS);
}

// ----------------------------------------------------- system monitor

// A SystemStats answer, or null when it is not one.
function statsOf(v) {
  if (!v || typeof v !== 'object') return null;
  const pct = (x) => (typeof x === 'number' && Number.isFinite(x) ? Math.min(100, Math.max(0, Math.round(x))) : null);
  const cpu = pct(v.cpu);
  const ram = pct(v.ram);
  if (cpu === null || ram === null) return null;
  return { cpu, ram, gpu: pct(v.gpu) };
}

export function sysToggle() {
  state.sysOn = !state.sysOn;
  tagSave();
  syncToolBtns();
  if (state.sysOn) sysPoll();
  else renderTag();
  say(I18n.t(state.sysOn ? 'sys.on' : 'sys.off'));
}

export async function sysPoll() {
  try {
    headTag.stats = statsOf(await petInvoke('system_stats', {}));
  } catch (e) {
    headTag.stats = null;
  }
  renderTag();
  sysNag();
}

// Only the main pet remarks, so four pets do not nag together.
function sysNag() {
  const s = headTag.stats;
  if (PET_SLOT !== 'a' || !s || state.panelOpen) return;
  let hot = null;
  if (s.cpu >= SYS_BUSY_AT) hot = 'cpu';
  else if (s.ram >= SYS_BUSY_AT) hot = 'ram';
  else if (s.gpu != null && s.gpu >= SYS_BUSY_AT) hot = 'gpu';
  if (!hot) {
    headTag.busyStreak = 0;
    return;
  }
  headTag.busyStreak++;
  const now = Date.now();
  if (headTag.busyStreak < SYS_NAG_STREAK) return;
  if (headTag.lastNagAt !== null && now - headTag.lastNagAt < SYS_NAG_MS) return;
  headTag.busyStreak = 0;
  headTag.lastNagAt = now;
  say(I18n.t('sys.busy.' + hot, { n: s[hot] }), SYS_NAG_SAY_MS);
}

// ----------------------------------------------------------------- tick

export function tagTick() {
  // A companion with nothing to show does nothing at all.
  if (PET_SLOT !== 'a' && !state.pomo.on && !state.sysOn) return;
  headTag.ticks++;
  if (state.pomo.on && Date.now() >= state.pomo.endsAt) pomoAdvance();
  const every = state.sysOn ? SYS_POLL_TICKS_ON : (PET_SLOT === 'a' ? SYS_POLL_TICKS_NAG : 0);
  if (every && headTag.ticks % every === 0) sysPoll();
  renderTag();
  if (pomoPanelOpen()) renderPomoStatus();
}

// ------------------------------------------------------------ hide tool

export async function hideThisPet() {
  try {
    await petInvoke('pet_hide', {});
  } catch (e) {
    // The host's text, shown as text.
    say(AppError.text(e));
  }
}

// ------------------------------------------------------- focus-timer panel

// The panel's parts, built the first time it opens.
export let pomoPanel = null;

function panelPart(tag, cls, text) {
  const el = document.createElement(tag);
  if (cls) el.classList.add(...cls.split(' '));
  if (text !== undefined) el.textContent = text;
  return el;
}

function buildPomoPanel(overlay) {
  const panel = panelPart('div', 'panel pomo-panel');
  const head = panelPart('div', 'panel-head');
  const title = panelPart('span', 'panel-title');
  const close = panelPart('button', 'panel-close', '✕');
  head.append(title, close);
  const field = (range) => {
    const label = panelPart('label', 'pomo-field');
    const name = panelPart('span');
    const input = panelPart('input');
    input.type = 'number';
    input.min = String(range.lo);
    input.max = String(range.hi);
    input.step = '1';
    label.append(name, input);
    return { label, name, input };
  };
  const focus = field(POMO_FOCUS_MIN);
  const brk = field(POMO_BREAK_MIN);
  const status = panelPart('div', 'pomo-status');
  const hint = panelPart('div', 'pomo-hint');
  const actions = panelPart('div', 'panel-actions');
  const start = panelPart('button', 'pomo-start');
  const stop = panelPart('button', 'pomo-stop');
  actions.append(start, stop);
  panel.append(head, focus.label, brk.label, status, hint, actions);
  overlay.append(panel);

  start.addEventListener('click', () => {
    state.pomo.focusMin = minutesOf(focus.input.value, POMO_FOCUS_MIN);
    state.pomo.breakMin = minutesOf(brk.input.value, POMO_BREAK_MIN);
    pomoStart();
    closePomoPanel();
  });
  stop.addEventListener('click', () => {
    pomoStop(false);
    closePomoPanel();
  });
  close.addEventListener('click', closePomoPanel);
  overlay.addEventListener('click', (e) => { if (e.target === overlay) closePomoPanel(); });
  makePanelDraggable(panel, head);
  return { overlay, panel, title, close, focus, brk, status, hint, start, stop };
}

// The texts follow the language of the moment the panel opens.
function fillPomoPanel(p) {
  p.title.textContent = I18n.t('pomo.title');
  p.close.title = I18n.t('ui.close');
  p.focus.name.textContent = I18n.t('pomo.focusMin');
  p.brk.name.textContent = I18n.t('pomo.breakMin');
  p.hint.textContent = I18n.t('pomo.hint');
  p.start.textContent = I18n.t('pomo.start');
  p.stop.textContent = I18n.t('pomo.stop');
  p.focus.input.value = String(state.pomo.focusMin);
  p.brk.input.value = String(state.pomo.breakMin);
  renderPomoStatus();
}

function renderPomoStatus() {
  if (!pomoPanel) return;
  const pomo = state.pomo;
  const text = !pomo.on ? ''
    : I18n.t(pomo.phase === 'break' ? 'pomo.runBreak' : 'pomo.runFocus', { t: formatLeft(pomo.endsAt - Date.now()) });
  setTextIfChanged(pomoPanel.status, text);
}

function pomoPanelOpen() {
  return !!pomoPanel && !pomoPanel.overlay.classList.contains('hidden');
}

export function openPomoPanel() {
  const overlay = petEl('pomo-overlay');
  if (!overlay) return;
  clearForPanel();
  state.panelOpen = true;
  setClickThrough(false);
  if (!pomoPanel) pomoPanel = buildPomoPanel(overlay);
  resetPanelPos(pomoPanel.panel);
  fillPomoPanel(pomoPanel);
  overlay.classList.remove('hidden');
}

export function closePomoPanel() {
  const overlay = petEl('pomo-overlay');
  if (overlay) overlay.classList.add('hidden');
  state.panelOpen = false;
}

connectInput({ applyHudScale });
