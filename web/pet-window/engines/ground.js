// The ground engine: walking within the floor it stands on, turning, tripping,
// the hand-over to a neighbouring monitor and the short flights of ground
// birds. Its jumps are in ground-jumps.js.
import { sizeMul, state } from '../core.js';
import {
  crossTo, home, maxFloorUp, minPerchTop, originY, petHeight, petWidth, scale, topPad, visH, winH, winW,
} from '../window-model.js';
import { ENGINES, STEP_MS, curMaxX, curMinX, currentEngine, motionNow, walkSpeedMul } from '../motion-state.js';
import {
  commitDrawDir, exitHoldActive, footGap, freezeVideoLastFrame, fsm, hasAction, pendingDrawDir, setPendingDrawDir,
  videoFront,
} from '../picture.js';
import {
  BIRD_BOB_AMP, BIRD_BOB_RATE, BIRD_CRUISE_BAND, BIRD_DESCEND_DIST, BIRD_DESCEND_FRAC, BIRD_FLY_CLIMB, BIRD_FLY_SPEED,
  BIRD_MIN_TRIP, BIRD_PERCH_PREFER, BIRD_PERCH_SAMPLES, BIRD_TRIP_MAX_MS, EDGE_OVERSHOOT, FLY_TOP_PAD, MotionHooks,
  ROAM_MIN_FRAC, ROAM_MIN_PX, TRIP_CHANCE, TURN_LINE_CHANCE, WALK_SPEED, clampNum, exitHoldLeftMs, isNum, jumpPhaseMs,
  locoOf, monitorNextTo, monitorsForCrossing, motionFallOffPerch, motionIdleAfter, motionLinks, motionQuery,
  motionRandom, motionSay, motionSettle, neighbor, placePet, redrawPet, resolveLocoTuning, standingTop,
  turnClipPlayed, underLock,
} from './motion.js';

// ----------------------------------------------------------- ground engine

export const GroundEngine = {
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
      commitDrawDir();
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

  // The drag itself clears a ground pet's flight and perch.
  onGrab() {},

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
    motionQuery('list_monitors', {}).then((got) => {
      const list = monitorsForCrossing(got);
      let n = -1;
      if (h0 && n0 >= 0) {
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
    const dur = motionLinks.autoDurationOf('turn');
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
    if (videoFront) freezeVideoLastFrame(videoFront);
    state.dir = want;
    setPendingDrawDir(want);
    MotionHooks.after(500, () => {
      if (pendingDrawDir === want) commitDrawDir();
    });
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
};

ENGINES.ground = GroundEngine;
