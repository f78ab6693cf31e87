// The pet's own controls: the quick buttons over its head with the action
// lock they set, the delayed return to idle every one-shot action uses, and
// the status card a right click opens, with its size slider.
// Nothing here touches the DOM when the script loads: `initHud` binds the
// handlers once the last script opened the load gate. What other modules
// own (feeding tools, panels, counters, the chat-game rows) is called
// directly when it loads earlier, else handed over through `connectHud`; a
// tool or button nobody handed over is not offered.
import { I18n } from '../i18n/index.js';
import { PetConfigSchema } from '../pet/config-schema.js';
import { AppError } from '../pet/errors.js';
import { actionDisplayLabel } from '../pet/sprites.js';
import {
  PET_CONFIG, PET_SLOT, afterScriptsLoaded, connectCore, currentPetId, currentPetName, guarded, onSpeciesSwitch,
  petCfg, petEl, petInvoke, profile, sizeMul, state,
} from './core.js';
import { topPad, winH, winW } from './window-model.js';
import { currentEngine } from './motion-state.js';
import {
  actionLoop, applySprite, applySpritePad, curKey, footGap, fsm, hasAction, manifestAction, scheduleIdle,
} from './picture.js';
import { canJump, connectMotion, locoOf } from './engines/motion.js';
import { GroundEngine } from './engines/ground.js';
import {
  autoDurationOf, behaviorNow, connectSocial, feedAction, say, sayLine, stateKeyOf, throughLandingGate,
} from './social.js';
import { applySize, connectInput, petBoxRect, setClickThrough } from './input.js';
import { connectPanels } from './widgets/panels.js';
import { hideThisPet, openPomoPanel, sysToggle } from './widgets.js';
import { openCalPanel } from './widgets/reminders.js';
import { openNotifPanel, unreadTotal } from './widgets/notice-centre.js';

// ------------------------------------------------------------ constants

const LOCK_DEFAULT_MINUTES = 10;
const LOCK_REPLAY_GAP_MS = 300;
const ONE_SHOT_DEFAULT_MS = 2500;
const CHIP_MAX = 5;
const CHIP_GAP = 2;
const CHIP_EDGE = 4;
const CHIP_SAY_MS = 1600;
// These can be pressed but not held: a lock on them would walk, fly, jump or
// turn the pet for ever.
const UNLOCKABLE = new Set(['walk', 'fly', 'jump', 'turn']);

const HUD_SIZE_MIN = 0.25;
const HUD_SIZE_MAX = 3;
const HUD_GAP = 10;
const HUD_MARGIN = 8;
const HUD_ASSUMED_W = 240;
const HUD_ASSUMED_H = 180;

// What the quick buttons and the card reach in later scripts, handed over as
// they load: the feeding tools and the tease hand (play.js), the chat game's
// feeding, rows and buttons (linked-pet.js), the friends panel
// (mail/friends.js) and its counter (mail/reply.js). Null: not offered.
export const hudLinks = {
  attachFoodDrag: null, attachBottleDrag: null, attachBeatDrag: null, beatAvailable: () => false,
  feedPet: null, renderHudGame: null, hudTrain: null, hudFortuneFull: null,
  openFriendsPanel: null, updateFriendBadge: () => {},
};
export function connectHud(fns) {
  Object.assign(hudLinks, fns);
}

// The card's buttons that open another module's panel or tool, by element
// id: the name a failure is logged under and what the button calls.
const HUD_TOOLS = [
  ['hud-notify', 'openNotifPanel', () => openNotifPanel],
  ['hud-friends', 'openFriendsPanel', () => hudLinks.openFriendsPanel],
  ['hud-remind', 'openCalPanel', () => openCalPanel],
  ['hud-focus', 'openPomoPanel', () => openPomoPanel],
  ['hud-sysmon', 'sysToggle', () => sysToggle],
  ['hud-hide', 'hideThisPet', () => hideThisPet],
];
// The chat-game buttons: their module also fills the card in that mode.
const HUD_GAME_TOOLS = [
  ['hud-train', 'hudTrain', () => hudLinks.hudTrain],
  ['hud-fortune-full', 'hudFortuneFull', () => hudLinks.hudFortuneFull],
];
const HUD_BARS = ['hud-exp', 'hud-satiety', 'hud-energy'];

const hudClamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const lockStorageKey = () => 'wombi_lock_' + PET_SLOT;

// ----------------------------------------------------- returning to idle

// A pet that stops what it does: a walk or dash loses its target too, so
// nothing takes the stale target for a trip still under way.
function goIdle() {
  const cur = fsm.current;
  if (cur === 'walk' || cur === 'sprint' || cur === 'chase') {
    state.target = null;
    state.targetY = null;
  }
  if (cur !== 'idle') fsm.set('idle');
}

// -------------------------------------------------------- quick buttons

// A button's lock shape: "timed" with its minutes (10 unless positive);
// anything else, an old "none" included, is persistent.
function chipLockOf(lock) {
  const timed = !!lock && typeof lock === 'object' && lock.mode === 'timed';
  const m = timed ? Number(lock.minutes) : NaN;
  return { mode: timed ? 'timed' : 'persistent', minutes: Number.isFinite(m) && m > 0 ? m : LOCK_DEFAULT_MINUTES };
}

function isTeaseAction(id) {
  return /^beat_/.test(id);
}

function chipOffered(action) {
  if (action === 'fly') return GroundEngine.birdCanFly();
  if (action === 'jump') return canJump();
  if (PetConfigSchema.isJumpPart(action) || isTeaseAction(action)) return false;
  return hasAction(stateKeyOf(action));
}

// The character's buttons (or the factory ones) it has the art for, at most five.
export function quickButtons() {
  const own = petCfg().quickButtons;
  const list = Array.isArray(own) && own.length ? own : PetConfigSchema.DEFAULT_QUICK_BUTTONS;
  const out = [];
  for (const b of list) {
    if (out.length >= CHIP_MAX) break;
    if (!b || typeof b !== 'object' || typeof b.action !== 'string' || !b.action) continue;
    if (!chipOffered(b.action)) continue;
    out.push({ action: b.action, lock: chipLockOf(b.lock) });
  }
  return out;
}

function chipLabel(action) {
  const p = profile();
  const word = p && typeof p.actionLabel === 'function' ? p.actionLabel(stateKeyOf(action)) : null;
  return actionDisplayLabel(action, word);
}

function makeChip(text, title) {
  const el = document.createElement('button');
  el.classList.add('chip');
  el.type = 'button';
  el.textContent = text;
  if (title) el.title = title;
  return el;
}

function actionChip(b) {
  let tip = '';
  if (!UNLOCKABLE.has(b.action)) {
    tip = b.lock.mode === 'timed' ? I18n.t('chip.lockTimed', { n: b.lock.minutes }) : I18n.t('chip.lockPersistent');
  }
  const el = makeChip(chipLabel(b.action), tip);
  el.setAttribute('data-act', b.action);
  el.addEventListener('click', () => chipAction(b.action, b.lock));
  return el;
}

// The feeding tool of this character, or null while the module that runs it
// is missing: a jar for a fish, else a bone that is dragged when the pet can
// chase it and tapped when it cannot.
function feedingChip() {
  if (locoOf().mode === 'fish') {
    if (!hudLinks.attachBottleDrag) return null;
    const el = makeChip('🫙', I18n.t('chip.bottleTip'));
    el.classList.add('chip-tool');
    guarded('attachBottleDrag', hudLinks.attachBottleDrag, el);
    return el;
  }
  if (hasAction('chase')) {
    if (!hudLinks.attachFoodDrag) return null;
    const el = makeChip('🍖', I18n.t('chip.foodTip'));
    el.classList.add('chip-tool');
    guarded('attachFoodDrag', hudLinks.attachFoodDrag, el);
    return el;
  }
  const el = makeChip('🍖', I18n.t('chip.foodTapTip'));
  el.classList.add('chip-tool');
  el.addEventListener('click', feedOnce);
  return el;
}

function teaseChip() {
  if (!hudLinks.attachBeatDrag || !guarded('beatAvailable', hudLinks.beatAvailable)) return null;
  const el = makeChip('✋', I18n.t('chip.handTip'));
  el.classList.add('chip-tool');
  guarded('attachBeatDrag', hudLinks.attachBeatDrag, el);
  return el;
}

