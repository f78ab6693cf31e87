'use strict';
// The flying, swimming and crawling engines, rule by rule, on small scripted
// worlds (sim/): every random draw is given, answers are immediate unless a
// case says otherwise.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeWorld } = require('./sim/sim.js');
const { makeProfile, sparrowManifest, arowanaManifest, rayManifest, geckoManifest } = require('./sim/characters.js');

const ONE = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
const BELOW = { mx: 0, my: 1080, mw: 1920, mh: 1080, wx: 0, wy: 1080, ww: 1920, wh: 1040, scale: 1 };
const QUIET = { auto: 0 }; // no autonomous tick: the test drives the pet

const sparrow = (m = {}) => () => makeProfile('sparrow', sparrowManifest(m), { w: 100, h: 100 });
const arowana = (m = {}) => () => makeProfile('arowana', arowanaManifest(m), { w: 200, h: 100 });
const ray = (m = {}) => () => makeProfile('ray', rayManifest(m), { w: 160, h: 100 });
const gecko = (m = {}) => () => makeProfile('gecko', geckoManifest(m), { w: 120, h: 120 });

function frames(...list) {
  return (desktop) => { for (const [left, top, right, bottom] of list) desktop.open({ frame: { left, top, right, bottom }, title: 'w' }); };
}

async function world(character, opts = {}) {
  const draws = [];
  const w = await makeWorld(Object.assign({
    monitors: ONE, weights: QUIET, answers: { immediate: 1 }, populate: () => {}, character,
    random: () => (draws.length ? draws.shift() : 0.5),
  }, opts));
  w.draws = draws;
  w.eng = w.page.E.currentEngine();
  w.s = w.page.state;
  return w;
}

// Puts an airborne pet at (x, y) with no target.
function hoverAt(w, x, y) {
  const { s, eng, page } = w;
  s.flyerGrounded = false;
  s.perch = null;
  s.perchHwnd = null;
  s.floorUpCss = 0;
  s.x = x;
  s.y = y;
  s.vx = 0;
  s.vy = 0;
  s.target = null;
  s.targetY = null;
  page.fsm.set('idle');
  eng._place();
}

const problems = (w) => w.checker.violations.map((v) => `${v.what} at ${v.t} ms`);

test('a bird released after a drag takes off by drop height', async () => {
  const w = await world(sparrow());
  const maxY = 1040 - 100; // the hovering art stands on its box bottom
  const cases = [
    // [drop top as a share of the lowest y, chance to take off]
    [1, 0.9],
    [0, 0.4],
    [0.5, 0.65],
  ];
  for (const [share, chance] of cases) {
    for (const [draw, flies] of [[chance - 0.01, true], [chance + 0.01, false]]) {
      const top = Math.round(share * maxY);
      w.page.dragStart();
      w.page.dragMove(600, top);
      w.draws.length = 0;
      w.draws.push(draw);
      w.page.dragEnd();
      assert.equal(w.page.fsm.current, flies ? 'walk' : 'idle', `dropped at ${share}, draw ${draw}`);
      assert.equal(w.s.flyerGrounded, false);
      assert.equal(w.s.y, top, 'released where it was dropped');
    }
  }
});

test('the airborne life cycle by its draws', async () => {
  const cases = [
    // [tuning, resting, draw, outcome]
    [null, true, 0.74, 'takeoff'],
    [null, true, 0.76, 'rest'],
    [null, false, 0.29, 'hover'],
    [null, false, 0.31, 'land'],
    [null, false, 0.47, 'land'],
    [null, false, 0.49, 'cruise'],
    [{ pauseChance: 0.5 }, false, 0.49, 'hover'], // never lands: b < 0.48 and b >= 0.5 at once
    [{ pauseChance: 0.5 }, false, 0.51, 'cruise'],
  ];
  for (const [tuning, resting, draw, want] of cases) {
    const w = await world(sparrow(tuning ? { locomotion: { mode: 'flyer', tuning } } : {}));
    if (!resting) hoverAt(w, 800, 300);
    assert.equal(w.s.flyerGrounded, resting);
    w.draws.push(draw);
    w.eng.autoBehavior();
    const cur = w.page.fsm.current;
    const got = w.s.flyerGrounded ? 'rest' : w.s.flyerLanding ? 'land'
      : cur === 'idle' && w.s.flyerLoiterUntil > w.clock.now() ? 'hover'
        : cur === 'walk' ? (resting ? 'takeoff' : 'cruise') : cur;
    assert.equal(got, want, JSON.stringify([tuning, resting, draw]));
    if (want === 'hover') {
      const until = w.s.flyerLoiterUntil - w.clock.now();
      assert.ok(until >= 3000 && until <= 8000, String(until));
    }
  }
  // A climber pauses with its preset's chance and never lands.
  const g = await world(gecko());
  g.draws.push(0.44);
  g.eng.autoBehavior();
  assert.equal(g.page.fsm.current, 'idle');
  assert.ok(g.s.flyerLoiterUntil > g.clock.now());
  g.draws.push(0.46);
  g.eng.autoBehavior();
  assert.equal(g.page.fsm.current, 'walk');
  assert.equal(g.s.flyerLanding, false);
});

