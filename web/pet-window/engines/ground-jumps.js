// The ground engine's jumps: which art a character has for them, the spots
// within reach (one window_edges query), the arc, the climb onto a ledge and
// the landing, and the jumps taken at a wall or a perch's edge.
import { sizeMul, state } from '../core.js';
import { home, minPerchTop, originY, petHeight, petWidth, scale, topPad, winH, winW } from '../window-model.js';
import { curMaxX, curMinX, currentEngine, motionNow } from '../motion-state.js';
import {
  applySprite, footGap, fsm, hasAction, isVideoSrc, jumpVideoMs, spriteDef, spriteSrc, viewScale,
} from '../picture.js';
import {
  APPROACH_JUMP_MS, EDGE_OVERSHOOT, JUMP_AIR_RATE, JUMP_APEX, JUMP_APEX_PER_DX, JUMP_CLIMB_MIN, JUMP_CLIMB_MS,
  JUMP_CROUCH_MS, JUMP_GRAB_APEX, JUMP_GRAVITY_PER_H, JUMP_HANG, JUMP_LAND_PAD, JUMP_LEDGE_X, JUMP_MAX_DOWN,
  JUMP_MAX_UP, JUMP_MIN_AIR_S, JUMP_MIN_FWD, JUMP_MIN_FWD_CLAMP, JUMP_MIN_RISE, JUMP_REACH_X, JUMP_WALL_UP,
  MotionHooks, canJumpSet, clampNum, isNum, jumpPhaseMs, manifestActionOf, motionQuery, motionRandom, motionSayFirst,
  motionSettle, placePet, redrawPet, standingTop, underLock,
} from './motion.js';
import { GroundEngine } from './ground.js';

// ------------------------------------------------------------- jump art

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

function jumpAirPassMs(anim) {
  const a = manifestActionOf(anim);
  if (!a) return 0;
  const fps = Number(a.fps), n = Number(a.n);
  if (!(fps > 0) || !(n > 1)) return 0;
  const frames = a.loop ? Math.floor(n / 2) : n - 1;
  return frames / fps * 1000;
}

// ------------------------------------------------------------- jumping

Object.assign(GroundEngine, {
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
});
