'use strict';
// Motion tunables, the step loop and the ground engine's rules, table by
// table, on small scripted worlds (sim/): every random draw is given.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeWorld, TWO_MONITORS } = require('./sim/sim.js');
const { makeProfile, catManifest, finchManifest } = require('./sim/characters.js');
const { loadModules } = require('./lib/page-realm.js');
const { petPageModules } = require('./lib/pet-page.js');

const ONE = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
const LEFT_OF_A = { mx: -1920, my: 0, mw: 1920, mh: 1080, wx: -1920, wy: 0, ww: 1920, wh: 1040, scale: 1 };
const NO_EVENTS = { walk: 0, jump: 0, fly: 0, turn: 0, sit: 0 };
const W = 160, H = 90; // the cat's box at size 1; foot gap 6 x 1.8 = 10.8

function cat(locomotion, box = { w: W, h: H }) {
  return () => makeProfile('cat_t', catManifest(locomotion ? { locomotion } : {}), box);
}

// A world with scripted draws: push numbers on `draws`; 0.5 when empty.
async function world(opts = {}) {
  const draws = [];
  const w = await makeWorld(Object.assign({
    monitors: ONE, weights: NO_EVENTS, answers: { immediate: 1 }, populate: () => {},
    random: () => (draws.length ? draws.shift() : 0.5),
  }, opts));
  w.draws = draws;
  w.G = w.page.E.GroundEngine;
  return w;
}

function frames(...list) {
  // [left, top, right, bottom], back to front, physical px.
  return (desktop) => { for (const [left, top, right, bottom] of list) desktop.open({ frame: { left, top, right, bottom }, title: 'w' }); };
}

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

test('walking step over manifest speed, size and walk speed', async () => {
  const cases = [
    // [tuning, sizeScale, settings, px per step]
    [null, 1, {}, 2],
    [null, 0.5, {}, 2], // the default walk is the same at every size
    [null, 2, { walkSpeed: 1.5 }, 3],
    [null, 1, { walkSpeed: 9 }, 3],
    [null, 1, { walkSpeed: -2 }, 2],
    [{ speed: 3 }, 0.5, { walkSpeed: 1.5 }, 2.25],
    [{ speed: 3 }, 1, { sizeMul: 2 }, 6],
    [{ speed: 9999 }, 1, {}, 15],
    [{ speed: 10 }, 2, { walkSpeed: 1.5 }, 15],
    [{ speed: 0.01 }, 1, {}, 0.3],
    [{ speed: 0 }, 1, {}, 2],
    [{ speed: 'fast' }, 1, {}, 2],
  ];
  for (const [tuning, sizeScale, cfg, want] of cases) {
    const w = await world({ character: cat(tuning ? { mode: 'ground', tuning } : null), cfg });
    w.page.state.sizeScale = sizeScale;
    w.G._syncTuning();
    assert.ok(near(w.G._stepPx(), want), `${JSON.stringify([tuning, sizeScale, cfg])}: ${w.G._stepPx()}`);
  }
});

test('tuning is resolved from presets, clamped and checked', async () => {
  const w = await world();
  const resolve = w.page.E.resolveLocoTuning;
  const cases = [
    ['ground', {}, { speed: 2 }],
    ['ground', { tuning: { speed: 9999 } }, { speed: 15 }],
    ['fish', { tuning: { tiltMax: '40' } }, { tiltMax: 32 }],
    ['fish', { tuning: { tiltMax: Infinity, swayAmp: 99 } }, { tiltMax: 32, swayAmp: 30 }],
    ['fish', { tuning: { band: [0.9, 0.2] } }, { band: [0.2, 0.9] }],
    ['fish', { tuning: { band: [0.3, 0] } }, { band: [0.3, 1] }],
    ['fish', { tuning: { band: ['x', null] } }, { band: [0, 1] }],
    ['fish', { tuning: { band: [0.3, 0.5, 0.7] } }, { band: [0, 1] }],
    ['fish', { profile: 'darter' }, { speed: 3.6, turnRate: 0.09, band: [0.05, 1] }],
    ['fish', { profile: 'benthic' }, { speed: 1.9, turnRate: 0.033, band: [0.45, 1] }],
    ['fish', { profile: 'gecko' }, { speed: 3.2 }], // another mode's preset: the default
    ['flyer', {}, { speed: 3.2, pauseChance: 0.3, band: [0, 0.55] }],
    ['climber', { profile: 'skitter', tuning: { turnRate: 0.001 } }, { speed: 5.5, turnRate: 0.005 }],
  ];
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (const [mode, loco, want] of cases) {
      const got = resolve(mode, loco);
      for (const [k, v] of Object.entries(want)) {
        if (Array.isArray(v)) assert.deepEqual(Array.from(got[k]), v, `${mode} ${JSON.stringify(loco)} ${k}`);
        else assert.ok(near(got[k], v), `${mode} ${JSON.stringify(loco)} ${k}: ${got[k]}`);
      }
    }
  } finally {
    console.warn = warn;
  }
  const again = resolve('fish', {});
  again.band[0] = 0.9;
  assert.equal(resolve('fish', {}).band[0], 0, 'presets are not changed through a result');
});

