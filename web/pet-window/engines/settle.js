// Settling, falling and perch tracking: a ground pet that is let go or loses
// its floor falls onto the highest window top under it or onto the work-area
// bottom, and a pet standing on a window goes where the window goes.
// Every engine reaches settling and falling through motionSettle and
// motionFallOffPerch (motion.js).
import { guarded, state } from '../core.js';
import { home, maxFloorUp, minPerchTop, originY, petHeight, petWidth, scale, winH, winW } from '../window-model.js';
import { curMaxX, curMinX, currentEngine } from '../motion-state.js';
import { applySprite, curKey, footGap, fsm } from '../picture.js';
import {
  GRAVITY, JUMP_EDGE_CHANCE, MotionHooks, canJump, clampNum, connectMotion, isNum, motionIdleAfter, motionLinks,
  motionQuery, motionRandom, placePet, standingTop, whileNeeded,
} from './motion.js';
import { aheadCatchUp } from './ahead.js';

// --------------------------------------------- settling, falling, tracking

const PERCH_TRACK_MS = 120;
const PERCH_TRACK_BAND = 200;
const CLING_MS = 900;
const RELOCK_PERCH_MS = 950, RELOCK_GROUND_MS = 60;

// Where the box is drawn now (CSS px of the window).
export function motionBoxPos() {
  let p = null;
  try { p = MotionHooks.boxPos ? MotionHooks.boxPos() : null; } catch (e) { p = null; }
  if (p && isNum(p.left) && isNum(p.top)) return { left: p.left, top: p.top };
  const airborne = state.flying || state.falling || state.dragging || (currentEngine().isFreeRoam2D && !state.flyerGrounded);
  return { left: state.x, top: airborne && isNum(state.y) ? state.y : standingTop() };
}

export function enterLocked(key) {
  if (motionLinks.enterLockedAction) guarded('enterLockedAction', motionLinks.enterLockedAction, key);
  else fsm.set(key);
}

// Enters the locked action again after ms, when it still holds.
export function relockAfter(ms) {
  if (!state.lock) return;
  const lock = state.lock;
  MotionHooks.after(ms, () => {
    if (state.lock === lock && !state.falling && !state.dragging) enterLocked(lock.action);
  });
}

// One settle and one fall at a time: a newer one, a grab or an engine
// change makes every older answer and frame a no-op.
let settleSeq = 0;
let fallSeq = 0;

export function cancelFalls() {
  settleSeq++;
  fallSeq++;
}

export async function settle() {
  const eng = currentEngine();
  if (eng.mode !== 'ground') return;
  const seq = ++settleSeq;
  fallSeq++; // a fall under way stops where it is; this one takes over
  state.falling = true;
  const W = petWidth(), H = petHeight(), s = scale(), h = home();
  const pos = motionBoxPos();
  let best = null;
  if (h) {
    const oy = originY();
    const feet = Math.round(oy + (pos.top + H) * s);
    const cx = Math.round(h.wx + (pos.left + W / 2) * s);
    const edges = await motionQuery('window_edges', {
      left: cx, top: feet + 1, right: cx + 1, bottom: Math.round(oy + winH() * s), minw: Math.round((W + 24) * s),
    });
    const limit = oy + minPerchTop() * s;
    for (const e of Array.isArray(edges) ? edges : []) {
      if (!e || !isNum(e.top) || !isNum(e.left) || !isNum(e.right)) continue;
      if (e.top <= feet || e.top < limit) continue;
      if (e.left <= cx && cx < e.right && (!best || e.top < best.top)) best = e;
    }
  }
  if (seq !== settleSeq) return; // another settle started meanwhile
  if (currentEngine() !== eng) { state.falling = false; return; }
  if (!state.falling || state.dragging) return; // grabbed meanwhile: the hand has the pet
  if (best) {
    const hh = home();
    state.perch = {
      leftCss: (best.left - hh.wx) / s, rightCss: (best.right - hh.wx) / s, wallL: !!best.wall_l, wallR: !!best.wall_r,
    };
    state.perchHwnd = String(best.hwnd);
    fallToSurface(clampNum(winH() - (best.top - originY()) / s, 0, maxFloorUp()));
  } else {
    state.perch = null;
    state.perchHwnd = null;
    fallToSurface(0);
  }
}

