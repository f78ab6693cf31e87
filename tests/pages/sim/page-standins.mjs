// Stand-ins for the pet page's modules around the motion code (the page
// core, window model, picture and the host's drawing), linked in their
// place for every motion module that imports them, so the engines run as
// written over the simulation's clock, fake host, random source and options
// (SIM, a global of the page's realm).
// Loaded first: its imports bring in the motion modules in the page's order,
// so each runs after the ones it reads as it loads.
import '../../../web/pet-window/rehearsal.js';
import { currentEngine } from '../../../web/pet-window/motion-state.js';
import {
  MotionHooks, attachEngine, canJump, connectMotion, neighbor, neighborV,
} from '../../../web/pet-window/engines/motion.js';
import { GroundEngine } from '../../../web/pet-window/engines/ground.js';
import { settle } from '../../../web/pet-window/engines/settle.js';
import { PET_BEHAVIOR_DEFAULT } from '../../../web/pet/sprites.js';

const SIM_ = SIM;
const M = Math; // a module name: globals of a node vm realm are slow to look up
export const { clock, host, box } = SIM_;
export const rng = SIM_.rng;
export const character = SIM_.character;
export const sizeScale = SIM_.sizeScale;
export const canHeadroom = SIM_.canHeadroom;
export const weights = SIM_.weights;
export const cfg = SIM_.cfg;
export const HEADROOM_CSS = 480;

export const log = { said: [], crossings: [], landings: [], errors: [] };

export const state = {
  ready: false, monitors: [], home: 0, workArea: null, canHeadroom: false, headroomOn: false,
  crossing: false, clickThrough: true, panelOpen: false, sizeScale, profile: character, lock: null,
  dragging: false, falling: false, mailBusy: false,
  x: 0, y: 0, dir: 1, target: null, targetY: null, vx: 0, vy: 0, engine: null, flying: false,
  landPending: null, perch: null, perchHwnd: null, floorUpCss: 0,
  flyerGrounded: false, flyerLanding: false, flyerLoiterUntil: 0, flyerPendingAction: null, flyerPendingKey: null,
  pelletChasing: false, foodDragging: false,
  peers: {}, scenarioCooldowns: {}, scenarioHold: null,
};