test('roam targets with scripted draws', async () => {
  const w = await world();
  const cases = [
    // [minX, maxX, x, draws, target]
    [10, 10.5, 10, [], 10],
    [0, 1000, 500, [0.3, 0.5], 925], // both sides possible, the coin says right
    [0, 1000, 500, [0.7, 0.5], 75],
    [0, 1000, 100, [0.25], 588], // only right: no coin
    [0, 1000, 900, [0.5], 275],
    [0, 400, 200, [], 400], // neither side far enough: the farther end (right on a tie)
    [0, 400, 230, [], 0],
  ];
  for (const [minX, maxX, x, draws, want] of cases) {
    w.draws.splice(0, w.draws.length, ...draws);
    assert.equal(w.G.pickRoamTarget(minX, maxX, x), want, JSON.stringify([minX, maxX, x, draws]));
    assert.equal(w.draws.length, 0, 'uses exactly its draws');
  }
});

test('ground roams cross to a neighbour with the chances of the sides', async () => {
  const cases = [
    // [monitors, first draw, target]
    [[TWO_MONITORS[0], TWO_MONITORS[1], LEFT_OF_A], 0.1, 1760 + 40],
    [[TWO_MONITORS[0], TWO_MONITORS[1], LEFT_OF_A], 0.3, -40],
    [[TWO_MONITORS[0], LEFT_OF_A], 0.3, -40], // only a left neighbour: 0.44 to the left
    [[TWO_MONITORS[0], LEFT_OF_A], 0.1, -40],
    [[TWO_MONITORS[0], TWO_MONITORS[1]], 0.3, 'inside'], // only a right neighbour: 0.22
    [ONE, 0.1, 'inside'],
  ];
  for (const [monitors, r, want] of cases) {
    const w = await world({ monitors });
    w.page.state.x = 800;
    w.draws.push(r, 0.5, 0.5);
    w.G.startRoam('idle');
    if (want === 'inside') assert.ok(w.page.state.target >= 0 && w.page.state.target <= 1760, String(w.page.state.target));
    else assert.equal(w.page.state.target, want);
    assert.equal(w.page.fsm.current, 'walk');
    assert.equal(w.page.state.dir, w.page.state.target > 800 ? 1 : -1);
  }
});

test('roams on a perch: narrow perches and the quick button', async () => {
  const cases = [
    // [perch left, right, wallL, wallR, draws, target]
    [500, 665, false, true, [], 440], // 5 px of room: past the end that is no wall
    [500, 665, true, false, [], 565],
    [500, 665, true, true, [0.2], 565], // both walls: either end
    [500, 665, true, true, [0.7], 440],
    [500, 665, false, false, [0.7], 440],
    [200, 1400, false, false, [0.1, 0.2], 1300], // the 25 % walk past an end
    [200, 1400, false, false, [0.1, 0.9], 140],
    [200, 1400, false, false, [0.9, 0.3, 0.5], 'range'],
  ];
  for (const [l, r, wl, wr, draws, want] of cases) {
    const w = await world();
    Object.assign(w.page.state, { perch: { leftCss: l, rightCss: r, wallL: wl, wallR: wr }, perchHwnd: '7', floorUpCss: 100, x: l + 300 > r - W ? l : l + 300 });
    w.draws.push(...draws);
    w.G.startRoam('idle');
    if (want === 'range') assert.ok(w.page.state.target >= l && w.page.state.target <= r - W);
    else assert.equal(w.page.state.target, want, JSON.stringify([l, r, wl, wr, draws]));
  }
  const w = await world();
  Object.assign(w.page.state, { perch: { leftCss: 500, rightCss: 800, wallL: true, wallR: true }, perchHwnd: '7', floorUpCss: 100, x: 520 });
  w.draws.push(0.9);
  w.G.startRoam('chip');
  assert.equal(w.page.state.target, Math.round(520 + 616 + 0.9 * (1760 - 520 - 616)), 'the quick button aims over the whole window');
});