export function fallToSurface(floorUpCss) {
  const seq = ++fallSeq;
  state.falling = true;
  const pos = motionBoxPos();
  const left = pos.left;
  let top = pos.top;
  state.x = left;
  state.y = top;
  MotionHooks.drawBox(left, top);
  const targetTop = winH() - floorUpCss - petHeight() + footGap('idle');
  let v = 0;
  const frame = () => {
    if (seq !== fallSeq || !state.falling) return; // grabbed, or another fall took over
    v += GRAVITY;
    top += v;
    if (top < targetTop) {
      state.y = top;
      MotionHooks.drawBox(left, top);
      MotionHooks.frame(frame);
      return;
    }
    landFall(floorUpCss);
  };
  MotionHooks.frame(frame);
}

function landFall(floorUpCss) {
  state.falling = false;
  state.floorUpCss = floorUpCss;
  state.y = winH() - floorUpCss - petHeight() + footGap('idle');
  placePet(state.x);
  const onTop = floorUpCss > 0;
  if (onTop) {
    fsm.set('cling');
    motionIdleAfter('cling', CLING_MS);
  } else {
    fsm.current = 'idle';
    applySprite('idle');
  }
  const delay = onTop ? RELOCK_PERCH_MS : RELOCK_GROUND_MS;
  relockAfter(delay);
  const run = state.landPending;
  state.landPending = null;
  if (run) MotionHooks.after(delay, () => { if (!state.falling && !state.dragging) run(); });
}

function fallOffPerch() {
  const eng = currentEngine();
  if (eng.mode === 'ground' && eng.birdCanFly() && !state.flying) return eng.startFlight();
  if (eng.mode === 'ground' && canJump() && !state.flying && motionRandom() < JUMP_EDGE_CHANCE) return eng.jumpFromEdge();
  return settle();
}

// The visible piece of a window's top under or near the pet: a piece, false
// (none), or null (the query failed).
async function perchVisibleSeg(hwnd, rect, xCss) {
  const edges = await motionQuery('window_edges', {
    left: Math.round(rect.left - PERCH_TRACK_BAND), top: Math.round(rect.top - PERCH_TRACK_BAND),
    right: Math.round(rect.right + PERCH_TRACK_BAND), bottom: Math.round(rect.top + PERCH_TRACK_BAND), minw: 1,
  });
  if (!Array.isArray(edges)) return null;
  const mine = edges.filter((e) => e && String(e.hwnd) === String(hwnd) && isNum(e.left) && isNum(e.right) && isNum(e.top));
  if (!mine.length) return false;
  const h = home();
  const cx = h.wx + (xCss + petWidth() / 2) * scale();
  const hit = mine.find((e) => e.left <= cx && cx <= e.right);
  if (hit) return hit;
  let best = null, bd = Infinity;
  const reach = petWidth() * scale() / 2;
  for (const e of mine) {
    const d = cx < e.left ? e.left - cx : cx - e.right;
    if (d <= reach && d <= bd) { best = e; bd = d; }
  }
  return best || false;
}

function perchTracked() {
  if (!state.ready || !state.perch || !state.perchHwnd || state.dragging || state.falling || state.crossing) return false;
  const eng = currentEngine();
  if (eng.isFreeRoam2D) return eng.mode === 'flyer' && !!state.flyerGrounded;
  return !state.flying;
}

// A round that is still waiting for its answers keeps the next tick away,
// so two rounds never settle the same pet. Answers the round under way.
let perchTrackRunning = null;

function perchTrackTick() {
  if (perchTrackRunning || !perchTracked()) return perchTrackRunning;
  let p;
  try {
    p = perchTrackRound();
  } catch (e) {
    p = Promise.reject(e);
  }
  perchTrackRunning = Promise.resolve(p).catch((e) => console.warn('[engines] perch tracking failed', e))
    .then(() => { perchTrackRunning = null; });
  return perchTrackRunning;
}

