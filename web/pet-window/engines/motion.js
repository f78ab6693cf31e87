// The motion core of the pet page: the tunables and per-character tuning,
// the helpers every engine shares, attaching an engine and the step loop.
// What the page core reads of the motion (the clock, the step, the walkable
// range, the engine registry, the step loop's clock) is motion-state.js's.
// The engines themselves follow in this folder: settle.js (settling, falling,
// perch tracking), ground.js and ground-jumps.js (the ground engine),
// flyer.js (fliers and the free-roaming base), fish-climber.js.
//
// The engine interface. Every engine has `mode`, `_syncTuning()`,
// `enter(prevMode)`, `onGrab()`, `onRelease()`, `applyAnchor(gap)`,
// `reclamp()`, `startRoam(source)`, `chase(x, y)`, `step(dt)`,
// `beginTurn(dir, resume)` and `_commitTurn()`. The ground engine adds
// flights and jumps (`birdCanFly`, `startFlight`, `endFlight`, `jumpAround`,
// `jumpFromEdge`, `hitWall`); the free-roaming ones set `isFreeRoam2D` and
// add `autoBehavior`, `landToPerform`, `isPendingAction` and `_place`.
//
// Page hooks. Everything the motion scripts need from the outside world goes
// through MotionHooks, so node can load them in page order with fakes: a page
// (or a test) that sets globalThis.MOTION_HOOKS before this script loads
// replaces any of the members below.
//   now()                 epoch ms
//   random()              uniform in [0, 1)
//   invoke(cmd, args)     host command, a promise of the answer
//   frame(fn)             run fn on the next frame (petFrame: an animation
//                         frame, or a timer while the view paints nothing)
//   every(ms, fn)         interval
//   after(ms, fn)         one-shot timer, answers a token for cancel
//   cancel(token)         cancel an `after` timer
//   drawBox(left, top)    place the pet box, anchored by its top (CSS px)
//   drawBoxBottom(left, bottom)  place the pet box, anchored by its bottom
//   boxPos()              where the box is drawn: {left, top} CSS px, or null
// The rest (state, fsm, geometry helpers, sprite shortcuts, ...) come from
// the page core's modules.
import { endRehearsal } from '../rehearsal.js';
import { connectCore, guarded, lineFor, petInvoke, profile, state } from '../core.js';
import { applyWindowRect, home, petHeight, winH } from '../window-model.js';
import {
  ENGINES, STEP_MS, curMaxX, curMinX, currentEngine, motionNow, snapToDevicePx, stepClock,
} from '../motion-state.js';
import {
  curKey, exitHoldActive, exitHoldUntil, footGap, hasAction, petDrawKey, petDrawSrc, scheduleIdle, setPetTilt,
  spriteDef,
} from '../picture.js';
import { hostDrawsPet, hostPictureTick, placePetBox } from '../host-picture.js';
import { connectHostSteps, hostGroundWatch, petFrame } from '../host-steps.js';
import { paintHintTick } from '../paint-hint.js';

function motionPetBox() {
  return typeof document !== 'undefined' ? document.getElementById('pet') : null;
}

export const MotionHooks = Object.assign({
  now: () => motionNow(),
  random: () => Math.random(),
  invoke: (cmd, args) => petInvoke(cmd, args),
  frame: (fn) => petFrame(fn),
  every: (ms, fn) => setInterval(fn, ms),
  after: (ms, fn) => setTimeout(fn, ms),
  cancel: (tok) => clearTimeout(tok),
  drawBox: (left, top) => placePetBox(snapToDevicePx(left), snapToDevicePx(top), null),
  drawBoxBottom: (left, bottom) => placePetBox(snapToDevicePx(left), null, snapToDevicePx(bottom)),
  // A promise of whether the windows a pet may stand on changed; null when
  // nothing watches them for the page.
  groundWatch: () => (typeof hostGroundWatch === 'function' ? hostGroundWatch() : null),
  boxPos: () => {
    const el = motionPetBox();
    if (!el || typeof el.offsetLeft !== 'number') return null;
    return { left: el.offsetLeft, top: el.offsetTop };
  },
}, (typeof globalThis !== 'undefined' && globalThis.MOTION_HOOKS) || {});

