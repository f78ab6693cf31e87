// The step loop's clock while the host draws the pet, and the way of the
// pet's next steps handed to the host. While the view is small the loop runs
// on a timer. A pet that walks or glides rehearses its next steps
// (engines/ahead.js), hands the host where they take it and sleeps until the
// step that decides again; anything else that wakes the page first brings
// the pet to where the host shows it.
import { connectCore, state } from './core.js';
import { petHeight, winH } from './window-model.js';
import { STEP_MS, curMaxX, curMinX, currentEngine, motionNow, snapToDevicePx, stepLoopStepAt } from './motion-state.js';
import { connectPicture, exitHoldActive, fsm } from './picture.js';
import {
  HOST_GLIDE_STEP_MS, HOST_PICTURE_TILT_SLACK, connectHostPicture, hostDrawsPet, hostHandOver, hostNow, hostPicture,
  hostPictureSend, hostPost, hostViewSmall, hostWatchAnswer, pictureViewWhole,
} from './host-picture.js';

// The step loop's timer while the view paints nothing: a ground pet steps
// every 40 ms; everything else glides, a step at a time. Without a plan of
// its steps, a ground pet that walks is stepped two steps at a time (the
// host told how many steps its walk has left) and one that stands is looked
// at a few times a second, woken at once when it is given something to do.
const HOST_STEP_FRAME_MS = 40;
const HOST_WALK_FRAME_MS = 80;
const HOST_STAND_FRAME_MS = 250;
// A glide handed to the host moves its picture every second step: every
// move of a picture window costs the X server and the compositor a redraw.
const HOST_GLIDE_PATH_STEPS = 2;

// What the loop's plans need from later scripts, handed over as they load:
// the step loop itself (engines/motion.js), the plan rehearsed ahead
// (engines/ahead.js) and whether food is out (play.js).
const stepsLinks = {
  stepLoop: null, aheadDrop: () => {}, aheadPlanning: () => null, aheadBegin: () => {}, aheadCatchUp: () => {},
  aheadReplaying: () => false, pelletsOut: () => false,
};
export function connectHostSteps(fns) {
  Object.assign(stepsLinks, fns);
}

let hostLoop = null;  // the step loop's pending timer: {timer, fn, due}
const hostFramesWaiting = new Map();  // animation frames asked by petFrame: id -> fn

function hostLoopAt(fn, ms) {
  const timer = setTimeout(() => {
    if (hostLoop && hostLoop.timer === timer) hostLoop = null;
    fn();
  }, ms);
  hostLoop = { timer, fn, due: hostNow() + ms };
  return timer;
}

function hostGlides() {
  const eng = currentEngine();
  return eng.isFreeRoam2D || (eng.mode === 'ground' && state.flying);
}

// The step loop's clock: animation frames while the page paints the pet,
// else a timer. While the host draws the pet the page paints at most what
// rides with it (chips, a bubble), which needs no more than the host's own
// steps: animation frames would render a whole view sixty times a second,
// as when a pet swims under a resting pointer and its chips come up. A small
// view steps at the pet's own pace (animation frames cost it as much as a
// large one, and it has nothing to paint).
export function petFrame(fn) {
  if (!hostDrawsPet()) {
    const id = requestAnimationFrame((t) => {
      hostFramesWaiting.delete(id);
      fn(t);
    });
    hostFramesWaiting.set(id, fn);
    return id;
  }
  const glide = hostGlides();
  if (pictureViewWhole() || fn !== stepsLinks.stepLoop) return setTimeout(fn, glide ? HOST_GLIDE_STEP_MS : HOST_STEP_FRAME_MS);
  // A view that covers a bubble goes with a walk two steps at a time, as
  // the host moves the picture; over a pet that stands it has nothing to
  // follow, and the loop is woken as soon as the pet moves.
  return hostLoopAt(fn, glide ? HOST_GLIDE_STEP_MS : hostLoopPace());
}

