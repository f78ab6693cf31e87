// What the page core knows of the pet's motion: the clock the motion runs on,
// the length of one step, the user's walk-speed factor, the walkable range,
// which engine is current (engines/ register themselves in ENGINES) and the
// step loop's clock. The engines (engines/) and the step loop build on it.
// Nothing here touches the DOM when the script loads.
import { connectCore, petCfg, state } from './core.js';
import { connectWindowModel, petWidth, winW } from './window-model.js';

// Epoch ms, or the clock a page test or the desktop simulation gives
// (globalThis.MOTION_HOOKS.now, also MotionHooks.now). A rehearsal of steps
// ahead (engines/ahead.js) puts a clock of its own here while it runs.
export const motionClock = { now: ((typeof globalThis !== 'undefined' && globalThis.MOTION_HOOKS) || {}).now || (() => Date.now()) };

export function motionNow() {
  return motionClock.now();
}

export const STEP_MS = 40;

// The box is drawn on whole device pixels. A slow swimmer moves a fraction of
// a pixel a frame; unsnapped, each of those frames is laid out and composited
// again for no visible change.
export function snapToDevicePx(v) {
  const d = Number(globalThis.devicePixelRatio);
  const dpr = d > 0 ? d : 1;
  return Math.round(v * dpr) / dpr;
}

const WALK_SPEED_MUL_MIN = 0.5, WALK_SPEED_MUL_MAX = 1.5;

// The user's per-character walk-speed factor.
export function walkSpeedMul() {
  const v = Number(petCfg().walkSpeed);
  if (!Number.isFinite(v) || v <= 0) return 1;
  return v < WALK_SPEED_MUL_MIN ? WALK_SPEED_MUL_MIN : v > WALK_SPEED_MUL_MAX ? WALK_SPEED_MUL_MAX : v;
}

// --------------------------------------------------------- walkable range

export function curMinX() {
  return state.perch ? Math.max(0, state.perch.leftCss) : 0;
}

export function curMaxX() {
  const w = winW(), pw = petWidth();
  return state.perch ? Math.min(w, state.perch.rightCss) - pw : w - pw;
}

// ------------------------------------------------------- engine registry

// Each engine's script adds its engine here under its locomotion mode; the
// ground engine stands in while none is attached.
export const ENGINES = {};

export function currentEngine() {
  return state.engine || ENGINES.ground;
}

// ------------------------------------------------------ step loop's clock

// When the step loop last stepped (prev) and the time not yet stepped (acc).
export const stepClock = { prev: null, acc: 0 };

// The step loop's clock once a plan's steps ran: the last was due at `t`.
export function stepLoopCaughtUp(t) {
  stepClock.prev = t;
  stepClock.acc = 0;
}

// When the last step was due: where a plan of the next ones starts.
export function stepLoopStepAt() {
  return stepClock.prev == null ? null : stepClock.prev - stepClock.acc;
}

connectCore({ currentEngine });
connectWindowModel({ currentEngine });