// ---------------------------------------------------------------- constants

export const WALK_SPEED = 2;
export const TRIP_CHANCE = 0.0006;
export const ROAM_MIN_FRAC = 0.35, ROAM_MIN_PX = 240;
export const EDGE_OVERSHOOT = 40;
export const GRAVITY = 0.8;
const FLY_SPEED = 3.2;
export const FLY_ACCEL = 0.15;
export const FLY_ARRIVE = 24;
export const FLY_SLOW_R = 140;
export const FLY_MIN_SPEED = 0.6;
export const FLY_BOB_AMP = 5;
export const FLY_BOB_STEP = 0.06;
export const FLY_SPRINT_SPEED = 7.4, FLY_SPRINT_ACCEL = 0.28, FLY_SPRINT_MIN = 1.8, FLY_SPRINT_BOB_AMP = 9;
export const FLY_TOP_PAD = 10;
export const TURN_GLIDE_DAMP = 0.88;
export const TURN_LINE_CHANCE = 0.25;
const FLY_UPPER_BAND = 0.55;
export const FLY_TAKEOFF_CHANCE = 0.75;
export const FLY_LOITER_CHANCE = 0.30, FLY_LAND_CHANCE = 0.18;
export const FLY_LOITER_MIN_MS = 3000, FLY_LOITER_MAX_MS = 8000;
export const FLY_DROP_TAKEOFF_BASE = 0.4, FLY_DROP_TAKEOFF_SLOPE = 0.5;
const SWIM_TILT_MAX = 32;
export const SWIM_TILT_LERP = 0.22;
const SWIM_PITCH_MAX = 0.46;
const SWIM_PITCH_RATE = 0.055;
export const SWIM_PITCH_MAX_FEED = 1.0, SWIM_PITCH_RATE_FEED = 2, SWIM_FEED_SPEED_MUL = 1.6;
export const SWIM_FEED_MIN_SPEED = 3.2;
export const SWIM_ACCEL = 0.10, SWIM_DECEL = 0.035;
export const SWIM_WANDER_AMP = 0.17, SWIM_WANDER_STEP = 0.019;
export const SWIM_BURST_AMP = 0.28, SWIM_BURST_STEP = 0.032;
export const SWIM_ARRIVE_FLOOR = 0.5;
export const SWIM_TURN_BACK_X = 56, SWIM_TURN_BACK_FEED = 130;
export const SWIM_RATE_MIN = 0.7, SWIM_RATE_MAX = 1.5;
export const SWIM_SWAY_AMP = 3, SWIM_SWAY_SLOW = 1.4;
export const SWIM_LEG_MAX_MS = 12000;
const CRAWL_TILT_LERP = 0.30;
const BENTHIC_LOWER_BAND = 0.45;
export const BENTHIC_SPEED = 1.9, BENTHIC_ACCEL = 0.06, BENTHIC_MIN_SPEED = 0.45, BENTHIC_BOB_AMP = 2;
export const BENTHIC_GLASS_CHANCE = 0.30, BENTHIC_GLASS_MIN_MS = 6000, BENTHIC_GLASS_MAX_MS = 16000;
export const BENTHIC_REST_CHANCE = 0.26, BENTHIC_REST_MIN_MS = 9000, BENTHIC_REST_MAX_MS = 22000;
export const BENTHIC_GLASS_TOP_BIAS = 0.55;
export const BENTHIC_UP_VY = 0.55;
export const BIRD_FLY_SPEED = 260;
export const BIRD_FLY_CLIMB = 0.75;
export const BIRD_CRUISE_BAND = [0.08, 0.38];
export const BIRD_DESCEND_DIST = 260, BIRD_DESCEND_FRAC = 0.45;
export const BIRD_BOB_AMP = 3, BIRD_BOB_RATE = 5.5;
export const BIRD_PERCH_SAMPLES = 5, BIRD_PERCH_PREFER = 0.8;
export const BIRD_MIN_TRIP = 320;
export const BIRD_TRIP_MAX_MS = 9000;
export const JUMP_MAX_UP = 2.6, JUMP_MAX_DOWN = 20;
export const JUMP_REACH_X = 3.5;
export const JUMP_MIN_RISE = 0.35;
export const JUMP_CLIMB_MIN = 1.0;
export const JUMP_HANG = 0.55;
export const JUMP_MIN_FWD = 0.8, JUMP_MIN_FWD_CLAMP = 0.3;
export const JUMP_AIR_RATE = [0.1, 4];
export const JUMP_APEX = 0.45, JUMP_APEX_PER_DX = 0.12;
export const JUMP_GRAB_APEX = 0.12;
export const JUMP_GRAVITY_PER_H = 22;
export const JUMP_CROUCH_MS = 260, JUMP_CLIMB_MS = 650;
export const JUMP_EDGE_CHANCE = 1;
export const JUMP_LEDGE_X = 0.38;
export const JUMP_WALL_UP = 0.75;
export const JUMP_LAND_PAD = 0.25;
// A jump between two ends at the very top of the window has no room for an
// arc; it still takes this long, in a straight line, so nothing divides by 0.
export const JUMP_MIN_AIR_S = 0.18;
export const APPROACH_JUMP_MS = 15000;

