// Behaviour of the pet: the autonomous tick with its weighted choice, speech
// bubbles, click and hold reactions with the sulk, and the local feeding
// reaction. Encounters between pets join this file later.
// Nothing here touches the DOM when the script loads: `initBehavior` binds
// the click handler and starts the timers once the last script opened the
// load gate.
import { PetConfigSchema } from '../pet/config-schema.js';
import { PET_BEHAVIOR_DEFAULT } from '../pet/sprites.js';
import { endRehearsal } from './rehearsal.js';
import {
  afterScriptsLoaded, behaviorCfg, connectCore, guarded, lineFor, petCfg, petEl, profile, state,
} from './core.js';
import { topPad } from './window-model.js';
import { currentEngine } from './motion-state.js';
import { fsm, hasAction, scheduleIdle } from './picture.js';
import { hostPlanWoken } from './host-steps.js';
import { canJump, connectMotion, flyerLandFirst, whileNeeded } from './engines/motion.js';

// What the tick and the click need from later scripts, handed over as they
// load: the action lock's turn of the tick (hud.js; without it a lock keeps
// the pet still) and the letter scene's pick (mail/reply.js).
const socialLinks = { lockTick: null, mailPicking: () => false, mailPickConfirm: () => {} };
export function connectSocial(fns) {
  Object.assign(socialLinks, fns);
}

// ------------------------------------------------------------------ timing

const IDLE_TICK_MS = 5000;
const LOOP_DWELL_MS = 3000;
const POKE_WINDOW_MS = 2500;
const SULK_THRESHOLD = 6;
const SULK_MS = 5000;
const HEAD_OUT_MARGIN = 34;
const HEAD_OUT_CHECK_MS = 200;
const SAY_MS = 2200;
// A hand-edited tick period outside this range would spin the page or
// overflow the timer delay (which then fires at once).
const IDLE_TICK_MIN_MS = 1000;
const IDLE_TICK_MAX_MS = 10 * 60 * 1000;
// Browsers fire longer delays at once.
const TIMER_MAX_MS = 0x7fffffff;

// Clock and timers, and an ear for every line the pet is asked to say; a
// page (or a test) that sets globalThis.BEHAVIOR_HOOKS before this script
// loads replaces any member (a test may also swap one later). The random
// source is the page's Math.random, the same one the weighted choice uses.
export const BehaviorHooks = Object.assign({
  now: () => Date.now(),
  heard: () => {},
  after: (ms, fn) => setTimeout(fn, ms),
  cancel: (tok) => clearTimeout(tok),
  every: (ms, fn) => setInterval(fn, ms),
}, globalThis.BEHAVIOR_HOOKS || {});

export function behaviorNow() {
  return BehaviorHooks.now();
}

export const isFiniteNum = (v) => typeof v === 'number' && Number.isFinite(v);

// ------------------------------------------------------------ settings

// The tick period: a value that is not a number above 0 counts as the
// default; anything else is kept within the sane range.
function idleTickDelay() {
  const v = behaviorCfg().idleTickMs;
  if (!isFiniteNum(v) || v <= 0) return IDLE_TICK_MS;
  return Math.min(IDLE_TICK_MAX_MS, Math.max(IDLE_TICK_MIN_MS, v));
}

// The chance to act on a tick, 0 to 1; a value that is not a number counts
// as the factory value.
export function actChance() {
  const v = behaviorCfg().actChance;
  const dflt = isFiniteNum(PET_BEHAVIOR_DEFAULT.actChance) ? PET_BEHAVIOR_DEFAULT.actChance : 0.72;
  const c = isFiniteNum(v) ? v : dflt;
  return Math.min(1, Math.max(0, c));
}

function defaultWeights() {
  return PetConfigSchema.DEFAULT_WEIGHTS;
}

function isJumpPartId(id) {
  return PetConfigSchema.isJumpPart(id);
}

// Action ids name art in settings and manifests; the state machine shows
// sleep as doze.
export function stateKeyOf(actionId) {
  return actionId === 'sleep' ? 'doze' : actionId;
}

// The weight the user gave an action, or undefined when none that counts.
function userWeight(actionId) {
  const acts = petCfg().actions;
  const entry = acts && typeof acts === 'object' ? acts[actionId] : null;
  if (!entry || typeof entry !== 'object' || !('weight' in entry)) return undefined;
  const raw = entry.weight;
  const n = typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : raw;
  return isFiniteNum(n) ? n : undefined;
}

// ------------------------------------------------------- character facts

function characterFlavors() {
  const p = profile();
  const f = p && typeof p.flavorActions === 'function' ? p.flavorActions() : null;
  return f && typeof f === 'object' ? f : {};
}

// A ground character with a fly action makes short flight interludes.
export function makesFlightInterludes() {
  const eng = currentEngine();
  return eng.mode === 'ground' && !!eng.birdCanFly();
}

