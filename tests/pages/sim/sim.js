'use strict';
// Headless desktop simulation: one pet page over a fake desktop with two
// monitors at different scales, a fake host and a virtual clock. A run of
// ten simulated minutes takes well under a second.
const { VirtualClock } = require('./clock.js');
const { FakeDesktop } = require('./desktop.js');
const { FakeHost } = require('./host.js');
const { makePage } = require('./page.js');
const { makeChecker } = require('./invariants.js');
const { makeRng } = require('./rng.js');
const { CHARACTERS } = require('./characters.js');

// Monitor A: 1920 x 1080 at 100 %, taskbar 40 px at the bottom. Monitor B,
// right of it: 2880 x 1620 at 150 %, taskbar 60 px.
const TWO_MONITORS = [
  { mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 },
  { mx: 1920, my: 0, mw: 2880, mh: 1620, wx: 1920, wy: 0, ww: 2880, wh: 1560, scale: 1.5 },
];

function randomFrame(rng, m) {
  const w = Math.round(rng.range(0.2, 0.6) * m.ww);
  const h = Math.round(rng.range(0.25, 0.6) * m.wh);
  const left = m.wx + Math.round(rng.range(-0.05, 0.95) * (m.ww - w));
  const top = m.wy + Math.round(rng.range(0.12, 0.85) * m.wh);
  return { left, top, right: left + w, bottom: top + h };
}

function populate(desktop, rng, perMonitor = 5) {
  for (const m of desktop.monitors) {
    for (let i = 0; i < perMonitor; i++) {
      const kind = rng();
      desktop.open({
        frame: randomFrame(rng, m), front: false,
        title: kind < 0.08 ? '' : 'Window ' + desktop.windows.length,
        shadow: kind > 0.75 ? 20 : 0,
      });
      if (kind > 0.08 && kind < 0.13) desktop.windows[desktop.windows.length - 1].cloaked = true;
    }
  }
}

// One random change of the desktop.
function desktopEvent(sim) {
  const { desktop, rng, clock } = sim;
  const others = desktop.windows.filter((w) => !w.own);
  const r = rng();
  const win = others.length ? rng.pick(others) : null;
  if (r < 0.4 && win) {
    const dx = rng.range(-40, 40), dy = rng.range(-25, 25), n = rng.int(3, 10);
    for (let i = 1; i <= n; i++) clock.after(i * 100, () => desktop.move(win.hwnd, Math.round(dx), Math.round(dy)));
  } else if (r < 0.6 && win) {
    desktop.raise(win.hwnd);
  } else if (r < 0.7 && win) {
    desktop.minimise(win.hwnd);
    clock.after(rng.range(3000, 10000), () => desktop.restore(win.hwnd));
  } else if (r < 0.8 && win && others.length > 4) {
    desktop.close(win.hwnd);
  } else if (others.length < 16) {
    desktop.open({ frame: randomFrame(rng, rng.pick(desktop.monitors)), title: 'New ' + desktop.version, shadow: rng() < 0.3 ? 20 : 0 });
  }
}

function every(clock, rng, lo, hi, fn) {
  const arm = () => clock.after(rng.range(lo, hi), () => { fn(); arm(); });
  arm();
}

// A world: fake desktop, fake host, virtual clock and one booted pet page.
// options: seed, hz, character ('cat', 'finch' or a profile maker), answers /
// delayMs (fake host), canHeadroom, monitors, populate (fn(desktop, rng)),
// random (the page's random source; default seeded), weights (autonomous
// tick), cfg (the character's settings entry), onCheck (fn(world) after every event).
async function makeWorld(options = {}) {
  const o = Object.assign({ seed: 1, hz: 60, character: 'cat', canHeadroom: true }, options);
  const seed = o.seed >>> 0;
  const clock = new VirtualClock({ hz: o.hz });
  const desktop = new FakeDesktop({ monitors: o.monitors || TWO_MONITORS, clock });
  const deskRng = makeRng(seed * 2654435761 + 1);
  if (o.populate) o.populate(desktop, deskRng); else populate(desktop, deskRng);
  const host = new FakeHost({ desktop, clock, rng: makeRng(seed * 40503 + 7), answers: o.answers, delayMs: o.delayMs });
  const character = typeof o.character === 'function' ? o.character() : CHARACTERS[o.character]();
  const page = await makePage({ clock, host, rng: o.random || makeRng(seed * 69069 + 3), character, canHeadroom: o.canHeadroom, weights: o.weights, cfg: o.cfg });
  const checker = makeChecker({ clock, desktop, host, page });
  const world = { clock, desktop, host, page, checker, rng: makeRng(seed * 1103515245 + 11), options: o };

  const advance = eventLoop(clock, () => [host], (e) => checker.add('exception: ' + (e && e.stack ? e.stack : e)), () => {
    checker.check();
    if (o.onCheck) o.onCheck(world);
  });
  world.advance = advance;
  world.run = (ms) => advance(clock.now() + ms);
  world.elapsed = () => clock.now() - clock.start;

  await bootPage(page, advance, clock);
  return world;
}

const drain = () => new Promise((r) => setImmediate(r));

// The event loop of the simulated pages: advance(until) runs every clock
// event up to `until` (absolute virtual ms). After each, promise
// continuations run before the next, as a page's event loop would: fully
// after host traffic, briefly otherwise; then `afterEach()`.
function eventLoop(clock, hosts, onError, afterEach) {
  let quiet = 0;
  return async function advance(until) {
    for (;;) {
      const ev = clock.next(until);
      if (!ev) break;
      clock.t = ev.at;
      try { ev.fire(); } catch (e) { onError(e); }
      const list = hosts();
      if (list.some((h) => h.dirty)) {
        while (list.some((h) => h.dirty)) { for (const h of list) h.dirty = false; await drain(); }
      } else if (!ev.frame || (++quiet & 15) === 0) {
        for (let i = 0; i < 6; i++) await null;
      }
      afterEach();
    }
    clock.t = Math.max(clock.t, until);
  };
}

