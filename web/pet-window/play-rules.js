// The numbers and the pure rules of feeding and play (play.js): the jar's
// shake, a pellet's fall, what is in reach of a mouth, where a chaser goes,
// the tease hand's patience. No page state, no DOM.
import { clampNum } from './engines/motion.js';

// ------------------------------------------------------------------ numbers

const PELLET_TTL_MS = 6000;
const PELLET_FADE_MS = 600;
export const PELLET_MAX = 40;
const PELLET_SINK_ACC = 0.06;
const PELLET_SINK_MAX = 1.5;
const PELLET_DRAG = 0.94;
const PELLET_SWAY = 0.22;
const PELLET_PHASE_STEP = 0.09;
const PELLET_EAT_R = 30, PELLET_EAT_R_MUL = 0.22;
export const PELLET_SIZE = 6;
const SHAKE_MIN_TRAVEL = 16;
const SHAKE_MAX_MS = 420;
const SHAKE_EMIT_MS = 90;
export const PELLET_PER_SHAKE_MIN = 1, PELLET_PER_SHAKE_MAX = 3;
export const BOTTLE_TILT_MAX = 42;
// The mouth sits this far (in box widths) from the body's centre.
const MOUTH_SHIFT = 0.38;
const FOOD_CATCH = 0.6;
export const FEED_SAY_MS = 2200;
export const PECK_MIN_MS = 200;
// A press of the tapped bone that travels less than this is a tap.
export const FOOD_TAP_PX = 4;

const BEAT_TIME_TO_FLOP_MS = 4500;
const BEAT_RECOVER_MS = 6000;
export const BEAT_FLOP_HOLD_MS = 3800;
export const BEAT_TICK_MS = 100;
export const BEAT_IDLE_RELEASE_MS = 3000;
export const BEAT_LINE_GAP_MS = 1600;
export const BEAT_QUARTERS = ['tl', 'tr', 'bl', 'br'];
export const BEAT_TIERS = ['beat_idle_1', 'beat_idle_2', 'beat_idle_3'];

// ------------------------------------------------------------ pure kernels

// The shake of the held jar. A stroke is a run of vertical movement in one
// direction; the reversal that ends a long, quick enough stroke sprinkles.
// Sub-pixel moves add up: only the movement from the last counted point
// counts, and it counts from 1 px on.
export function newShake(y, now) {
  return { dir: 0, travel: 0, start: now, lastEmit: 0, y };
}

// One pointer move to y at now; answers true when it sprinkles.
export function shakeMove(s, y, now) {
  const dy = y - s.y;
  if (Math.abs(dy) < 1) return false;
  s.y = y;
  const d = dy > 0 ? 1 : -1;
  if (s.dir === 0 || d === s.dir) {
    if (s.dir === 0) s.start = now;
    s.dir = d;
    s.travel += Math.abs(dy);
    return false;
  }
  const emit = s.travel >= SHAKE_MIN_TRAVEL && now - s.start <= SHAKE_MAX_MS && now - s.lastEmit >= SHAKE_EMIT_MS;
  if (emit) s.lastEmit = now;
  s.dir = d;
  s.travel = Math.abs(dy);
  s.start = now;
  return emit;
}

// One frame of a pellet's life, k ticks long, in a window w × h (CSS px).
// Answers 'gone' at the end of its life, 'still' when it lies on the bottom,
// else 'moved'. From PELLET_FADE_MS before its end `fading` is set.
export function pelletStep(p, k, now, w, h) {
  const age = now - p.born;
  if (age >= PELLET_TTL_MS) return 'gone';
  if (age >= PELLET_TTL_MS - PELLET_FADE_MS) p.fading = true;
  const floor = h - 4;
  if (p.y >= floor) return 'still';
  p.vy = Math.min(PELLET_SINK_MAX, p.vy + PELLET_SINK_ACC * k);
  p.vx *= Math.pow(PELLET_DRAG, k);
  p.phase += PELLET_PHASE_STEP * k;
  p.x += (p.vx + Math.sin(p.phase) * PELLET_SWAY) * k;
  p.y += p.vy * k;
  if (p.y >= floor) {
    p.y = floor;
    p.vx = 0;
    p.vy = 0;
  }
  p.x = clampNum(p.x, 2, w - 2);
  return 'moved';
}

// The pellet to make room for before one more of the same kind (drawn or
// ghost) is added, or null when there is room. Each kind has its own cap.
export function pelletToEvict(list, ghost) {
  let oldest = null;
  let n = 0;
  for (const p of list) {
    if (!!p.ghost !== !!ghost) continue;
    n++;
    if (!oldest || p.born < oldest.born) oldest = p;
  }
  return n >= PELLET_MAX ? oldest : null;
}

export function eatRadius(boxW) {
  return Math.max(PELLET_EAT_R, PELLET_EAT_R_MUL * boxW);
}

// The mouth: the box centre moved toward the side the picture faces.
export function mouthPoint(cx, cy, boxW, facing) {
  return { x: cx + facing * MOUTH_SHIFT * boxW, y: cy };
}

export function pelletsInReach(list, mouth, r) {
  return list.filter((p) => Math.hypot(p.x - mouth.x, p.y - mouth.y) <= r);
}

export function nearestPellet(list, pt) {
  let best = null, bd = Infinity;
  for (const p of list) {
    const d = Math.hypot(p.x - pt.x, p.y - pt.y);
    if (d < bd) { bd = d; best = p; }
  }
  return best;
}

// Where the body centre must go for the mouth to meet the pellet, and the
// side the fish must face for it. The side follows where the pellet is, not
// the facing, so a fish that turns does not chase a point that jumps to its
// other side.
export function pelletChasePoint(p, mouth, facing, boxW) {
  const bx = mouth.x - facing * MOUTH_SHIFT * boxW;
  const side = p.x > bx ? 1 : -1;
  return { x: p.x - side * MOUTH_SHIFT * boxW, y: p.y, side };
}

// The dropped bone: the chasing pet caught up with the pointer.
export function foodCaughtUp(box, px, py, chasing, ground) {
  if (!chasing || !box) return false;
  const cx = box.left + box.width / 2, cy = box.top + box.height / 2;
  return Math.abs(cx - px) <= FOOD_CATCH * box.width && (ground || Math.abs(cy - py) <= FOOD_CATCH * box.height);
}

// Patience after `elapsed` ms of touching (falls) or of rest (recovers).
export function patienceAfter(p, elapsed, touching) {
  if (touching) return Math.max(0, p - elapsed / BEAT_TIME_TO_FLOP_MS);
  return Math.min(1, p + elapsed / BEAT_RECOVER_MS);
}

// The waiting pose among the tiers the character has (in tier order), by
// patience, capped at its last tier; null without tiers.
export function beatTierOf(patience, tiers) {
  if (!tiers.length) return null;
  const level = patience > 2 / 3 ? 0 : patience > 1 / 3 ? 1 : 2;
  return tiers[Math.min(level, tiers.length - 1)];
}

export function quarterOf(u, v) {
  return (v < 0.5 ? 't' : 'b') + (u < 0.5 ? 'l' : 'r');
}