const STEP_FRAME_CLAMP_MS = 100;
const STEP_MAX_CATCHUP = 6;
const STEP_WATCHDOG_MS = 120;
const STEP_WATCHDOG_STALE_MS = 150;

// States an airborne flyer may show without landing first.
const FLYER_AIRBORNE_OK = new Set(['idle', 'walk', 'chase', 'fall', 'cling', 'happy', 'angry', 'greet', 'turn', 'sprint']);

// ------------------------------------------------------ per-character tuning

const LOCO_TUNING_CLAMPS = {
  speed: [0.3, 15],
  turnRate: [0.005, 0.6],
  pitchMax: [0.05, 1.55],
  burstAmp: [0, 0.9],
  wanderAmp: [0, 0.8],
  tiltMax: [0, 90],
  swayAmp: [0, 30],
  pauseChance: [0, 1],
};

function locoPreset(speed, turnRate, pitchMax, burstAmp, wanderAmp, tiltMax, swayAmp, pauseChance, band) {
  return { speed, turnRate, pitchMax, burstAmp, wanderAmp, tiltMax, swayAmp, pauseChance, band };
}

const LOCO_PRESETS = {
  fish: {
    cruiser: locoPreset(3.2, 0.055, 0.46, 0.28, 0.17, 32, 3, 0, [0, 1]),
    benthic: locoPreset(1.9, SWIM_PITCH_RATE * 0.6, 0.46, 0.28, 0.17, 32, 3, 0, [0.45, 1]),
    darter: locoPreset(3.6, 0.09, 0.55, 0.45, 0.22, 35, 3.5, 0, [0.05, 1]),
    patrol: locoPreset(2.4, 0.02, 0.30, 0.05, 0.10, 18, 2, 0, [0.1, 0.85]),
  },
  climber: {
    gecko: locoPreset(2.6, 0.30, 0, 0.15, 0, 0, 0, 0.45, [0, 1]),
    skitter: locoPreset(5.5, 0.5, 0, 0.5, 0, 0, 0, 0.25, [0, 1]),
  },
  flyer: {
    bird: locoPreset(3.2, 0.15, 0, 0, 0, 0, 5, 0.30, [0, FLY_UPPER_BAND]),
  },
  ground: {
    walker: { speed: WALK_SPEED },
  },
};

const LOCO_DEFAULT_PRESET = { fish: 'cruiser', climber: 'gecko', flyer: 'bird', ground: 'walker' };