test('walking off a screen end: to the neighbour, or stopping where there is none', async () => {
  const w = await world({ monitors: TWO_MONITORS });
  const { page } = w;
  page.state.x = 1750;
  page.state.target = 1800;
  page.fsm.set('walk');
  await w.run(1500); // every draw is 0.5
  assert.deepEqual(Array.from(page.log.crossings, (c) => [c.from, c.to]), [[0, 1]]);
  assert.equal(page.state.home, 1);
  assert.equal(page.state.dir, 1);
  const maxX = 2880 / 1.5 - W;
  assert.ok(page.state.x > 0 && page.state.x < 100, 'entered at the left edge: ' + page.state.x);
  assert.equal(page.state.target, Math.round(maxX * (0.4 + 0.6 * 0.5)));

  await w.run(3000);
  page.state.target = -40;
  page.fsm.set('walk');
  await w.run(40000);
  assert.deepEqual(Array.from(page.log.crossings, (c) => [c.from, c.to]), [[0, 1], [1, 0]]);
  page.state.x = 30;
  page.state.target = -40;
  page.fsm.set('walk');
  await w.run(1500);
  assert.equal(page.state.home, 0, 'no monitor left of A');
  assert.equal(page.state.x, 0);
  assert.equal(page.fsm.current, 'idle');
  assert.equal(page.state.target, null);
  assert.deepEqual(w.checker.violations, []);
});

test('jump planning by rise: across, up, climb, down, and what is never offered', async () => {
  // Ground pet's feet are at physical y 1040; a platform with floor p above
  // the ground has its top at 1040 - p. H = 90, W = 160, reach 560.
  const P = (p, left = 600, right = 1200) => [left, 1040 - p, right, 1040];
  const cases = [
    { name: 'across at 0.2 H', windows: [P(18)], x: 300, want: [['across', false, 640]] },
    { name: 'up at 0.5 H lands on the platform', windows: [P(45)], x: 300, want: [['up', false, 640]] },
    { name: 'up at 1.2 H climbs at the corner', windows: [P(108)], x: 300, want: [['up', true, 600 - 65.75]] },
    { name: 'a right corner', windows: [P(108)], x: 1300, want: [['up', true, 1200 - (1 - 65.75 / 160) * W]] },
    { name: 'higher than 2.6 H', windows: [P(270)], x: 300, want: [] },
    { name: 'a corner cut by a window in front', windows: [P(108), [550, 900, 650, 1040]], x: 300, want: [] },
    { name: 'same height under the pet: walked, not jumped', windows: [P(18)], x: 800, want: [] },
    { name: 'under the platform: approach the nearer corner', windows: [P(108)], x: 800, want: [['up', true, null, 424]] },
    { name: 'farther than 3.5 W', windows: [P(45, 1300, 1900)], x: 300, want: [] },
    { name: 'too narrow to stand on', windows: [P(45, 600, 740)], x: 300, want: [] },
    { name: 'over the screen edge', windows: [P(45, -700, 100)], x: 300, want: [] },
  ];
  for (const c of cases) {
    const w = await world({ populate: frames(...c.windows) });
    w.page.state.x = c.x;
    const spots = await w.G._jumpSpots(0);
    const got = spots.map((s) => (s.approach ? [s.kind, s.climb, s.tx, s.approach.x] : [s.kind, s.climb, s.tx]));
    assert.equal(got.length, c.want.length, c.name + ': ' + JSON.stringify(got));
    for (let i = 0; i < got.length; i++) {
      assert.equal(got[i][0], c.want[i][0], c.name);
      assert.equal(got[i][1], c.want[i][1], c.name);
      if (c.want[i][2] == null) assert.equal(got[i][2], null, c.name);
      else assert.ok(near(got[i][2], c.want[i][2], 1e-6), `${c.name}: tx ${got[i][2]}`);
      if (c.want[i][3] != null) assert.equal(got[i][3], c.want[i][3], c.name);
    }
  }
});

