'use strict';
// The ground engine on a simulated desktop: targeted scenes for the faults
// that must not come back, and long runs over seeds and frame rates with the
// invariants of sim/invariants.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeWorld, runSim, dropAt, traceHash } = require('./sim/sim.js');
const { makeProfile, catManifest } = require('./sim/characters.js');

// One 1920 x 1080 monitor at 100 %, taskbar 40 px at the bottom. With
// headroom a window CSS y is the physical y + 480.
const ONE = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
const NO_EVENTS = { walk: 0, jump: 0, fly: 0, turn: 0, sit: 0 };

function windows(...frames) {
  // Listed back to front; each is [left, top, right, bottom].
  return (desktop) => {
    for (const [left, top, right, bottom] of frames) desktop.open({ frame: { left, top, right, bottom }, title: 'w' });
  };
}

function problems(world) {
  return world.checker.violations.map((v) => `${v.what} at ${v.t} ms`);
}

test('jump triggers give the pet back on every path: walls, perch ends, failing and late answers', async () => {
  // P is the perch; F in front of it cuts P's top into a piece with a wall
  // on the right, and is itself within jumping reach above it.
  const world = await makeWorld({
    seed: 1, monitors: ONE, weights: NO_EVENTS, answers: { immediate: 0.4, delayed: 0.4, failing: 0.2 },
    populate: windows([200, 900, 1000, 1030], [800, 700, 1400, 1030]),
  });
  const { page } = world;
  const G = page.E.GroundEngine;
  const calls = { hitWall: 0, jumpFromEdge: 0 };
  for (const name of Object.keys(calls)) {
    const own = G[name];
    G[name] = function (...a) { calls[name]++; return own.apply(this, a); };
  }
  const P = world.desktop.windows.find((w) => w.frame.left === 200).hwnd;
  const walkOnP = async (x, target) => {
    dropAt(world, x, 1100);
    await world.run(2500);
    if (page.state.perchHwnd !== P) return false; // the drop missed: a failed answer let it fall through
    page.state.target = target;
    page.fsm.set('walk');
    await world.run(9000);
    assert.equal(page.state.falling, false);
    assert.equal(page.state.flying, false);
    return true;
  };
  let wall = 0, edge = 0;
  for (let i = 0; i < 12; i++) {
    if (await walkOnP(400, 900)) wall++; // into the wall
    if (await walkOnP(300, 60)) edge++; // off the left end
  }
  assert.deepEqual(problems(world), []);
  assert.ok(wall >= 6 && edge >= 6 && calls.hitWall >= 6 && calls.jumpFromEdge >= 6, JSON.stringify(calls));
});

test('a jump between two window tops at the very top of a window without headroom stays finite', async () => {
  // No headroom: the highest perch puts a pet with no foot gap at y 0, so a
  // jump across at that height has no room for an arc.
  const flat = () => {
    const m = catManifest();
    for (const a of Object.values(m.actions)) {
      a.foot_gap_160 = 0;
      for (const t of Object.values(a.transitions || {})) t.foot_gap_160 = 0;
    }
    return makeProfile('cat_flat', m, { w: 160, h: 90 });
  };
  for (const seed of [4, 5]) {
    const world = await makeWorld({
      seed, monitors: ONE, canHeadroom: false, character: flat, weights: { walk: 1, jump: 0, fly: 0, turn: 0, sit: 0 },
      answers: { immediate: 1 },
      populate: windows([0, 90, 700, 600], [760, 90, 1920, 600]),
    });
    const { page } = world;
    const G = page.E.GroundEngine;
    dropAt(world, 300, -3);
    await world.run(3000);
    assert.equal(page.state.floorUpCss, 950, 'stands on the highest perch');
    const spots = await G._jumpSpots(1, page.E.curMaxX());
    const across = spots.find((sp) => sp.kind === 'across');
    assert.ok(across, 'the other window is planned as a jump across');
    page.state.x = page.E.curMaxX();
    assert.equal(G.startJump(across), true);
    assert.ok(G._flight.T > 0.1, 'airborne time ' + G._flight.T);
    await world.run(4000);
    assert.equal(page.state.perchHwnd, across.perch.hwnd);
    assert.ok(Number.isFinite(page.state.x));
    await world.run(3 * 60000); // and on, walking off both ends
    assert.deepEqual(problems(world), [], 'seed ' + seed);
  }
});

