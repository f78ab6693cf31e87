// The pet window's model of the desktop: the monitors, the home monitor the
// window covers, the headroom above its work area, the window's size in CSS
// px, and the hand-overs to another monitor.
// Nothing here touches the DOM when the script loads.
import { endRehearsal } from './rehearsal.js';
import { petInvoke, state } from './core.js';

const HEADROOM_CSS = 480;

// What a hand-over to another monitor needs from later scripts (the picture,
// the box, the engine), handed over as they load.
const crossLinks = {
  setFacingClass: () => {}, placePetBox: () => {}, applySprite: () => {}, currentEngine: () => ({ _place() {} }),
};
export function connectWindowModel(fns) {
  Object.assign(crossLinks, fns);
}

// ----------------------------------------------------------- screen helpers

export function home() {
  return state.monitors[state.home];
}

export function pageDpr() {
  const d = typeof window !== 'undefined' ? Number(window.devicePixelRatio) : NaN;
  return d > 0 ? d : 1;
}

export function scale() {
  const h = home();
  return h && h.scale > 0 ? h.scale : pageDpr();
}

export function headPx(m) {
  if (!m || !state.headroomOn) return 0;
  let hp = Math.round(HEADROOM_CSS * m.scale);
  const fullWidth = m.wx <= m.mx && m.wx + m.ww >= m.mx + m.mw;
  const reachesBottom = m.wy + m.wh >= m.my + m.mh;
  // Taskbar at the top: cover its band but leave the monitor's top row, so
  // the window is never taken for a full-screen program.
  if (fullWidth && reachesBottom && m.wy > m.my) hp = Math.min(hp, m.wy - m.my - 1);
  return Math.max(0, hp);
}

export function innerW() { return typeof window !== 'undefined' && window.innerWidth > 0 ? window.innerWidth : 0; }
export function innerH() { return typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 0; }

export function winW() { const h = home(); return h ? h.ww / h.scale : innerW(); }
export function winH() { const h = home(); return h ? (h.wh + headPx(h)) / h.scale : innerH(); }
export function visH() { const h = home(); return h ? h.wh / h.scale : innerH(); }
export function topPad() { const h = home(); return h ? headPx(h) / h.scale : 0; }
export function originY() { const h = home(); return h ? h.wy - headPx(h) : 0; }

// How much of the pet shows at least above the bottom of a perch's window.
const PERCH_MIN_VISIBLE = 0.35;

export function maxFloorUp() {
  return winH() - Math.max(topPad() + petHeight() * PERCH_MIN_VISIBLE, petHeight());
}

export function minPerchTop() {
  return winH() - maxFloorUp();
}

// The box size applySize set; the box is never measured on the hot path.
let petBoxW = 0;
let petBoxH = 0;
export function setPetBoxSize(w, h) {
  petBoxW = w;
  petBoxH = h;
}

export function petWidth() { return petBoxW > 0 ? petBoxW : 160; }
export function petHeight() { return petBoxH > 0 ? petBoxH : 160; }

export function monitorContaining(sx, sy) {
  for (let i = 0; i < state.monitors.length; i++) {
    const m = state.monitors[i];
    if (sx >= m.mx && sx < m.mx + m.mw && sy >= m.my && sy < m.my + m.mh) return i;
  }
  return -1;
}

function setTopPadVar(px) {
  if (typeof document === 'undefined' || !document.documentElement) return;
  document.documentElement.style.setProperty('--top-pad', px + 'px');
}

export async function applyWindowRect() {
  const m = home();
  if (!m) return;
  const hp = headPx(m);
  const r = { x: m.wx, y: m.wy - hp, width: m.ww, height: m.wh + hp };
  // Set before the move, so conversions use the new origin at once.
  state.workArea = r;
  setTopPadVar(hp / m.scale);
  try { await petInvoke('cover_rect', r); } catch (e) { /* keeps the asked rectangle */ }
}

export function coverMonitor(idx) {
  if (!(idx >= 0 && idx < state.monitors.length)) return Promise.resolve();
  state.home = idx;
  return applyWindowRect();
}

// A rehearsal ahead ends before a crossing starts, not in its promise.
export function crossTo(idx, mode) {
  endRehearsal();
  return crossNow(idx, mode);
}

async function crossNow(idx, mode) {
  state.crossing = true;
  try {
    state.dir = mode === 'enterLeft' ? 1 : -1;
    crossLinks.setFacingClass();
    await coverMonitor(idx);
    const maxX = winW() - petWidth();
    state.x = mode === 'enterLeft' ? 0 : maxX;
    crossLinks.placePetBox(state.x);
    crossLinks.applySprite('walk');
    const r = Math.random();
    state.target = mode === 'enterLeft' ? Math.round(maxX * (0.4 + 0.6 * r)) : Math.round(maxX * 0.6 * r);
  } finally {
    state.crossing = false;
  }
}

export function crossToFreeRoam(idx, edge) {
  endRehearsal();
  return crossFreeNow(idx, edge);
}

async function crossFreeNow(idx, edge) {
  state.crossing = true;
  try {
    const eng = crossLinks.currentEngine();
    const h0 = home();
    const s0 = scale();
    const g = { x: (h0 ? h0.wx : 0) + state.x * s0, y: originY() + state.y * s0 };
    await coverMonitor(idx);
    const s = scale();
    const maxX = winW() - petWidth();
    const maxY = winH() - petHeight();
    const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));
    const r = Math.random();
    if (edge === 'left' || edge === 'right') {
      const outRight = edge === 'right';
      state.x = outRight ? 0 : maxX;
      state.y = clamp((g.y - originY()) / s, 0, maxY);
      state.dir = outRight ? 1 : -1;
      state.target = outRight ? Math.round(maxX * (0.4 + 0.6 * r)) : Math.round(maxX * 0.6 * r);
      state.targetY = state.y;
    } else {
      const outBottom = edge === 'bottom';
      state.y = outBottom ? 0 : maxY;
      state.x = clamp((g.x - home().wx) / s, 0, maxX);
      state.targetY = outBottom ? Math.round(maxY * (0.4 + 0.6 * r)) : Math.round(maxY * 0.6 * r);
      state.target = state.x;
    }
    crossLinks.setFacingClass();
    state.vx = 0;
    state.vy = 0;
    eng._place();
    crossLinks.applySprite('walk');
  } finally {
    state.crossing = false;
  }
}