test('jumps down from a perch: outside the perch, pushed forward, never onto a covered ground', async () => {
  const onPerch = async (windows, perch, x, dirPref = 0) => {
    const w = await world({ populate: frames(...windows) });
    Object.assign(w.page.state, { perch, perchHwnd: '1', floorUpCss: 1040 - perch.top, x });
    const spots = Array.from(await w.G._jumpSpots(dirPref), (s) => [s.kind, s.perch ? 'window' : 'ground', s.tx]);
    return spots.sort((a, b) => a[2] - b[2]);
  };
  const P = { leftCss: 400, rightCss: 800, wallL: false, wallR: false, top: 860 }; // floor 2 H
  assert.deepEqual(await onPerch([[400, 860, 800, 900], [900, 995, 1500, 1040]], P, 600),
    [['down', 'ground', 736], ['down', 'window', 940]]);
  assert.deepEqual(await onPerch([[400, 860, 800, 900], [900, 995, 1500, 1040]], P, 600, -1),
    [['down', 'ground', 304]], 'to the left only the ground');
  // From the perch end a landing 96 px out is pushed to 0.8 W.
  assert.deepEqual(await onPerch([[400, 860, 800, 900]], P, 640, 1), [['down', 'ground', 768]]);
  // 5 H up with a lower window under the ground landing spot: only the window.
  const high = { leftCss: 400, rightCss: 800, wallL: false, wallR: false, top: 590 };
  assert.deepEqual(await onPerch([[700, 995, 1500, 1040], [400, 590, 800, 1040]], high, 600),
    [['down', 'window', 840]]);
});

test('trajectories: apex over the higher end, airborne time, and the clip rate', async () => {
  const g = 22 * H;
  const cases = [
    // [name, spot relative to the ground pet at x 300, expected T (s), apex above the higher end]
    ['across 300 px', { kind: 'across', anim: 'jump_down', climb: false, dx: 300, dy: 0 }, 2 * Math.sqrt(2 * (0.45 * H + 36) / g), 0.45 * H + 36],
    ['up 0.5 H, 200 px', { kind: 'up', anim: 'jump_up', climb: false, dx: 200, dy: -45 }, Math.sqrt(2 * (45 + 40.5 + 24) / g) + Math.sqrt(2 * (40.5 + 24) / g), 40.5 + 24],
    ['down 2 H, 150 px', { kind: 'down', anim: 'jump_down', climb: false, dx: 150, dy: 180 }, Math.sqrt(2 * (40.5 + 18) / g) + Math.sqrt(2 * (180 + 40.5 + 18) / g), 40.5 + 18],
  ];
  for (const [name, sp, T, apexUp] of cases) {
    const w = await world();
    const { page } = w;
    page.state.x = 300;
    const y0 = page.ctx.run('standingTop()');
    assert.ok(near(y0, 1520 - H + 10.8));
    const spot = { kind: sp.kind, anim: sp.anim, climb: sp.climb, tx: 300 + sp.dx, ty: y0 + sp.dy, perch: null, dx: sp.dx };
    assert.equal(w.G.startJump(spot), true);
    const f = w.G._flight;
    assert.ok(near(f.T, T, 1e-9), `${name}: T ${f.T} want ${T}`);
    const pass = sp.anim === 'jump_down' ? 8 / 24 * 1000 : 3 / 24 * 1000;
    assert.ok(near(f.airRate, Math.min(4, Math.max(0.1, pass / (T * 1000))), 1e-9), name + ' rate');
    let top = Infinity, landed = null;
    w.options.onCheck = (ww) => {
      if (page.state.flying) top = Math.min(top, page.state.y);
      else if (!landed) landed = { x: page.state.x, t: ww.clock.now() };
    };
    await w.run(f.liftAt - w.clock.now() + T * 1000 + 200);
    assert.ok(Math.abs(Math.min(y0, spot.ty) - top - apexUp) < 2, `${name}: apex ${Math.min(y0, spot.ty) - top}`);
    assert.ok(landed && landed.x === spot.tx, name + ' lands on its spot');
    assert.ok(landed.t - f.liftAt <= T * 1000 + 20);
  }
});