test('an approach walk that was interrupted does not jump later from elsewhere', async () => {
  // U is a window above the pet, reachable by a climb from either corner.
  const scene = (cfg) => makeWorld({
    seed: 5, monitors: ONE, weights: NO_EVENTS, answers: { immediate: 1 }, cfg,
    populate: windows([600, 850, 1300, 1030]),
  });
  const jumpsDuring = async (world, ms) => {
    let n = 0, last = null;
    world.options.onCheck = (w) => {
      const f = w.page.E.GroundEngine._flight;
      if (f && f !== last && f.kind === 'jump') n++;
      last = f;
    };
    await world.run(ms);
    return n;
  };
  const start = async (world) => {
    const { page } = world;
    page.state.x = 850;
    page.E.currentEngine().reclamp();
    assert.equal(await page.E.currentEngine().jumpAround(), true);
    assert.equal(page.state.target, 424, 'walks to 0.6 W outside the nearer corner');
  };

  const plain = await scene();
  await start(plain);
  assert.equal(await jumpsDuring(plain, 14000), 1, 'an approach that arrives in time jumps');
  assert.equal(plain.page.state.perchHwnd != null, true);

  const slow = await scene({ walkSpeed: 0.5 });
  await start(slow);
  assert.equal(await jumpsDuring(slow, 25000), 0, 'an approach that arrives after 15 s only goes idle');
  assert.equal(slow.page.fsm.current, 'idle');

  const chased = await scene();
  await start(chased);
  await chased.run(1000);
  chased.page.E.currentEngine().chase(1500); // food on the far side, past the other corner
  assert.equal(await jumpsDuring(chased, 14000), 0);
  assert.ok(Math.abs(chased.page.state.x - 1420) <= 2, 'the chase arrived');
  assert.deepEqual(problems(chased), []);
});

test('a flight lands only on a visible piece of a window top', async () => {
  // F in front hides the middle of A's top; sampling finds A beside F.
  const world = await makeWorld({
    seed: 6, monitors: ONE, character: 'finch', weights: { walk: 0, jump: 0, fly: 1, turn: 0, sit: 0 }, answers: { immediate: 1 },
    populate: windows([200, 500, 1700, 900], [700, 300, 1200, 800]),
  });
  await world.run(5 * 60000);
  assert.deepEqual(problems(world), []);
  assert.ok(world.checker.stats.strictLandings >= 5, 'the scene lands on window tops');
});

test('a monitor unplugged after boot never takes the pet', async () => {
  const world = await makeWorld({ seed: 7, weights: NO_EVENTS, populate: () => {} });
  const { page, desktop } = world;
  desktop.unplug(1);
  page.state.x = 1650;
  page.state.target = 1920 - 160 + 40;
  page.fsm.set('walk');
  await world.run(10000);
  assert.deepEqual(problems(world), []);
  assert.equal(page.state.home, 0);
  assert.equal(page.state.x, 1760, 'stopped at the screen end');
  assert.equal(page.fsm.current, 'idle');
  assert.equal(page.log.crossings.length, 0);

  desktop.plug(1);
  page.state.target = 1920 - 160 + 40;
  page.fsm.set('walk');
  await world.run(3000);
  assert.equal(page.log.crossings.length, 1, 'plugged in again, the neighbour takes the pet');
  assert.equal(page.state.home, 1);
});

test('a crossing whose monitor read fails goes by the last list read', async () => {
  for (const character of ['cat', 'sparrow']) {
    const world = await makeWorld({ seed: 8, character, weights: NO_EVENTS, answers: { immediate: 1 }, populate: () => {} });
    const { page, host } = world;
    host.override.list_monitors = () => { throw 'IO|模擬失敗'; };
    if (character === 'cat') {
      page.state.x = 1650;
      page.state.target = 1920 + 400;
      page.fsm.set('walk');
    } else {
      page.E.currentEngine()._crossTo(1, 1, false);
    }
    await world.run(10000);
    assert.ok(page.log.crossings.length >= 1, `${character} crossed without a fresh list`);
    assert.equal(page.state.home, 1, character);
    assert.deepEqual(problems(world), [], character);
  }
});

const SEEDS = [101, 202, 303];
for (const character of ['cat', 'finch']) {
  for (const hz of [30, 60, 144]) {
    test(`ten minutes on a changing desktop: ${character} at ${hz} Hz`, async () => {
      for (const seed of SEEDS) {
        const r = await runSim({ seed: seed + hz, hz, character });
        assert.deepEqual(r.violations.map((v) => `${v.what} at ${v.t} ms`), [], `seed ${seed + hz}`);
        assert.ok(r.budget.peak <= 30 && r.budget.avg <= 18);
      }
    });
  }
}

test('the same seed gives the same run, another seed another', async () => {
  const a = await runSim({ seed: 77, hz: 60, minutes: 3 });
  const b = await runSim({ seed: 77, hz: 60, minutes: 3 });
  const c = await runSim({ seed: 78, hz: 60, minutes: 3 });
  assert.equal(traceHash(a.trace), traceHash(b.trace));
  assert.notEqual(traceHash(a.trace), traceHash(c.trace));
  assert.ok(a.trace.length >= 350);
});
