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

  function onPiece(strict) {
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

  function check() {
    const t = clock.now();
    if (!s.ready) return;
    const air = s.flying || s.falling || s.dragging;
    // The full set every 20 ms of virtual time, and at every take-off and landing.
    if (t - w.fullAt < 20 && air === w.wasAir) return;
    w.fullAt = t;
    const h = page.helpers;
    const box = page.box;
    const standing = !s.flying && !s.falling && !s.dragging && !s.crossing;
    for (const k of ['x', 'floorUpCss']) if (!Number.isFinite(s[k])) add('non-finite ' + k, { v: s[k] });
    if ((s.flying || s.falling || s.dragging) && !Number.isFinite(s.y)) add('non-finite y', { v: s.y });
    if (!Number.isFinite(box.left) || !Number.isFinite(page.boxTop())) add('non-finite box');
    const W = h.petWidth(), H = h.petHeight();
    if (!s.dragging && !s.crossing) {
      const top = page.boxTop();
      if (box.left < -0.6 * W || box.left > h.winW() - 0.4 * W) add('outside the work area (x)', { left: box.left });
      const climbing = s.flying && page.fsm.current === 'jump_land'; // hangs below the ledge by the art's depth
      if (top < -4 || (!climbing && top + H - h.footGap(page.fsm.current === 'jump_land' ? 'jump_down' : page.fsm.current || 'idle') > h.winH() + 4)) {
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
      if (!real || !real.plugged) add('crossed onto a monitor that is gone');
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