export const profile = () => state.profile;
export const sizeMul = () => (cfg && cfg.sizeMul > 0 ? cfg.sizeMul : 1);
export const viewScale = () => profile().viewScale || 1;
export const petWidth = () => M.round(profile().box.w * state.sizeScale);
export const petHeight = () => M.round(profile().box.h * state.sizeScale);
export const home = () => state.monitors[state.home];
export const scale = () => (home() ? home().scale : 1);
export function headPx(m) {
  if (!m || !state.headroomOn) return 0;
  let hp = M.round(HEADROOM_CSS * m.scale);
  if (m.wx <= m.mx && m.wx + m.ww >= m.mx + m.mw && m.wy + m.wh >= m.my + m.mh && m.wy > m.my) hp = M.min(hp, m.wy - m.my - 1);
  return M.max(0, hp);
}
export const winW = () => home().ww / home().scale;
export const winH = () => (home().wh + headPx(home())) / home().scale;
export const visH = () => home().wh / home().scale;
export const topPad = () => headPx(home()) / home().scale;
export const originY = () => home().wy - headPx(home());
export const maxFloorUp = () => winH() - M.max(topPad() + petHeight() * 0.35, petHeight());
export const minPerchTop = () => winH() - maxFloorUp();
export function applyWindowRect() {
  const m = home();
  if (!m) return Promise.resolve();
  const hp = headPx(m);
  const r = { x: m.wx, y: m.wy - hp, width: m.ww, height: m.wh + hp };
  state.workArea = r;
  return host.invoke('cover_rect', r).catch(() => {});
}
export function coverMonitor(idx) {
  state.home = idx;
  return applyWindowRect();
}
export async function crossTo(idx, mode) {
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

export async function crossToFreeRoam(idx, edge) {
  state.crossing = true;
  const from = state.home;
  const eng = currentEngine();
  const h0 = home(), s0 = scale();
  const g = { x: h0.wx + state.x * s0, y: originY() + state.y * s0 };
  await coverMonitor(idx);
  const s = scale();
  const maxX = M.max(0, winW() - petWidth());
  const maxY = M.max(0, winH() - petHeight());
  const clamp = (v, lo, hi) => M.min(M.max(v, lo), M.max(lo, hi));
  const r = rng();
  if (edge === 'left' || edge === 'right') {
    const outRight = edge === 'right';
    state.x = outRight ? 0 : maxX;
    state.y = clamp((g.y - originY()) / s, 0, maxY);
    state.dir = outRight ? 1 : -1;
    state.target = outRight ? M.round(maxX * (0.4 + 0.6 * r)) : M.round(maxX * 0.6 * r);
    state.targetY = state.y;
  } else {
    const outBottom = edge === 'bottom';
    state.y = outBottom ? 0 : maxY;
    state.x = clamp((g.x - home().wx) / s, 0, maxX);
    state.targetY = outBottom ? M.round(maxY * (0.4 + 0.6 * r)) : M.round(maxY * 0.6 * r);
    state.target = state.x;
  }
  if (eng._crawl) state.dir = 1;
  state.vx = 0;
  state.vy = 0;
  eng._place();
  applySprite('walk');
  state.crossing = false;
  log.crossings.push({ t: clock.now(), from, to: idx });
}

// State machine and picture.
export const curKey = () => (fsm.current === 'jump_land' ? 'jump_down' : fsm.current || 'idle');
export const spriteDef = (key) => profile().spriteDef(key);
export const hasAction = (key) => spriteDef(key) != null;
export const footGap = (key) => profile().footGap(key) * state.sizeScale * viewScale() * sizeMul();
export function applySprite(key) {
  currentEngine().applyAnchor(footGap(key));
}
export const fsm = {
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
export const exitHoldActive = () => false;
// Functions, as on the page: a rehearsal of steps ahead stands in for them.
export function commitDrawDir() {}
// What the engines read of the picture: nothing is drawn here.
export let petDrawKey = null, petDrawSrc = null, videoFront = null, pendingDrawDir = null, exitHoldUntil = 0;
export const setPendingDrawDir = (dir) => { pendingDrawDir = dir; };
export const freezeVideoLastFrame = () => {};
export const spriteSrc = () => null;
export const isVideoSrc = () => false;
export const showsVideo = () => false;
export const paintHintTick = () => {};
// The host draws nothing here: the page's own box is the picture.
export const petInvoke = (cmd, args) => host.invoke(cmd, args);
export const petFrame = (fn) => clock.frame(fn);
export function placePetBox() {}
export const hostGroundWatch = null;
export const hostLoopWake = null;
// Hand-over points the motion modules call as they load: this module is the page.
export function connectCore() {}
export function connectWindowModel() {}
export function connectHostPicture() {}
export function connectHostSteps() {}
export const hostPictureTick = () => {};
export const pictureViewSmall = () => false;
export const hostDrawsPet = () => false;
export const hostPlanWoken = () => {};
export const tilt = { rad: 0 };
export function setPetTilt(r) { tilt.rad = Number(r) || 0; }
export const visualDir = () => state.dir;
export const jumpVideoMs = () => null;

// The simulated page has loaded all it has, and no later module runs in it.
export const afterScriptsLoaded = (fn) => fn;
export function guarded(name, fn, ...args) {
  try { return fn(...args); } catch (e) { console.error('[hooks] ' + name + ' failed', e); return undefined; }
}

// What the behaviour modules read of the page core (behaviour.js sets the
// slot, the rules and the bus before it loads them).
export const petEl = () => null;
export const behaviorCfg = () => Object.assign({}, PET_BEHAVIOR_DEFAULT);
export let PET_SLOT = 'a';
export let PET_CONFIG = {};
let bus = null;
export const currentPetId = () => state.profile.id;
export const petListen = (name, fn) => bus.listen(name, fn);
export const petEmit = (name, payload) => bus.emit(name, payload);
export function setBehaviorPage(o) {
  PET_SLOT = o.slot;
  PET_CONFIG = o.config;
  bus = o.bus;
}

// Behaviour pieces the motion code calls.
export const lineFor = () => null;
export const say = (text, ms) => log.said.push({ t: clock.now(), text, ms });
export const petCfg = () => cfg || {};
export function autoDurationOf(key) {
  const d = spriteDef(key);
  const a = profile().manifest.actions[profile().actionOf(key)];
  if (!a) return 2500;
  const enter = d && typeof d === 'object' ? d.enterMs : 0;
  return enter + (a.duration_ms || (a.loop ? 3000 : 2500));
}
export function scheduleIdle(key, ms = 2200) {
  clock.after(ms, () => {
    if (state.lock && state.lock.action === key) return;
    if (fsm.current === key) fsm.set('idle');
  });
}

// Where the box is drawn; settling and falling are the motion scripts' own.
export const boxTop = () => (box.top != null ? box.top : winH() - box.bottom - petHeight());
export const q = (cmd, args) => host.invoke(cmd, args).then((v) => v, () => null);
MotionHooks.boxPos = () => ({ left: box.left, top: boxTop() });

// Autonomous tick: the life-cycle roll for 2D engines, weighted actions for ground.
export const W8 = weights || { walk: 4, jump: 2, fly: 1, turn: 1, sit: 1 };
export function autoTick() {
  if (!state.ready || state.dragging || state.falling || state.crossing || state.mailBusy || state.lock) return;
  const eng = currentEngine();
  if (eng.isFreeRoam2D) {
    if ((state.flyerLoiterUntil || 0) > clock.now()) return;
    const resting = state.flyerGrounded && fsm.current === 'sit';
    if (fsm.current !== 'idle' && !resting) return;
    if (W8.auto === 0 || rng() >= 0.72) return;
    eng.autoBehavior();
    return;
  }
  if (fsm.current !== 'idle' || rng() >= 0.72) return;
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

export const drawBox = (left, top) => MotionHooks.drawBox(left, top);

export async function boot() {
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
  if (!currentEngine().isFreeRoam2D || fsm.current == null) fsm.set('idle');
  clock.every(5000, autoTick);
}

// User input: a drag that picks the pet up and drops it somewhere.
export function dragStart() {
  state.falling = false;
  state.dragging = true;
  const eng = currentEngine();
  if (eng.onGrab) eng.onGrab();
  state.target = null;
  state.flying = false;
  state.landPending = null;
  state.perch = null;
  state.perchHwnd = null;
  fsm.set('idle');
  state.y = boxTop();
  drawBox(box.left, state.y);
}
export function dragMove(x, y) {
  state.x = x;
  state.y = y;
  drawBox(x, y);
}
export function dragEnd() {
  state.dragging = false;
  currentEngine().onRelease();
}

connectMotion({ say, autoDurationOf });

export const PAGE = {
  state, fsm, box, log, boot, dragStart, dragMove, dragEnd, boxTop, tilt, autoTick,
  helpers: { home, scale, winW, winH, topPad, originY, petWidth, petHeight, footGap, minPerchTop, maxFloorUp, neighbor, neighborV, settle: () => settle() },
};