// --------------------------------------------------------- weighted list

export function actionWeights() {
  const p = profile();
  const manifestActs = p && p.manifest && p.manifest.actions && typeof p.manifest.actions === 'object'
    ? Object.keys(p.manifest.actions) : [];
  const flavors = Object.keys(characterFlavors());
  const canJ = canJump();
  const canFly = makesFlightInterludes();
  const pool = [];
  const add = (id) => { if (!pool.includes(id)) pool.push(id); };
  add('walk');
  add('sleep');
  flavors.forEach(add);
  manifestActs.filter((id) => !isJumpPartId(id)).forEach(add);
  if (canFly) add('fly');
  if (canJ) add('jump');

  const W = defaultWeights();
  const out = [];
  for (const id of pool) {
    let w;
    if (id === 'walk') w = W.walk;
    else if (id === 'sleep') w = W.sleep;
    else if (id === 'fly' && canFly) w = W.fly;
    else if (id === 'jump') w = W.jump;
    else if (flavors.includes(id)) w = W.flavorTotal / flavors.length;
    else w = 0;
    const own = userWeight(id);
    if (own !== undefined) w = own;
    if (w > 0) out.push([id, w]);
  }
  return out;
}

// How long a once-triggered action stays on screen before idle (a state key
// or an action id). The exit clip plays later and is not included.
export function autoDurationOf(actionId) {
  const p = profile();
  const id = p && typeof p.actionOf === 'function' ? p.actionOf(actionId) : actionId;
  if (id === 'sleep') return 8000;
  const acts = p && p.manifest && p.manifest.actions;
  const a = acts && typeof acts === 'object' && acts[id] && typeof acts[id] === 'object' ? acts[id] : null;
  const pos = (v) => (isFiniteNum(v) && v > 0 ? v : 0);
  const enter = a && a.transitions && a.transitions.enter ? pos(a.transitions.enter.duration_ms) : 0;
  let body;
  if (a && a.flavor === true) body = pos(a.duration_ms) || 2500;
  else if (a && pos(a.duration_ms)) body = a.duration_ms;
  else if (a && a.loop) body = LOOP_DWELL_MS;
  else body = id === 'sit' ? 6000 : 2500;
  return enter + body;
}

// ------------------------------------------------------------- bubbles

let sayTimer = null;

export function say(text, ms = SAY_MS) {
  endRehearsal();
  BehaviorHooks.heard(text, ms);
  const el = petEl('bubble');
  if (!el || text == null || text === '') return;
  // Lines come from settings and downloaded manifests: text only.
  el.textContent = String(text);
  el.classList.remove('hidden');
  if (sayTimer != null) BehaviorHooks.cancel(sayTimer);
  const delay = isFiniteNum(ms) && ms > 0 ? Math.min(ms, TIMER_MAX_MS) : SAY_MS;
  sayTimer = BehaviorHooks.after(delay, () => {
    sayTimer = null;
    el.classList.add('hidden');
  });
  headOutCheck();
  headOutWatch.wake();
}

export function sayLine(key, ms = SAY_MS) {
  const line = lineFor(key);
  if (line) say(line, ms);
}

// Near the top of the visible area the bubble and head display go below
// the pet's feet, so they stay on screen.
function headOutCheck() {
  const box = petEl('pet');
  if (!box) return;
  let out = false;
  if (state.headroomOn) {
    const r = box.getBoundingClientRect();
    out = r.top - topPad() < HEAD_OUT_MARGIN;
  }
  if (box.classList.contains('head-out') !== out) box.classList.toggle('head-out', out);
}

// What the check places, above the head or below the feet: the bubble and
// the head display. While neither shows, the check sleeps.
function headOutNeeded() {
  return ['bubble', 'pet-tag'].some((id) => {
    const el = petEl(id);
    return !!el && !el.classList.contains('hidden');
  });
}

export const headOutWatch = whileNeeded(HEAD_OUT_CHECK_MS, headOutNeeded, headOutCheck, BehaviorHooks);

// ------------------------------------------------------- returning to idle

function idleAfter(key, ms) {
  return scheduleIdle(key, ms);
}

// Runs an action on the pet, after an airborne flyer has landed when the
// action needs the ground.
export function throughLandingGate(key, run) {
  if (flyerLandFirst(key, run)) return;
  run();
}

// --------------------------------------------------------- autonomous tick

function scheduleNextIdleTick() {
  BehaviorHooks.after(idleTickDelay(), idleTick);
}

