// The pet's own steps, run ahead. While the host draws the pet and nothing
// else of the page shows, the page hands the host the way its next steps
// take the pet and sleeps: the steps are rehearsed on the motion state and
// put back, and whatever would reach beyond the motion (a new state, a new
// facing, a line said, a host query, a timer) marks the step at which the
// page must decide again. On waking, or whenever something asks where the
// pet is, the same steps run for real with the same random draws, so the
// page is where the host shows the pet. Every step is one of 40 ms.
//
// The plan: {t0, steps: [{left, top, bottom, tilt}], draws: [[r, ...] per
// step], spare, decideAt, done, fingerprints}; step i (from 1) is due at
// t0 + i * STEP_MS. A step's box is as the step drew it (top or bottom
// null), its tilt null when the step set none.
import { rehearsal } from '../rehearsal.js';
import { state } from '../core.js';
import { petHeight, winH } from '../window-model.js';
import { STEP_MS, currentEngine, motionClock, motionNow, stepLoopCaughtUp } from '../motion-state.js';
import { fsm } from '../picture.js';
import { connectHostPicture } from '../host-picture.js';
import { connectHostSteps, hostLoopWake } from '../host-steps.js';
import { MotionHooks, connectMotion, motionLinks } from './motion.js';

const AHEAD_MAX_STEPS = 125;  // 5 s: a plan that reaches this far is renewed
const AHEAD_MIN_STEPS = 3;    // fewer are not worth a message

// Thrown inside a rehearsal where the pet leaves plain motion.
const AHEAD_STOP = Object.freeze({ aheadStop: true });

// What a rehearsal must not do: each asks rehearsal.js and ends it there,
// and what the motion core was handed of them ends it too.
const AHEAD_STOPS = ['applySprite', 'commitDrawDir', 'say', 'scheduleIdle', 'crossTo', 'crossToFreeRoam',
  'motionSettle', 'motionFallOffPerch'];

let aheadPlan = null;
let aheadReplaying = false;

// Draws a rehearsal took from the page's random source for steps that did
// not run: the next draws, so that the pet draws what it would have drawn
// stepping all along.
// Put in front of the page's random source with the first plan: this file
// loads right after the motion core and before the engines, and the step
// loop may already run while later scripts load.
let aheadSpare = [];
let aheadSpareIn = false;

function aheadSpareFirst() {
  if (aheadSpareIn) return;
  aheadSpareIn = true;
  const source = MotionHooks.random;
  MotionHooks.random = () => (aheadSpare.length ? aheadSpare.shift() : source());
}

function aheadStop() {
  throw AHEAD_STOP;
}

// Copies plain records and lists a few levels deep; anything else as it is.
function aheadCopy(v, depth = 3) {
  if (!v || typeof v !== 'object' || depth <= 0) return v;
  if (Array.isArray(v)) return v.map((x) => aheadCopy(x, depth - 1));
  if (Object.getPrototypeOf(v) !== Object.prototype) return v;
  const out = {};
  for (const k of Object.keys(v)) out[k] = aheadCopy(v[k], depth - 1);
  return out;
}

// Steps replace the motion fields' values; a flight and a perch they change
// in place, so their contents are kept too. What is put back is the same
// objects: a round of the perch tracker waiting for the host knows the
// perch by its identity.
const AHEAD_DEEP = new Set(['perch', '_flight', '_approach']);

function aheadShallow(obj) {
  const values = {};
  const contents = new Map();  // a deep field's object -> its fields then
  for (const k of Object.keys(obj)) {
    const v = obj[k];
    values[k] = v;
    if (AHEAD_DEEP.has(k) && v && typeof v === 'object') contents.set(v, aheadCopy(v));
  }
  return { values, contents };
}

function aheadPutBack(obj, kept) {
  for (const k of Object.keys(obj)) if (!(k in kept.values)) delete obj[k];
  Object.assign(obj, kept.values);
  for (const [o, fields] of kept.contents) {
    for (const k of Object.keys(o)) if (!(k in fields)) delete o[k];
    Object.assign(o, fields);
  }
}

function aheadSnapshot(eng) {
  return { eng, own: aheadShallow(eng), state: aheadShallow(state), box: MotionHooks.boxPos() };
}

