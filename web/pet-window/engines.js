'use strict';
// Motion engines of the pet page: the constants and per-character tuning,
// the engine registry, the step loop and the ground engine with its flights
// and jumps.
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
// The rest (state, fsm, geometry helpers, sprite shortcuts, settle, ...) are
// the page-wide names of the other pet-window scripts.

const MOTION_BRIDGE = (typeof window !== 'undefined' && window.__WOMBI__) || null;

function motionPetBox() {
  return typeof document !== 'undefined' ? document.getElementById('pet') : null;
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
    el.style.left = left + 'px';
    el.style.top = top + 'px';
    el.style.bottom = 'auto';
  },
  drawBoxBottom: (left, bottom) => {
    const el = motionPetBox();
    if (!el) return;
    el.style.left = left + 'px';
    el.style.top = 'auto';
    el.style.bottom = bottom + 'px';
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
function monitorNextTo(list, h, dir) {
  for (const m of list) {
    if (!m || (m.mx === h.mx && m.my === h.my && m.mw === h.mw && m.mh === h.mh)) continue;
    if (!(m.my < h.my + h.mh && m.my + m.mh > h.my)) continue;
    if (dir > 0 ? Math.abs(m.mx - (h.mx + h.mw)) <= 2 : Math.abs(m.mx + m.mw - h.mx) <= 2) return m;
  }
  return null;
}

// Settling lives with the input script; while a page has none, a pet that
// loses its floor stands on the work-area bottom at once.
function motionSettle() {
  if (typeof settle === 'function') return settle();
  state.falling = false;
  state.perch = null;
  state.perchHwnd = null;
  state.floorUpCss = 0;
  placePet(state.x);
  if (!state.dragging) fsm.set('idle');
  const run = state.landPending;
  state.landPending = null;
  if (run) MotionHooks.after(60, () => { if (!state.falling && !state.dragging) run(); });
  return undefined;
}

function motionFallOffPerch() {
  if (typeof fallOffPerch === 'function') return fallOffPerch();
  const eng = currentEngine();
  if (eng.birdCanFly() && !state.flying) return eng.startFlight();
  if (canJump() && !state.flying && motionRandom() < JUMP_EDGE_CHANCE) return eng.jumpFromEdge();
  return motionSettle();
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
    scheduleIdle('fall', 1300);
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
      let n = n0;
      if (Array.isArray(list) && list.length && h0 && n0 >= 0) {
        const fresh = monitorNextTo(list, h0, dir);
        if (fresh) state.monitors[n0] = fresh; // the neighbour as it is now
        else n = -1;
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

// ------------------------------------------------------- engine registry

const ENGINES = { ground: GroundEngine };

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