export function idleTick() {
  // Scheduled first, so a failing tick never stops the pet's life.
  scheduleNextIdleTick();
  if (!state.ready || state.dragging || state.crossing || state.falling || state.mailBusy) return;
  guarded('catchUp', hostPlanWoken);
  if (socialLinks.lockTick) {
    if (guarded('lockTick', socialLinks.lockTick)) return;
  } else if (state.lock) {
    return;
  }
  const eng = currentEngine();
  if (eng.isFreeRoam2D) {
    if ((state.flyerLoiterUntil || 0) > behaviorNow()) return;
    const resting = state.flyerGrounded && fsm.current === 'sit';
    if (fsm.current !== 'idle' && !resting) return;
    if (Math.random() >= actChance()) return;
    eng.autoBehavior();
    return;
  }
  if (fsm.current !== 'idle') return;
  if (Math.random() >= actChance()) return;
  const pick = PetConfigSchema.pickWeighted(actionWeights());
  if (pick == null) return;
  performAutoAction(pick, eng);
}

export function performAutoAction(action, eng) {
  if (action === 'walk') {
    eng.startRoam('idle');
    return;
  }
  if (action === 'fly' && makesFlightInterludes()) {
    eng.startFlight();
    return;
  }
  if (action === 'jump') {
    if (canJump() && typeof eng.jumpAround === 'function') {
      Promise.resolve(eng.jumpAround()).catch((e) => console.warn('[social] jump failed', e));
    }
    return;
  }
  if (action === 'turn') {
    eng.beginTurn(-state.dir, 'idle');
    return;
  }
  const key = stateKeyOf(action);
  if (!hasAction(key)) return;
  fsm.set(key);
  sayLine(key);
  idleAfter(key, autoDurationOf(action));
}

// --------------------------------------------------------------- reactions

function factoryReaction(kind) {
  return PetConfigSchema.DEFAULT_ACTIONS[kind] || 'happy';
}

function manifestReaction(kind) {
  const p = profile();
  const v = p && typeof p.defaultAction === 'function' ? p.defaultAction(kind) : null;
  return typeof v === 'string' && v ? v : null;
}

// The reaction as a state key: the user's choice when the character has the
// art, else the character's own default when it has it, else the factory one.
function resolveActionKey(kind, cfgKey) {
  const own = cfgKey ? petCfg()[cfgKey] : null;
  if (typeof own === 'string' && own && !isJumpPartId(own) && hasAction(stateKeyOf(own))) return stateKeyOf(own);
  const m = manifestReaction(kind);
  if (m && hasAction(stateKeyOf(m))) return stateKeyOf(m);
  return stateKeyOf(factoryReaction(kind));
}

export function clickActionKey() { return resolveActionKey('click', 'clickAction'); }
export function holdActionKey() { return resolveActionKey('hold', 'holdAction'); }

export function sulkActionKey() {
  return stateKeyOf(manifestReaction('sulk') || factoryReaction('sulk'));
}

// Page-wide click counter.
const pokeCounter = { count: 0, lastAt: -Infinity, sulkUntil: 0 };

export function pokePet() {
  const now = behaviorNow();
  if (now < pokeCounter.sulkUntil) return;
  if (now - pokeCounter.lastAt > POKE_WINDOW_MS) pokeCounter.count = 0;
  pokeCounter.count++;
  pokeCounter.lastAt = now;
  const sulk = sulkActionKey();
  if (pokeCounter.count >= SULK_THRESHOLD && hasAction(sulk)) {
    pokeCounter.count = 0;
    pokeCounter.sulkUntil = now + SULK_MS;
    throughLandingGate(sulk, () => {
      fsm.set(sulk);
      idleAfter(sulk, SULK_MS);
    });
    return;
  }
  const key = clickActionKey();
  if (!hasAction(key)) return;
  throughLandingGate(key, () => {
    fsm.set(key);
    sayLine(key);
    idleAfter(key, autoDurationOf(key));
  });
}

export function feedAction() {
  if (!hasAction('eat')) {
    sayLine('feed');
    return;
  }
  throughLandingGate('eat', () => {
    fsm.set('eat');
    sayLine('feed');
    idleAfter('eat', autoDurationOf('eat'));
  });
}

function onPetClick() {
  // The click the system sends after a drag or a petting hold is no poke.
  if (state.suppressClick) {
    state.suppressClick = false;
    return;
  }
  if (guarded('mailPicking', socialLinks.mailPicking)) {
    guarded('mailPickConfirm', socialLinks.mailPickConfirm);
    return;
  }
  pokePet();
}

// ------------------------------------------------------------------ start

let behaviorStarted = false;

export function initBehavior() {
  if (behaviorStarted) return;
  behaviorStarted = true;
  const box = petEl('pet');
  if (box) box.addEventListener('click', onPetClick);
  BehaviorHooks.after(IDLE_TICK_MS, idleTick);
  headOutWatch.wake();
}

connectCore({ say });
connectMotion({ say, autoDurationOf });

afterScriptsLoaded(initBehavior)();