// One feeding: through the chat game when its module is there.
export function feedOnce() {
  if (hudLinks.feedPet) guarded('feedPet', hudLinks.feedPet);
  else feedAction();
}

export function renderChips() {
  const row = petEl('chips');
  if (!row || typeof document === 'undefined') return;
  const els = quickButtons().map(actionChip);
  const feed = feedingChip();
  if (feed) els.push(feed);
  const hand = teaseChip();
  if (hand) els.push(hand);
  row.replaceChildren(...els);
  updateLockUi();
}

export function showChips() {
  const row = petEl('chips');
  if (!row || state.panelOpen) return;
  if (row.classList.contains('hidden')) {
    row.classList.remove('hidden');
    positionChips();
  }
}

export function hideChips() {
  const row = petEl('chips');
  if (row) row.classList.add('hidden');
}

// Centred over the box, 2 px above it; below it when the row would leave the
// visible area at the top.
function positionChips() {
  const row = petEl('chips');
  const box = petEl('pet');
  if (!row || !box || row.classList.contains('hidden')) return;
  const r = box.getBoundingClientRect();
  const c = row.getBoundingClientRect();
  const left = hudClamp(r.left + r.width / 2 - c.width / 2, CHIP_EDGE, Math.max(CHIP_EDGE, winW() - c.width - CHIP_EDGE));
  let top = r.top - CHIP_GAP - c.height;
  if (top < topPad() + CHIP_GAP) top = r.top + r.height + CHIP_GAP;
  row.style.left = Math.round(left) + 'px';
  row.style.top = Math.round(top) + 'px';
}

// ------------------------------------------------------------ the lock

let lockReplayTimer = null;

function lockHolds(key) {
  return !!(state.lock && state.lock.action === key);
}

function cancelLockReplay() {
  if (lockReplayTimer != null) clearTimeout(lockReplayTimer);
  lockReplayTimer = null;
}

function updateLockUi() {
  const badge = petEl('lock-badge');
  if (badge) badge.classList.toggle('hidden', !state.lock);
  const row = petEl('chips');
  for (const el of row && row.children ? Array.from(row.children) : []) {
    const act = el.getAttribute('data-act');
    el.classList.toggle('locked', !!act && lockHolds(stateKeyOf(act)));
  }
}

// Only a persistent lock is kept, as its action and character: an endless
// `until` would come back from JSON as null.
function persistLock() {
  try {
    if (state.lock && state.lock.mode === 'persistent') {
      localStorage.setItem(lockStorageKey(), JSON.stringify({ action: state.lock.action, pet: currentPetId() }));
    } else {
      localStorage.removeItem(lockStorageKey());
    }
  } catch (e) { /* not stored */ }
}

function clearLock() {
  if (!state.lock) return;
  state.lock = null;
  cancelLockReplay();
  updateLockUi();
  persistLock();
}

function setLock(key, lock) {
  const timed = lock.mode === 'timed';
  state.lock = { action: key, mode: timed ? 'timed' : 'persistent', until: timed ? behaviorNow() + lock.minutes * 60000 : Infinity };
  updateLockUi();
  persistLock();
  scheduleLockReplay(key);
}

// A looping clip plays on by itself; a one-shot one is put on screen again
// each time it has played, for as long as the lock holds it.
function scheduleLockReplay(fsmKey) {
  cancelLockReplay();
  if (actionLoop(fsmKey)) return;
  const a = manifestAction(fsmKey);
  const pos = (v) => (Number(v) > 0 ? Number(v) : 0);
  const enter = a && a.transitions && a.transitions.enter ? pos(a.transitions.enter.duration_ms) : 0;
  const body = (a && pos(a.duration_ms)) || ONE_SHOT_DEFAULT_MS;
  lockReplayTimer = setTimeout(() => {
    lockReplayTimer = null;
    if (!lockHolds(fsmKey) || fsm.current !== fsmKey || state.dragging || state.falling) return;
    applySprite(fsmKey);
    scheduleLockReplay(fsmKey);
  }, enter + body + LOCK_REPLAY_GAP_MS);
}

// Dashing roams from waypoint to waypoint in the sprint pose.
function sprintRoam() {
  currentEngine().startRoam('sprint');
  if (state.target != null && fsm.current === 'walk') fsm.set('sprint');
}

