// Swimming and crawling: steering by pitch, the upward pose, the body's tilt
// (a crawler's heading), the clip rate that follows the speed, and a bottom
// dweller's rests and visits to the glass. These moves sit on the flyer, the
// base of every free-roaming engine, and run only where `_swim` or `_crawl`
// is set; the fish and the climber engines are made here.
import { state } from '../core.js';
import { ENGINES, motionNow } from '../motion-state.js';
import { applySprite, curKey, fsm, hasAction, petDrawSrc, setPetTilt, showsVideo, visualDir } from '../picture.js';
import {
  BENTHIC_GLASS_CHANCE, BENTHIC_GLASS_MAX_MS, BENTHIC_GLASS_MIN_MS, BENTHIC_GLASS_TOP_BIAS, BENTHIC_REST_CHANCE,
  BENTHIC_REST_MAX_MS, BENTHIC_REST_MIN_MS, BENTHIC_UP_VY, FLY_ARRIVE, FLY_SLOW_R, FLY_TOP_PAD, MotionHooks,
  SWIM_ACCEL, SWIM_ARRIVE_FLOOR, SWIM_BURST_STEP, SWIM_DECEL, SWIM_FEED_MIN_SPEED, SWIM_FEED_SPEED_MUL,
  SWIM_PITCH_MAX_FEED, SWIM_PITCH_RATE_FEED, SWIM_RATE_MAX, SWIM_RATE_MIN, SWIM_TILT_LERP, SWIM_WANDER_STEP, clampNum,
  motionRandom, motionSay,
} from './motion.js';
import { FR_TWO_PI, FlyerEngine, frMaxX, lockOn, makeFreeRoamEngine, perK, wrapAngle } from './flyer.js';

Object.assign(FlyerEngine, {
  _swimSteer(k, dx, dy, dist, top, lowest, feeding, sprinting) {
    const dir = state.dir || 1;
    const pmax = feeding ? SWIM_PITCH_MAX_FEED : this._P.pitchMax;
    let want = clampNum(Math.atan2(dy, dx * dir), -pmax, pmax);
    if (!feeding) want = clampNum(want + Math.sin(this._wanderPhase) * this._P.wanderAmp * Math.min(1, dist / FLY_SLOW_R), -pmax, pmax);
    const maxStep = this._P.turnRate * k * (feeding ? SWIM_PITCH_RATE_FEED : sprinting ? 1.6 : 1);
    this._pitch += clampNum(want - this._pitch, -maxStep, maxStep);
    let low;
    // Feeding, it must outswim food sinking at full speed even at the low of
    // a burst, or it trails the pellet down without ever reaching it.
    if (feeding) low = Math.max(lowest, SWIM_FEED_MIN_SPEED);
    else if (this._visiting()) low = lowest;
    else low = Math.max(lowest, top * SWIM_ARRIVE_FLOOR);
    const topS = feeding ? top * SWIM_FEED_SPEED_MUL : top;
    const burst = 1 + this._P.burstAmp * Math.sin(this._burstPhase);
    let wanted = Math.min(topS * (1 + this._P.burstAmp), Math.max(low, Math.min(topS, dist / FLY_SLOW_R * topS)) * burst);
    if (feeding) wanted = Math.max(low, wanted);
    const s0 = Math.hypot(state.vx || 0, state.vy || 0);
    const s = s0 + (wanted - s0) * perK(wanted > s0 ? SWIM_ACCEL : SWIM_DECEL, k);
    state.vx = dir * s * Math.cos(this._pitch);
    state.vy = s * Math.sin(this._pitch);
    this._wanderPhase = (this._wanderPhase + SWIM_WANDER_STEP * k) % FR_TWO_PI;
    this._burstPhase = (this._burstPhase + SWIM_BURST_STEP * k) % FR_TWO_PI;
  },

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
        const d = visualDir() < 0 ? -1 : 1;
        const lim = this._P.tiltMax * Math.PI / 180;
        want = clampNum(Math.atan2(state.vy * d, state.vx * d), -lim, lim);
      }
      this._tilt += (want - this._tilt) * perK(SWIM_TILT_LERP, k);
    }
    setPetTilt(this._tilt);
  },

  _rateTick(cur) {
    if (!petDrawSrc || typeof petDrawSrc.playbackRate !== 'number') return;
    if (!showsVideo()) return;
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
});

export const FishEngine = makeFreeRoamEngine('fish');
FishEngine._swim = true;
const ClimberEngine = makeFreeRoamEngine('climber');
ClimberEngine._crawl = true;

ENGINES.fish = FishEngine;
ENGINES.climber = ClimberEngine;