test('a bird asked to eat in the air lands below, on a window top or the floor, and eats there', async () => {
  for (const [populate, perched] of [[frames([500, 600, 1300, 1000]), true], [() => {}, false]]) {
    const w = await world(sparrow(), { populate });
    hoverAt(w, 800, 200);
    let ate = 0;
    const eat = () => { ate++; w.page.fsm.set('feed'); };
    assert.equal(w.page.E.flyerLandFirst('feed', eat), true);
    const asked = () => w.host.calls.filter((c) => c.cmd === 'window_top_under').length;
    assert.equal(asked(), 1);
    assert.equal(w.page.E.flyerLandFirst('feed', eat), true, 'asking again while landing');
    assert.equal(asked(), 1, 'starts no second landing');
    assert.equal(w.page.E.flyerLandFirst('happy', eat), false, 'a happy reply is performed in the air');
    await w.run(15000);
    assert.equal(ate, 1);
    assert.equal(w.s.flyerGrounded, true);
    assert.equal(w.page.fsm.current, 'feed');
    assert.ok(Math.abs(w.s.x - 800) <= 24, 'straight below');
    if (perched) {
      assert.equal(w.s.perchHwnd, w.desktop.windows.find((x) => x.frame.left === 500).hwnd);
      assert.equal(w.s.floorUpCss, 1040 - 600);
    } else {
      assert.equal(w.s.perchHwnd, null);
      assert.equal(w.s.floorUpCss, 0);
    }
    assert.deepEqual(problems(w), []);
  }
});

test('a late landing answer does not re-target a bird that has already landed', async () => {
  const w = await world(sparrow(), { populate: frames([500, 900, 1300, 1040]) });
  hoverAt(w, 800, w.eng._maxY() - 30);
  const late = [];
  w.host.override.window_top_under = (a) => new Promise((resolve) => late.push(() => resolve(w.desktop.topUnder(a))));
  w.eng._descend(1920);
  await w.run(8000);
  assert.equal(w.s.flyerGrounded, true, 'landed on the floor before the answer came');
  assert.equal(w.s.floorUpCss, 0);
  late.forEach((f) => f());
  await w.run(1000);
  assert.equal(w.s.flyerGrounded, true);
  assert.equal(w.s.perchHwnd, null);
  assert.equal(w.s.target, null);
  assert.equal(w.page.fsm.current, 'sit');
});

test('while landing, the work-area bottom is a floor even with a monitor below', async () => {
  const w = await world(sparrow(), { monitors: [ONE[0], BELOW] });
  hoverAt(w, 800, 700);
  w.s.vy = 40; // diving hard at the bottom
  w.eng._descend(1920);
  await w.run(8000);
  assert.equal(w.page.log.crossings.length, 0);
  assert.equal(w.s.home, 0);
  assert.equal(w.s.flyerGrounded, true);
  // Without a landing the bottom leads to the monitor below.
  hoverAt(w, 800, w.eng._maxY() - 2);
  w.s.target = 800;
  w.s.targetY = w.eng._maxY() + 300;
  w.s.vy = 5;
  w.page.fsm.set('walk');
  await w.run(500);
  assert.equal(w.page.log.crossings.length, 1);
  assert.equal(w.s.home, 1);
});

test('a pet larger than its work area stays put instead of handing over on every frame', async () => {
  const huge = () => makeProfile('sparrow', sparrowManifest(), { w: 2400, h: 1300 });
  const w = await world(huge, { monitors: [ONE[0], Object.assign({}, ONE[0], { mx: 1920, wx: 1920 })] });
  w.eng.startRoam('idle');
  await w.run(10000);
  assert.equal(w.page.log.crossings.length, 0);
  assert.equal(w.s.x, 0);
  assert.ok(w.s.y === 0);
  assert.ok(Number.isFinite(w.page.box.left) && Number.isFinite(w.page.boxTop()));
});

