'use strict';
// Motion engines of the pet page: the constants and per-character tuning,
// the engine registry, the step loop, the ground engine with its flights
// and jumps, settling, falling and perch tracking, and the free-roaming
// engines (fliers, fish, climbers).
//
// Page hooks. Everything this script needs from the outside world goes
// through MotionHooks, so node can load it in page order with fakes: a page
// (or a test) that sets globalThis.MOTION_HOOKS before this script loads
// replaces any of the members below.
//   now()                 epoch ms
//   random()              uniform in [0, 1)
//   invoke(cmd, args)     host command, a promise of the answer
//   frame(fn)             run fn on the next animation frame
//   every(ms, fn)         interval
//   after(ms, fn)         one-shot timer, answers a token for cancel
//   cancel(token)         cancel an `after` timer
//   drawBox(left, top)    place the pet box, anchored by its top (CSS px)
//   drawBoxBottom(left, bottom)  place the pet box, anchored by its bottom
//   boxPos()              where the box is drawn: {left, top} CSS px, or null
// The rest (state, fsm, geometry helpers, sprite shortcuts, settle, ...) are
// the page-wide names of the other pet-window scripts.

const MOTION_BRIDGE = (typeof window !== 'undefined' && window.__WOMBI__) || null;

function motionPetBox() {
  return typeof document !== 'undefined' ? document.getElementById('pet') : null;
}

// The box is drawn on whole device pixels. A slow swimmer moves a fraction of
// a pixel a frame; unsnapped, each of those frames is laid out and composited
// again for no visible change.
function snapToDevicePx(v) {
  const d = Number(globalThis.devicePixelRatio);
  const dpr = d > 0 ? d : 1;
  return Math.round(v * dpr) / dpr;
}

const MotionHooks = Object.assign({
  now: () => Date.now(),
  random: () => Math.random(),
  invoke: (cmd, args) => {
    if (typeof petInvoke === 'function') return petInvoke(cmd, args);
    return MOTION_BRIDGE && MOTION_BRIDGE.core ? MOTION_BRIDGE.core.invoke(cmd, args) : Promise.reject('NO_HOST|不在主程式中');
  },
  frame: (fn) => requestAnimationFrame(fn),
  every: (ms, fn) => setInterval(fn, ms),
  after: (ms, fn) => setTimeout(fn, ms),
  cancel: (tok) => clearTimeout(tok),
  drawBox: (left, top) => {
    const el = motionPetBox();
    if (!el) return;
    el.style.left = snapToDevicePx(left) + 'px';
    el.style.top = snapToDevicePx(top) + 'px';
    el.style.bottom = 'auto';
  },
  drawBoxBottom: (left, bottom) => {
    const el = motionPetBox();
    if (!el) return;
    el.style.left = snapToDevicePx(left) + 'px';
    el.style.top = 'auto';
    el.style.bottom = snapToDevicePx(bottom) + 'px';
  },
  boxPos: () => {
    const el = motionPetBox();
    if (!el || typeof el.offsetLeft !== 'number') return null;
    return { left: el.offsetLeft, top: el.offsetTop };
  },
}, (typeof globalThis !== 'undefined' && globalThis.MOTION_HOOKS) || {});

// ---------------------------------------------------------------- constants

const WALK_SPEED = 2;
const STEP_MS = 40;
const WALK_SPEED_MUL_MIN = 0.5, WALK_SPEED_MUL_MAX = 1.5;
const TRIP_CHANCE = 0.0006;
const ROAM_MIN_FRAC = 0.35, ROAM_MIN_PX = 240;
const EDGE_OVERSHOOT = 40;
const GRAVITY = 0.8;
const PERCH_MIN_VISIBLE = 0.35;
const FLY_SPEED = 3.2;
const FLY_ACCEL = 0.15;
const FLY_ARRIVE = 24;
const FLY_SLOW_R = 140;
const FLY_MIN_SPEED = 0.6;
const FLY_BOB_AMP = 5;
const FLY_BOB_STEP = 0.06;
const FLY_SPRINT_SPEED = 7.4, FLY_SPRINT_ACCEL = 0.28, FLY_SPRINT_MIN = 1.8, FLY_SPRINT_BOB_AMP = 9;
const FLY_TOP_PAD = 10;
const TURN_GLIDE_DAMP = 0.88;
const TURN_LINE_CHANCE = 0.25;
const FLY_UPPER_BAND = 0.55;
const FLY_TAKEOFF_CHANCE = 0.75;
const FLY_LOITER_CHANCE = 0.30, FLY_LAND_CHANCE = 0.18;
const FLY_LOITER_MIN_MS = 3000, FLY_LOITER_MAX_MS = 8000;
const FLY_DROP_TAKEOFF_BASE = 0.4, FLY_DROP_TAKEOFF_SLOPE = 0.5;
const SWIM_TILT_MAX = 32;
const SWIM_TILT_LERP = 0.22;
const SWIM_PITCH_MAX = 0.46;
const SWIM_PITCH_RATE = 0.055;
const SWIM_PITCH_MAX_FEED = 1.0, SWIM_PITCH_RATE_FEED = 2, SWIM_FEED_SPEED_MUL = 1.6;
const SWIM_ACCEL = 0.10, SWIM_DECEL = 0.035;
const SWIM_WANDER_AMP = 0.17, SWIM_WANDER_STEP = 0.019;
const SWIM_BURST_AMP = 0.28, SWIM_BURST_STEP = 0.032;
const SWIM_ARRIVE_FLOOR = 0.5;
const SWIM_TURN_BACK_X = 56, SWIM_TURN_BACK_FEED = 130;
const SWIM_RATE_MIN = 0.7, SWIM_RATE_MAX = 1.5;
const SWIM_SWAY_AMP = 3, SWIM_SWAY_SLOW = 1.4;
const SWIM_LEG_MAX_MS = 12000;
const CRAWL_TILT_LERP = 0.30;
const BENTHIC_LOWER_BAND = 0.45;
const BENTHIC_SPEED = 1.9, BENTHIC_ACCEL = 0.06, BENTHIC_MIN_SPEED = 0.45, BENTHIC_BOB_AMP = 2;
const BENTHIC_GLASS_CHANCE = 0.30, BENTHIC_GLASS_MIN_MS = 6000, BENTHIC_GLASS_MAX_MS = 16000;
const BENTHIC_REST_CHANCE = 0.26, BENTHIC_REST_MIN_MS = 9000, BENTHIC_REST_MAX_MS = 22000;
const BENTHIC_GLASS_TOP_BIAS = 0.55;
const BENTHIC_UP_VY = 0.55;
const BIRD_FLY_SPEED = 260;
const BIRD_FLY_CLIMB = 0.75;
const BIRD_CRUISE_BAND = [0.08, 0.38];
const BIRD_DESCEND_DIST = 260, BIRD_DESCEND_FRAC = 0.45;
const BIRD_BOB_AMP = 3, BIRD_BOB_RATE = 5.5;
const BIRD_PERCH_SAMPLES = 5, BIRD_PERCH_PREFER = 0.8;
const BIRD_MIN_TRIP = 320;
const BIRD_TRIP_MAX_MS = 9000;
const JUMP_MAX_UP = 2.6, JUMP_MAX_DOWN = 20;
const JUMP_REACH_X = 3.5;
const JUMP_MIN_RISE = 0.35;
const JUMP_CLIMB_MIN = 1.0;
const JUMP_HANG = 0.55;
const JUMP_MIN_FWD = 0.8, JUMP_MIN_FWD_CLAMP = 0.3;
const JUMP_AIR_RATE = [0.1, 4];
const JUMP_APEX = 0.45, JUMP_APEX_PER_DX = 0.12;
const JUMP_GRAB_APEX = 0.12;
const JUMP_GRAVITY_PER_H = 22;
const JUMP_CROUCH_MS = 260, JUMP_CLIMB_MS = 650;
const JUMP_EDGE_CHANCE = 1;
const JUMP_LEDGE_X = 0.38;
const JUMP_WALL_UP = 0.75;
const JUMP_LAND_PAD = 0.25;
// A jump between two ends at the very top of the window has no room for an
// arc; it still takes this long, in a straight line, so nothing divides by 0.
const JUMP_MIN_AIR_S = 0.18;
const APPROACH_JUMP_MS = 15000;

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