function aheadRestore(snap) {
  aheadPutBack(snap.eng, snap.own);
  aheadPutBack(state, snap.state);
}

// What the steps decide by: a step that finds it otherwise was not one of
// the plan's (something else moved the pet).
function aheadFingerprint() {
  return [state.x, state.y, state.target, state.targetY, state.dir, fsm.current, state.perchHwnd, !!state.flying].join('|');
}

// One step as the step loop takes it, 40 ms long.
function aheadStepOnce(eng) {
  if (eng.isFreeRoam2D || (eng.mode === 'ground' && state.flying)) eng.step(STEP_MS);
  else eng.step();
}

// Whether the loop's own guards let the pet step at all.
function aheadMayStep() {
  return state.ready && !state.dragging && !state.crossing && !state.falling && !state.mailBusy;
}

// Runs `fn` with the page's outside world replaced: time is `clock()`, random
// draws come from `draw(random)` (given the page's own source), the box's
// place goes to `placed` and is read from `at`, the tilt goes to `tilted`,
// and everything else that leaves the motion ends the run.
function aheadWorld(fn, { clock, draw, placed, at, tilted }) {
  const hooks = {};
  const random = MotionHooks.random;
  const swap = {
    now: clock, random: () => draw(random),
    drawBox: (left, top) => placed(left, top, null),
    drawBoxBottom: (left, bottom) => placed(left, null, bottom),
    boxPos: () => at(),
    invoke: aheadStop, frame: aheadStop, every: aheadStop, after: aheadStop, cancel: aheadStop,
  };
  for (const k of Object.keys(swap)) { hooks[k] = MotionHooks[k]; MotionHooks[k] = swap[k]; }
  const realClock = motionClock.now;
  motionClock.now = clock;
  const links = {};
  for (const name of AHEAD_STOPS) {
    // What the motion core was handed (the bubble) ends it as well.
    if (typeof motionLinks[name] === 'function') { links[name] = motionLinks[name]; motionLinks[name] = aheadStop; }
  }
  const outside = { ...rehearsal };
  Object.assign(rehearsal, { stop: aheadStop, tilt: tilted });
  const ownSet = Object.prototype.hasOwnProperty.call(fsm, 'set');
  const set = fsm.set;
  fsm.set = (next) => { if (next !== fsm.current) aheadStop(); };
  try {
    return fn();
  } finally {
    Object.assign(MotionHooks, hooks);
    motionClock.now = realClock;
    Object.assign(motionLinks, links);
    Object.assign(rehearsal, outside);
    if (ownSet) fsm.set = set;
    else delete fsm.set;
  }
}

// Rehearses up to `max` steps from now (`t0`, the time of the step just
// taken). Answers the plan (of no steps when the very next one decides), or
// null when the steps could not be rehearsed.
function aheadRehearse(t0, max = AHEAD_MAX_STEPS) {
  const eng = currentEngine();
  if (!aheadMayStep()) return null;
  const snap = aheadSnapshot(eng);
  const start = snap.box || { left: state.x, top: state.y };
  const plan = { t0, steps: [], draws: [], spare: [], decideAt: max + 1, done: 0, fingerprints: [aheadFingerprint()] };
  let i = 0;
  let drawn = [];
  let at = { left: start.left, top: start.top, bottom: null };
  let tiltNow = null;
  const world = {
    clock: () => t0 + i * STEP_MS,
    draw: (random) => { const r = random(); drawn.push(r); return r; },
    // As the step drew the box: anchored by its top or by its bottom.
    placed: (left, top, bottom) => { at = { left, top, bottom }; },
    at: () => ({ left: at.left, top: at.top != null ? at.top : winH() - at.bottom - petHeight() }),
    tilted: (rad) => { tiltNow = Number(rad) || 0; },
  };
  try {
    aheadWorld(() => {
      for (i = 1; i <= max; i++) {
        drawn = [];
        tiltNow = null;
        const was = [state.dir, fsm.current, !!state.flying];
        try {
          aheadStepOnce(eng);
        } catch (e) {
          if (e !== AHEAD_STOP) throw e;
          plan.decideAt = i;
          plan.spare = drawn;
          return;
        }
        // A step that turned the pet round or left the loop's guards decides.
        if (state.dir !== was[0] || fsm.current !== was[1] || !!state.flying !== was[2] || !aheadMayStep()) {
          plan.decideAt = i;
          plan.spare = drawn;
          return;
        }
        plan.steps.push({ left: at.left, top: at.top, bottom: at.bottom, tilt: tiltNow });
        plan.draws.push(drawn);
        plan.fingerprints.push(aheadFingerprint());
      }
    }, world);
  } catch (e) {
    console.warn('[ahead] rehearsal failed', e);
    aheadRestore(snap);
    return null;
  }
  aheadRestore(snap);
  return plan;
}