// What waits on an animation frame once the host draws the pet goes on a
// timer instead: a small view may never give another frame, and a step
// loop or a fall left waiting there would stop for good.
function hostFramesToTimers() {
  if (!hostDrawsPet() || !hostFramesWaiting.size) return;
  const waiting = [...hostFramesWaiting];
  hostFramesWaiting.clear();
  for (const [id, fn] of waiting) {
    cancelAnimationFrame(id);
    petFrame(fn);
  }
}

// A ground walk in whole steps towards its target: its step (CSS px) and how
// many whole steps it has left before it stops there or at the end of its
// floor; null otherwise.
function hostWalkLeft() {
  const eng = currentEngine();
  const cur = fsm.current;
  if (eng.mode !== 'ground' || eng._flight || state.flying || state.target == null) return null;
  if (cur !== 'walk' && cur !== 'chase' && cur !== 'sprint') return null;
  const px = typeof eng._stepPx === 'function' ? eng._stepPx() : 0;
  if (!(px > 0)) return null;
  const dx = state.target - state.x;
  if ((dx > 0 ? 1 : -1) !== state.dir) return null;
  const toEnd = dx > 0 ? curMaxX() - state.x : state.x - curMinX();
  // The step that arrives does not move; a short one at the end is the page's.
  const toTarget = Math.max(0, Math.ceil(Math.abs(dx) / px) - 1);
  return { px, steps: Math.min(toTarget, Math.max(0, Math.floor(toEnd / px))) };
}

function hostLoopPace() {
  if (!state.ready || !state.clickThrough || state.dragging || state.falling || state.crossing || state.flying) return HOST_STEP_FRAME_MS;
  const eng = currentEngine();
  if (eng.mode !== 'ground' || eng._flight || eng._approachJump || exitHoldActive()) return HOST_STEP_FRAME_MS;
  if (hostWalkLeft() != null) return HOST_WALK_FRAME_MS;
  if (fsm.current === 'turn' || state.target != null) return HOST_STEP_FRAME_MS;
  return HOST_STAND_FRAME_MS;
}

// The pet was given something to do: a plan of its steps ends where the
// host shows the pet, and a step loop asleep runs now.
export function hostLoopWake() {
  stepsLinks.aheadDrop();
  const l = hostLoop;
  if (!l || l.due - hostNow() <= HOST_STEP_FRAME_MS) return;
  clearTimeout(l.timer);
  hostLoopAt(l.fn, 0);
}

// The step loop, asleep until `at` (the motion's clock).
function hostLoopSleepUntil(at) {
  const l = hostLoop;
  if (!l) return;
  clearTimeout(l.timer);
  hostLoopAt(l.fn, Math.max(0, at - motionNow()));
}

// A promise of whether another program's windows changed (true) or the
// watch ended otherwise (false); null when the host cannot watch them.
export function hostGroundWatch() {
  if (!hostDrawsPet()) return null;
  const p = hostPost({ ground: true });
  return p ? hostWatchAnswer(p, (got) => got.ground === 'changed', false) : null;
}

// ------------------------------------------------------------------ plans

// Whether the pet's next steps may be handed to the host: nothing of the
// page shows, the host shows the picture the page asked for, and the pet
// moves by its steps alone: not held, falling, crossing, jumping, leaving a
// transition, nor after food, whose pellets move every step.
function hostPlanMay() {
  if (!hostViewSmall || !hostPicture || !hostPicture.committed || hostHandOver) return false;
  if (!state.ready || !state.clickThrough || state.dragging || state.falling || state.crossing || state.mailBusy) return false;
  if (stepsLinks.pelletsOut()) return false;
  const eng = currentEngine();
  if (eng.isFreeRoam2D) return true;
  if (eng.mode !== 'ground' || eng._approachJump || exitHoldActive()) return false;
  // A pet that stands keeps its slow look instead: nothing to hand over.
  if (hostLoopPace() === HOST_STAND_FRAME_MS) return false;
  return !eng._flight || eng._flight.kind !== 'jump';
}