test('fish turn back only past the threshold behind them', async () => {
  const cases = [
    // [target dx behind, feeding, turns]
    [55, false, false],
    [57, false, true],
    [129, true, false],
    [131, true, true],
  ];
  for (const [behind, feeding, turns] of cases) {
    const w = await world(arowana());
    hoverAt(w, 900, 400);
    w.s.dir = 1;
    w.s.pelletChasing = feeding;
    w.s.target = 900 - behind;
    w.s.targetY = 400;
    w.page.fsm.set('walk');
    w.eng.step(40);
    assert.equal(w.page.fsm.current === 'turn', turns, JSON.stringify([behind, feeding]));
  }
});

test('fish pitch stays within its limits and a waypoint straight above is given up after 12 s', async () => {
  for (const [feeding, limit] of [[false, 0.46], [true, 1.0]]) {
    const w = await world(arowana());
    hoverAt(w, 900, 800);
    w.s.pelletChasing = feeding;
    w.s.target = 900;
    w.s.targetY = 20;
    w.page.fsm.set('walk');
    let most = 0, legs = 0, last = w.s.target;
    const t0 = w.clock.now();
    w.options.onCheck = () => {
      most = Math.max(most, -w.eng._pitch);
      if (w.s.target !== last) { legs++; last = w.s.target; }
    };
    await w.run(feeding ? 1000 : 12500);
    assert.ok(most <= limit + 1e-9, `pitch ${most} over ${limit}`);
    assert.ok(most > limit - 0.05, `reaches ${most}`);
    if (!feeding) assert.ok(legs >= 1 && w.clock.now() - t0 >= 12000, 'another waypoint after 12 s');
    if (feeding) {
      // Aims at 2.4 px per tick or more before the burst swing (at most 28 % either way).
      assert.equal(w.page.fsm.current, 'walk');
      const speed = Math.hypot(w.s.vx, w.s.vy);
      assert.ok(speed >= 2.4 * (1 - 0.28) - 1e-9, String(speed));
    }
  }
});

test('a bottom dweller rests 9 to 22 s, stays while locked, and sticks to the glass 6 to 16 s', async () => {
  for (const [draw, ms] of [[0, 9000], [0.999, 21987]]) {
    const w = await world(ray());
    hoverAt(w, 600, w.eng._maxY() - 150);
    w.draws.push(0.9); // the rest spot: 493 px to the right
    w.eng._settleRest();
    assert.equal(w.eng.isPendingAction('rest'), true);
    let restAt = null, leftAt = null;
    w.options.onCheck = () => {
      if (restAt == null && w.page.fsm.current === 'rest') { restAt = w.clock.now(); w.draws.length = 0; w.draws.push(draw); }
      if (restAt != null && leftAt == null && w.page.fsm.current !== 'rest') leftAt = w.clock.now();
    };
    await w.run(80000);
    assert.ok(restAt != null && leftAt != null, `rest ${restAt}, left ${leftAt}`);
    assert.ok(Math.abs(leftAt - restAt - ms) <= 60, `${leftAt - restAt} for ${ms}`);
  }
  const locked = await world(ray());
  hoverAt(locked, 600, 300);
  locked.eng._settleRest();
  locked.s.lock = { action: 'rest', mode: 'persistent', until: Infinity };
  await locked.run(60000);
  assert.equal(locked.page.fsm.current, 'rest');
  assert.ok(Math.abs(locked.s.y - locked.eng._maxY()) < 0.7, 'lies on the bottom');

  // Entered from a quick button, the glass stay is drawn on its first step.
  const glass = await world(ray());
  hoverAt(glass, 600, 300);
  glass.page.fsm.set('glass');
  glass.draws.push(1);
  glass.eng.step(16);
  assert.ok(Math.abs(glass.eng._glassUntil - glass.clock.now() - 16000) < 1);
  await glass.run(16100);
  assert.notEqual(glass.page.fsm.current, 'glass');
});