function enterLockedAction(fsmKey) {
  throughLandingGate(fsmKey, () => {
    if (!lockHolds(fsmKey)) return;
    if (fsmKey === 'sprint') {
      sprintRoam();
      return;
    }
    fsm.set(fsmKey);
    scheduleLockReplay(fsmKey);
  });
}

// The autonomous tick while locked: true while a lock holds, and the tick
// then does nothing else.
function lockTick() {
  const lock = state.lock;
  if (!lock) return false;
  if (lock.mode === 'timed' && behaviorNow() >= lock.until) {
    clearLock();
    goIdle();
    return true;
  }
  const eng = currentEngine();
  if (lock.action === 'sprint' && hasAction('sprint')) {
    if (fsm.current === 'turn') return true;
    if (state.target == null) sprintRoam();
    else if (fsm.current !== 'sprint') fsm.set('sprint');
    return true;
  }
  const pending = typeof eng.isPendingAction === 'function' && eng.isPendingAction(lock.action);
  if (fsm.current !== lock.action && !pending) enterLockedAction(lock.action);
  return true;
}

// The stored lock of this slot, when it may come back: the same character,
// an action it can be locked into and has the art for.
function storedLock() {
  let v = null;
  try {
    const raw = localStorage.getItem(lockStorageKey());
    v = raw ? JSON.parse(raw) : null;
  } catch (e) {
    return null;
  }
  if (!v || typeof v !== 'object' || typeof v.action !== 'string' || !v.action) return null;
  if (v.pet !== currentPetId() || UNLOCKABLE.has(v.action) || !hasAction(v.action)) return null;
  return v.action;
}

// At boot.
export function restoreLock() {
  const action = storedLock();
  if (!action) return;
  state.lock = { action, mode: 'persistent', until: Infinity };
  enterLockedAction(action);
  updateLockUi();
}

// ------------------------------------------------------------ a press

export function chipAction(act, lock) {
  const k = stateKeyOf(act);
  const eng = currentEngine();
  const shape = chipLockOf(lock);
  if (lockHolds(k)) {
    clearLock();
    goIdle();
    return;
  }
  if (act === 'walk') {
    clearLock();
    eng.startRoam('chip');
    return;
  }
  if (act === 'fly') {
    if (!GroundEngine.birdCanFly() || eng.mode !== 'ground') return;
    clearLock();
    eng.startFlight();
    return;
  }
  if (act === 'jump') {
    chipJump(eng);
    return;
  }
  if (act === 'turn') {
    const resume = fsm.current === 'sprint' ? 'sprint' : state.target != null ? 'walk' : 'idle';
    clearLock();
    eng.beginTurn(-state.dir, resume);
    return;
  }
  if (act === 'sprint') {
    if (!hasAction('sprint')) return;
    const again = fsm.current === 'sprint';
    clearLock();
    if (again) setLock('sprint', shape);
    sprintRoam();
    sayLine('sprint', CHIP_SAY_MS);
    return;
  }
  if (!hasAction(k)) return;
  const second = fsm.current === k || (typeof eng.isPendingAction === 'function' && !!eng.isPendingAction(k));
  clearLock();
  throughLandingGate(k, () => {
    fsm.set(k);
    sayLine(k);
    if (second) setLock(k, shape);
    else scheduleIdle(k, autoDurationOf(act));
  });
  if (act === 'happy' && state.synced) {
    petInvoke('pet_interact', {}).then(syncFromRes, () => { /* a cooldown or the like */ });
  }
}

// A press means "jump now": a pet that stands in some action or walks
// stops first, or the jump planner would find it busy.
async function chipJump(eng) {
  if (!canJump() || typeof eng.jumpAround !== 'function') return;
  clearLock();
  if (!state.flying && !state.falling && !state.dragging && fsm.current !== 'turn') goIdle();
  let started = false;
  try {
    started = !!await eng.jumpAround(false, true);
  } catch (e) {
    started = false;
  }
  if (!started) say(I18n.t('pet.jumpNone'), CHIP_SAY_MS);
}

// A chat-game answer with the pet refreshes the card's record.
export function syncFromRes(res) {
  if (!res || typeof res !== 'object' || !res.pet || typeof res.pet !== 'object') return;
  state.petMeta = res.pet;
  if (hudOpen()) renderHud(state.synced ? state.petMeta : undefined);
}

