'use strict';
// Steps handed to the host ahead of time: the path of a plan and the state
// the page catches up to, part-way or on waking at the step that decides,
// are those of stepping every 40 ms. Two identical simulated pages each
// case: one steps, the other plans; both draw from the same seeded source.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeWorld, dropAt } = require('./sim/sim.js');
const { makeProfile, catManifest } = require('./sim/characters.js');

const ONE = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
const NO_EVENTS = { walk: 0, jump: 0, fly: 0, turn: 0, sit: 0, auto: 0 };
const STEP = 40;
const IMMEDIATE = { immediate: 1, delayed: 0, failing: 0 };

function windows(...frames) {
  return (desktop) => {
    for (const [left, top, right, bottom] of frames) desktop.open({ frame: { left, top, right, bottom }, title: 'w' });
  };
}

const STATE = `JSON.stringify([state.x, state.y, state.dir, state.target, state.targetY, state.vx, state.vy,
  fsm.current, state.perchHwnd, !!state.falling, !!state.flying, state.floorUpCss])`;
// Where the page would plan: as the step loop does, never in a fall or a jump.
const MAY_PLAN = `!state.falling && !state.crossing && !state.dragging &&
  !(currentEngine()._flight && currentEngine()._flight.kind === 'jump')`;

function boxTop(page, b) {
  return b.top != null ? b.top : page.ctx.run('winH() - petHeight()') - b.bottom;
}

// One step of the step loop, 40 ms after the last.
function stepOnce(world) {
  world.clock.t += STEP;
  world.page.E.stepLoopTick(world.clock.t);
}

async function twins(options, setup) {
  const make = async () => {
    const w = await makeWorld(Object.assign({ seed: 7, monitors: ONE, weights: NO_EVENTS, answers: IMMEDIATE }, options));
    await setup(w);
    const t0 = Math.ceil(w.clock.now() / 1000) * 1000 + 1000;
    w.clock.t = t0;
    w.page.ctx.run(`stepLoopCaughtUp(${t0})`);
    return w;
  };
  return [await make(), await make()];
}

// Runs `total` steps: `a` steps every 40 ms; `b` plans whenever it may and
// sleeps through each plan, caught up half-way and woken at its decision.
function compare(a, b, total, label) {
  const seen = { plans: 0, planned: 0, moved: 0 };
  let done = 0;
  while (done < total) {
    const t0 = b.clock.t;
    const perch = b.page.state.perch;
    const plan = b.page.ctx.run(MAY_PLAN) ? b.page.ctx.run(`aheadBegin(${t0})`) : null;
    // The rehearsal puts back the very objects: the perch tracker knows its
    // perch by identity.
    assert.ok(b.page.state.perch === perch, `${label}: the same perch after a plan at ${done}`);
    if (!plan) {
      stepOnce(a);
      stepOnce(b);
      done++;
      assert.equal(b.page.ctx.run(STATE), a.page.ctx.run(STATE), `${label}: a single step at ${done}`);
      continue;
    }
    seen.plans++;
    seen.planned += plan.steps.length;
    const states = [a.page.ctx.run(STATE)];
    for (let i = 0; i < plan.steps.length; i++) {
      const before = a.page.box.left;
      stepOnce(a);
      const s = plan.steps[i];
      const at = `${label}: step ${i + 1} of a plan at ${done}`;
      assert.equal(s.left, a.page.box.left, at);
      assert.equal(boxTop(b.page, s), boxTop(a.page, a.page.box), at);
      if (s.tilt != null) assert.equal(s.tilt, a.page.tilt.rad, at);
      if (a.page.box.left !== before) seen.moved++;
      states.push(a.page.ctx.run(STATE));
    }
    // Something reads the pet part-way: it is where stepping had it.
    const mid = Math.floor(plan.steps.length / 2);
    b.clock.t = t0 + mid * STEP + 13;
    b.page.ctx.run('aheadCatchUp()');
    assert.equal(b.page.ctx.run(STATE), states[mid], `${label}: caught up at ${done + mid}`);
    // The wake: the rest of the plan, then the step that decides.
    b.clock.t = t0 + plan.decideAt * STEP;
    b.page.ctx.run('aheadEnd()');
    b.page.E.stepLoopTick(b.clock.t);
    assert.equal(b.page.ctx.run('aheadPlanning()'), null);
    if (plan.decideAt > plan.steps.length) stepOnce(a);
    done += plan.decideAt;
    assert.equal(b.page.ctx.run(STATE), a.page.ctx.run(STATE), `${label}: woken to decide at ${done}`);
    // And both draw the same from here on (a draw each, taken alike).
    assert.equal(b.page.ctx.run('motionRandom()'), a.page.ctx.run('motionRandom()'), `${label}: draws at ${done}`);
  }
  return seen;
}

const walk = (target, x) => (w) => {
  if (x != null) w.page.state.x = x;
  w.page.state.target = target;
  w.page.fsm.set('walk');
};

const perchedWalk = (x, target) => async (w) => {
  dropAt(w, x, 1100);
  await w.run(2500);
  assert.ok(w.page.state.perchHwnd, 'stands on the window');
  walk(target)(w);
};

const swim = (w) => {
  w.page.state.target = 1500;
  w.page.state.targetY = 200;
  w.page.fsm.set('walk');
};

// A cat that never jumps: at a wall it stops, off an edge it falls.
function groundCat() {
  const m = catManifest();
  delete m.actions.jump_up;
  delete m.actions.jump_down;
  return makeProfile('cat_orange', m, { w: 160, h: 90 });
}
const WALLED = windows([200, 900, 1000, 1030], [800, 700, 1400, 1030]);

// [label, world options, setup, steps, then: [what next, steps]]
const CASES = [
  ['a walk on the floor to its target, then standing', { character: 'cat' }, walk(1200), 400],
  ['a walk into the end of the screen', { character: 'cat' }, walk(5000, 1500), 300],
  ['a walk into a wall on a window top, and back', { character: groundCat, populate: WALLED }, perchedWalk(400, 900), 200,
    [walk(100), 200]],
  ['a walk off the end of a window top', { character: groundCat, populate: windows([200, 900, 1000, 1030]) },
    perchedWalk(500, 60), 300],
  ['a bird walking, then turning round to walk back', { character: 'finch' }, walk(1200, 300), 200, [walk(200), 400]],
  ['a fish swimming, turning at the glass', { character: 'arowana' }, swim, 900],
  ['a flier gliding', { character: 'sparrow' }, swim, 600],
];

for (const [label, options, setup, total, then] of CASES) {
  test(`handed-over steps match stepping every 40 ms: ${label}`, async () => {
    const [a, b] = await twins(options, setup);
    const seen = compare(a, b, total, label);
    if (then) {
      for (const w of [a, b]) then[0](w);
      const more = compare(a, b, then[1], label + ', then');
      for (const k of Object.keys(seen)) seen[k] += more[k];
    }
    assert.ok(seen.plans >= 1 && seen.planned >= total / 3, JSON.stringify(seen));
    assert.ok(seen.moved > 0, 'the plans moved the pet');
    assert.deepEqual(b.checker.violations, []);
  });
}