test('rest and glass visits keep their target when they bounce off the bottom or the top', async () => {
  const w = await world(ray());
  const maxY = w.eng._maxY();
  hoverAt(w, 600, maxY - 1);
  w.eng._settleRest(900);
  w.s.vy = 6; // pressing into the bottom
  w.eng.step(40);
  assert.equal(w.s.targetY, maxY, 'the bottom stays the target');
  assert.equal(w.s.target, 900);
  await w.run(20000);
  assert.ok(w.page.fsm.current === 'rest' || w.eng._restUntil > 0 || w.page.fsm.current === 'walk');
  assert.equal(w.eng._restPending, false, 'the visit arrived');

  const g = await world(ray());
  hoverAt(g, 600, 1);
  g.draws.push(0.5, 0);
  g.eng._goGlass();
  const ty = g.s.targetY;
  g.s.vy = -6;
  g.eng.step(40);
  assert.equal(g.s.targetY, ty);
  await g.run(15000);
  assert.equal(g.page.fsm.current, 'glass');
});

test('a climber turns its body the short way round, never mirrors, and keeps its angle when it stops', async () => {
  const w = await world(gecko());
  hoverAt(w, 900, 500);
  const deg = (r) => r * 180 / Math.PI;
  w.eng._tilt = 170 * Math.PI / 180;
  w.s.vx = Math.cos(-170 * Math.PI / 180) * 2;
  w.s.vy = Math.sin(-170 * Math.PI / 180) * 2;
  w.eng._tiltTick(1, 'walk');
  const a = deg(w.eng._tilt);
  assert.ok(a > 170 || a < -170, `went the long way: ${a}`);

  // Crawling straight down: 90 degrees, facing right all the time.
  hoverAt(w, 900, 100);
  w.s.target = 900;
  w.s.targetY = 900;
  w.page.fsm.set('walk');
  await w.run(3000);
  assert.equal(w.s.dir, 1);
  assert.ok(Math.abs(deg(w.eng._tilt) - 90) < 3, String(deg(w.eng._tilt)));
  w.s.target = null;
  w.page.fsm.set('idle');
  const held = w.eng._tilt;
  await w.run(2000);
  assert.ok(Math.abs(w.eng._tilt - held) < 0.05, 'keeps the angle');
  assert.ok(Math.abs(w.page.tilt.rad - w.eng._tilt) < 1e-9, 'the picture shows it');
});

test('2D motion is frame-rate independent: the same draws arrive within 5 % of the same time', async () => {
  const arrive = async (character, hz, setup) => {
    const w = await world(character, { hz });
    setup(w);
    const t0 = w.clock.now();
    const first = w.s.target;
    let at = null;
    w.options.onCheck = () => { if (at == null && w.s.target !== first) at = w.clock.now() - t0; };
    await w.run(30000);
    assert.ok(at != null, character().id + ' arrived');
    assert.ok(character().id !== 'arowana' || at < 12000, 'the fish arrived before its waypoint fuse');
    return at;
  };
  const setups = {
    flyer: [sparrow(), (w) => { hoverAt(w, 100, 300); w.s.target = 1500; w.s.targetY = 600; w.page.fsm.set('walk'); }],
    // A short hop is mostly speeding up and slowing down: the steering rate.
    hop: [sparrow(), (w) => { hoverAt(w, 100, 300); w.s.target = 260; w.s.targetY = 300; w.page.fsm.set('walk'); }],
    sprint: [sparrow(), (w) => { hoverAt(w, 100, 300); w.s.target = 1500; w.s.targetY = 100; w.page.fsm.set('sprint'); w.s.lock = null; }],
    climber: [gecko(), (w) => { hoverAt(w, 1500, 800); w.s.target = 200; w.s.targetY = 100; w.page.fsm.set('walk'); }],
    // Within the 12 s waypoint fuse; food held, so the fish waits on arrival.
    fish: [arowana(), (w) => { hoverAt(w, 100, 500); w.s.dir = 1; w.eng._wanderPhase = 0; w.eng._burstPhase = 0; w.s.target = 800; w.s.targetY = 600; w.page.fsm.set('walk'); w.s.foodDragging = true; }],
  };
  for (const [name, [character, setup]] of Object.entries(setups)) {
    const a = await arrive(character, 30, setup);
    const b = await arrive(character, 60, setup);
    assert.ok(Math.abs(a - b) / Math.max(a, b) <= 0.05, `${name}: ${a} ms at 30 Hz, ${b} ms at 60 Hz`);
  }
});