// Runs the plan's steps up to `upTo` for real, replaying their draws. A page
// state that is no longer the plan's drops the plan unrun. Answers whether
// the plan still holds.
function aheadReplay(plan, upTo) {
  const eng = currentEngine();
  if (plan.done >= upTo) return true;
  if (aheadFingerprint() !== plan.fingerprints[plan.done]) return false;
  let draws = [];
  const clock = () => plan.t0 + (plan.done + 1) * STEP_MS;
  const real = MotionHooks.now, random = MotionHooks.random, realClock = motionClock.now;
  MotionHooks.now = clock;
  motionClock.now = clock;
  MotionHooks.random = () => (draws.length ? draws.shift() : random());
  aheadReplaying = true;
  try {
    while (plan.done < upTo) {
      draws = plan.draws[plan.done].slice();
      aheadStepOnce(eng);
      plan.done++;
    }
  } finally {
    aheadReplaying = false;
    MotionHooks.now = real;
    motionClock.now = realClock;
    MotionHooks.random = random;
  }
  stepLoopCaughtUp(plan.t0 + plan.done * STEP_MS);
  return aheadFingerprint() === plan.fingerprints[plan.done];
}

// The steps due by now, run: the pet is where the host shows it. A plan
// that no longer holds is dropped, and the step loop wakes to tell the host.
export function aheadCatchUp() {
  const plan = aheadPlan;
  if (!plan || aheadReplaying) return;
  const due = Math.min(plan.steps.length, Math.floor((motionNow() - plan.t0) / STEP_MS));
  if (aheadReplay(plan, due)) return;
  aheadForget(plan);
  aheadLoopWake();
}

// The plan given up; the draws of its steps not run are the next ones.
function aheadForget(plan) {
  if (aheadPlan !== plan) return;
  aheadPlan = null;
  aheadSpare = plan.draws.slice(plan.done).flat().concat(plan.spare, aheadSpare);
}

function aheadLoopWake() {
  if (typeof hostLoopWake === 'function') hostLoopWake();
}

// Every step due, run, and the plan given up: the step loop decides again.
export function aheadEnd() {
  const plan = aheadPlan;
  if (!plan) return;
  aheadCatchUp();
  aheadForget(plan);
}

// The plan given up before its end: something else decides for the pet now.
export function aheadDrop() {
  if (!aheadPlan || aheadReplaying) return;
  aheadEnd();
  aheadLoopWake();
}

export function aheadPlanning() {
  return aheadPlan;
}

// A change of state made outside the step loop ends a plan first, with the
// pet where the host shows it.
function aheadGuardStates() {
  if (fsm.aheadGuarded) return;
  const set = fsm.set;
  fsm.set = function (next) {
    if (next !== this.current) aheadDrop();
    return set.call(this, next);
  };
  fsm.aheadGuarded = true;
}

// A plan made now, after the step due at `t0`, kept as the page's.
export function aheadBegin(t0) {
  aheadPlan = null;
  aheadSpareFirst();
  aheadGuardStates();
  const plan = aheadRehearse(t0);
  if (!plan) return null;
  aheadPlan = plan;
  if (plan.steps.length >= AHEAD_MIN_STEPS) return plan;
  aheadForget(plan);
  return null;
}


connectMotion({ aheadEnd });
connectHostPicture({ aheadCatchUp, aheadPlanning });
connectHostSteps({ aheadDrop, aheadPlanning, aheadBegin, aheadCatchUp, aheadReplaying: () => aheadReplaying });