test('a climb hangs below the edge by the art or by 0.55 H, and a slow clip rate is clamped', async () => {
  for (const [name, character, hang] of [
    ['with lift data', cat(), 59.85 * 1.8],
    ['without lift data', () => {
      const m = catManifest();
      delete m.actions.jump_up.transitions.exit.lift_160;
      return makeProfile('cat_t', m, { w: W, h: H });
    }, 0.55 * H],
  ]) {
    const w = await world({ character });
    w.page.state.x = 300;
    const ty = 1520 - H + 10.8 - 1.2 * H;
    w.G.startJump({ kind: 'up', anim: 'jump_up', climb: true, tx: 434, ty, perch: { leftCss: 600, rightCss: 1200, hwnd: '5', floorUpCss: 1.2 * H, wallL: false, wallR: false } });
    assert.ok(near(w.G._flight.hang, hang, 1e-9), name);
    assert.ok(near(w.G._flight.tyAir, ty + hang, 1e-9), name);
  }
  // A looping air clip of 3 frames at 24 fps over about 0.5 s: 0.083, clamped to 0.1.
  const short = () => {
    const m = catManifest();
    Object.assign(m.actions.jump_down, { n: 3, fps: 24, loop: true });
    return makeProfile('cat_t', m, { w: W, h: H });
  };
  const w = await world({ character: short });
  w.page.state.x = 300;
  const y0 = w.page.ctx.run('standingTop()');
  w.G.startJump({ kind: 'across', anim: 'jump_down', climb: false, tx: 300 + 178, ty: y0, perch: null });
  assert.ok(near(w.G._flight.T, 0.5, 1e-3), String(w.G._flight.T));
  assert.equal(w.G._flight.airRate, 0.1);
});

test('step loop: clamped frame time, catch-up steps and the watchdog', async () => {
  const w = await world();
  const { page, clock } = w;
  let steps = 0;
  const own = w.G.step;
  w.G.step = function (...a) { steps++; return own.apply(this, a); };
  const tick = page.E.stepLoopTick;
  const cases = [
    // [frame gap ms, steps]
    [250, 2], // 100 ms after the clamp: two steps, 20 ms kept
    [250, 3], // 20 + 100
    [30, 0],
    [10, 1],
    [60000, 2], // a page hidden for a minute moves at most a few steps
  ];
  let t = clock.now();
  tick(t);
  page.ctx.run('stepClock.acc = 0');
  for (const [gap, want] of cases) {
    steps = 0;
    t += gap;
    tick(t);
    assert.equal(steps, want, 'gap ' + gap);
  }
  steps = 0;
  page.state.falling = true;
  tick(t += 250);
  page.state.falling = false;
  tick(t += 30);
  assert.equal(steps, 0, 'no steps while falling, and the accumulator starts again');

  // Frames flowing: one step per 40 ms. Frames stopped: the watchdog steps.
  steps = 0;
  await w.run(1000);
  assert.ok(steps >= 24 && steps <= 26, 'with frames: ' + steps);
  steps = 0;
  clock.stall(clock.now(), 1200);
  const watch = [];
  w.G.step = function (...a) { steps++; watch.push(clock.now()); return own.apply(this, a); };
  await w.run(1200);
  const ticks = [...new Set(watch)];
  assert.ok(ticks.length >= 7 && ticks.length <= 9, 'watchdog ticks: ' + ticks.length);
  for (let i = 1; i < ticks.length; i++) assert.equal(ticks[i] - ticks[i - 1], 120);
  assert.ok(steps >= 18 && steps <= 26, 'steps without frames: ' + steps);
});

test('a trip resumes the same walk unless the pet was picked up meanwhile', async () => {
  for (const dragged of [false, true]) {
    const w = await world();
    const { page } = w;
    page.state.x = 300;
    page.state.target = 1200;
    page.fsm.set('walk');
    w.draws.push(0.0001); // the next step trips
    await w.run(200);
    assert.equal(page.fsm.current, 'fall');
    assert.equal(page.state.target, null);
    if (dragged) { page.dragStart(); await w.run(100); page.dragEnd(); }
    await w.run(1500);
    if (dragged) assert.equal(page.state.target, null);
    else {
      assert.equal(page.state.target, 1200);
      assert.equal(page.fsm.current, 'walk');
    }
  }
});

