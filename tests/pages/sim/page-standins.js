// Stand-ins for the pet page's other scripts, run as a plain script in the
// simulated page after the motion script, so that their names are the same
// script-level bindings the engines see on the real page. SIM carries the
// simulation's clock, fake host, random source and options.
'use strict';
const SIM_ = SIM;
const M = Math; // a script-level name: globals of a node vm context are slow to look up
const { clock, host, box } = SIM_;
const rng = SIM_.rng;
const character = SIM_.character;
const sizeScale = SIM_.sizeScale;
const canHeadroom = SIM_.canHeadroom;
const weights = SIM_.weights;
const cfg = SIM_.cfg;
const HEADROOM_CSS = 480;
const PERCH_TRACK_BAND = 200;

const log = { said: [], crossings: [], landings: [], errors: [] };

const state = {
  ready: false, monitors: [], home: 0, workArea: null, canHeadroom: false, headroomOn: false,
  crossing: false, clickThrough: true, panelOpen: false, sizeScale, profile: character, lock: null,
  dragging: false, falling: false, mailBusy: false,
  x: 0, y: 0, dir: 1, target: null, targetY: null, vx: 0, vy: 0, engine: null, flying: false,
  landPending: null, perch: null, perchHwnd: null, floorUpCss: 0,
  flyerGrounded: false, flyerLanding: false, flyerLoiterUntil: 0,
};

const profile = () => state.profile;
const sizeMul = () => (cfg && cfg.sizeMul > 0 ? cfg.sizeMul : 1);
const viewScale = () => profile().viewScale || 1;
const petWidth = () => M.round(profile().box.w * state.sizeScale);
const petHeight = () => M.round(profile().box.h * state.sizeScale);
const home = () => state.monitors[state.home];
const scale = () => (home() ? home().scale : 1);
function headPx(m) {
  if (!m || !state.headroomOn) return 0;
  let hp = M.round(HEADROOM_CSS * m.scale);
  if (m.wx <= m.mx && m.wx + m.ww >= m.mx + m.mw && m.wy + m.wh >= m.my + m.mh && m.wy > m.my) hp = M.min(hp, m.wy - m.my - 1);
  return M.max(0, hp);
}
const winW = () => home().ww / home().scale;
const winH = () => (home().wh + headPx(home())) / home().scale;
const visH = () => home().wh / home().scale;
const topPad = () => headPx(home()) / home().scale;
const originY = () => home().wy - headPx(home());
const maxFloorUp = () => winH() - M.max(topPad() + petHeight() * 0.35, petHeight());
const minPerchTop = () => winH() - maxFloorUp();
function neighbor(dir) {
  const h = home();
  for (let i = 0; i < state.monitors.length; i++) {
    if (i === state.home) continue;
    const m = state.monitors[i];
    if (!(m.my < h.my + h.mh && m.my + m.mh > h.my)) continue;
    if (dir === 1 ? M.abs(m.mx - (h.mx + h.mw)) <= 2 : M.abs(m.mx + m.mw - h.mx) <= 2) return i;
  }
  return -1;
}
function applyWindowRect() {
  const m = home();
  if (!m) return Promise.resolve();
  const hp = headPx(m);
  const r = { x: m.wx, y: m.wy - hp, width: m.ww, height: m.wh + hp };
  state.workArea = r;
  return host.invoke('cover_rect', r).catch(() => {});
}
function coverMonitor(idx) {
  state.home = idx;
  return applyWindowRect();
}
async function crossTo(idx, mode) {
  state.crossing = true;
  const from = state.home;
  state.dir = mode === 'enterLeft' ? 1 : -1;
  await coverMonitor(idx);
  const maxX = winW() - petWidth();
  state.x = mode === 'enterLeft' ? 0 : maxX;
  applySprite('walk');
  const r = rng();
  state.target = mode === 'enterLeft' ? M.round(maxX * (0.4 + 0.6 * r)) : M.round(maxX * 0.6 * r);
  state.crossing = false;
  log.crossings.push({ t: clock.now(), from, to: idx });
}

// State machine and picture.
const curKey = () => (fsm.current === 'jump_land' ? 'jump_down' : fsm.current || 'idle');
const spriteDef = (key) => profile().spriteDef(key);
const hasAction = (key) => spriteDef(key) != null;
const footGap = (key) => profile().footGap(key) * state.sizeScale * viewScale() * sizeMul();
function applySprite(key) {
  currentEngine().applyAnchor(footGap(key));
}
const fsm = {
  current: null,
  set(next) {
    if (next === this.current) return;
    const prev = this.current;
    this.current = next;
    const eng = currentEngine();
    if (prev === 'turn' && eng === GroundEngine && eng._turnWant != null) eng._commitTurn();
    applySprite(next);
  },
};
const exitHoldActive = () => false;
const commitDrawDir = () => {};
const setPetTilt = () => {};
const jumpVideoMs = () => null;