test('attaching a bird puts it on the work-area bottom; under a lock it hovers; a fish starts swimming', async () => {
  const w = await world(sparrow());
  assert.equal(w.s.flyerGrounded, true);
  assert.equal(w.page.fsm.current, 'sit');
  assert.equal(w.s.y, w.eng._maxY());
  w.s.lock = { action: 'happy', mode: 'persistent', until: Infinity };
  w.eng.enter('ground');
  assert.equal(w.s.flyerGrounded, false);
  const f = await world(arowana());
  await f.run(500);
  assert.equal(f.page.fsm.current, 'walk');
  assert.notEqual(f.s.target, null);
  // A fish released after a drag starts level and swims on at once.
  f.eng._tilt = 0.4;
  f.page.dragStart();
  assert.equal(f.eng._tilt, 0);
  f.page.dragMove(700, 300);
  f.draws.push(0.99);
  f.page.dragEnd();
  await f.run(200);
  assert.equal(f.page.fsm.current, 'walk');
});

test('over the real pet-window scripts a bird lands to eat and a cat that replaces it settles on a window', async () => {
  const { loadModules } = require('./lib/page-realm.js');
  const { petPageModules } = require('./lib/pet-page.js');
  const { catManifest } = require('./sim/characters.js');
  let t = 1767225600000;
  const frameQ = [];
  const timers = [];
  // One window: top 600, from 200 to 1400 (physical px).
  const win = { hwnd: '77', top: 600, left: 200, right: 1400 };
  const bridge = { core: { invoke(cmd, args) {
    if (cmd === 'window_top_under') return Promise.resolve(args.px >= win.left && args.px < win.right && win.top > args.py ? win : null);
    if (cmd === 'window_edges') return Promise.resolve(win.top >= args.top && win.top <= args.bottom ? [Object.assign({ wall_l: false, wall_r: false }, win)] : []);
    if (cmd === 'window_rect') return Promise.resolve(win);
    if (cmd === 'cover_rect') return Promise.resolve(null);
    return Promise.reject('NO_HOST|不在主程式中');
  } } };
  const ctx = await loadModules(petPageModules(), { globals: {
    __WOMBI__: bridge,
    MOTION_HOOKS: {
      now: () => t, random: () => 0.5, frame: (fn) => frameQ.push(fn), every: () => 0,
      after: (ms, fn) => timers.push({ at: t + ms, fn }), cancel: () => {},
    },
  } });
  const tick = async (n) => {
    for (let i = 0; i < n; i++) {
      t += 16;
      const fns = frameQ.splice(0);
      for (const fn of fns) fn(t);
      for (const tm of timers.filter((x) => x.at <= t)) { timers.splice(timers.indexOf(tm), 1); tm.fn(); }
      await new Promise((r) => setImmediate(r));
    }
  };
  ctx.SPARROW = makeProfile('sparrow', sparrowManifest(), { w: 100, h: 100 });
  ctx.CAT = makeProfile('cat', catManifest(), { w: 160, h: 90 });
  ctx.run(`state.monitors = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
    state.home = 0; state.canHeadroom = true; state.x = 700; state.profile = SPARROW; setPetBoxSize(100, 100);`);
  await ctx.run('attachEngine(null)');
  assert.equal(ctx.run('state.headroomOn'), false);
  assert.equal(ctx.run('currentEngine() === FlyerEngine && state.flyerGrounded && fsm.current'), 'sit');
  ctx.run("state.ready = true; FlyerEngine.autoBehavior();");
  assert.equal(ctx.run('fsm.current'), 'walk', 'took off');
  await tick(900);
  assert.ok(ctx.run('state.y') < 400, 'high in the air: ' + ctx.run('state.y'));
  let ate = 0;
  ctx.ATE = () => { ate++; };
  assert.equal(ctx.run("flyerLandFirst('feed', ATE)"), true);
  await tick(2000);
  assert.equal(ate, 1);
  assert.equal(ctx.run('state.flyerGrounded && state.perchHwnd'), '77');
  ctx.run('state.profile = CAT; setPetBoxSize(160, 90); state.x = 700;');
  await ctx.run("attachEngine('flyer')");
  await tick(200);
  assert.equal(ctx.run('state.headroomOn'), true);
  assert.equal(ctx.run('JSON.stringify([state.falling, state.perchHwnd, state.floorUpCss, state.flyerGrounded])'),
    JSON.stringify([false, '77', 1520 - (600 + 480), false]));
});