test('turning: refusals, the fuse, and a walk that goes on the other way', async () => {
  const w = await world({ character: 'finch' });
  const { page } = w;
  const G = w.G;
  page.state.dir = 1;
  assert.equal(G.beginTurn(1), false, 'already facing that way');
  page.state.falling = true;
  assert.equal(G.beginTurn(-1), false, 'not while falling');
  page.state.falling = false;
  page.state.x = 800;
  page.state.target = 900;
  page.fsm.set('walk');
  w.draws.push(0.9); // no turn line
  assert.equal(G.beginTurn(-1), true);
  assert.equal(page.fsm.current, 'turn');
  assert.equal(G.beginTurn(-1), true, 'a turn already playing');
  // The turn art never reports its end here: the fuse (800 x 1.6 + 600 ms) ends it.
  await w.run(1800);
  assert.equal(page.fsm.current, 'turn');
  await w.run(200);
  assert.equal(page.state.dir, -1);
  assert.equal(page.fsm.current, 'walk');
  assert.equal(page.state.target, 700, 'as far the other way, at least 30 steps');
  page.fsm.set('idle');
  assert.equal(G.beginTurn(1), false, 'the cool-down after a turn');
  await w.run(500);
  assert.equal(G.beginTurn(1), true);

  const plain = await world();
  assert.equal(plain.G.beginTurn(-1), false, 'a character without turn art');
});

test('which characters fly and jump', async () => {
  const cases = [
    // [locomotion, actions removed, birdCanFly, canJump]
    [{ mode: 'ground', perch: 'windows' }, [], true, false],
    [{ mode: 'ground', perch: 'none' }, [], false, false],
    [{ mode: 'ground', perch: 'windows' }, ['fly'], false, false],
    [{ mode: 'ground' }, [], true, false],
    [{ mode: 'fish' }, [], false, false],
  ];
  for (const [loco, drop, fly, jump] of cases) {
    const m = finchManifest({ locomotion: loco });
    for (const a of drop) delete m.actions[a];
    const w = await world({ character: () => makeProfile('f', m, { w: 110, h: 110 }) });
    assert.equal(w.G.birdCanFly(), fly, JSON.stringify([loco, drop]));
    assert.equal(w.page.E.canJump(), jump);
  }
  const c = await world({ character: cat({ mode: 'ground', jump: false }) });
  assert.equal(c.page.E.canJump(), false, 'jump false in the manifest');
  const f = await world({ character: 'finch' });
  f.page.ctx.localStorage.setItem('wombi_jump_preview', '1');
  assert.equal(f.page.E.canJumpSet('jump_up'), true, 'the preview lets walk art stand in');
});

test('flight interludes: one window under all samples, a covered bottom, and the landing gate', async () => {
  // Every sample finds the one window: the flight lands on it.
  const w = await world({ character: 'finch', populate: frames([100, 600, 1800, 1000]) });
  const { page } = w;
  page.state.x = 200;
  w.draws.push(0.9, 0.5, 0.1); // ground spot, cruise height, look for a window
  assert.equal(w.G.startFlight(), true);
  await w.run(12000);
  assert.equal(page.state.flying, false);
  assert.equal(page.state.perchHwnd, w.desktop.windows.find((x) => x.frame.left === 100).hwnd);
  assert.ok(near(page.state.floorUpCss, 1520 - (600 + 480)));

  // Tops within 1 px of the work-area bottom are no landing: the ground.
  const low = await world({ character: 'finch', populate: frames([100, 1039, 1800, 1080]) });
  low.page.state.x = 200;
  low.draws.push(0.9, 0.5, 0.1);
  low.G.startFlight();
  await low.run(12000);
  assert.equal(low.page.state.perchHwnd, null);
  assert.equal(low.page.state.floorUpCss, 0);

  // The gate: a ground pet in the air lands first and then acts.
  const gate = await world({ character: 'finch' });
  const flf = gate.page.E.flyerLandFirst;
  let ran = 0;
  assert.equal(flf('sit', () => { ran++; }), false, 'on the ground the caller acts at once');
  gate.G.startFlight();
  assert.equal(flf('sit', () => { ran++; }), true);
  assert.equal(gate.page.state.flying, false);
  await gate.run(3000);
  assert.equal(ran, 1);
});