// Once a step of the step loop, before the host is told: a plan of the next
// steps when they may be handed over.
function hostPlanSteps() {
  if (stepsLinks.aheadPlanning() || !hostPlanMay()) return;
  const t0 = stepLoopStepAt();
  if (t0 != null) stepsLinks.aheadBegin(t0);
}

// After the host was told: the loop sleeps until the step that decides.
function hostPlanSleep() {
  const plan = stepsLinks.aheadPlanning();
  if (plan) hostLoopSleepUntil(plan.t0 + plan.decideAt * STEP_MS);
}

const round4 = (v) => Math.round(v * 10000) / 10000;

// The motion that takes the picture along the plan's steps still to come,
// from where the page has the box now (`box`, CSS px, and `tilt`); null
// when they do not move it. Places: the box's offset after each host step.
function hostPlanMotion(plan, box, tilt) {
  const per = hostGlides() ? HOST_GLIDE_PATH_STEPS : 1;
  const path = [];
  const places = [];
  let at = { left: box[0], top: box[1] };
  let off = [0, 0];
  let turned = tilt;
  let moves = false;
  // Every `per`-th step, and the last.
  const upTo = [];
  for (let i = plan.done + per - 1; i < plan.steps.length; i += per) upTo.push(i);
  if (plan.steps.length > plan.done && upTo[upTo.length - 1] !== plan.steps.length - 1) upTo.push(plan.steps.length - 1);
  for (const i of upTo) {
    const s = plan.steps[i];
    // As placePetBox puts the box: on whole device pixels.
    const top = s.top != null ? snapToDevicePx(s.top) : winH() - snapToDevicePx(s.bottom) - petHeight();
    const dx = round4(snapToDevicePx(s.left) - at.left), dy = round4(top - at.top);
    let t = null;
    if (s.tilt != null && Math.abs(s.tilt - turned) > HOST_PICTURE_TILT_SLACK) t = turned = round4(s.tilt);
    if (dx || dy || t != null) moves = true;
    const last = path[path.length - 1];
    if (last && t == null && last[0] === dx && last[1] === dy) last[2]++;
    else path.push(t == null ? [dx, dy, 1] : [dx, dy, 1, t]);
    at = { left: at.left + dx, top: at.top + dy };
    off = [round4(off[0] + dx), round4(off[1] + dy)];
    places.push([off[0], off[1], turned]);
  }
  if (!moves) return null;
  // One run of equal steps without a turn is a plain walk of so many steps.
  if (path.length === 1 && path[0].length === 3) {
    const [dx, dy, n] = path[0];
    const every = STEP_MS * per;
    return { motion: { vx: round4(dx * 1000 / every), vy: round4(dy * 1000 / every), every, steps: n }, places };
  }
  return { motion: { every: STEP_MS * per, path }, places };
}

// Where the host has the box `ms` after it was told a plan's motion, and
// how far it has it turned: [left, top, tilt].
function hostPlanPlace(sent, ms) {
  const n = Math.min(sent.places.length, Math.floor(ms / sent.state.motion.every));
  const box = sent.state.box;
  if (n <= 0) return [box[0], box[1], sent.state.tilt];
  const p = sent.places[n - 1];
  return [box[0] + p[0], box[1] + p[1], p[2]];
}

// Whatever wakes the page (a timer of its behaviour, an event, the hit
// test) brings a pet asleep through a plan to where the host shows it, and
// tells the host what else changed meanwhile (a facing, a tilt, a fade): a
// plan never hides a change for longer than the next beat.
export function hostPlanWoken() {
  stepsLinks.aheadCatchUp();
  hostPlanLook();
}

function hostPlanLook() {
  if (stepsLinks.aheadPlanning() && !stepsLinks.aheadReplaying()) hostPictureSend(false);
}

connectHostPicture({
  hostFramesToTimers, hostWalkLeft, hostPlanPlace, hostPlanMotion, hostPlanSteps, hostPlanSleep, hostLoopWake,
});
connectPicture({ hostLoopWake, hostPlanLook });

connectCore({ catchUp: hostPlanWoken });