async function perchTrackRound() {
  const eng = currentEngine();
  const perch = state.perch, hwnd = state.perchHwnd;
  const ground = eng.mode === 'ground';
  const same = () => state.perch === perch && state.perchHwnd === hwnd && currentEngine() === eng &&
    !state.dragging && !state.falling && !state.crossing && (ground ? !state.flying : !!state.flyerGrounded);
  let rect, ok = true;
  try {
    rect = await MotionHooks.invoke('window_rect', { hwnd: String(hwnd) });
  } catch (e) {
    ok = false;
  }
  // A pet asleep through a plan of its steps is brought to where it is.
  aheadCatchUp();
  if (!ok || !same()) return;
  const lost = () => (ground ? settle() : eng._leavePerchTakeoff());
  const h = home();
  if (!h) return;
  const s = scale();
  if (rect == null || typeof rect !== 'object' || !isNum(rect.left) || !isNum(rect.right) || !isNum(rect.top)) { lost(); return; }
  const left = (rect.left - h.wx) / s, right = (rect.right - h.wx) / s;
  if (right <= 0 || left >= winW()) { lost(); return; }
  let dLeft = 0;
  if (perch.winLeftCss == null) perch.winLeftCss = left;
  else { dLeft = left - perch.winLeftCss; perch.winLeftCss = left; }
  let top = rect.top;
  if (ground) {
    const seg = await perchVisibleSeg(hwnd, rect, state.x + dLeft);
    aheadCatchUp();
    if (!same()) return;
    if (seg === false) {
      perch.segMiss = (perch.segMiss || 0) + 1;
      if (perch.segMiss >= 2) { settle(); return; }
      perch.winLeftCss -= dLeft; // applied at the next tick
      // The next tick comes on time even when no window changes again.
      perchTracker.wake();
      return;
    }
    if (seg) {
      perch.segMiss = 0;
      perch.leftCss = (seg.left - h.wx) / s;
      perch.rightCss = (seg.right - h.wx) / s;
      perch.wallL = !!seg.wall_l;
      perch.wallR = !!seg.wall_r;
      perch.topOff = seg.top - rect.top;
      top = seg.top;
    } else {
      // The piece query failed: stand on the whole window. A miss before it
      // still counts, so failing queries cannot hide a cover.
      perch.leftCss = left;
      perch.rightCss = right;
      perch.wallL = false;
      perch.wallR = false;
      top = rect.top + (perch.topOff || 0);
    }
  } else {
    perch.leftCss = left;
    perch.rightCss = right;
  }
  const topCss = (top - originY()) / s;
  if (ground && topCss < minPerchTop()) { settle(); return; }
  state.floorUpCss = clampNum(winH() - topCss, 0, maxFloorUp());
  const lo = curMinX(), hi = Math.max(lo, curMaxX());
  state.x = clampNum(state.x + dLeft, lo, hi);
  const gap = footGap(curKey());
  if (!ground) state.y = winH() - state.floorUpCss - petHeight() + gap;
  MotionHooks.drawBoxBottom(state.x, state.floorUpCss - gap);
}

// While the host watches the windows for the page, a round runs when it
// says one changed, at most every PERCH_TRACK_MS, and at that pace while a
// cover seen once waits for its second look; without such a watch, every
// PERCH_TRACK_MS. Tracking sleeps while the pet stands on no window;
// the step loop wakes it.
let perchGround = null;  // the host's watch, while one is asked

function perchGroundWake() {
  if (perchGround || !perchTracked()) return;
  const watch = MotionHooks.groundWatch ? MotionHooks.groundWatch() : null;
  if (!watch) return;
  perchGround = watch;
  // Where the window is now, from which its later moves carry the pet.
  perchTrackTick();
  // Whatever the answer (a host that cannot watch answers at once, and so
  // tracks the pet as often as without it), a round follows, after any
  // round already under way: that one may have looked before the change.
  watch
    .then(() => perchTrackRunning)
    .then(() => perchTrackTick())
    .then(() => new Promise((r) => MotionHooks.after(PERCH_TRACK_MS, r)))
    .catch((e) => console.warn('[engines] watching the ground failed', e))
    .then(() => {
      perchGround = null;
      perchGroundWake();
    });
}

// A cover seen once is looked at again at the tick's pace, changes or not.
const perchMissPending = () => !!(state.perch && state.perch.segMiss);
const perchTracker = whileNeeded(PERCH_TRACK_MS, () => perchTracked() && (!perchGround || perchMissPending()), perchTrackTick,
  MotionHooks);

connectMotion({ settle, fallOffPerch, perchGroundWake, perchTracker });
