'use strict';
// The autonomous behaviour on the simulated desktop: a pet left alone with
// the factory settings keeps moving.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeWorld } = require('./sim/sim.js');
const { makeRng } = require('./sim/rng.js');
const { loadBehavior } = require('./sim/behavior.js');

// The simulation's own tick must stay quiet: the page's behaviour decides.
const SIM_TICK_OFF = { walk: 0, jump: 0, fly: 0, turn: 0, sit: 0 };

// Where the pet box is, in physical desktop px, and its width there.
function where(page) {
  const s = page.state;
  const h = s.monitors[s.home];
  const k = h.scale;
  return {
    state: page.fsm.current,
    x: h.wx + page.box.left * k,
    y: page.helpers.originY() + page.boxTop() * k,
    w: page.helpers.petWidth() * k,
  };
}

const MINUTES = 10;
const WINDOW_MS = 2 * 60000;
const SAMPLE_MS = 500;
const WANT_STATES = { cat: ['walk', 'doze'], finch: ['walk', 'fly'] };

for (const character of ['cat', 'finch']) {
  test(`with default settings a ${character} keeps moving over ten simulated minutes`, async () => {
    for (const seed of [11, 12, 13]) {
      const world = await makeWorld({ seed, character, weights: SIM_TICK_OFF });
      await loadBehavior(world.page, { random: makeRng(seed * 7919) });
      const t0 = world.clock.now();
      const trace = [];
      world.clock.every(SAMPLE_MS, () => trace.push({ t: world.clock.now() - t0, ...where(world.page) }));
      await world.run(MINUTES * 60000);
      assert.deepEqual(world.checker.violations.map((v) => `${v.what} at ${v.t} ms`), [], `${character} seed ${seed}`);
      assert.ok(trace.length >= MINUTES * 60000 / SAMPLE_MS - 2);
      // From every sample on, within the next two minutes the pet gets at
      // least one body width away from where it was.
      for (let i = 0; i < trace.length; i++) {
        const a = trace[i];
        if (a.t + WINDOW_MS > MINUTES * 60000) break;
        let far = 0;
        for (let j = i + 1; j < trace.length && trace[j].t <= a.t + WINDOW_MS; j++) {
          far = Math.max(far, Math.hypot(trace[j].x - a.x, trace[j].y - a.y));
        }
        assert.ok(far >= a.w, `${character} seed ${seed}: only ${Math.round(far)} px in two minutes from ${a.t} ms`);
      }
      const seen = new Set(trace.map((e) => e.state));
      for (const st of WANT_STATES[character]) assert.ok(seen.has(st), `${character} seed ${seed} never showed ${st}`);
    }
  });
}