// --------------------------------------------------------- status card

function hudEl(id) {
  return petEl(id);
}

function hudOpen() {
  const hud = petEl('hud');
  return !!hud && !hud.classList.contains('hidden');
}

export function setHudText(id, text) {
  const el = hudEl(id);
  if (el) el.textContent = text == null ? '' : String(text);
}

export function applyCaps() {
  const card = hudEl('hud-card');
  if (card) card.classList.toggle('no-furlow', !(state.caps.furlow && state.synced));
}

// Buttons nobody handed over are not offered.
function applyHudTools() {
  for (const [id, , fn] of HUD_TOOLS.concat(HUD_GAME_TOOLS)) {
    const el = hudEl(id);
    if (el) el.classList.toggle('hidden', !fn());
  }
}

function renderHudLocal() {
  for (const id of HUD_BARS) {
    const bar = hudEl(id);
    if (bar) bar.style.width = '0%';
    setHudText(id + '-num', '–');
  }
  setHudText('hud-gold-num', '–');
  // The game rows hide the hint only while they show a record.
  const hint = hudEl('hud-hint');
  if (hint) hint.classList.remove('hidden');
  const p = profile();
  setHudText('hud-emoji', (p && p.emoji) || '🐾');
  setHudText('hud-name', currentPetName());
  setHudText('hud-level', I18n.t('hud.local'));
  const evo = hudEl('hud-evo');
  if (evo) evo.classList.add('hidden');
  const train = hudEl('hud-train');
  if (train) {
    train.disabled = false;
    train.removeAttribute('title');
  }
  const fortune = hudEl('hud-fortune-full');
  if (fortune) fortune.disabled = false;
}

// pet: the chat-game record, drawn by its module while synced.
export function renderHud(pet) {
  applyCaps();
  applyHudTools();
  if (state.synced && pet && hudLinks.renderHudGame) guarded('renderHudGame', hudLinks.renderHudGame, pet);
  else renderHudLocal();
}

export function setHudMsg(text, kind) {
  const el = hudEl('hud-msg');
  if (!el) return;
  el.textContent = text == null ? '' : String(text);
  el.classList.remove('err', 'ok');
  if (kind === 'err' || kind === 'ok') el.classList.add(kind);
}

function renderNotifyCount() {
  const el = hudEl('hud-notify-count');
  if (!el) return;
  const n = Number(guarded('unreadTotal', unreadTotal)) || 0;
  el.textContent = n > 0 ? '(' + n + ')' : '';
  el.classList.toggle('hidden', !(n > 0));
}

// Placed once per opening, above the pet, else below it; the headroom is
// not room above.
function positionHud() {
  const card = hudEl('hud-card');
  const r = petBoxRect();
  if (!card || !r) return;
  const c = card.getBoundingClientRect();
  const cw = c.width > 0 ? c.width : HUD_ASSUMED_W;
  const ch = c.height > 0 ? c.height : HUD_ASSUMED_H;
  const W = winW(), H = winH(), top0 = topPad() + HUD_MARGIN;
  const left = Math.max(HUD_MARGIN, Math.min(r.left + r.width / 2 - cw / 2, W - cw - HUD_MARGIN));
  let top = r.top - ch - HUD_GAP;
  if (top < top0) top = Math.min(H - ch - HUD_MARGIN, r.top + r.height + HUD_GAP);
  top = Math.max(top0, top);
  card.style.left = Math.round(left) + 'px';
  card.style.top = Math.round(top) + 'px';
}

export async function openHud() {
  const hud = petEl('hud');
  if (!hud) return;
  hideChips();
  hud.classList.remove('hidden');
  state.panelOpen = true;
  await setClickThrough(false);
  setHudMsg('');
  renderHud(state.synced ? state.petMeta : undefined);
  renderNotifyCount();
  guarded('updateFriendBadge', hudLinks.updateFriendBadge);
  syncHudSize();
  positionHud();
  if (state.synced) refreshHudRecord();
}

export function closeHud() {
  const hud = petEl('hud');
  if (hud) hud.classList.add('hidden');
  state.panelOpen = false;
}

