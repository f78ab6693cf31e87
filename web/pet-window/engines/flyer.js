// The flyer engine, also the base of every free-roaming engine: roaming in
// two dimensions over the whole window, landing on window tops, turns, and
// the hand-over to a neighbouring monitor on any side. Fish and climbers
// (fish-climber.js) are made from it by makeFreeRoamEngine.
import { state } from '../core.js';
import { crossToFreeRoam, home, maxFloorUp, originY, petHeight, petWidth, scale, winH, winW } from '../window-model.js';
import { ENGINES, STEP_MS, currentEngine, motionNow } from '../motion-state.js';
import { commitDrawDir, curKey, footGap, fsm, hasAction, setPetTilt, spriteDef } from '../picture.js';
import {
  BENTHIC_ACCEL, BENTHIC_BOB_AMP, BENTHIC_GLASS_CHANCE, BENTHIC_MIN_SPEED, BENTHIC_REST_CHANCE, EDGE_OVERSHOOT,
  FLY_ACCEL, FLY_ARRIVE, FLY_BOB_AMP, FLY_BOB_STEP, FLY_DROP_TAKEOFF_BASE, FLY_DROP_TAKEOFF_SLOPE, FLY_LAND_CHANCE,
  FLY_LOITER_CHANCE, FLY_LOITER_MAX_MS, FLY_LOITER_MIN_MS, FLY_MIN_SPEED, FLY_SLOW_R, FLY_SPRINT_ACCEL,
  FLY_SPRINT_BOB_AMP, FLY_SPRINT_MIN, FLY_SPRINT_SPEED, FLY_TAKEOFF_CHANCE, FLY_TOP_PAD, MotionHooks, SWIM_LEG_MAX_MS,
  SWIM_SWAY_SLOW, SWIM_TURN_BACK_FEED, SWIM_TURN_BACK_X, TURN_GLIDE_DAMP, TURN_LINE_CHANCE, clampNum, isNum, locoOf,
  monitorNextTo, monitorsForCrossing, motionLinks, motionQuery, motionRandom, motionSay, neighbor, neighborV,
  resolveLocoTuning, turnClipPlayed,
} from './motion.js';
import { cancelFalls, motionBoxPos, relockAfter } from './settle.js';
import { GroundEngine } from './ground.js';

// ------------------------------------------------ flying and free roaming

export const FR_TWO_PI = Math.PI * 2;

export function frMaxX() {
  return Math.max(0, winW() - petWidth());
}

// k-converted per-tick rates.
export function perK(rate, k) {
  return 1 - Math.pow(1 - rate, k);
}

export function wrapAngle(a) {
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

export function lockOn(key) {
  return !!(state.lock && state.lock.action === key);
}

export const FlyerEngine = {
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
    setPetTilt(0);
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
    setPetTilt(0);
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
    const dur = motionLinks.autoDurationOf('turn');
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
      const dur = motionLinks.autoDurationOf('turn');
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
    commitDrawDir();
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
      const n = keep ? -1 : neighborV(side);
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
    motionQuery('list_monitors', {}).then((got) => {
      const list = monitorsForCrossing(got);
      let n = -1;
      const fresh = h0 ? monitorNextTo(list, h0, side, vertical) : null;
      if (fresh && state.monitors[n0]) { state.monitors[n0] = fresh; n = n0; }
      state.crossing = false;
      if (currentEngine() !== this || state.dragging || state.mailBusy) return;
      if (n >= 0) {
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
};

// A free-roaming engine of its own: every operation of the flyer, its own
// fields, and no resting on surfaces.
export function makeFreeRoamEngine(mode) {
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

ENGINES.flyer = FlyerEngine;