export function clampNum(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

export function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

// Resolves a character's tuning once per attach; engines only read the result.
export function resolveLocoTuning(mode, loco) {
  const m = LOCO_PRESETS[mode] ? mode : 'ground';
  const presets = LOCO_PRESETS[m];
  const def = LOCO_DEFAULT_PRESET[m];
  let name = loco && typeof loco.profile === 'string' && loco.profile ? loco.profile : def;
  if (!Object.prototype.hasOwnProperty.call(presets, name)) {
    if (typeof console !== 'undefined') console.warn('[engines] unknown preset ' + name + ', using ' + def);
    name = def;
  }
  const base = presets[name];
  const out = Object.assign({}, base);
  if (Array.isArray(base.band)) out.band = base.band.slice();
  const tuning = loco && loco.tuning && typeof loco.tuning === 'object' ? loco.tuning : null;
  if (tuning) {
    for (const key of Object.keys(LOCO_TUNING_CLAMPS)) {
      const v = tuning[key];
      if (isNum(v)) out[key] = clampNum(v, LOCO_TUNING_CLAMPS[key][0], LOCO_TUNING_CLAMPS[key][1]);
    }
    if (Array.isArray(tuning.band) && tuning.band.length === 2) {
      const a = isNum(tuning.band[0]) && tuning.band[0] !== 0 ? clampNum(tuning.band[0], 0, 1) : 0;
      const b = isNum(tuning.band[1]) && tuning.band[1] !== 0 ? clampNum(tuning.band[1], 0, 1) : 1;
      out.band = [Math.min(a, b), Math.max(a, b)];
    }
  }
  if (!Array.isArray(out.band)) out.band = [0, 1];
  return out;
}

export function locoOf() {
  const p = profile();
  return (p && p.locomotion) || { mode: 'ground' };
}

// ------------------------------------------------------------ small helpers

export function motionRandom() {
  return MotionHooks.random();
}

// A host query that never rejects: failures answer null.
export function motionQuery(cmd, args) {
  try {
    return Promise.resolve(MotionHooks.invoke(cmd, args)).then((v) => v, () => null);
  } catch (e) {
    return Promise.resolve(null);
  }
}

// What the motion core calls in later scripts, handed over as they load:
// settling (settle.js), the plan rehearsed ahead (ahead.js), and from the
// behaviour modules the speech bubble and how long an action's clip plays
// (social.js), the pellets' share of every frame (play.js) and entering a
// locked action again (hud.js; without it the state machine enters it).
export const motionLinks = {
  settle: () => {}, fallOffPerch: () => {}, perchGroundWake: () => {}, perchTracker: { wake() {} },
  aheadEnd: () => {}, say: () => {}, autoDurationOf: () => 2500,
  pelletTick: () => {}, enterLockedAction: null,
};
export function connectMotion(fns) {
  Object.assign(motionLinks, fns);
}

export function motionSay(key, ms) {
  const line = lineFor(key);
  if (line) motionLinks.say(line, ms);
}

export function motionSayFirst(keys, ms) {
  for (const k of keys) {
    const line = lineFor(k);
    if (line) { motionLinks.say(line, ms); return; }
  }
}

export function manifestActionOf(key) {
  const p = profile();
  const actions = p && p.manifest && p.manifest.actions;
  if (!actions) return null;
  const id = typeof p.actionOf === 'function' ? p.actionOf(key) : key;
  return actions[id] || null;
}

// Whether the character has the art for jumps (settle.js and the ground
// engine ask).
export function canJumpSet(anim) {
  const loco = locoOf();
  if ((loco.mode || 'ground') !== 'ground' || loco.jump === false) return false;
  if (hasAction(anim)) return true;
  try {
    return typeof localStorage !== 'undefined' && localStorage.getItem('wombi_jump_preview') === '1';
  } catch (e) {
    return false;
  }
}

export function canJump() {
  return canJumpSet('jump_up') || canJumpSet('jump_down');
}

// How long a jump clip's enter or exit transition plays.
export function jumpPhaseMs(anim, phase) {
  const d = spriteDef(anim);
  if (!d || typeof d !== 'object') return 0;
  const ms = phase === 'enter' ? d.enterMs : d.exitMs;
  return Number(ms) > 0 ? Number(ms) : 0;
}

// Back to idle after ms unless the state moved on or a lock holds it
// (picture.js owns the rule).
export function motionIdleAfter(key, ms) {
  return scheduleIdle(key, ms);
}

export function underLock() {
  return !!state.lock;
}

// --------------------------------------------------------- walkable range

// Top of the box of a pet that stands on its floor.
export function standingTop() {
  return winH() - (state.floorUpCss || 0) + footGap(curKey()) - petHeight();
}

export function redrawPet() {
  if (state.flying || state.falling || state.dragging) {
    MotionHooks.drawBox(state.x, state.y);
  } else {
    MotionHooks.drawBoxBottom(state.x, (state.floorUpCss || 0) - footGap(curKey()));
  }
}

export function placePet(x) {
  const lo = curMinX();
  const hi = Math.max(lo, curMaxX());
  state.x = clampNum(Math.round(x), lo, hi);
  redrawPet();
}

// ------------------------------------------------------ monitor layout

// The monitor of `list` right of (dir 1) or left of (dir -1) monitor h; with
// `vertical`, the one below (dir 1) or above (dir -1). Two physical px of gap
// or overlap still count as a shared edge. The one adjacency rule of the page:
// the neighbour lookups below and the hand-overs' fresh lists use it.
export function monitorNextTo(list, h, dir, vertical = false) {
  for (const m of list) {
    if (!m || (m.mx === h.mx && m.my === h.my && m.mw === h.mw && m.mh === h.mh)) continue;
    if (vertical) {
      if (!(m.mx < h.mx + h.mw && m.mx + m.mw > h.mx)) continue;
      if (dir > 0 ? Math.abs(m.my - (h.my + h.mh)) <= 2 : Math.abs(m.my + m.mh - h.my) <= 2) return m;
      continue;
    }
    if (!(m.my < h.my + h.mh && m.my + m.mh > h.my)) continue;
    if (dir > 0 ? Math.abs(m.mx - (h.mx + h.mw)) <= 2 : Math.abs(m.mx + m.mw - h.mx) <= 2) return m;
  }
  return null;
}

// The monitor list as last read. A crossing reads the list again; when that
// read fails it goes by the last one, so one failed read never keeps the pet
// from its neighbour.
let lastMonitorList = null;
export function monitorsForCrossing(list) {
  if (Array.isArray(list) && list.length) {
    lastMonitorList = list;
    return list;
  }
  return lastMonitorList || state.monitors;
}

// The index of the home monitor's neighbour in the known layout, or -1.
export function neighbor(dir) {
  const h = home();
  return h ? state.monitors.indexOf(monitorNextTo(state.monitors, h, dir)) : -1;
}

export function neighborV(dir) {
  const h = home();
  return h ? state.monitors.indexOf(monitorNextTo(state.monitors, h, dir, true)) : -1;
}

// Every engine reaches settling and falling through these two names.
export function motionSettle() {
  endRehearsal();
  return motionLinks.settle();
}

export function motionFallOffPerch() {
  endRehearsal();
  return motionLinks.fallOffPerch();
}

// ------------------------------------------------------------- turn clip

// The turn clip has played: the canvas shows it and it ended or is within
// 0.06 s of its end.
export function turnClipPlayed() {
  if (petDrawKey !== 'turn') return false;
  const v = petDrawSrc;
  if (!v) return false;
  const d = v.duration;
  if (!Number.isFinite(d) || d <= 0) return false;
  return !!v.ended || v.currentTime >= d - 0.06;
}

export function exitHoldLeftMs() {
  if (!exitHoldActive()) return 0;
  return Math.max(0, exitHoldUntil - motionNow());
}

// ------------------------------------------------------------ attaching

// Attaches the engine of the current character; answers the pending window
// resize of a headroom change (boot waits for it).
export function attachEngine(prevMode) {
  const loco = locoOf();
  const mode = loco.mode || 'ground';
  const eng = ENGINES[mode] || ENGINES.ground;
  if (!eng._swim && !eng._crawl) setPetTilt(0);
  state.flying = false;
  state.landPending = null;
  state.engine = eng;
  const want = !!state.canHeadroom && eng.mode === 'ground';
  let pending = Promise.resolve();
  if (want !== !!state.headroomOn) {
    state.headroomOn = want;
    pending = Promise.resolve(applyWindowRect());
  }
  eng._syncTuning();
  eng.enter(prevMode == null ? null : prevMode);
  return pending;
}

// The gate before any action started on the pet: true when the engine takes
// over and runs `run` later (after landing).
export function flyerLandFirst(fsmKey, run) {
  const eng = currentEngine();
  if (eng.mode === 'ground') return state.flying ? eng.endFlight(run) : false;
  if (eng.mode !== 'flyer' || state.flyerGrounded || !hasAction('sit') || FLYER_AIRBORNE_OK.has(fsmKey)) return false;
  eng.landToPerform(fsmKey, run);
  return true;
}

export function groundFlightIfAny() {
  const eng = currentEngine();
  if (eng.mode === 'ground' && state.flying) eng.endFlight(null);
}

// ------------------------------------------------------- checks on demand

// A check that runs every `ms` only while `needed()` holds. It sleeps once
// it is not needed, and `wake()` runs where the need may begin: a page's
// every wake-up costs, and a pet that stands still needs few of them.
// `timers` is the module's own hooks: {every(ms, fn), cancel(token)}.
export function whileNeeded(ms, needed, fn, timers) {
  let token = null;
  const tick = () => {
    if (needed()) {
      fn();
      return;
    }
    timers.cancel(token);
    token = null;
  };
  return Object.freeze({
    wake() {
      if (token == null && needed()) token = timers.every(ms, tick);
    },
  });
}

// -------------------------------------------------------------- step loop

let stepLoopFrameAt = 0;

export function stepLoopTick(now) {
  if (stepClock.prev == null) { stepClock.prev = now; return; }
  const dt = clampNum(now - stepClock.prev, 0, STEP_FRAME_CLAMP_MS);
  stepClock.prev = now;
  // Settling's tracker (a later script) once the page has booted.
  if (state.ready) {
    motionLinks.perchGroundWake();
    motionLinks.perchTracker.wake();
  }
  if (state.ready) guarded('pelletTick', motionLinks.pelletTick, dt);
  if (!state.ready || state.dragging || state.crossing || state.falling || state.mailBusy) {
    stepClock.acc = 0;
    return;
  }
  const eng = currentEngine();
  if (eng.isFreeRoam2D || (eng.mode === 'ground' && state.flying)) {
    stepClock.acc = 0;
    eng.step(dt);
    return;
  }
  stepClock.acc += dt;
  let n = 0;
  while (stepClock.acc >= STEP_MS && n < STEP_MAX_CATCHUP) {
    stepClock.acc -= STEP_MS;
    n++;
    eng.step();
    // A step that started a flight or a fall hands over to the frame path.
    if (state.flying || state.falling || state.crossing || state.dragging) { stepClock.acc = 0; return; }
  }
  if (n >= STEP_MAX_CATCHUP) stepClock.acc = 0;
}

export function stepLoop() {
  MotionHooks.frame(stepLoop);
  stepLoopFrameAt = motionNow();
  // A plan's steps due by now, run: this step decides again.
  motionLinks.aheadEnd();
  stepLoopTick(stepLoopFrameAt);
  paintHintTick();
  hostPictureTick();
  stepWatchdog.wake();
}

// Animation frames stop while the window counts as hidden; the watchdog keeps
// the pet stepping meanwhile. While the host draws the pet the loop steps on
// timers, which go on, at a pace of their own the watchdog must not quicken:
// the watchdog then sleeps.
function stepLoopWatchdog() {
  const now = motionNow();
  if (now - stepLoopFrameAt >= STEP_WATCHDOG_STALE_MS) stepLoopTick(now);
}

const stepWatchdog = whileNeeded(STEP_WATCHDOG_MS, () => !hostDrawsPet(), stepLoopWatchdog, MotionHooks);

function startStepLoop() {
  MotionHooks.frame(stepLoop);
  // Once every script has loaded: the first frame may never come.
  MotionHooks.after(0, () => stepWatchdog.wake());
}

connectCore({ attachEngine });
connectHostSteps({ stepLoop });
startStepLoop();
