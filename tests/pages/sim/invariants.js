'use strict';
// Invariants watched after every simulated event.

const LIMITS = {
  flyingMs: 12000, // flight fuse 9 s after lift-off; a jump ends 5 s after its airborne time
  fallingFrames: 400, // a fall is per frame; a whole-screen drop takes < 100 frames
  crossingMs: 2000,
  stateMs: { turn: 4000, jump_land: 1500, fall: 2500, cling: 2000 },
  walkWithoutTargetMs: 600,
  graceMs: 1000, // perch tracking catches up with a changed desktop within this
  landingQuietMs: 500, // a landing is checked strictly when the desktop stood still since its query
  pingPongMs: 3000,
  landingMs: 40000, // a 2D landing flies at most a screen's diagonal at the lowest cruise speed
  trackMs: 120, // the perch tracker's tick
  budgetPerSecond: 30, // tracking (2 per 120 ms) plus a settle, a jump plan and a flight's samples
  budgetAverage: 18,
};

function makeChecker({ clock, desktop, host, page }) {
  const violations = [];
  const stats = { strictLandings: 0, jumps: 0, flights: 0 };
  let lastFlight = null;
  const seen = new Map();
  const s = page.state;
  const add = (what, extra) => {
    if (seen.has(what)) { seen.get(what).count++; return; }
    const v = Object.assign({ t: Math.round(clock.now() - clock.start), what, count: 1 }, extra || {}, {
      pet: { x: s.x, y: s.y, floorUpCss: s.floorUpCss, perchHwnd: s.perchHwnd, home: s.home, state: page.fsm.current,
        flying: s.flying, falling: s.falling, target: s.target },
    });
    seen.set(what, v);
    violations.push(v);
  };
  const w = {
    fallStart: null, flyingSince: null, crossingSince: null, stateKey: null, stateSince: 0,
    walkNoTargetSince: null, pieceAt: 0, fullAt: 0, standKey: null, standSince: 0, airStart: null, wasAir: false, crossings: 0,
  };

  const delayMax = () => Math.max(0, (host.delayMs && host.delayMs[1]) || 0);
  const rectFailsSince = (t0) => host.calls.filter((c) => c.cmd === 'window_rect' && c.failed && c.t >= t0).length;
  const stillStates = new Set(['idle', 'sit', 'cling', 'feed', 'eat', 'happy', 'doze', 'sleep', 'fall', 'jump_land']);

  // Every fall ends on the highest visible piece of a window top under the
  // pet when the host was asked, or on the floor (a failed answer).
  const ctx = page.ctx;
  let expectFall = null;
  function expectedFloor() {
    const h = page.helpers;
    const hm = h.home(), sc = h.scale(), W = h.petWidth(), H = h.petHeight(), oy = h.originY();
    const feet = Math.round(oy + (page.boxTop() + H) * sc);
    const cx = Math.round(hm.wx + (page.box.left + W / 2) * sc);
    const minw = Math.round((W + 24) * sc);
    const limit = oy + h.minPerchTop() * sc, bottom = Math.round(oy + h.winH() * sc);
    let best = null;
    for (const win of desktop.windows) {
      if (!desktop.passes(win)) continue;
      for (const pc of desktop.visiblePieces(win.hwnd)) {
        if (pc.right - pc.left < minw || pc.top <= feet || pc.top < limit || pc.top > bottom) continue;
        if (pc.left <= cx && cx < pc.right && (!best || pc.top < best.top)) best = pc;
      }
    }
    const floor = best ? Math.min(Math.max(h.winH() - (best.top - oy) / sc, 0), h.maxFloorUp()) : 0;
    return { floor, hwnd: best ? best.hwnd : null, t: clock.now() };
  }
  if (ctx && typeof ctx.settle === 'function' && typeof ctx.fallToSurface === 'function') {
    const realSettle = ctx.settle, realFall = ctx.fallToSurface;
    ctx.settle = function (...a) {
      if (s.ready && page.E.currentEngine().mode === 'ground') expectFall = expectedFloor();
      return realSettle.apply(this, a);
    };
    ctx.fallToSurface = function (floor, ...a) {
      if (expectFall) {
        if (Math.abs(floor - expectFall.floor) > 0.01 && floor !== 0) {
          add('fell onto a surface other than the highest visible top under it', { floor, want: expectFall });
        }
        stats.falls = (stats.falls || 0) + 1;
        if (floor > 0) stats.fallsOnTops = (stats.fallsOnTops || 0) + 1;
        expectFall = null;
      }
      return realFall.call(this, floor, ...a);
    };
  }

  // A perch that goes away makes the pet fall or take off within a tick; a
  // perch that moves carries a still pet along within two ticks.
  const track = { hwnd: null, goneAt: null, rel: null, movedAt: null, frameLeft: null, frameTop: null };
  function perchChecks(t) {
    const eng = page.E.currentEngine();
    const tracked = s.perch && s.perchHwnd && !s.dragging && !s.crossing && !s.falling &&
      (eng.isFreeRoam2D ? eng.mode === 'flyer' && s.flyerGrounded : !s.flying);
    if (!tracked || track.hwnd !== s.perchHwnd) {
      if (tracked && eng.isFreeRoam2D) stats.perchRests = (stats.perchRests || 0) + 1;
      Object.assign(track, { hwnd: tracked ? s.perchHwnd : null, goneAt: null, rel: null, movedAt: null, frameLeft: null, frameTop: null });
      if (!tracked) return;
    }
    const h = page.helpers, hm = h.home(), sc = h.scale();
    const win = desktop.byHwnd(s.perchHwnd);
    const out = win && (desktop.outer(win).right <= hm.wx || desktop.outer(win).left >= hm.wx + hm.ww);
    if (!win || win.minimized || win.hidden || win.cloaked || out) {
      if (track.goneAt == null) track.goneAt = t;
      else if (t - track.goneAt > LIMITS.trackMs * (1 + rectFailsSince(track.goneAt)) + 3 * delayMax() + 30) {
        add('stays on a perch that went away', { hwnd: s.perchHwnd, goneFor: t - track.goneAt });
      }
      return;
    }
    track.goneAt = null;
    const still = s.target == null && stillStates.has(page.fsm.current);
    const rel = hm.wx + s.x * sc - win.frame.left;
    const catchUp = 2 * LIMITS.trackMs + 3 * delayMax() + 30;
    if (!still) {
      Object.assign(track, { rel: null, movedAt: null, frameLeft: win.frame.left, frameTop: win.frame.top, calmSince: t });
      return;
    }
    if (track.frameLeft == null) {
      Object.assign(track, { frameLeft: win.frame.left, frameTop: win.frame.top, rel, calmSince: t });
      return;
    }
    // A pet held back by the end of its walkable piece (a window in front,
    // the screen end) rightly stays behind; such a series is not judged.
    const lo = page.E.curMinX(), hi = Math.max(lo, page.E.curMaxX());
    const atEnd = s.x <= lo + 1 || s.x >= hi - 1;
    if (win.frame.left !== track.frameLeft || win.frame.top !== track.frameTop) {
      if (track.movedAt == null) {
        // Where the pet stood on the window before it moved. Judged only
        // when the tracker had caught up before the move began: moves still
        // in flight from a walk are no fault of this one.
        track.rel = hm.wx + s.x * sc - track.frameLeft;
        track.held = !(t - track.calmSince >= catchUp);
      }
      track.frameLeft = win.frame.left;
      track.frameTop = win.frame.top;
      track.movedAt = t;
      track.held = track.held || atEnd;
      return;
    }
    if (track.movedAt == null) { track.rel = rel; return; }
    track.held = track.held || atEnd;
    if (t - track.movedAt < 2 * LIMITS.trackMs * (1 + rectFailsSince(track.movedAt)) + 3 * delayMax() + 30) return;
    if (!track.held && desktop.changedAt <= track.movedAt) stats.perchMovesJudged = (stats.perchMovesJudged || 0) + 1;
    if (!track.held && desktop.changedAt <= track.movedAt && Math.abs(rel - track.rel) > 1.5 * sc) {
      add('a moved perch left the pet behind', { hwnd: s.perchHwnd, rel, was: track.rel });
    }
    track.rel = rel;
    track.held = false;
    track.movedAt = null;
    track.calmSince = t;
  }

  function onPiece(strict) {
    if (page.E.currentEngine().isFreeRoam2D) { onFlyerPerch(); return; }
    const h = page.helpers;
    const hm = h.home(), sc = h.scale();
    const win = desktop.byHwnd(s.perchHwnd);
    if (!win || !desktop.passes(win)) { add('stands on a window that is not there', { hwnd: s.perchHwnd }); return; }
    const W = h.petWidth();
    const pieces = desktop.visiblePieces(s.perchHwnd);
    const cx = hm.wx + (s.x + W / 2) * sc;
    const l = hm.wx + s.x * sc, r = l + W * sc;
    const ok = pieces.some((p) => (cx >= p.left - 2 * sc && cx <= p.right + 2 * sc) ||
      (p.right - p.left < W * sc && l < p.right && p.left < r));
    if (strict) stats.strictLandings++;
    if (!ok) add(strict ? 'landed beside the visible top' : 'stands beside the visible top', { hwnd: s.perchHwnd, x: s.x, pieces });
    const feet = h.winH() - s.floorUpCss;
    const frameTop = (win.frame.top - h.originY()) / sc;
    const outerTop = (desktop.outer(win).top - h.originY()) / sc;
    if (frameTop < h.minPerchTop() - 0.5) { add('stands on a top above the perch limit', { hwnd: s.perchHwnd }); return; }
    if (Math.abs(feet - frameTop) > 1.5 && (strict || Math.abs(feet - outerTop) > 1.5)) {
      add(strict ? 'landed off the window top' : 'feet off the window top', { feet, frameTop, outerTop });
    }
  }

  // A resting flyer stands on the whole window (its top as the host gives
  // it), or is held inside the window when the top is too high.
  function onFlyerPerch() {
    const h = page.helpers;
    const win = desktop.byHwnd(s.perchHwnd);
    if (!win || !desktop.passes(win)) { add('rests on a window that is not there', { hwnd: s.perchHwnd }); return; }
    const sc = h.scale();
    const feet = h.winH() - s.floorUpCss;
    const tops = [win.frame.top, desktop.outer(win).top].map((v) => (v - h.originY()) / sc);
    if (!tops.some((v) => Math.abs(feet - v) <= 1.5) && !(Math.abs(s.floorUpCss - h.maxFloorUp()) < 0.01 && tops[1] < feet)) {
      add('rests off the window top', { feet, tops });
    }
  }

  function check() {
    const t = clock.now();
    if (!s.ready) return;
    const air = s.flying || s.falling || s.dragging;
    // The full set every 20 ms of virtual time, and at every take-off and landing.
    if (t - w.fullAt < 20 && air === w.wasAir) return;
    w.fullAt = t;
    const h = page.helpers;
    const box = page.box;
    const eng2d = !!page.E.currentEngine().isFreeRoam2D;
    const standing = !s.flying && !s.falling && !s.dragging && !s.crossing;
    for (const k of ['x', 'floorUpCss']) if (!Number.isFinite(s[k])) add('non-finite ' + k, { v: s[k] });
    if ((s.flying || s.falling || s.dragging) && !Number.isFinite(s.y)) add('non-finite y', { v: s.y });
    if (!Number.isFinite(box.left) || !Number.isFinite(page.boxTop())) add('non-finite box');
    const W = h.petWidth(), H = h.petHeight();
    if (!s.dragging && !s.crossing) {
      const top = page.boxTop();
      if (box.left < -0.6 * W || box.left > h.winW() - 0.4 * W) add('outside the work area (x)', { left: box.left });
      const climbing = s.flying && page.fsm.current === 'jump_land'; // hangs below the ledge by the art's depth
      const gapKey = page.fsm.current === 'jump_land' ? 'jump_down' : page.fsm.current || 'idle';
      const bottomSlack = eng2d ? 4 + h.footGap(gapKey) : 4; // a 2D box may change art at the bottom
      if (top < -4 || (!climbing && top + H - h.footGap(gapKey) > h.winH() + bottomSlack)) {
        add('outside the work area (y)', { top });
      }
    }
    // Flags and states within their bounds.
    if (s.falling) {
      if (!w.fallStart) w.fallStart = { frames: clock.frames, t };
      else if (clock.frames - w.fallStart.frames > LIMITS.fallingFrames) add('falling never ends');
    } else w.fallStart = null;
    if (s.flying) {
      if (w.flyingSince == null) w.flyingSince = t;
      else if (t - w.flyingSince > LIMITS.flyingMs) add('flying never ends');
    } else w.flyingSince = null;
    if (s.flyerLanding) {
      if (w.landingSince == null) w.landingSince = t;
      else if (t - w.landingSince > LIMITS.landingMs) add('landing never ends');
    } else w.landingSince = null;
    if (eng2d && !s.flyerGrounded && !s.dragging && !s.crossing) {
      for (const k of ['y', 'vx', 'vy']) if (!Number.isFinite(s[k])) add('non-finite ' + k, { v: s[k] });
    }
    perchChecks(t);
    if (s.crossing) {
      if (w.crossingSince == null) w.crossingSince = t;
      else if (t - w.crossingSince > LIMITS.crossingMs) add('crossing never ends');
    } else w.crossingSince = null;
    const key = page.fsm.current;
    if (key !== w.stateKey) { w.stateKey = key; w.stateSince = t; }
    const lim = LIMITS.stateMs[key];
    if (lim && standing && t - w.stateSince > lim) add('state ' + key + ' never ends');
    if ((key === 'jump_up' || key === 'jump_down' || key === 'fly') && !s.flying && !s.falling && !s.dragging) add('airborne art on the ground', { key });
    if (standing && s.target == null && (key === 'walk' || key === 'chase' || key === 'sprint')) {
      if (w.walkNoTargetSince == null) w.walkNoTargetSince = t;
      else if (t - w.walkNoTargetSince > LIMITS.walkWithoutTargetMs) add('walks on the spot without a target');
    } else w.walkNoTargetSince = null;
    const eng = page.E.currentEngine();
    if (eng._flight && eng._flight !== lastFlight) { if (eng._flight.kind === 'jump') stats.jumps++; else stats.flights++; }
    lastFlight = eng._flight;
    if (eng._approachJump && s.target == null && t > eng._approachJump + 200) add('approach-jump deadline outlives its walk');
    // On window tops.
    if (air && !w.wasAir) w.airStart = t;
    // A perch whose top went below the work-area bottom leaves the pet on the ground line.
    const standKey = standing && s.perch && s.floorUpCss > 1 ? s.perchHwnd : null;
    if (standKey !== w.standKey) { w.standKey = standKey; w.standSince = t; }
    if (!air && w.wasAir && standKey && desktop.changedAt < w.airStart - LIMITS.landingQuietMs) onPiece(true);
    else if (standKey && t - desktop.changedAt >= LIMITS.graceMs && t - w.standSince >= LIMITS.graceMs && t - w.pieceAt >= 50) {
      w.pieceAt = t;
      onPiece(false);
    }
    w.wasAir = air;
    // Monitors.
    const cr = page.log.crossings;
    if (cr.length > w.crossings) {
      const c = cr[cr.length - 1];
      const m = s.monitors[c.to];
      const real = desktop.monitors.find((d) => d.mx === m.mx && d.my === m.my && d.mw === m.mw && d.mh === m.mh);
      // With a failed read the page can only go by the last list it had.
      const read = host.calls.filter((k) => k.cmd === 'list_monitors').pop();
      if ((!real || !real.plugged) && !(read && read.failed)) add('crossed onto a monitor that is gone');
      const prev = cr[cr.length - 2];
      if (prev && c.to === prev.from && c.t - prev.t < LIMITS.pingPongMs) add('ping-pong between monitors');
      w.crossings = cr.length;
    }
  }

  function finish(durationMs) {
    const calls = host.surfaceCalls().map((c) => c.t);
    let j = 0, peak = 0;
    for (let i = 0; i < calls.length; i++) {
      while (calls[i] - calls[j] >= 1000) j++;
      peak = Math.max(peak, i - j + 1);
    }
    const avg = calls.length / (durationMs / 1000);
    if (peak > LIMITS.budgetPerSecond) add('host-query burst over budget', { peak });
    if (avg > LIMITS.budgetAverage) add('host-query rate over budget', { avg });
    for (const e of host.argErrors) add('bad argument to ' + e.cmd, e);
    for (const e of page.log.errors) add('error: ' + (e && e.stack ? e.stack : e));
    return { peak, avg };
  }

  return { check, finish, violations, add, stats };
}

module.exports = { makeChecker, LIMITS };