// Boots a simulated page, running the clock while it waits for the host.
async function bootPage(page, advance, clock) {
  let booted = false, failure = null;
  page.boot().then(() => { booted = true; }, (e) => { failure = e; booted = true; });
  await drain();
  while (!booted) await advance(clock.now() + 50);
  if (failure) throw failure;
}

// A whole run: a world, random desktop changes and user input, frame
// stalls, a monitor that is unplugged for a while, and the invariants.
// options as makeWorld, plus minutes, randomEvents (default true) and
// scenario (fn(world) before the run).
async function runSim(options = {}) {
  const o = Object.assign({ minutes: 10, randomEvents: true }, options);
  const trace = [];
  let world = null;
  const rejections = [];
  const onRejection = (e) => { if (world) world.checker.add('unhandled rejection: ' + (e && e.stack ? e.stack : e)); else rejections.push(e); };
  process.on('unhandledRejection', onRejection);
  try {
    world = await makeWorld(o);
    const { clock, desktop, page } = world;
    clock.every(500, () => {
      const s = page.state;
      trace.push([Math.round(s.x * 100), Math.round((s.y || 0) * 100), page.fsm.current, s.perchHwnd, s.home, s.flying ? 1 : 0].join(','));
    });
    if (o.randomEvents) {
      const r = world.rng;
      every(clock, r, 1500, 5000, () => desktopEvent(world));
      every(clock, r, 20000, 60000, () => userDrag(world));
      every(clock, r, 30000, 70000, () => userFood(world));
      every(clock, r, 25000, 60000, () => {
        const eng = page.E.currentEngine();
        if (page.state.ready && eng.jumpAround) eng.jumpAround(false, true);
      });
      every(clock, r, 20000, 50000, () => userAction(world));
      every(clock, r, 30000, 90000, () => clock.stall(clock.now(), r.range(150, 2500)));
      clock.after(4 * 60000, () => clock.stall(clock.now(), 60000)); // the page hidden for a minute
      clock.after(6 * 60000, () => {
        const b = page.state.monitors[page.state.home];
        if (b && b.mx === desktop.monitors[1].mx) return; // never unplug the pet's own monitor
        desktop.unplug(1);
        clock.after(40000, () => desktop.plug(1));
      });
    }
    if (o.scenario) o.scenario(world);
    await world.run(o.minutes * 60000);
  } finally {
    process.removeListener('unhandledRejection', onRejection);
  }
  const budget = world.checker.finish(o.minutes * 60000);
  return { violations: world.checker.violations, trace, budget, world, frames: world.clock.frames };
}

// Picks the pet up and drops it at (x, top), window CSS px.
function dropAt(world, x, top, steps = 4) {
  const { page, clock } = world;
  page.dragStart();
  const x0 = page.box.left, y0 = page.boxTop();
  for (let i = 1; i <= steps; i++) clock.after(i * 60, () => page.dragMove(x0 + (x - x0) * i / steps, y0 + (top - y0) * i / steps));
  clock.after(steps * 60 + 30, () => page.dragEnd());
}

function userDrag(sim) {
  const { page, clock, rng } = sim;
  const s = page.state;
  if (!s.ready || s.crossing || s.dragging) return;
  const h = page.helpers;
  page.dragStart();
  const x1 = rng.range(0, h.winW() - h.petWidth()), y1 = rng.range(h.topPad(), h.winH() - h.petHeight());
  const x0 = page.box.left, y0 = page.boxTop();
  const n = rng.int(3, 12);
  for (let i = 1; i <= n; i++) clock.after(i * 80, () => page.dragMove(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n));
  clock.after(n * 80 + 40, () => page.dragEnd());
}

// A quick-button press: an action that needs the ground (eat), a sprint, or
// a bottom dweller's rest or glass visit, each through the landing gate.
function userAction(sim) {
  const { page, rng } = sim;
  const s = page.state;
  if (!s.ready || s.dragging || s.crossing || s.falling || s.mailBusy) return;
  const eng = page.E.currentEngine();
  const r = rng();
  const has = (k) => page.ctx.get('hasAction')(k);
  const perform = (key) => () => {
    page.fsm.set(key);
    page.ctx.get('scheduleIdle')(key, 1500);
  };
  if (r < 0.4 && has('eat')) {
    if (!page.E.flyerLandFirst('feed', perform('feed'))) perform('feed')();
  } else if (r < 0.6 && has('sprint')) {
    eng.startRoam('sprint');
  } else if (r < 0.8 && has('glass')) {
    page.fsm.set('glass');
  } else if (has('rest') && eng._settleRest) {
    eng._settleRest();
  } else {
    eng.startRoam('chip');
  }
}

function userFood(sim) {
  const { page, clock, rng } = sim;
  if (!page.state.ready) return;
  const fx = rng.range(0, page.helpers.winW());
  for (let i = 0; i < 3; i++) clock.after(i * 500, () => { if (page.state.ready && !page.state.dragging) page.E.currentEngine().chase(fx + i * 20); });
}

function traceHash(trace) {
  let h = 2166136261;
  for (const line of trace) for (let i = 0; i < line.length; i++) { h ^= line.charCodeAt(i); h = Math.imul(h, 16777619) >>> 0; }
  return h.toString(16);
}

module.exports = {
  makeWorld, runSim, dropAt, TWO_MONITORS, populate, desktopEvent, userDrag, userFood, userAction, traceHash,
  eventLoop, bootPage, every,
};