function clampNum(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

// Resolves a character's tuning once per attach; engines only read the result.
function resolveLocoTuning(mode, loco) {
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

function locoOf() {
  const p = typeof profile === 'function' ? profile() : null;
  return (p && p.locomotion) || { mode: 'ground' };
}

// The user's per-character walk-speed factor.
function walkSpeedMul() {
  const cfg = typeof petCfg === 'function' ? petCfg() : null;
  const v = cfg ? Number(cfg.walkSpeed) : NaN;
  if (!Number.isFinite(v) || v <= 0) return 1;
  return clampNum(v, WALK_SPEED_MUL_MIN, WALK_SPEED_MUL_MAX);
}

// ------------------------------------------------------------ small helpers

function motionNow() {
  return MotionHooks.now();
}

function motionRandom() {
  return MotionHooks.random();
}

// A host query that never rejects: failures answer null.
function motionQuery(cmd, args) {
  try {
    return Promise.resolve(MotionHooks.invoke(cmd, args)).then((v) => v, () => null);
  } catch (e) {
    return Promise.resolve(null);
  }
}

function motionSay(key, ms) {
  if (typeof lineFor !== 'function' || typeof say !== 'function') return;
  const line = lineFor(key);
  if (line) say(line, ms);
}

function motionSayFirst(keys, ms) {
  if (typeof lineFor !== 'function' || typeof say !== 'function') return;
  for (const k of keys) {
    const line = lineFor(k);
    if (line) { say(line, ms); return; }
  }
}

function manifestActionOf(key) {
  const p = typeof profile === 'function' ? profile() : null;
  const actions = p && p.manifest && p.manifest.actions;
  if (!actions) return null;
  const id = typeof p.actionOf === 'function' ? p.actionOf(key) : key;
  return actions[id] || null;
}

// Back to idle after ms unless the state moved on or a lock holds it; the
// quick-button script owns the real one.
function motionIdleAfter(key, ms) {
  if (typeof scheduleIdle === 'function') return scheduleIdle(key, ms);
  return MotionHooks.after(ms, () => {
    if (state.lock && state.lock.action === key) return;
    if (fsm.current === key) fsm.set('idle');
  });
}

function underLock() {
  return !!state.lock;
}

// --------------------------------------------------------- walkable range

function curMinX() {
  return state.perch ? Math.max(0, state.perch.leftCss) : 0;
}

function curMaxX() {
  const w = winW(), pw = petWidth();
  return state.perch ? Math.min(w, state.perch.rightCss) - pw : w - pw;
}

// Top of the box of a pet that stands on its floor.
function standingTop() {
  return winH() - (state.floorUpCss || 0) + footGap(curKey()) - petHeight();
}

function redrawPet() {
  if (state.flying || state.falling || state.dragging) {
    MotionHooks.drawBox(state.x, state.y);
  } else {
    MotionHooks.drawBoxBottom(state.x, (state.floorUpCss || 0) - footGap(curKey()));
  }
}

function placePet(x) {
  const lo = curMinX();
  const hi = Math.max(lo, curMaxX());
  state.x = clampNum(Math.round(x), lo, hi);
  redrawPet();
}

// The monitor of `list` right of (dir 1) or left of (dir -1) monitor h, by
// the same adjacency rule as the page's neighbour lookup.
// With `vertical`, the monitor below (dir 1) or above (dir -1).
function monitorNextTo(list, h, dir, vertical = false) {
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

// Every engine reaches settling and falling through these two names.
function motionSettle() {
  return settle();
}

function motionFallOffPerch() {
  return fallOffPerch();
}

// ------------------------------------------------------------- jump art

function canJumpSet(anim) {
  const loco = locoOf();
  if ((loco.mode || 'ground') !== 'ground' || loco.jump === false) return false;
  if (hasAction(anim)) return true;
  try {
    return typeof localStorage !== 'undefined' && localStorage.getItem('wombi_jump_preview') === '1';
  } catch (e) {
    return false;
  }
}

function canJump() {
  return canJumpSet('jump_up') || canJumpSet('jump_down');
}

function jumpExitMeta() {
  const a = manifestActionOf('jump_up');
  return a && a.transitions && a.transitions.exit ? a.transitions.exit : null;
}

function climbLift() {
  const ex = jumpExitMeta();
  if (!ex || !Array.isArray(ex.lift_160) || !ex.lift_160.length || !(Number(ex.fps) > 0)) return null;
  const k = state.sizeScale * viewScale() * sizeMul();
  const px = ex.lift_160.map((v) => Math.max(0, Number(v) || 0) * k);
  return { px, fps: Number(ex.fps) };
}

function climbLedgeFrac() {
  const ex = jumpExitMeta();
  const v = ex ? Number(ex.ledge_x_160) : NaN;
  return v > 0 ? clampNum(v / 160, 0.05, 0.95) : JUMP_LEDGE_X;
}

function jumpPhaseMs(anim, phase) {
  const d = spriteDef(anim);
  if (!d || typeof d !== 'object') return 0;
  const ms = phase === 'enter' ? d.enterMs : d.exitMs;
  return Number(ms) > 0 ? Number(ms) : 0;
}

function jumpAirPassMs(anim) {
  const a = manifestActionOf(anim);
  if (!a) return 0;
  const fps = Number(a.fps), n = Number(a.n);
  if (!(fps > 0) || !(n > 1)) return 0;
  const frames = a.loop ? Math.floor(n / 2) : n - 1;
  return frames / fps * 1000;
}

// ------------------------------------------------------------- turn clip

// The turn clip has played: the canvas shows it and it ended or is within
// 0.06 s of its end.
function turnClipPlayed() {
  if (typeof petDrawKey === 'undefined' || petDrawKey !== 'turn') return false;
  const v = typeof petDrawSrc !== 'undefined' ? petDrawSrc : null;
  if (!v) return false;
  const d = v.duration;
  if (!Number.isFinite(d) || d <= 0) return false;
  return !!v.ended || v.currentTime >= d - 0.06;
}

function exitHoldLeftMs() {
  if (typeof exitHoldUntil === 'undefined' || !exitHoldActive()) return 0;
  return Math.max(0, exitHoldUntil - motionNow());
}

// ----------------------------------------------------------- ground engine

const GroundEngine = {
  mode: 'ground',
  _P: resolveLocoTuning('ground', null),
  _hasSpeed: false,
  _flight: null,
  _flightSeq: 0,
  _turnWant: null,
  _turnUntil: 0,
  _turnResume: null,
  _turnCoolUntil: 0,
  _approachJump: 0,
  _approach: null,
  _landTok: null,
  _tripTok: null,

  _syncTuning() {
    const loco = locoOf();
    this._P = resolveLocoTuning('ground', loco);
    const t = loco.tuning;
    this._hasSpeed = !!(t && isNum(t.speed) && t.speed > 0);
  },

  _stepPx() {
    if (!this._hasSpeed) return WALK_SPEED * walkSpeedMul();
    return clampNum(this._P.speed * state.sizeScale * sizeMul() * walkSpeedMul(), 0.3, 15);
  },

  _face(dir) {
    if (dir !== 1 && dir !== -1) return;
    if (state.dir !== dir) {
      state.dir = dir;
      if (typeof commitDrawDir === 'function') commitDrawDir();
    }
  },

  _faceTarget(tx) {
    if (tx > state.x) this._face(1);
    else if (tx < state.x) this._face(-1);
  },

  _clearApproach() {
    this._approachJump = 0;
    this._approach = null;
  },

  // Drops a flight that someone else ended by clearing state.flying (a drag).
  _dropStaleFlight() {
    if (this._flight && !state.flying) {
      this._flight = null;
      this._flightSeq++;
    }
  },

  enter(prevMode) {
    if (this._flight) this._flightSeq++;
    this._flight = null;
    state.flying = false;
    this._turnWant = null;
    this._turnUntil = 0;
    this._clearApproach();
    if (prevMode && prevMode !== 'ground') {
      state.vx = 0;
      state.vy = 0;
      state.targetY = null;
      state.flyerGrounded = false;
      state.flyerLanding = false;
      state.flyerLoiterUntil = 0;
      state.flyerPendingAction = null;
      state.flyerPendingKey = null;
      motionSettle();
    }
  },

  onRelease() {
    this._dropStaleFlight();
    this._clearApproach();
    this._tripTok = null; // picked up: the tripped walk is over
    motionSettle();
  },

  applyAnchor(gap) {
    if (state.flying || state.falling || state.dragging) return;
    MotionHooks.drawBoxBottom(state.x, (state.floorUpCss || 0) - gap);
  },

  reclamp() {
    placePet(state.x);
  },

  pickRoamTarget(minX, maxX, x) {
    const span = maxX - minX;
    if (span <= 1) return Math.round(minX);
    const want = Math.min(0.8 * span, Math.max(ROAM_MIN_PX, ROAM_MIN_FRAC * span));
    const canL = x - minX >= want;
    const canR = maxX - x >= want;
    if (!canL && !canR) return Math.round(x - minX > maxX - x ? minX : maxX);
    let right;
    if (canR && !canL) right = true;
    else if (canL && !canR) right = false;
    else right = motionRandom() < 0.5;
    const r = motionRandom();
    return right ? Math.round(x + want + r * (maxX - x - want)) : Math.round(minX + r * (x - want - minX));
  },

  startRoam(source) {
    this._dropStaleFlight();
    if (state.flying) return; // a flight or jump ends by itself; its landing clears the target
    this._clearApproach();
    const pw = petWidth();
    let t;
    if (source === 'chip') {
      t = this.pickRoamTarget(0, winW() - pw, state.x);
    } else if (state.perch) {
      const minX = curMinX(), maxX = curMaxX();
      if (maxX - minX < 8 || motionRandom() < 0.25) {
        const c = [];
        if (!state.perch.wallR) c.push(maxX + 60);
        if (!state.perch.wallL) c.push(minX - 60);
        if (!c.length) c.push(maxX + 60, minX - 60);
        t = c.length === 1 ? c[0] : c[Math.floor(motionRandom() * c.length) % c.length];
      } else {
        t = this.pickRoamTarget(minX, maxX, state.x);
      }
    } else {
      const maxX = winW() - pw;
      const r = motionRandom();
      if (neighbor(1) >= 0 && r < 0.22) t = maxX + EDGE_OVERSHOOT;
      else if (neighbor(-1) >= 0 && r < 0.44) t = -EDGE_OVERSHOOT;
      else t = this.pickRoamTarget(0, maxX, state.x);
    }
    state.target = t;
    this._faceTarget(t);
    fsm.set('walk');
  },

  chase(foodClientX) {
    this._clearApproach();
    const t = clampNum(foodClientX - petWidth() / 2, curMinX(), Math.max(curMinX(), curMaxX()));
    state.target = t;
    this._faceTarget(t);
    if (fsm.current === 'idle' && Math.abs(t - state.x) > this._stepPx()) fsm.set('chase');
  },

  step(dt) {
    this._dropStaleFlight();
    if (this._flight) {
      if (this._flight.kind === 'jump') this._jumpStep();
      else this._flightStep(dt == null ? STEP_MS : dt);
      return;
    }
    if (this._approachJump && motionNow() > this._approachJump && state.target == null) this._clearApproach();
    const cur = fsm.current;
    if (cur === 'turn') { this._turnTick(); return; }
    if ((cur !== 'walk' && cur !== 'chase' && cur !== 'sprint') || state.target == null) return;
    if (exitHoldActive()) return;

    if (cur === 'walk' && motionRandom() < TRIP_CHANCE) { this._trip(); return; }

    const dx = state.target - state.x;
    const sp = this._stepPx();
    if (Math.abs(dx) <= sp) {
      const arrived = state.target;
      state.target = null;
      fsm.set('idle');
      const ap = this._approach;
      if (this._approachJump) {
        const inTime = motionNow() <= this._approachJump;
        this._clearApproach();
        // Only the walk that was started for the jump, still on its floor.
        if (inTime && ap && ap.x === arrived && ap.hwnd === state.perchHwnd && ap.floor === (state.floorUpCss || 0)) {
          this.jumpAround(true);
        }
      }
      return;
    }
    this._face(dx > 0 ? 1 : -1);
    let nx = state.x + state.dir * sp;
    let hitEnd = false;
    if (state.dir > 0 && nx >= curMaxX()) {
      if (state.perch) {
        if (state.perch.wallR) this.hitWall(); else motionFallOffPerch();
        return;
      }
      if (neighbor(1) >= 0) { this._crossToNeighbor(1); return; }
      nx = curMaxX();
      hitEnd = true;
    } else if (state.dir < 0 && nx <= curMinX()) {
      if (state.perch) {
        if (state.perch.wallL) this.hitWall(); else motionFallOffPerch();
        return;
      }
      if (neighbor(-1) >= 0) { this._crossToNeighbor(-1); return; }
      nx = curMinX();
      hitEnd = true;
    }
    state.x = nx;
    redrawPet();
    if (hitEnd) {
      state.target = null;
      fsm.set('idle');
    }
  },

  _trip() {
    const saved = state.target;
    state.target = null;
    fsm.set('fall');
    motionSay('fall', 1400);
    motionIdleAfter('fall', 1300);
    const tok = this._tripTok = {};
    MotionHooks.after(1500, () => {
      if (this._tripTok !== tok) return;
      this._tripTok = null;
      if (currentEngine() !== this || fsm.current !== 'idle' || state.target != null) return;
      if (state.dragging || state.falling || state.crossing || state.mailBusy || underLock() || state.flying) return;
      state.target = saved;
      this._faceTarget(saved);
      fsm.set('walk');
    });
  },

  // The monitor list is read again before a hand-over, so a neighbour that
  // was unplugged since boot never takes the pet.
  _crossToNeighbor(dir) {
    state.crossing = true;
    const h0 = home();
    const n0 = neighbor(dir);
    motionQuery('list_monitors', {}).then((list) => {
      // Without a fresh list nobody knows the neighbour is still there.
      let n = -1;
      if (Array.isArray(list) && list.length && h0 && n0 >= 0) {
        const fresh = monitorNextTo(list, h0, dir);
        if (fresh) { state.monitors[n0] = fresh; n = n0; } // the neighbour as it is now
      }
      state.crossing = false;
      if (currentEngine() !== this || state.dragging || state.falling || state.flying || state.mailBusy) return;
      if (n >= 0) {
        crossTo(n, dir > 0 ? 'enterLeft' : 'enterRight');
      } else {
        // The neighbour is gone: stop at the screen end.
        state.x = dir > 0 ? Math.max(curMinX(), curMaxX()) : curMinX();
        redrawPet();
        state.target = null;
        if (fsm.current === 'walk' || fsm.current === 'chase' || fsm.current === 'sprint') fsm.set('idle');
      }
    });
  },

  // -------------------------------------------------------------- turning

  beginTurn(wantDir, resume) {
    if (!hasAction('turn') || state.dir === wantDir) return false;
    if (state.flying || state.dragging || state.falling || state.crossing || state.mailBusy) return false;
    if (fsm.current === 'turn') return true;
    const now = motionNow();
    if (now < this._turnCoolUntil) return false;
    this._turnWant = wantDir;
    this._turnResume = resume || (state.target != null ? 'walk' : 'idle');
    fsm.set('turn');
    this._armTurnFuse();
    if (motionRandom() < TURN_LINE_CHANCE) motionSay('turn', 1600);
    return true;
  },

  _armTurnFuse() {
    const dur = typeof autoDurationOf === 'function' ? autoDurationOf('turn') : 2500;
    this._turnUntil = motionNow() + Math.round(dur * 1.6) + 600 + exitHoldLeftMs();
  },

  _turnTick() {
    if (!hasAction('turn')) {
      if (this._turnWant == null) { this._turnWant = -state.dir; this._turnResume = 'idle'; }
      this._finishTurn();
      return;
    }
    if (this._turnWant == null) {
      this._turnWant = -state.dir;
      this._turnResume = 'idle';
      this._armTurnFuse();
    }
    if (turnClipPlayed() || motionNow() >= this._turnUntil) this._finishTurn();
  },

  _finishTurn() {
    const resume = this._turnResume;
    this._commitTurn();
    const moving = resume === 'walk' || resume === 'sprint';
    if (moving && state.target != null) {
      const sp = this._stepPx();
      const lo = curMinX(), hi = Math.max(lo, curMaxX());
      const t = clampNum(state.x + state.dir * Math.max(Math.abs(state.target - state.x), 30 * sp), lo, hi);
      if (Math.abs(t - state.x) > 3 * sp) {
        state.target = t;
        fsm.set(resume === 'sprint' && hasAction('sprint') ? 'sprint' : 'walk');
        return;
      }
    }
    state.target = null;
    fsm.set('idle');
  },

  _commitTurn() {
    const want = this._turnWant;
    this._turnWant = null;
    this._turnUntil = 0;
    this._turnResume = null;
    this._turnCoolUntil = motionNow() + 400;
    if (want !== 1 && want !== -1) return;
    if (typeof freezeVideoLastFrame === 'function' && typeof videoFront !== 'undefined' && videoFront) {
      freezeVideoLastFrame(videoFront);
    }
    state.dir = want;
    if (typeof pendingDrawDir !== 'undefined') {
      pendingDrawDir = want;
      MotionHooks.after(500, () => {
        if (pendingDrawDir === want && typeof commitDrawDir === 'function') commitDrawDir();
      });
    } else if (typeof commitDrawDir === 'function') {
      commitDrawDir();
    }
  },

  // ------------------------------------------------------ flight interlude

  birdCanFly() {
    const loco = locoOf();
    if ((loco.mode || 'ground') !== 'ground') return false;
    if (Object.prototype.hasOwnProperty.call(loco, 'perch')) return loco.perch === 'windows' && hasAction('fly');
    return hasAction('fly');
  },

  birdFlySpeed() {
    const t = locoOf().tuning;
    const v = t && isNum(t.flySpeed) ? t.flySpeed : 0;
    return v > 0 ? clampNum(v, 60, 900) : BIRD_FLY_SPEED;
  },

  _pickGroundSpot(maxX) {
    let tx = Math.round(motionRandom() * maxX);
    for (let i = 0; i < 6 && Math.abs(tx - state.x) < BIRD_MIN_TRIP; i++) tx = Math.round(motionRandom() * maxX);
    return tx;
  },

  startFlight() {
    this._dropStaleFlight();
    if (state.flying || !hasAction('fly')) return false;
    this._clearApproach();
    const y = standingTop();
    const seq = ++this._flightSeq;
    state.flying = true;
    state.target = null;
    state.perch = null;
    state.perchHwnd = null;
    state.floorUpCss = 0;
    state.y = y;
    MotionHooks.drawBox(state.x, y);
    const H = petHeight(), W = petWidth();
    const maxX = winW() - W;
    const tx = this._pickGroundSpot(maxX);
    const now = motionNow();
    const liftAt = now + jumpPhaseMs('fly', 'enter');
    this._flight = {
      tx,
      ty: winH() - H + footGap('idle'),
      cruiseY: Math.round(topPad() + visH() * (BIRD_CRUISE_BAND[0] + motionRandom() * (BIRD_CRUISE_BAND[1] - BIRD_CRUISE_BAND[0]))),
      descendAt: 0,
      speed: this.birdFlySpeed(),
      bob: 0,
      perch: null,
      liftAt,
      until: liftAt + BIRD_TRIP_MAX_MS,
    };
    this._flight.descendAt = Math.min(BIRD_DESCEND_DIST, Math.abs(tx - state.x) * BIRD_DESCEND_FRAC);
    this._faceTarget(tx);
    fsm.set('fly');
    motionSay('fly', 2000);
    this._queryPerchSpots(seq).catch((e) => console.warn('[engines] perch search failed', e));
    return true;
  },

  _flightLive(seq) {
    return this._flightSeq === seq && state.flying && !!this._flight && this._flight.kind !== 'jump';
  },

  async _queryPerchSpots(seq) {
    if (motionRandom() >= BIRD_PERCH_PREFER) return;
    const s = scale(), h = home();
    const W = petWidth(), H = petHeight();
    const ww = winW(), wh = winH();
    const maxX = ww - W;
    const minw = Math.round((W + 24) * s);
    const py = Math.round(h.wy + FLY_TOP_PAD * s);
    const found = [];
    for (let i = 0; i < BIRD_PERCH_SAMPLES; i++) {
      const cx = Math.round((i + 0.5) / BIRD_PERCH_SAMPLES * maxX + W / 2);
      const px = Math.round(h.wx + cx * s);
      const a = await motionQuery('window_top_under', { px, py, minw });
      if (!this._flightLive(seq)) return;
      if (!a || typeof a !== 'object' || found.some((f) => f.hwnd === a.hwnd)) continue;
      const topCss = (a.top - originY()) / s;
      if (!isNum(topCss) || topCss < minPerchTop()) continue;
      const floor = clampNum(wh - topCss, 0, maxFloorUp());
      if (floor <= 1) continue;
      found.push({ hwnd: String(a.hwnd), px, top: a.top, leftCss: (a.left - h.wx) / s, rightCss: (a.right - h.wx) / s, floorUpCss: floor });
    }
    // The spot is drawn inside a visible piece of the chosen window's top,
    // never over a part that a window in front hides.
    while (found.length) {
      const k = Math.floor(motionRandom() * found.length) % found.length;
      const cand = found.splice(k, 1)[0];
      const piece = await this._visiblePieceNear(cand);
      if (!this._flightLive(seq)) return;
      if (!piece) continue;
      const f = this._flight;
      const lo = Math.max(0, piece.leftCss);
      const hi = Math.min(ww, piece.rightCss) - W;
      if (hi < lo) continue;
      f.perch = { leftCss: piece.leftCss, rightCss: piece.rightCss, hwnd: cand.hwnd, floorUpCss: piece.floorUpCss, wallL: piece.wallL, wallR: piece.wallR };
      f.tx = Math.round(lo + motionRandom() * Math.max(0, hi - lo));
      f.ty = wh - piece.floorUpCss - H + footGap('idle');
      f.descendAt = Math.min(BIRD_DESCEND_DIST, Math.abs(f.tx - state.x) * BIRD_DESCEND_FRAC);
      return;
    }
  },

  // The visible piece of a found window's top that holds its sample point, or
  // the widest one; null when none fits the pet or the query failed.
  async _visiblePieceNear(cand) {
    const s = scale(), h = home();
    const W = petWidth();
    const edges = await motionQuery('window_edges', {
      left: h.wx, top: cand.top - 200, right: h.wx + Math.round(winW() * s), bottom: cand.top + 200,
      minw: Math.round((W + 24) * s),
    });
    if (!Array.isArray(edges)) return null;
    let best = null;
    for (const e of edges) {
      if (!e || String(e.hwnd) !== cand.hwnd) continue;
      const topCss = (e.top - originY()) / s;
      if (!isNum(topCss) || topCss < minPerchTop()) continue;
      const floor = clampNum(winH() - topCss, 0, maxFloorUp());
      if (floor <= 1) continue;
      const p = { leftCss: (e.left - h.wx) / s, rightCss: (e.right - h.wx) / s, floorUpCss: floor, wallL: !!e.wall_l, wallR: !!e.wall_r, holds: e.left <= cand.px && cand.px < e.right, w: e.right - e.left };
      if (!best || (p.holds && !best.holds) || (p.holds === best.holds && p.w > best.w)) best = p;
    }
    return best;
  },

  _flightStep(dt) {
    const f = this._flight;
    const now = motionNow();
    if (now < f.liftAt) {
      this._faceTarget(f.tx);
      MotionHooks.drawBox(state.x, state.y);
      return;
    }
    const sp = f.speed * dt / 1000;
    const dx = f.tx - state.x;
    const wantY = Math.abs(dx) > f.descendAt ? f.cruiseY : f.ty;
    const dy = wantY - state.y;
    const stepX = Math.sign(dx) * Math.min(Math.abs(dx), sp);
    const stepY = Math.sign(dy) * Math.min(Math.abs(dy), BIRD_FLY_CLIMB * sp);
    state.x += stepX;
    state.y += stepY;
    if (now > f.until) { this._landFlight(true); return; }
    if (Math.abs(f.tx - state.x) <= 1 && Math.abs(f.ty - state.y) <= 1) { this._landFlight(false); return; }
    if (stepX > 0.2) this._face(1);
    else if (stepX < -0.2) this._face(-1);
    f.bob += dt / 1000 * BIRD_BOB_RATE;
    MotionHooks.drawBox(state.x, state.y + Math.sin(f.bob) * BIRD_BOB_AMP);
  },

  _landFlight(timedOut) {
    const f = this._flight;
    this._flight = null;
    this._flightSeq++;
    state.flying = false;
    if (timedOut || !f) {
      state.target = null;
      motionSettle();
      return;
    }
    if (f.perch) {
      state.perch = { leftCss: f.perch.leftCss, rightCss: f.perch.rightCss, wallL: !!f.perch.wallL, wallR: !!f.perch.wallR };
      state.perchHwnd = f.perch.hwnd;
      state.floorUpCss = f.perch.floorUpCss;
    } else {
      state.perch = null;
      state.perchHwnd = null;
      state.floorUpCss = 0;
    }
    state.target = null;
    placePet(Math.round(f.tx));
    fsm.set('idle');
  },

  endFlight(run) {
    this._dropStaleFlight();
    if (!state.flying) return false;
    if (this._flight) this._flightSeq++;
    this._flight = null;
    this._flightSeq++;
    state.flying = false;
    state.target = null;
    state.perch = null;
    state.perchHwnd = null;
    state.floorUpCss = 0;
    state.landPending = run || null;
    motionSettle();
    return true;
  },

  // ------------------------------------------------------------- jumping

  // Plans the jumps reachable from fromX (default: where the pet is) with one
  // window_edges query. dirPref 1 or -1 keeps spots in that direction only.
  async _jumpSpots(dirPref = 0, fromX) {
    const W = petWidth(), H = petHeight(), s = scale(), h = home();
    const ww = winW(), wh = winH(), oy = originY();
    const x0 = fromX != null ? fromX : state.x;
    const f = state.floorUpCss || 0;
    const feet = wh - f;
    const reach = W * JUMP_REACH_X;
    const cur = state.perch;
    const edges = await motionQuery('window_edges', {
      left: Math.round(h.wx + (x0 + W / 2 - reach) * s),
      top: Math.round(oy + Math.max(topPad(), feet - H * JUMP_MAX_UP) * s),
      right: Math.round(h.wx + (x0 + W / 2 + reach) * s),
      bottom: Math.round(oy + Math.min(wh, feet + H * JUMP_MAX_DOWN) * s),
      minw: Math.round((W + 24) * s),
    });
    return this._planSpots(Array.isArray(edges) ? edges : [], { dirPref, x0, f, cur, W, H, s, h, ww, wh, oy, reach });
  },

  _planSpots(edges, g) {
    const { dirPref, x0, f, cur, W, H, s, h, ww, wh, oy, reach } = g;
    const pad = W * JUMP_LAND_PAD, fwd = W * JUMP_MIN_FWD, gm = W * 0.1;
    const cx = x0 + W / 2;
    const minTop = minPerchTop();
    const lower = [];
    const spots = [];
    const dirOk = (tx) => !dirPref || (tx - x0) * dirPref >= 0;
    const gap = footGap('idle');

    const consider = (pl) => {
      const { left, right, floor: p } = pl;
      // A top that lies (almost) outside this window, over another monitor,
      // has nowhere to stand on it here.
      if (Math.min(ww, right) - Math.max(0, left) < W) return null;
      const lo = Math.max(0, left) + pad;
      const hi = Math.min(ww, right) - W - pad;
      const rise = p - f;
      let kind = rise > H * JUMP_MIN_RISE ? 'up' : rise < -H * JUMP_MIN_RISE ? 'down' : 'across';
      if (kind === 'across' && cx >= left && cx <= right) return null;
      const anim = kind === 'up' ? 'jump_up' : 'jump_down';
      if (!canJumpSet(anim)) return null;
      const climb = kind === 'up' && rise >= H * JUMP_CLIMB_MIN;
      const perch = pl.perch;
      const base = { kind, anim, rise, climb, perch };
      let tx;
      if (kind === 'up') {
        const corners = [];
        if (!pl.wallL && left >= 0) corners.push({ at: left, dir: 1 });
        if (!pl.wallR && right <= ww) corners.push({ at: right, dir: -1 });
        const usable = corners.filter((c) => (c.dir > 0 ? cx <= c.at - 0.1 * W : cx >= c.at + 0.1 * W) &&
          (!dirPref || c.dir === dirPref));
        const nearest = (list) => list.reduce((b, c) => (!b || Math.abs(cx - c.at) < Math.abs(cx - b.at) ? c : b), null);
        const c = nearest(usable);
        if (c) {
          if (climb) {
            const ledge = climbLedgeFrac();
            tx = c.dir > 0 ? c.at - ledge * W : c.at - (1 - ledge) * W;
          } else {
            tx = c.dir > 0 ? c.at + pad : c.at - W - pad;
          }
        } else {
          const nc = nearest(corners);
          if (!dirPref && nc && left < cx && cx < right) {
            const ax = Math.round(nc.at - nc.dir * 0.6 * W - W / 2);
            const lo2 = curMinX(), hi2 = Math.max(lo2, curMaxX());
            if (ax >= lo2 && ax <= hi2) return Object.assign(base, { approach: { x: ax }, tx: null, dx: ax - x0 });
          }
          return null;
        }
      } else if (kind === 'down' && cur) {
        const near = (a, b) => (a > b ? null : clampNum(x0, a, b));
        let L = near(lo, Math.min(hi, cur.leftCss - W / 2 - gm));
        let R = near(Math.max(lo, cur.rightCss - W / 2 + gm), hi);
        if (L != null && !dirOk(L)) L = null;
        if (R != null && !dirOk(R)) R = null;
        if (L == null && R == null) return null;
        tx = L == null ? R : R == null ? L : (Math.abs(R - x0) < Math.abs(L - x0) ? R : L);
      } else {
        if (lo > hi) return null;
        tx = clampNum(x0, lo, hi);
        if (!dirOk(tx)) return null;
      }
      if (kind !== 'up' && Math.abs(tx - x0) < fwd) {
        const d = Math.sign(tx - x0) || dirPref || state.dir || 1;
        const far = clampNum(x0 + d * fwd, lo, Math.max(lo, hi));
        if ((!dirPref || d === dirPref) && (far - x0) * d >= W * JUMP_MIN_FWD_CLAMP) tx = far;
        else return null;
      }
      if (Math.abs(tx - x0) > reach) return null;
      return Object.assign(base, { tx, ty: wh - p - H + gap, dx: tx - x0 });
    };

    for (const e of edges) {
      if (!e || !isNum(e.top) || !isNum(e.left) || !isNum(e.right)) continue;
      const topCss = (e.top - oy) / s;
      if (topCss < minTop) continue;
      const floor = wh - topCss;
      if (floor <= 1) continue;
      const left = (e.left - h.wx) / s, right = (e.right - h.wx) / s;
      if (floor < f) lower.push({ left, right });
      const perch = { leftCss: left, rightCss: right, hwnd: String(e.hwnd), floorUpCss: floor, wallL: !!e.wall_l, wallR: !!e.wall_r };
      const sp = consider({ left, right, floor, wallL: perch.wallL, wallR: perch.wallR, perch });
      if (sp) spots.push(sp);
    }
    if (cur && f > H * JUMP_MIN_RISE && f <= H * JUMP_MAX_DOWN) {
      const sp = consider({ left: 0, right: ww, floor: 0, wallL: false, wallR: false, perch: null });
      if (sp) {
        const c = sp.tx + W / 2;
        if (!lower.some((l) => c >= l.left && c <= l.right)) spots.push(sp);
      }
    }
    return spots;
  },

  _pickJump(spots) {
    if (!spots || !spots.length) return null;
    const sorted = spots.slice().sort((a, b) => Math.abs(a.dx) - Math.abs(b.dx));
    const n = Math.min(3, sorted.length);
    return sorted[Math.floor(motionRandom() * n) % n];
  },

  startJump(spot) {
    this._dropStaleFlight();
    if (!spot || state.flying || !canJumpSet(spot.anim) || spot.approach || spot.tx == null) return false;
    this._clearApproach();
    const W = petWidth(), H = petHeight();
    let g = H * JUMP_GRAVITY_PER_H;
    let lift = null, hang = 0;
    if (spot.climb) {
      lift = climbLift();
      hang = lift ? lift.px[0] : H * JUMP_HANG;
    }
    const y0 = standingTop();
    const x0 = state.x;
    state.flying = true;
    state.target = null;
    state.perch = null;
    state.perchHwnd = null;
    state.floorUpCss = 0;
    state.y = y0;
    MotionHooks.drawBox(x0, y0);
    const tx = spot.tx, ty = spot.ty, tyAir = ty + hang;
    let apex = spot.climb
      ? Math.min(y0, tyAir - H * JUMP_GRAB_APEX)
      : Math.min(y0, ty) - H * JUMP_APEX - Math.abs(tx - x0) * JUMP_APEX_PER_DX;
    apex = Math.max(0, apex);
    const t1 = Math.sqrt(Math.max(0, 2 * (y0 - apex) / g));
    const t2 = Math.sqrt(Math.max(0, 2 * (tyAir - apex) / g));
    let T = t1 + t2;
    let vy0 = -g * t1;
    if (!(T >= JUMP_MIN_AIR_S)) {
      // No room above for an arc: a straight hop of the least airborne time.
      T = JUMP_MIN_AIR_S;
      g = 0;
      vy0 = (tyAir - y0) / T;
    }
    const crouch = jumpPhaseMs(spot.anim, 'enter') || JUMP_CROUCH_MS;
    const pass = jumpAirPassMs(spot.anim);
    const airRate = pass > 0 ? clampNum(pass / (T * 1000), JUMP_AIR_RATE[0], JUMP_AIR_RATE[1]) : 1;
    this._flightSeq++;
    const liftAt = motionNow() + crouch;
    this._flight = {
      kind: 'jump', anim: spot.anim, climb: !!spot.climb, lift, hang,
      x0, y0, tx, ty, tyAir, perch: spot.perch || null,
      g, vy0, T, airRate, liftAt, climbAt: 0, climbMs: 0,
      until: liftAt + T * 1000 + 5000,
    };
    this._faceTarget(tx);
    fsm.set(hasAction(spot.anim) ? spot.anim : 'walk');
    motionSayFirst(['jump', spot.anim], 1600);
    return true;
  },

  _jumpStep() {
    const f = this._flight;
    const now = motionNow();
    if (now > f.until) { this._landFlight(true); return; }
    if (now < f.liftAt) { MotionHooks.drawBox(state.x, state.y); return; }
    if (!f.climbAt) {
      const t = (now - f.liftAt) / 1000;
      if (t < f.T) {
        state.x = f.x0 + (f.tx - f.x0) * t / f.T;
        state.y = f.y0 + f.vy0 * t + f.g * t * t / 2;
        MotionHooks.drawBox(state.x, state.y);
        return;
      }
      state.x = f.tx;
      if (!f.climb) { this._jumpLand(true); return; }
      f.climbAt = now;
      f.climbMs = jumpPhaseMs('jump_up', 'exit') || (f.lift ? f.lift.px.length / f.lift.fps * 1000 : JUMP_CLIMB_MS);
      state.y = f.tyAir;
      fsm.current = 'jump_land';
      const d = spriteDef('jump_up');
      if (d && typeof d === 'object' && d.exit) applySprite('jump_up', 'exit');
      MotionHooks.drawBox(state.x, state.y);
      return;
    }
    let e = now - f.climbAt;
    if (this._climbIsVideo()) {
      const vm = jumpVideoMs('jump_up', 'exit');
      e = vm == null ? Math.max(0, now - f.climbAt - 400) : vm;
    }
    if (e >= f.climbMs - 1) { this._jumpLand(false); return; }
    let off;
    if (f.lift) {
      const n = f.lift.px.length;
      off = f.lift.px[Math.min(n - 1, Math.floor(e / 1000 * f.lift.fps))];
    } else {
      const u = clampNum(e / f.climbMs, 0, 1);
      off = f.hang * (1 - u * u * (3 - 2 * u));
    }
    state.y = f.ty + off;
    MotionHooks.drawBox(state.x, state.y);
  },

  _climbIsVideo() {
    if (typeof isVideoSrc !== 'function' || typeof spriteSrc !== 'function') return false;
    const src = spriteSrc('jump_up', 'exit');
    return !!src && isVideoSrc(src);
  },

  _jumpLand(playExit) {
    const f = this._flight;
    this._flight = null;
    this._flightSeq++;
    state.flying = false;
    const p = f && f.perch;
    if (p) {
      state.perch = { leftCss: p.leftCss, rightCss: p.rightCss, wallL: !!p.wallL, wallR: !!p.wallR };
      state.perchHwnd = p.hwnd;
      state.floorUpCss = p.floorUpCss;
    } else {
      state.perch = null;
      state.perchHwnd = null;
      state.floorUpCss = 0;
    }
    state.target = null;
    fsm.current = 'jump_land';
    const tx = f ? f.tx : state.x;
    if (f && f.climb) {
      state.x = Math.round(tx);
      redrawPet();
      fsm.set('idle');
      const lo = curMinX(), hi = Math.max(lo, curMaxX());
      if (state.x < lo - 1 || state.x > hi + 1) {
        const nearest = clampNum(state.x, lo, hi);
        const t = clampNum(nearest + Math.sign(nearest - state.x) * 0.25 * petWidth(), lo, hi);
        state.target = t;
        this._faceTarget(t);
        fsm.set('walk');
      }
      return;
    }
    placePet(Math.round(tx));
    const exitMs = jumpPhaseMs('jump_down', 'exit');
    if (playExit && hasAction('jump_down') && exitMs > 0) {
      applySprite('jump_down', 'exit');
      const tok = this._landTok = {};
      MotionHooks.after(exitMs, () => {
        if (this._landTok === tok && fsm.current === 'jump_land') fsm.set('idle');
      });
    } else {
      fsm.set('idle');
    }
  },

  // Something that blocks a planned jump or walk once the query is back.
  _blocked() {
    return currentEngine() !== this || fsm.current !== 'idle' || state.target != null || state.dragging ||
      state.falling || state.flying || state.crossing || state.mailBusy || underLock();
  },

  _snap() {
    return { x: state.x, hwnd: state.perchHwnd, floor: state.floorUpCss || 0, perch: state.perch };
  },

  _same(a) {
    return state.x === a.x && state.perchHwnd === a.hwnd && (state.floorUpCss || 0) === a.floor;
  },

  async jumpAround(noApproach = false, allowDown = false) {
    const before = this._snap();
    let spots;
    try {
      spots = await this._jumpSpots(0);
    } catch (e) {
      console.warn('[engines] jump planning failed', e);
      return false;
    }
    if (this._blocked() || !this._same(before)) return false;
    const ups = spots.filter((s) => s.kind === 'up');
    const direct = ups.filter((s) => !s.approach);
    if (direct.length) return this.startJump(this._pickJump(direct));
    if (!noApproach) {
      const a = this._pickJump(ups);
      if (a && a.approach) {
        this._approachJump = motionNow() + APPROACH_JUMP_MS;
        this._approach = { x: a.approach.x, hwnd: state.perchHwnd, floor: state.floorUpCss || 0 };
        state.target = a.approach.x;
        this._faceTarget(a.approach.x);
        fsm.set('walk');
        return true;
      }
      if (allowDown) return this._walkToDropEdge();
    }
    return false;
  },

  async _walkToDropEdge() {
    if (!state.perch || !canJumpSet('jump_down')) return false;
    const before = this._snap();
    const sides = [];
    for (const side of [-1, 1]) {
      if (side < 0 ? state.perch.wallL : state.perch.wallR) continue;
      const fromX = side < 0 ? curMinX() : curMaxX();
      let spots = [];
      try {
        spots = await this._jumpSpots(side, fromX);
      } catch (e) {
        console.warn('[engines] jump planning failed', e);
      }
      if (!state.perch || state.perchHwnd !== before.hwnd) return false;
      if (spots.some((s) => s.kind !== 'up')) sides.push({ side, dist: Math.abs(fromX - state.x) });
    }
    if (this._blocked() || !this._same(before) || !state.perch || !sides.length) return false;
    const best = sides.reduce((b, c) => (c.dist < b.dist ? c : b));
    const t = best.side < 0 ? curMinX() - EDGE_OVERSHOOT : curMaxX() + EDGE_OVERSHOOT;
    state.target = t;
    this._faceTarget(t);
    fsm.set('walk');
    return true;
  },

  // Holds state.falling over a planning query (it keeps the autonomous tick
  // and repeated triggers away) and gives it back on every path. Answers the
  // spots, or null when someone else took the pet meanwhile.
  async _heldPlan(dirPref) {
    const perch0 = state.perch;
    state.falling = true;
    let spots = [];
    try {
      spots = await this._jumpSpots(dirPref);
    } catch (e) {
      spots = [];
    }
    // A drag clears the flag and the perch; a settle after it owns the flag.
    if (!state.falling || state.dragging || state.perch !== perch0) return null;
    state.falling = false;
    return spots;
  },

  _idleIfStopped() {
    if (state.target == null && (fsm.current === 'walk' || fsm.current === 'chase' || fsm.current === 'sprint')) {
      fsm.set('idle');
    }
  },

  async jumpFromEdge() {
    state.target = null;
    const spots = await this._heldPlan(state.dir);
    if (spots == null) return false;
    if (currentEngine() !== this || state.dragging || state.flying) { this._idleIfStopped(); return false; }
    const spot = this._pickJump(spots);
    if (spot && this.startJump(spot)) return true;
    motionSettle();
    return false;
  },

  hitWall() {
    state.target = null;
    if (!canJumpSet('jump_up') || motionRandom() >= JUMP_WALL_UP) {
      this._idleIfStopped();
      return;
    }
    this._heldPlan(state.dir).then((spots) => {
      if (spots == null) return;
      if (currentEngine() === this && !state.dragging && !state.flying) {
        const ups = spots.filter((s) => s.kind === 'up' && !s.approach);
        if (ups.length && this.startJump(this._pickJump(ups))) return;
      }
      this._idleIfStopped();
    });
  },
};

// --------------------------------------------- settling, falling, tracking

const PERCH_TRACK_MS = 120;
const PERCH_TRACK_BAND = 200;
const CLING_MS = 900;
const RELOCK_PERCH_MS = 950, RELOCK_GROUND_MS = 60;

// Where the box is drawn now (CSS px of the window).
function motionBoxPos() {
  let p = null;
  try { p = MotionHooks.boxPos ? MotionHooks.boxPos() : null; } catch (e) { p = null; }
  if (p && isNum(p.left) && isNum(p.top)) return { left: p.left, top: p.top };
  const airborne = state.flying || state.falling || state.dragging || (currentEngine().isFreeRoam2D && !state.flyerGrounded);
  return { left: state.x, top: airborne && isNum(state.y) ? state.y : standingTop() };
}

function enterLocked(key) {
  if (typeof enterLockedAction === 'function') enterLockedAction(key);
  else fsm.set(key);
}

// Enters the locked action again after ms, when it still holds.
function relockAfter(ms) {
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

function cancelFalls() {
  settleSeq++;
  fallSeq++;
}

async function settle() {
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

function fallToSurface(floorUpCss) {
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
// so two rounds never settle the same pet.
let perchTrackBusy = false;

function perchTrackTick() {
  if (perchTrackBusy || !perchTracked()) return;
  perchTrackBusy = true;
  let p;
  try {
    p = perchTrackRound();
  } catch (e) {
    p = Promise.reject(e);
  }
  Promise.resolve(p).catch((e) => console.warn('[engines] perch tracking failed', e)).then(() => { perchTrackBusy = false; });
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
    if (!same()) return;
    if (seg === false) {
      perch.segMiss = (perch.segMiss || 0) + 1;
      if (perch.segMiss >= 2) { settle(); return; }
      perch.winLeftCss -= dLeft; // applied at the next tick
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

function startPerchTracking() {
  MotionHooks.every(PERCH_TRACK_MS, perchTrackTick);
}

// ------------------------------------------------ flying and free roaming

const FR_TWO_PI = Math.PI * 2;

function frMaxX() {
  return Math.max(0, winW() - petWidth());
}

// k-converted per-tick rates.
function perK(rate, k) {
  return 1 - Math.pow(1 - rate, k);
}

function wrapAngle(a) {
  let r = a % FR_TWO_PI;
  if (r <= -Math.PI) r += FR_TWO_PI;
  else if (r > Math.PI) r -= FR_TWO_PI;
  return r;
}

function sameArt(a, b) {
  const da = spriteDef(a), db = spriteDef(b);
  if (da == null || db == null) return false;
  return da === db || JSON.stringify(da) === JSON.stringify(db);
}

function lockOn(key) {
  return !!(state.lock && state.lock.action === key);
}

const FlyerEngine = {
  mode: 'flyer',
  isFreeRoam2D: true,
  _swim: false,
  _crawl: false,
  _P: resolveLocoTuning('flyer', null),
  _bobPhase: 0,
  _landSeq: 0,
  _perchTarget: null,
  _turnWant: null,
  _turnUntil: 0,
  _turnResume: null,
  _turnCoolUntil: 0,
  _tilt: 0,
  _pitch: 0,
  _wanderPhase: 0,
  _burstPhase: 0,
  _legTarget: null,
  _legTargetY: null,
  _legUntil: 0,
  _upPose: false,
  _restPending: false,
  _restUntil: 0,
  _glassPending: false,
  _glassUntil: 0,

  _syncTuning() {
    const loco = Object.assign({}, locoOf());
    if (!(typeof loco.profile === 'string' && loco.profile) && this.mode === 'fish' && hasAction('rest')) loco.profile = 'benthic';
    this._P = resolveLocoTuning(this.mode, loco);
  },

  _canRest() { return hasAction('sit'); },
  _isBenthic() { return this.mode !== 'flyer' && hasAction('rest'); },
  isPendingAction(key) {
    return (key === 'rest' && this._restPending) || (key === 'glass' && this._glassPending);
  },

  _maxY() {
    return Math.max(0, winH() - petHeight() + footGap(curKey()));
  },

  _roamY(maxY) {
    const band = this._P.band || [0, 1];
    const lo = Math.max(FLY_TOP_PAD, Math.round(maxY * band[0]));
    const hi = Math.round(maxY * band[1]);
    const span = Math.max(1, hi - lo);
    const tri = (this._swim && !this._isBenthic()) || this._crawl;
    const r = tri ? (motionRandom() + motionRandom()) / 2 : motionRandom();
    return clampNum(Math.round(lo + span * r), 0, maxY);
  },

  _sprinting() {
    return fsm.current === 'sprint' || lockOn('sprint');
  },

  _topSpeed() {
    return this._sprinting() ? FLY_SPRINT_SPEED : this._P.speed;
  },

  _bob() {
    if (this._crawl) return 0;
    const ph = Math.sin(this._bobPhase);
    if (this._swim) {
      const sp = Math.hypot(state.vx || 0, state.vy || 0);
      return ph * this._P.swayAmp * (SWIM_SWAY_SLOW - 0.4 * Math.min(1, sp / this._topSpeed()));
    }
    const amp = fsm.current === 'sprint' ? FLY_SPRINT_BOB_AMP : this._isBenthic() ? BENTHIC_BOB_AMP : FLY_BOB_AMP;
    return ph * amp;
  },

  _place() {
    if (state.flyerGrounded) {
      MotionHooks.drawBoxBottom(state.x, (state.floorUpCss || 0) - footGap(curKey()));
      return;
    }
    const b = this._bob();
    const t = this._swim ? this._tilt : 0;
    // The bob never carries the box out of the window.
    MotionHooks.drawBox(state.x - Math.sin(t) * b, clampNum(state.y + Math.cos(t) * b, 0, Math.max(state.y, this._maxY())));
  },

  _leavePerch() {
    state.perch = null;
    state.perchHwnd = null;
    state.floorUpCss = 0;
  },

  _voidLanding() {
    state.flyerLanding = false;
    state.flyerPendingAction = null;
    state.flyerPendingKey = null;
    this._perchTarget = null;
    this._landSeq++;
  },

  _clearVisits() {
    this._restPending = false;
    this._glassPending = false;
    this._restUntil = 0;
    this._glassUntil = 0;
  },

  _clearSwimState() {
    this._clearVisits();
    this._tilt = 0;
    this._pitch = 0;
    this._upPose = false;
    this._legTarget = null;
    this._legTargetY = null;
    this._legUntil = 0;
    if (typeof setPetTilt === 'function') setPetTilt(0);
  },

  _currentTop() {
    return clampNum(motionBoxPos().top, 0, this._maxY());
  },

  enter(prevMode) {
    cancelFalls();
    state.falling = false;
    state.flying = false;
    this._leavePerch();
    state.target = null;
    state.targetY = null;
    state.vx = 0;
    state.vy = 0;
    state.flyerLoiterUntil = 0;
    state.flyerGrounded = false;
    this._commitTurn();
    this._clearSwimState();
    this._voidLanding();
    if (this._crawl) state.dir = 1;
    state.x = clampNum(state.x, 0, frMaxX());
    if (this._canRest() && !state.lock) {
      state.flyerGrounded = true;
      if (fsm.current === 'sit') this.applyAnchor(footGap('sit'));
      else fsm.set('sit');
      state.y = this._maxY();
      this._place();
      return;
    }
    const pos = motionBoxPos();
    const y = prevMode != null && isNum(pos.top) && petHeight() > 0 ? pos.top : Math.round(winH() * 0.3);
    state.y = clampNum(y, 0, this._maxY());
    this._place();
    if (fsm.current === 'fall' || fsm.current === 'cling') fsm.set('idle');
  },

  onGrab() {
    if (!this._swim) return;
    this._tilt = 0;
    this._pitch = 0;
    if (typeof setPetTilt === 'function') setPetTilt(0);
  },

  onRelease() {
    const pos = motionBoxPos();
    state.x = clampNum(pos.left, 0, frMaxX());
    state.vx = 0;
    state.vy = 0;
    this._commitTurn();
    this._clearSwimState();
    state.flyerGrounded = false;
    this._voidLanding();
    this._leavePerch();
    state.y = clampNum(pos.top, 0, this._maxY());
    this._place();
    if (state.lock) {
      state.target = null;
      state.targetY = null;
      fsm.set('idle');
      relockAfter(60);
      return;
    }
    const maxY = this._maxY();
    const share = maxY > 0 ? state.y / maxY : 0;
    if (motionRandom() < FLY_DROP_TAKEOFF_BASE + FLY_DROP_TAKEOFF_SLOPE * share) {
      state.target = Math.round(motionRandom() * frMaxX());
      state.targetY = this._roamY(maxY);
      fsm.set('walk');
    } else {
      state.target = null;
      state.targetY = null;
      fsm.set('idle');
    }
  },

  applyAnchor(gap) {
    if (state.dragging || state.crossing) return;
    if (state.flyerGrounded) MotionHooks.drawBoxBottom(state.x, (state.floorUpCss || 0) - gap);
    else MotionHooks.drawBox(state.x, clampNum(Math.round(state.y + this._bob()), 0, Math.max(state.y, this._maxY())));
  },

  reclamp() {
    state.x = Math.round(clampNum(state.x, 0, frMaxX()));
    if (state.flyerGrounded) {
      MotionHooks.drawBoxBottom(state.x, (state.floorUpCss || 0) - footGap(curKey()));
      return;
    }
    state.y = clampNum(state.y, 0, this._maxY());
    this._place();
  },

  startRoam(source) {
    const sprint = (source === 'sprint' || lockOn('sprint')) && hasAction('sprint');
    if (state.flyerGrounded) { this._takeoff(frMaxX(), this._maxY()); return; }
    this._cruise(frMaxX(), this._maxY(), sprint ? 'sprint' : 'walk');
  },

  chase(foodClientX, foodClientY) {
    if (state.flyerGrounded) {
      state.y = this._currentTop();
      state.flyerGrounded = false;
      this._leavePerch();
      this._place();
    }
    this._voidLanding();
    this._clearVisits();
    const W = petWidth(), H = petHeight();
    state.target = clampNum(foodClientX - W / 2, 0, frMaxX());
    state.targetY = isNum(foodClientY) ? clampNum(foodClientY - H / 2, 0, this._maxY()) : state.y;
    const cur = fsm.current;
    if ((cur === 'idle' || cur === 'sit') && Math.hypot(state.target - state.x, state.targetY - state.y) > FLY_ARRIVE) fsm.set('chase');
  },

  // ------------------------------------------------------------ life cycle

  autoBehavior() {
    const maxX = frMaxX(), maxY = this._maxY();
    if (state.flyerGrounded) {
      if (motionRandom() < FLY_TAKEOFF_CHANCE) this._takeoff(maxX, maxY);
      return;
    }
    if (this._isBenthic()) {
      if (hasAction('glass') && motionRandom() < BENTHIC_GLASS_CHANCE) { this._goGlass(); return; }
      if (hasAction('rest') && motionRandom() < BENTHIC_REST_CHANCE) { this._settleRest(); return; }
      this._cruise(maxX, maxY);
      return;
    }
    if (this._swim) { this._cruise(maxX, maxY); return; }
    const b = motionRandom();
    if (b < this._P.pauseChance) { this._loiter(); return; }
    if (this._canRest() && b < FLY_LOITER_CHANCE + FLY_LAND_CHANCE) { this._descend(maxX, maxY); return; }
    this._cruise(maxX, maxY);
  },

  _takeoff(maxX, maxY) {
    state.y = this._currentTop();
    state.flyerGrounded = false;
    this._leavePerch();
    this._voidLanding();
    state.vx = 0;
    state.vy = 0;
    state.target = Math.round(motionRandom() * maxX);
    state.targetY = this._roamY(maxY);
    fsm.set('walk');
    state.y = clampNum(state.y, 0, this._maxY()); // the flying art may stand lower than the sitting one
    this._place();
  },

  _leavePerchTakeoff() {
    this._takeoff(frMaxX(), this._maxY());
  },

  _cruise(maxX, maxY, moveKey = 'walk') {
    this._voidLanding();
    this._clearVisits();
    const r = motionRandom();
    if (neighbor(1) >= 0 && r < 0.11) {
      state.target = maxX + EDGE_OVERSHOOT;
      state.targetY = state.y;
    } else if (neighbor(-1) >= 0 && r < 0.22) {
      state.target = -EDGE_OVERSHOOT;
      state.targetY = state.y;
    } else if (moveKey === 'sprint') {
      state.target = Math.round(motionRandom() * maxX);
      state.targetY = clampNum(Math.round(FLY_TOP_PAD + motionRandom() * Math.max(1, maxY - FLY_TOP_PAD)), 0, maxY);
    } else {
      state.target = Math.round(motionRandom() * maxX);
      state.targetY = this._roamY(maxY);
    }
    fsm.set(moveKey);
  },

  _loiter() {
    if (this._isBenthic()) { this._settleRest(); return; }
    if (this._swim) { this._cruise(frMaxX(), this._maxY()); return; }
    state.target = null;
    state.targetY = null;
    state.flyerLoiterUntil = motionNow() + FLY_LOITER_MIN_MS + motionRandom() * (FLY_LOITER_MAX_MS - FLY_LOITER_MIN_MS);
    fsm.set('idle');
  },

  _descend(maxX) {
    this._beginLanding(Math.round(motionRandom() * maxX), null);
  },

  _beginLanding(landX, run) {
    const seq = ++this._landSeq;
    state.flyerPendingAction = run || null;
    state.flyerLanding = true;
    this._perchTarget = null;
    this._clearVisits();
    const x = clampNum(landX, 0, frMaxX());
    state.target = x;
    state.targetY = this._maxY();
    state.flyerLoiterUntil = 0;
    if (fsm.current !== 'walk') fsm.set('walk');
    this._queryPerch(seq, x).catch((e) => console.warn('[engines] landing search failed', e));
  },

  async _queryPerch(seq, x) {
    const h = home();
    if (!h) return;
    const s = scale(), W = petWidth(), H = petHeight();
    const a = await motionQuery('window_top_under', {
      px: Math.round(h.wx + (x + W / 2) * s),
      py: Math.round(originY() + (state.y + H) * s),
      minw: Math.round((W + 24) * s),
    });
    // A late answer never re-targets a bird that landed or gave up.
    if (seq !== this._landSeq || currentEngine() !== this || this.mode !== 'flyer' || !state.flyerLanding ||
      state.flyerGrounded || state.dragging || state.crossing) return;
    if (!a || typeof a !== 'object' || !isNum(a.top) || !isNum(a.left) || !isNum(a.right)) return;
    const hh = home();
    const floor = clampNum(winH() - (a.top - originY()) / s, 0, maxFloorUp());
    if (!(floor > 1)) return;
    this._perchTarget = { leftCss: (a.left - hh.wx) / s, rightCss: (a.right - hh.wx) / s, hwnd: String(a.hwnd), floorUpCss: floor };
    state.target = x;
    state.targetY = Math.max(0, winH() - floor - H + footGap('sit'));
  },

  landToPerform(fsmKey, run) {
    if (state.flyerLanding && state.flyerPendingKey === fsmKey) return;
    state.flyerPendingKey = fsmKey;
    this._beginLanding(state.x, run);
    state.flyerPendingKey = fsmKey;
  },

  _land() {
    const p = this._perchTarget;
    state.flyerLanding = false;
    state.flyerGrounded = true;
    this._landSeq++;
    if (p) {
      state.perch = { leftCss: p.leftCss, rightCss: p.rightCss, wallL: false, wallR: false };
      state.perchHwnd = p.hwnd;
      state.floorUpCss = p.floorUpCss;
    } else {
      this._leavePerch();
    }
    this._perchTarget = null;
    state.vx = 0;
    state.vy = 0;
    state.target = null;
    state.targetY = null;
    state.x = clampNum(state.x, 0, frMaxX());
    const run = state.flyerPendingAction;
    state.flyerPendingAction = null;
    state.flyerPendingKey = null;
    const key = hasAction('sit') ? 'sit' : 'idle';
    state.y = winH() - (state.floorUpCss || 0) - petHeight() + footGap(key);
    this.applyAnchor(footGap(curKey()));
    if (run) run();
    else fsm.set(key);
  },

  // ---------------------------------------------------------------- turns

  beginTurn(wantDir, resume) {
    if (!hasAction('turn') || state.dir === wantDir || this._crawl) return false;
    if (state.dragging || state.crossing || state.mailBusy) return false;
    if (fsm.current === 'turn') return true;
    const now = motionNow();
    if (now < this._turnCoolUntil) return false;
    this._turnWant = wantDir;
    this._turnResume = resume || (state.target != null ? 'walk' : 'idle');
    state.vx *= 0.35;
    state.vy *= 0.35;
    fsm.set('turn');
    const dur = typeof autoDurationOf === 'function' ? autoDurationOf('turn') : 2500;
    this._turnUntil = now + Math.round(dur * 1.6) + 600;
    if (motionRandom() < TURN_LINE_CHANCE) motionSay('turn', 1600);
    return true;
  },

  _commitTurn() {
    if (this._turnWant == null) { this._turnUntil = 0; this._turnResume = null; return; }
    GroundEngine._commitTurn.call(this);
  },

  _finishTurn() {
    const resume = this._turnResume;
    this._commitTurn();
    if (resume === 'sprint' || (lockOn('sprint') && hasAction('sprint'))) {
      if (state.target != null) fsm.set('sprint');
      else this.startRoam('sprint');
      return;
    }
    if (resume === 'walk' && state.target != null) { fsm.set('walk'); return; }
    fsm.set('idle');
  },

  _turnStep(k, maxX, maxY) {
    if (this._turnWant == null) {
      // Entered without beginTurn (a reaction set the state): turn round.
      this._turnWant = -state.dir;
      this._turnResume = 'idle';
      const dur = typeof autoDurationOf === 'function' ? autoDurationOf('turn') : 2500;
      this._turnUntil = motionNow() + Math.round(dur * 1.6) + 600;
    }
    if (!hasAction('turn') || this._crawl || turnClipPlayed() || motionNow() >= this._turnUntil) {
      this._finishTurn();
      return;
    }
    const damp = Math.pow(TURN_GLIDE_DAMP, k);
    state.vx *= damp;
    state.vy *= damp;
    state.x = clampNum(state.x + state.vx * k, 0, maxX);
    state.y = clampNum(state.y + state.vy * k, 0, maxY);
    this._bobPhase += FLY_BOB_STEP * 0.4 * k;
    this._place();
  },

  // Wants to face wantDir: a turn when there is art for it, else at once.
  _faceTo(wantDir, sprinting) {
    if (this._crawl || wantDir === state.dir) return;
    if (hasAction('turn')) {
      this.beginTurn(wantDir, sprinting ? 'sprint' : 'walk');
      return;
    }
    state.dir = wantDir;
    if (typeof commitDrawDir === 'function') commitDrawDir();
  },

  // ----------------------------------------------------------------- step

  _moving(cur) {
    if (cur === 'walk' || cur === 'chase' || cur === 'sprint') return true;
    return (this._swim || this._crawl) && cur === 'happy' && sameArt('happy', 'walk');
  },

  step(dt) {
    const k = clampNum((dt == null ? STEP_MS : dt) / STEP_MS, 0.05, 3);
    const cur = fsm.current;
    if (cur !== 'turn' && this._turnWant != null) this._commitTurn(); // the picture already turned
    if (this._swim || this._crawl) {
      this._poseTick(cur);
      this._tiltTick(k, cur);
      this._rateTick(cur);
    }
    const maxX = frMaxX(), maxY = this._maxY();
    if (cur === 'turn') { this._turnStep(k, maxX, maxY); return; }
    if (this.mode !== 'flyer' && (cur === 'glass' || cur === 'rest')) {
      if (cur === 'rest') this._restStep(k, maxX); else this._glassStep();
      return;
    }
    if (this._moving(cur)) { this._moveStep(k, cur, maxX, maxY); return; }
    if (cur === 'idle') this._idleStep(k, maxX, maxY);
  },

  _idleStep(k, maxX, maxY) {
    if (this._swim) {
      if (!state.foodDragging) this._cruise(maxX, maxY);
      return;
    }
    if (state.flyerGrounded) {
      if (hasAction('sit')) fsm.set('sit');
      return;
    }
    const damp = Math.pow(0.9, k);
    state.vx *= damp;
    state.vy *= damp;
    state.x = clampNum(state.x + state.vx * k, 0, maxX);
    state.y = clampNum(state.y + state.vy * k, 0, maxY);
    this._bobPhase += FLY_BOB_STEP * k;
    this._place();
  },

  _visiting() {
    return this._restPending || this._glassPending || state.flyerLanding;
  },

  _moveStep(k, cur, maxX, maxY) {
    if (state.target == null) { fsm.set('idle'); return; }
    if (state.targetY == null) state.targetY = state.y;
    // An empty range (a pet larger than its window) is one point.
    const tx = maxX > 0 ? state.target : 0;
    const ty = maxY > 0 ? state.targetY : 0;
    const dx = tx - state.x, dy = ty - state.y;
    const dist = Math.hypot(dx, dy);
    const sprinting = this._sprinting();
    const feeding = this._swim && !!state.pelletChasing;
    if (this._swim && !feeding && cur !== 'chase' && !this._visiting()) {
      const now = motionNow();
      if (this._legTarget !== state.target || this._legTargetY !== state.targetY) {
        this._legTarget = state.target;
        this._legTargetY = state.targetY;
        this._legUntil = now + SWIM_LEG_MAX_MS;
      } else if (now > this._legUntil) {
        this._cruise(maxX, maxY, sprinting && hasAction('sprint') ? 'sprint' : 'walk');
        return;
      }
    }
    if (!feeding && dist <= FLY_ARRIVE) { this._arrive(cur, sprinting, maxX, maxY); return; }
    const benthic = this._isBenthic();
    const top = sprinting ? FLY_SPRINT_SPEED : this._P.speed;
    const lowest = sprinting ? FLY_SPRINT_MIN : benthic ? BENTHIC_MIN_SPEED : FLY_MIN_SPEED;
    if (this._swim) {
      this._swimSteer(k, dx, dy, dist, top, lowest, feeding, sprinting);
    } else {
      const rate = perK(sprinting ? FLY_SPRINT_ACCEL : benthic ? BENTHIC_ACCEL : FLY_ACCEL, k);
      const desired = Math.min(top, Math.max(lowest, dist / FLY_SLOW_R * top));
      if (dist > 0) {
        state.vx += (dx / dist * desired - state.vx) * rate;
        state.vy += (dy / dist * desired - state.vy) * rate;
      }
    }
    let nx = state.x + state.vx * k, ny = state.y + state.vy * k;
    const keep = this._visiting();
    if (maxX <= 0) {
      nx = 0;
      state.vx = 0;
    } else if (nx <= 0 || nx >= maxX) {
      const side = nx <= 0 ? -1 : 1;
      const n = neighbor(side);
      if (n >= 0 && !keep) { this._crossTo(n, side, false); return; }
      nx = clampNum(nx, 0, maxX);
      state.vx = -0.45 * state.vx;
      if (!keep) state.target = Math.round(maxX * (0.25 + 0.5 * motionRandom()));
    }
    if (maxY <= 0) {
      ny = 0;
      state.vy = 0;
    } else if (ny <= 0 || ny >= maxY) {
      const side = ny <= 0 ? -1 : 1;
      // While landing the work-area bottom is the floor, not a way down.
      const n = keep || typeof neighborV !== 'function' ? -1 : neighborV(side);
      if (n >= 0) { this._crossTo(n, side, true); return; }
      ny = clampNum(ny, 0, maxY);
      state.vy = -0.45 * state.vy;
      // Visits keep their target: a new height would never let them arrive.
      if (!keep) state.targetY = this._roamY(maxY);
      if (this._swim) this._pitch *= 0.2;
    }
    if (this._swim) {
      const back = feeding ? SWIM_TURN_BACK_FEED : SWIM_TURN_BACK_X;
      if (dx * state.dir < -back) this._faceTo(-state.dir, sprinting);
    } else if (!this._crawl && Math.abs(state.vx) > 0.25) {
      this._faceTo(state.vx > 0 ? 1 : -1, sprinting);
    }
    state.x = nx;
    state.y = ny;
    this._bobPhase += FLY_BOB_STEP * (sprinting ? 1.4 : 0.6) * k;
    this._place();
  },

  // The monitor list is read again first: a neighbour unplugged since boot
  // never takes the pet, which bounces off the border instead.
  _crossTo(n0, side, vertical) {
    state.crossing = true;
    const h0 = home();
    motionQuery('list_monitors', {}).then((list) => {
      let n = -1;
      const fresh = Array.isArray(list) && list.length && h0 ? monitorNextTo(list, h0, side, vertical) : null;
      if (fresh && state.monitors[n0]) { state.monitors[n0] = fresh; n = n0; }
      state.crossing = false;
      if (currentEngine() !== this || state.dragging || state.mailBusy) return;
      if (n >= 0 && typeof crossToFreeRoam === 'function') {
        crossToFreeRoam(n, vertical ? (side < 0 ? 'top' : 'bottom') : (side < 0 ? 'left' : 'right'));
        return;
      }
      const maxX = frMaxX(), maxY = this._maxY();
      if (vertical) {
        state.y = clampNum(state.y, 0, maxY);
        state.vy = -0.45 * state.vy;
        state.targetY = this._roamY(maxY);
      } else {
        state.x = clampNum(state.x, 0, maxX);
        state.vx = -0.45 * state.vx;
        state.target = Math.round(maxX * (0.25 + 0.5 * motionRandom()));
      }
      this._place();
    });
  },

  _swimSteer(k, dx, dy, dist, top, lowest, feeding, sprinting) {
    const dir = state.dir || 1;
    const pmax = feeding ? SWIM_PITCH_MAX_FEED : this._P.pitchMax;
    let want = clampNum(Math.atan2(dy, dx * dir), -pmax, pmax);
    if (!feeding) want = clampNum(want + Math.sin(this._wanderPhase) * this._P.wanderAmp * Math.min(1, dist / FLY_SLOW_R), -pmax, pmax);
    const maxStep = this._P.turnRate * k * (feeding ? SWIM_PITCH_RATE_FEED : sprinting ? 1.6 : 1);
    this._pitch += clampNum(want - this._pitch, -maxStep, maxStep);
    let low;
    if (feeding) low = Math.max(lowest, 2.4);
    else if (this._visiting()) low = lowest;
    else low = Math.max(lowest, top * SWIM_ARRIVE_FLOOR);
    const topS = feeding ? top * SWIM_FEED_SPEED_MUL : top;
    const burst = 1 + this._P.burstAmp * Math.sin(this._burstPhase);
    const wanted = Math.min(topS * (1 + this._P.burstAmp), Math.max(low, Math.min(topS, dist / FLY_SLOW_R * topS)) * burst);
    const s0 = Math.hypot(state.vx || 0, state.vy || 0);
    const s = s0 + (wanted - s0) * perK(wanted > s0 ? SWIM_ACCEL : SWIM_DECEL, k);
    state.vx = dir * s * Math.cos(this._pitch);
    state.vy = s * Math.sin(this._pitch);
    this._wanderPhase = (this._wanderPhase + SWIM_WANDER_STEP * k) % FR_TWO_PI;
    this._burstPhase = (this._burstPhase + SWIM_BURST_STEP * k) % FR_TWO_PI;
  },

  _arrive(cur, sprinting, maxX, maxY) {
    if (this._restPending) { this._arriveRest(); return; }
    if (this._glassPending) { this._arriveGlass(); return; }
    state.target = null;
    state.targetY = null;
    if (state.flyerLanding) { this._land(); return; }
    if (sprinting && hasAction('sprint')) { this.startRoam('sprint'); return; }
    if (this._isBenthic()) { this._benthicNext(maxX, maxY); return; }
    if (this._swim) {
      if (cur === 'chase' && state.foodDragging) fsm.set('idle');
      else this._cruise(maxX, maxY);
      return;
    }
    fsm.set('idle');
  },

  // ------------------------------------------------------ fish and climbers

  _poseTick(cur) {
    if (!hasAction('swim_up')) return;
    const want = this._moving(cur) && state.vy < -BENTHIC_UP_VY && Math.abs(state.vy) > Math.abs(state.vx);
    if (want === this._upPose) return;
    this._upPose = want;
    applySprite(want ? 'swim_up' : curKey());
  },

  _tiltTick(k, cur) {
    const sp = Math.hypot(state.vx || 0, state.vy || 0);
    if (this._crawl) {
      if (sp > 0.2) {
        const diff = wrapAngle(Math.atan2(state.vy, state.vx) - this._tilt);
        this._tilt = wrapAngle(this._tilt + diff * perK(this._P.turnRate, k));
      }
    } else {
      let want = 0;
      if (this._moving(cur) && sp > 0.25 && !this._upPose) {
        const d = (typeof visualDir === 'function' ? visualDir() : state.dir) < 0 ? -1 : 1;
        const lim = this._P.tiltMax * Math.PI / 180;
        want = clampNum(Math.atan2(state.vy * d, state.vx * d), -lim, lim);
      }
      this._tilt += (want - this._tilt) * perK(SWIM_TILT_LERP, k);
    }
    if (typeof setPetTilt === 'function') setPetTilt(this._tilt);
  },

  _rateTick(cur) {
    if (typeof petDrawSrc === 'undefined' || !petDrawSrc || typeof petDrawSrc.playbackRate !== 'number') return;
    if (typeof showsVideo === 'function' && !showsVideo()) return;
    const sp = Math.hypot(state.vx || 0, state.vy || 0);
    const want = this._moving(cur)
      ? clampNum(0.62 + 0.78 * Math.min(1.25, sp / this._topSpeed()), SWIM_RATE_MIN, SWIM_RATE_MAX) : 1;
    if (Math.abs(petDrawSrc.playbackRate - want) >= 0.03) petDrawSrc.playbackRate = want;
  },

  _benthicNext(maxX, maxY) {
    const r = motionRandom();
    if (hasAction('rest') && r < BENTHIC_REST_CHANCE) { this._settleRest(); return; }
    if (hasAction('glass') && r < BENTHIC_REST_CHANCE + BENTHIC_GLASS_CHANCE) { this._goGlass(); return; }
    this._cruise(maxX, maxY);
  },

  _settleRest(landX) {
    if (this._restPending && landX == null) return;
    const maxX = frMaxX();
    const x = landX != null ? landX : state.x + (motionRandom() - 0.5) * 0.7 * maxX;
    state.target = Math.round(clampNum(x, 0, maxX));
    state.targetY = this._maxY();
    this._restPending = true;
    this._glassPending = false;
    state.flyerLanding = false;
    fsm.set('walk');
  },

  _arriveRest() {
    this._restPending = false;
    state.target = null;
    state.targetY = null;
    state.vx = 0;
    state.vy = 0;
    fsm.set('rest');
    motionSay('rest', 2200);
  },

  _restStep(k, maxX) {
    const floorY = Math.max(0, this._maxY());
    if (state.y < floorY - (FLY_ARRIVE + 12)) { this._settleRest(); return; }
    if (!this._restUntil) this._restUntil = motionNow() + BENTHIC_REST_MIN_MS + motionRandom() * (BENTHIC_REST_MAX_MS - BENTHIC_REST_MIN_MS);
    state.vx *= Math.pow(0.85, k);
    state.vy = 0;
    state.x = clampNum(state.x + state.vx * k, 0, maxX);
    state.y += (floorY - state.y) * (1 - Math.pow(0.8, k));
    if (Math.abs(floorY - state.y) < 0.6) state.y = floorY;
    MotionHooks.drawBox(state.x, state.y);
    if (motionNow() >= this._restUntil && !lockOn('rest')) {
      this._restUntil = 0;
      this._cruise(maxX, this._maxY());
    }
  },

  _goGlass() {
    if (this._glassPending) return;
    const maxX = frMaxX(), maxY = this._maxY();
    state.target = Math.round(motionRandom() * maxX);
    state.targetY = clampNum(Math.round(FLY_TOP_PAD + motionRandom() * Math.max(1, maxY * BENTHIC_GLASS_TOP_BIAS - FLY_TOP_PAD)), 0, maxY);
    this._glassPending = true;
    this._restPending = false;
    state.flyerLanding = false;
    fsm.set('walk');
  },

  _glassStay() {
    return BENTHIC_GLASS_MIN_MS + motionRandom() * (BENTHIC_GLASS_MAX_MS - BENTHIC_GLASS_MIN_MS);
  },

  _arriveGlass() {
    this._glassPending = false;
    state.target = null;
    state.targetY = null;
    state.vx = 0;
    state.vy = 0;
    this._glassUntil = motionNow() + this._glassStay();
    state.flyerLoiterUntil = this._glassUntil;
    fsm.set('glass');
    motionSay('glass', 2400);
  },

  _glassStep() {
    state.vx = 0;
    state.vy = 0;
    if (!this._glassUntil) {
      this._glassUntil = motionNow() + this._glassStay();
      state.flyerLoiterUntil = this._glassUntil;
    }
    MotionHooks.drawBox(state.x, state.y);
    if (motionNow() >= this._glassUntil && !lockOn('glass')) {
      this._glassUntil = 0;
      this._restUntil = 0;
      this._cruise(frMaxX(), this._maxY());
    }
  },
};

// A free-roaming engine of its own: every operation of the flyer, its own
// fields, and no resting on surfaces.
function makeFreeRoamEngine(mode) {
  const eng = Object.create(FlyerEngine);
  Object.assign(eng, {
    mode,
    _P: resolveLocoTuning(mode, null),
    _bobPhase: 0, _landSeq: 0, _perchTarget: null,
    _turnWant: null, _turnUntil: 0, _turnResume: null, _turnCoolUntil: 0,
    _swim: false, _crawl: false,
    _tilt: 0, _pitch: 0,
    _wanderPhase: motionRandom() * FR_TWO_PI, _burstPhase: motionRandom() * FR_TWO_PI,
    _legTarget: null, _legTargetY: null, _legUntil: 0, _upPose: false,
    _restPending: false, _restUntil: 0, _glassPending: false, _glassUntil: 0,
    _canRest() { return false; },
  });
  return eng;
}

const FishEngine = makeFreeRoamEngine('fish');
FishEngine._swim = true;
const ClimberEngine = makeFreeRoamEngine('climber');
ClimberEngine._crawl = true;

// ------------------------------------------------------- engine registry

const ENGINES = { ground: GroundEngine, flyer: FlyerEngine, fish: FishEngine, climber: ClimberEngine };

function currentEngine() {
  return state.engine || GroundEngine;
}

// Attaches the engine of the current character; answers the pending window
// resize of a headroom change (boot waits for it).
function attachEngine(prevMode) {
  const loco = locoOf();
  const mode = loco.mode || 'ground';
  const eng = ENGINES[mode] || GroundEngine;
  if (!eng._swim && !eng._crawl && typeof setPetTilt === 'function') setPetTilt(0);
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
function flyerLandFirst(fsmKey, run) {
  const eng = currentEngine();
  if (eng.mode === 'ground') return state.flying ? eng.endFlight(run) : false;
  if (eng.mode !== 'flyer' || state.flyerGrounded || !hasAction('sit') || FLYER_AIRBORNE_OK.has(fsmKey)) return false;
  eng.landToPerform(fsmKey, run);
  return true;
}

function groundFlightIfAny() {
  const eng = currentEngine();
  if (eng.mode === 'ground' && state.flying) eng.endFlight(null);
}

// -------------------------------------------------------------- step loop

let stepLoopPrev = null;
let stepLoopAcc = 0;
let stepLoopFrameAt = 0;

function stepLoopTick(now) {
  if (stepLoopPrev == null) { stepLoopPrev = now; return; }
  const dt = clampNum(now - stepLoopPrev, 0, STEP_FRAME_CLAMP_MS);
  stepLoopPrev = now;
  if (state.ready && typeof pelletTick === 'function') pelletTick(dt);
  if (!state.ready || state.dragging || state.crossing || state.falling || state.mailBusy) {
    stepLoopAcc = 0;
    return;
  }
  const eng = currentEngine();
  if (eng.isFreeRoam2D || (eng.mode === 'ground' && state.flying)) {
    stepLoopAcc = 0;
    eng.step(dt);
    return;
  }
  stepLoopAcc += dt;
  let n = 0;
  while (stepLoopAcc >= STEP_MS && n < STEP_MAX_CATCHUP) {
    stepLoopAcc -= STEP_MS;
    n++;
    eng.step();
    // A step that started a flight or a fall hands over to the frame path.
    if (state.flying || state.falling || state.crossing || state.dragging) { stepLoopAcc = 0; return; }
  }
  if (n >= STEP_MAX_CATCHUP) stepLoopAcc = 0;
}

function stepLoop() {
  MotionHooks.frame(stepLoop);
  stepLoopFrameAt = motionNow();
  stepLoopTick(stepLoopFrameAt);
  if (typeof paintHintTick === 'function') paintHintTick();
}

// Animation frames stop while the window counts as hidden; the watchdog keeps
// the pet stepping meanwhile.
function stepLoopWatchdog() {
  const now = motionNow();
  if (now - stepLoopFrameAt >= STEP_WATCHDOG_STALE_MS) stepLoopTick(now);
}

function startStepLoop() {
  MotionHooks.frame(stepLoop);
  MotionHooks.every(STEP_WATCHDOG_MS, stepLoopWatchdog);
}

startStepLoop();
startPerchTracking();