// While synced the card fetches the record afresh in the background.
function refreshHudRecord() {
  petInvoke('fetch_pet_me', {}).then((res) => {
    if (res && res.pet && hudOpen()) {
      state.petMeta = res.pet;
      renderHud(state.petMeta);
    }
  }, () => { /* keeps what is shown */ });
}

function onPetContextMenu(e) {
  e.preventDefault();
  if (hudOpen()) closeHud();
  else openHud().catch((err) => console.warn('[hud] open failed', err));
}

// The layer over the window: a click or right click beside the card closes
// it; no system menu anywhere on it.
function onHudLayerPointer(e) {
  if (e.type === 'contextmenu') e.preventDefault();
  if (e.target === petEl('hud')) closeHud();
}

// ------------------------------------------------------------ size slider

function hudSizeEl() {
  return { range: hudEl('hud-size-range'), num: hudEl('hud-size-num') };
}

export function paintHudSize(v) {
  const { range, num } = hudSizeEl();
  const fill = hudClamp((v - HUD_SIZE_MIN) / (HUD_SIZE_MAX - HUD_SIZE_MIN) * 100, 0, 100);
  if (range) range.style.setProperty('--fill', fill + '%');
  if (num) num.textContent = Math.round(v * 100) + '%';
}

function syncHudSize() {
  const v = sizeMul();
  const { range } = hudSizeEl();
  if (range) range.value = String(v);
  paintHudSize(v);
}

// While the slider moves: this window's settings copy only; nothing saved.
// The card stays where it is, or it would slide from under the pointer.
function previewHudSize(v) {
  if (!(v > 0)) return;
  const size = hudClamp(v, HUD_SIZE_MIN, HUD_SIZE_MAX);
  const id = currentPetId();
  if (!PET_CONFIG.pets || typeof PET_CONFIG.pets !== 'object' || Array.isArray(PET_CONFIG.pets)) PET_CONFIG.pets = {};
  PET_CONFIG.pets[id] = Object.assign({}, petCfg(id), { sizeMul: size });
  paintHudSize(size);
  applySize(state.sizeScale);
  const key = curKey();
  currentEngine().applyAnchor(footGap(key));
  applySpritePad(key);
  currentEngine().reclamp();
}

// On release: one command that writes this character's size alone, so
// unsaved edits in the console are not overwritten.
async function saveHudSize(v) {
  if (!(v > 0)) return;
  previewHudSize(v);
  try {
    await petInvoke('set_pet_size', { pet: currentPetId(), size: v });
  } catch (e) {
    setHudMsg(AppError.text(e), 'err');
  }
}

// ------------------------------------------------------------------ start

// A button is bound whatever its module: one not handed over is hidden.
function bindHudButton(id, name, fn) {
  const el = hudEl(id);
  if (!el) return;
  el.addEventListener('click', () => {
    closeHud();
    if (fn()) guarded(name, fn());
  });
}

let hudStarted = false;

export function initHud() {
  if (hudStarted) return;
  hudStarted = true;
  const box = petEl('pet');
  if (box) box.addEventListener('contextmenu', onPetContextMenu);
  const hud = petEl('hud');
  if (hud) {
    hud.addEventListener('click', onHudLayerPointer);
    hud.addEventListener('contextmenu', onHudLayerPointer);
  }
  for (const [id, name, fn] of HUD_TOOLS) bindHudButton(id, name, fn);
  // The chat-game buttons keep the card open: their module decides.
  for (const [id, name, fn] of HUD_GAME_TOOLS) {
    const el = hudEl(id);
    if (el) el.addEventListener('click', () => { if (fn()) guarded(name, fn()); });
  }
  const { range } = hudSizeEl();
  if (range) {
    range.addEventListener('input', () => previewHudSize(Number(range.value)));
    range.addEventListener('change', () => { saveHudSize(Number(range.value)); });
  }
}

connectCore({ renderChips });
connectInput({ showChips, positionChips, hideChips, renderChips, renderHud });
connectPanels({ closeHud, hideChips });
connectSocial({ lockTick });
connectMotion({ enterLockedAction });

// The lock and the buttons belong to the character shown.
onSpeciesSwitch(() => {
  clearLock();
  renderChips();
  if (hudOpen()) renderHud(state.synced ? state.petMeta : undefined);
});

afterScriptsLoaded(initHud)();