test('dragging a pet in mid-jump ends the jump; the release lets it fall', async () => {
  const w = await world();
  const { page } = w;
  page.state.x = 300;
  w.G.startJump({ kind: 'across', anim: 'jump_down', climb: false, tx: 600, ty: 1520 - H + 10.8, perch: null });
  await w.run(1500);
  page.dragStart();
  page.dragMove(500, 900);
  await w.run(200);
  assert.equal(page.state.flying, false);
  page.dragEnd();
  assert.equal(w.G._flight, null);
  await w.run(3000);
  assert.equal(page.state.floorUpCss, 0);
  assert.equal(page.state.x, 500);
  assert.deepEqual(w.checker.violations, []);
});

test('attaching: headroom before the engine places the pet, tuning resolved once', async () => {
  const w = await world();
  const { page } = w;
  const { attachEngine, ENGINES, GroundEngine } = page.E;
  const seen = [];
  const fish = {
    mode: 'fish', isFreeRoam2D: true, _swim: true, synced: 0,
    _syncTuning() { this.synced++; }, enter(prev) { seen.push(['fish', prev, page.helpers.winH()]); },
    step() {}, applyAnchor() {}, reclamp() {},
  };
  ENGINES.fish = fish;
  const own = GroundEngine.enter;
  GroundEngine.enter = function (prev) { seen.push(['ground', prev, page.helpers.winH()]); return own.call(this, prev); };
  page.state.profile = makeProfile('fishy', { actions: {}, locomotion: { mode: 'fish' } }, { w: 100, h: 60 });
  await attachEngine('ground');
  assert.equal(page.state.headroomOn, false);
  page.state.profile = makeProfile('cat_t', catManifest(), { w: W, h: H });
  page.state.flying = true;
  await attachEngine('fish');
  assert.equal(page.state.headroomOn, true);
  assert.equal(page.state.flying, false);
  assert.deepEqual(seen, [['fish', 'ground', 1040], ['ground', 'fish', 1520]]);
  assert.equal(fish.synced, 1);
  assert.equal(page.state.engine, GroundEngine);
  delete ENGINES.fish;
});

test('the engine runs over the real pet-window scripts and asks the host through the page bridge', async () => {
  let t = 1767225600000;
  const frames = [];
  const asked = [];
  const bridge = { core: { invoke(cmd, args) {
    asked.push([cmd, JSON.stringify(args)]);
    // A window whose top is 1.2 H above the floor, its left corner right of the pet.
    if (cmd === 'window_edges') return Promise.resolve([{ hwnd: '77', top: 1040 - 108, left: 800, right: 1400, wall_l: false, wall_r: false }]);
    return Promise.reject('NO_HOST|不在主程式中');
  } } };
  const ctx = await loadModules(petPageModules(), { globals: {
    __WOMBI__: bridge,
    MOTION_HOOKS: { now: () => t, random: () => 0.5, frame: (fn) => frames.push(fn), every: () => 0 },
  } });
  ctx.run(`state.monitors = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
    state.home = 0; state.canHeadroom = true; state.x = 400;`);
  ctx.run('attachEngine(null)');
  assert.equal(ctx.run('state.headroomOn'), true);
  assert.equal(ctx.run('currentEngine() === GroundEngine'), true);
  ctx.run("state.ready = true; fsm.set('idle'); state.target = 600; fsm.set('walk');");
  for (let i = 0; i < 30; i++) {
    const fn = frames.shift();
    t += 16;
    fn(t);
  }
  const x = ctx.run('state.x');
  assert.ok(x > 400 && x < 600, String(x));
  ctx.run("state.target = null; fsm.set('idle');");
  const started = await ctx.run('GroundEngine.jumpAround()');
  assert.ok(asked.some(([cmd]) => cmd === 'window_edges'), JSON.stringify(asked));
  if (ctx.run('hasAction("jump_up")')) assert.equal(started, true);
  // Without a settling script a released pet stands on the work-area bottom.
  if (ctx.run("typeof settle") !== 'function') {
    ctx.run("state.perch = { leftCss: 0, rightCss: 900, wallL: false, wallR: false }; state.perchHwnd = '9'; state.floorUpCss = 300;");
    ctx.run('GroundEngine.onRelease()');
    assert.equal(ctx.run('JSON.stringify([state.perch, state.floorUpCss, state.falling, fsm.current])'), '[null,0,false,"idle"]');
  }
});