// Behaviour pieces the motion code calls.
const lineFor = () => null;
const say = (text, ms) => log.said.push({ t: clock.now(), text, ms });
const petCfg = () => cfg || {};
function autoDurationOf(key) {
  const d = spriteDef(key);
  const a = profile().manifest.actions[profile().actionOf(key)];
  if (!a) return 2500;
  const enter = d && typeof d === 'object' ? d.enterMs : 0;
  return enter + (a.duration_ms || (a.loop ? 3000 : 2500));
}
function scheduleIdle(key, ms = 2200) {
  clock.after(ms, () => {
    if (state.lock && state.lock.action === key) return;
    if (fsm.current === key) fsm.set('idle');
  });
}

// Settling, falling and perch tracking.
const boxTop = () => (box.top != null ? box.top : winH() - box.bottom - petHeight());
const q = (cmd, args) => host.invoke(cmd, args).then((v) => v, () => null);
async function settle() {
  const eng = currentEngine();
  if (eng.mode !== 'ground') return;
  state.falling = true;
  const W = petWidth(), s = scale(), h = home();
  const feet = M.round(originY() + (boxTop() + petHeight()) * s);
  const cx = M.round(h.wx + (box.left + W / 2) * s);
  const edges = await q('window_edges', {
    left: cx, top: feet + 1, right: cx + 1, bottom: M.round(originY() + winH() * s), minw: M.round((W + 24) * s),
  });
  let best = null;
  for (const e of Array.isArray(edges) ? edges : []) {
    if (e.top < originY() + minPerchTop() * s) continue;
    if (e.left <= cx && cx < e.right && (!best || e.top < best.top)) best = e;
  }
  if (currentEngine() !== eng) { state.falling = false; return; }
  if (!state.falling || state.dragging) return; // grabbed meanwhile
  if (best) {
    state.perch = { leftCss: (best.left - h.wx) / s, rightCss: (best.right - h.wx) / s, wallL: best.wall_l, wallR: best.wall_r };
    state.perchHwnd = best.hwnd;
    fallToSurface(M.min(M.max(winH() - (best.top - originY()) / s, 0), maxFloorUp()));
  } else {
    state.perch = null;
    state.perchHwnd = null;
    fallToSurface(0);
  }
}
function fallToSurface(floor) {
  state.falling = true;
  let y = boxTop();
  state.y = y;
  const targetTop = winH() - floor - petHeight() + footGap('idle');
  let v = 0;
  const frame = () => {
    if (!state.falling) return;
    v += 0.8;
    y += v;
    state.y = y;
    if (y < targetTop) {
      drawBox(box.left, y);
      clock.frame(frame);
      return;
    }
    state.falling = false;
    state.floorUpCss = floor;
    placePet(box.left);
    log.landings.push({ t: clock.now(), kind: 'fall', hwnd: state.perchHwnd });
    if (floor > 0) { fsm.set('cling'); scheduleIdle('cling', 900); } else { fsm.current = 'idle'; applySprite('idle'); }
    const run = state.landPending;
    state.landPending = null;
    if (run) clock.after(floor > 0 ? 950 : 60, () => { if (!state.falling && !state.dragging) run(); });
  };
  clock.frame(frame);
}
function fallOffPerch() {
  const eng = currentEngine();
  if (eng.birdCanFly() && !state.flying) { eng.startFlight(); return; }
  if (canJump() && !state.flying) { eng.jumpFromEdge(); return; }
  settle();
}
async function perchVisibleSeg(hwnd, rect, xCss) {
  const edges = await q('window_edges', {
    left: rect.left - PERCH_TRACK_BAND, top: rect.top - PERCH_TRACK_BAND,
    right: rect.right + PERCH_TRACK_BAND, bottom: rect.top + PERCH_TRACK_BAND, minw: 1,
  });
  if (!Array.isArray(edges)) return null;
  const mine = edges.filter((e) => e.hwnd === hwnd);
  if (!mine.length) return false;
  const cx = home().wx + (xCss + petWidth() / 2) * scale();
  const hit = mine.find((e) => e.left <= cx && cx <= e.right);
  if (hit) return hit;
  let best = null, bd = Infinity;
  for (const e of mine) {
    const d = cx < e.left ? e.left - cx : cx - e.right;
    if (d <= petWidth() * scale() / 2 && d <= bd) { best = e; bd = d; }
  }
  return best || false;
}
async function trackPerch() {
  if (!state.ready || !state.perch || !state.perchHwnd || state.dragging || state.falling || state.crossing) return;
  if (state.flying) return;
  const perch = state.perch, hwnd = state.perchHwnd;
  const ans = await host.invoke('window_rect', { hwnd }).then((v) => ({ ok: true, v }), () => ({ ok: false }));
  if (!ans.ok) return;
  if (state.perch !== perch || state.dragging || state.falling) return;
  const rect = ans.v;
  const s = scale(), h = home();
  if (rect == null) { settle(); return; }
  const left = (rect.left - h.wx) / s, right = (rect.right - h.wx) / s, top = (rect.top - originY()) / s;
  if (right <= 0 || left >= winW()) { settle(); return; }
  let dLeft = 0;
  if (perch.winLeftCss == null) perch.winLeftCss = left;
  else { dLeft = left - perch.winLeftCss; perch.winLeftCss = left; }
  const seg = await perchVisibleSeg(hwnd, rect, state.x + dLeft);
  if (state.perch !== perch || state.dragging || state.falling || state.flying) return;
  let topCss = top;
  if (seg === false) {
    perch.segMiss = (perch.segMiss || 0) + 1;
    if (perch.segMiss >= 2) { settle(); return; }
    perch.winLeftCss -= dLeft;
    return;
  } else if (seg) {
    perch.segMiss = 0;
    perch.leftCss = (seg.left - h.wx) / s;
    perch.rightCss = (seg.right - h.wx) / s;
    perch.wallL = seg.wall_l;
    perch.wallR = seg.wall_r;
    topCss = (seg.top - originY()) / s;
  } else {
    // The piece query failed: the last known piece moves with the window,
    // and a miss before it still counts (a cover must not hide behind
    // failing queries).
    perch.leftCss += dLeft;
    perch.rightCss += dLeft;
    topCss = winH() - state.floorUpCss;
  }
  if (topCss < minPerchTop()) { settle(); return; }
  state.floorUpCss = M.min(M.max(winH() - topCss, 0), maxFloorUp());
  const lo = curMinX(), hi = M.max(lo, curMaxX());
  state.x = M.min(M.max(state.x + dLeft, lo), hi);
  currentEngine().applyAnchor(footGap(curKey()));
}

