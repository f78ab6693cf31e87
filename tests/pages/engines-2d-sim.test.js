'use strict';
// The flying, swimming and crawling engines on a changing simulated desktop,
// over seeds and frame rates, with the invariants of sim/invariants.js
// (perches that move, go away or get covered; falls; monitors; budgets).
const test = require('node:test');
const assert = require('node:assert/strict');
const { runSim } = require('./sim/sim.js');

const RUNS = [[101, 30], [202, 60], [303, 144]];
const WHAT = { sparrow: 'a flier', arowana: 'a fish', ray: 'a bottom dweller', gecko: 'a climber' };

for (const [character, what] of Object.entries(WHAT)) {
  test(`ten minutes on a changing desktop: ${what}`, async () => {
    let rests = 0, crossings = 0;
    for (const [seed, hz] of RUNS) {
      const r = await runSim({ seed, hz, character });
      assert.deepEqual(r.violations.map((v) => `${v.what} at ${v.t} ms`), [], `seed ${seed} at ${hz} Hz`);
      assert.ok(r.budget.peak <= 30 && r.budget.avg <= 18);
      rests += r.world.checker.stats.perchRests || 0;
      crossings += r.world.page.log.crossings.length;
      const s = r.world.page.state;
      if (character === 'gecko') assert.equal(s.dir, 1, 'a climber never mirrors');
    }
    if (character === 'sparrow') assert.ok(rests >= 3, `rested on window tops ${rests} times`);
    if (character !== 'ray') assert.ok(crossings >= 1, 'passed to the other monitor'); // a ray mostly lies and clings
  });
}

test('a ground pet and a bird on a desktop whose windows never stop moving', async () => {
  // Every window keeps being dragged: perches move all the time under the pet.
  for (const character of ['cat', 'sparrow']) {
    const r = await runSim({
      seed: 404, hz: 60, character, minutes: 4,
      scenario: (w) => {
        w.clock.every(100, () => {
          const wins = w.desktop.windows.filter((x) => !x.own);
          const k = Math.floor(w.clock.now() / 3000) % Math.max(1, wins.length);
          if (wins[k]) w.desktop.move(wins[k].hwnd, Math.round(Math.sin(w.clock.now() / 700) * 6), 0);
        });
      },
    });
    assert.deepEqual(r.violations.map((v) => `${v.what} at ${v.t} ms`), [], character);
  }
});