// Autonomous tick (ground part).
const W8 = weights || { walk: 4, jump: 2, fly: 1, turn: 1, sit: 1 };
function autoTick() {
  if (!state.ready || state.dragging || state.falling || state.crossing || state.mailBusy || state.lock) return;
  if (fsm.current !== 'idle' || rng() >= 0.72) return;
  const eng = currentEngine();
  const can = { walk: true, jump: canJump(), fly: eng.birdCanFly(), turn: hasAction('turn'), sit: hasAction('sit') };
  const list = Object.keys(W8).filter((k) => can[k] && W8[k] > 0);
  let r = rng() * list.reduce((a, k) => a + W8[k], 0);
  let pick = list[list.length - 1];
  for (const k of list) { if ((r -= W8[k]) < 0) { pick = k; break; } }
  if (pick === 'walk') eng.startRoam('idle');
  else if (pick === 'jump') eng.jumpAround();
  else if (pick === 'fly') eng.startFlight();
  else if (pick === 'turn') eng.beginTurn(-state.dir, 'idle');
  else if (pick === 'sit') { fsm.set('sit'); scheduleIdle('sit', 6000); }
}

const drawBox = (left, top) => MotionHooks.drawBox(left, top);

async function boot() {
  for (let i = 0; i < 5 && !state.monitors.length; i++) state.monitors = (await q('list_monitors', {})) || [];
  let wa = null;
  for (let i = 0; i < 5 && !wa; i++) wa = await q('cover_work_area', {});
  if (wa) {
    state.workArea = wa;
    state.canHeadroom = canHeadroom;
    const i = state.monitors.findIndex((m) => m.wx === wa.x && m.wy === wa.y);
    state.home = i >= 0 ? i : 0;
  }
  await attachEngine(null);
  state.x = M.round(rng() * (winW() - petWidth()));
  currentEngine().reclamp();
  state.ready = true;
  fsm.set('idle');
  let tracking = false; // one tracking round at a time
  clock.every(120, () => {
    if (tracking || !state.perch) return;
    tracking = true;
    trackPerch().catch((e) => log.errors.push(e)).then(() => { tracking = false; });
  });
  clock.every(5000, autoTick);
}

// User input: a drag that picks the pet up and drops it somewhere.
function dragStart() {
  state.falling = false;
  state.dragging = true;
  state.target = null;
  state.flying = false;
  state.landPending = null;
  state.perch = null;
  state.perchHwnd = null;
  fsm.set('idle');
  state.y = boxTop();
  drawBox(box.left, state.y);
}
function dragMove(x, y) {
  state.x = x;
  state.y = y;
  drawBox(x, y);
}
function dragEnd() {
  state.dragging = false;
  currentEngine().onRelease();
}


const PAGE = {
  state, fsm, box, log, boot, dragStart, dragMove, dragEnd, boxTop,
  helpers: { home, scale, winW, winH, topPad, originY, petWidth, petHeight, footGap, minPerchTop, maxFloorUp, neighbor, settle },
};
