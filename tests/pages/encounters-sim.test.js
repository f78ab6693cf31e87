'use strict';
// Pets of several windows on the simulated desktop: two and four pets on one
// and two monitors, the monitor layout changing under them, windows opened
// after a change numbering the monitors differently. Every window's motion
// invariants hold, and so do those between the windows (sim/flock.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeFlock, stirFlock, flockProblems } = require('./sim/flock.js');
const { TWO_MONITORS } = require('./sim/sim.js');

const [A, B] = TWO_MONITORS;
// A monitor plugged in left of A, listed first; and B moved from the right
// of A to its left, also listed first.
const LEFT = { mx: -1600, my: 0, mw: 1600, mh: 900, wx: -1600, wy: 0, ww: 1600, wh: 860, scale: 1.25 };
const B_LEFT = Object.assign({}, B, { mx: -2880, wx: -2880 });

// The factory rules, a hold and one that reaches far, each with a command.
const RULES = [
  { id: 'greet', name: '打招呼', actor: '*', target: '*', chance: 0.3, actorAction: 'happy', cooldownMs: 45000, command: { action: 'happy' } },
  { id: 'nap', name: '作伴睡', actor: '*', target: '*', chance: 0.35, actorAction: 'sleep', cooldownMs: 90000, command: { action: 'sleep' } },
  { id: 'huddle', name: 'huddle', actor: '*', target: '*', distance: 90, chance: 0.4, actorAction: 'sit', hold: true, cooldownMs: 30000, command: { action: 'sit' } },
  { id: 'call', name: 'call', actor: '*', target: '*', distance: 300, chance: 0.1, actorAction: 'happy', cooldownMs: 60000, command: { action: 'turn' } },
];

const ON_A = { x: 100, y: 100 };
const ON_B = { x: 2000, y: 100 };
const MINUTES = 10;

// [name, monitors at the start, pets opened at the start, then at times
//  (ms): a new layout (array) or more pets opened (object)]
const SCENES = [
  ['two cats on one monitor; a monitor comes and goes', [A],
    [{ slot: 'a', character: 'cat' }, { slot: 'b', character: 'cat' }],
    [[120000, [LEFT, A]], [300000, [A]]]],
  ['two pets on two monitors; the second window opens after the list changed order', [A, B],
    [{ slot: 'a', character: 'cat', at: ON_A }],
    [[30000, [B, A]], [31000, { slot: 'b', character: 'cat', at: ON_A }], [240000, [B_LEFT, A]], [420000, [A, B]]]],
  ['four pets on one monitor; a monitor comes and goes', [A],
    [{ slot: 'a', character: 'cat' }, { slot: 'b', character: 'cat' }, { slot: 'c', character: 'finch' }, { slot: 'd', character: 'sparrow' }],
    [[180000, [LEFT, A]], [360000, [A]]]],
  ['four pets on two monitors; two windows open after the list changed, then a monitor moves', [A, B],
    [{ slot: 'a', character: 'cat', at: ON_A }, { slot: 'b', character: 'finch', at: ON_A }],
    [[30000, [B, A]], [31000, { slot: 'c', character: 'cat', at: ON_B }], [32000, { slot: 'd', character: 'sparrow', at: ON_A }],
      [240000, [B_LEFT, A]], [420000, [A, B]]]],
];

for (const [name, monitors, pets, changes] of SCENES) {
  test(name, async () => {
    let fires = 0, holds = 0;
    for (const seed of [1, 2, 3]) {
      const flock = await makeFlock({ seed, monitors, pets, rules: RULES });
      stirFlock(flock);
      const t0 = flock.clock.now();
      for (const [at, change] of changes) {
        await flock.advance(t0 + at);
        if (Array.isArray(change)) flock.desktop.arrange(change);
        else await flock.open(change);
      }
      await flock.advance(t0 + MINUTES * 60000);
      assert.deepEqual(flockProblems(flock), [], `seed ${seed}`);
      fires += flock.social.stats.fires;
      holds += flock.social.stats.holds;
    }
    // The runs are not idle: pets met, and some stayed together.
    assert.ok(fires >= 3, `only ${fires} encounters`);
    assert.ok(holds >= 1, 'no hold');
  });
}

// Two cats whose windows list the monitors in different orders: a opens
// first, the list changes order, then b opens. Each stands where it is put.
async function numberedApart(seed, aAt, bAt, rule) {
  const flock = await makeFlock({ seed, monitors: [A, B], pets: [{ slot: 'a', character: 'cat', at: aAt }], rules: [rule], populate: () => {} });
  flock.desktop.arrange([B, A]);
  await flock.open({ slot: 'b', character: 'cat', at: bAt });
  return flock;
}

test('windows that number the monitors differently meet on one monitor and never across two', async () => {
  const meet = { id: 'meet', actor: '*', target: '*', distance: 60, chance: 1, actorAction: 'happy', cooldownMs: 20000, command: { action: 'happy' } };
  const call = Object.assign({}, meet, { id: 'call', distance: 300 });
  const commands = (flock) => flock.bus.sent.filter((r) => r.name === 'peer-command');
  const hold = (flock, xs) => flock.clock.every(100, () => flock.pets.forEach((p, i) => p.page.E.placePet(xs[i](p))));
  for (const seed of [1, 2]) {
    // Both on A, which is 0 in a's list and 1 in b's: they greet.
    const same = await numberedApart(seed, ON_A, ON_A, meet);
    assert.deepEqual(same.pets.map((p) => p.page.state.home), [0, 1]);
    hold(same, [() => 600, () => 640]);
    await same.run(1500);
    assert.deepEqual(commands(same).map((r) => r.from), ['a'], `seed ${seed}: on one monitor`);
    // a on B, b on A, both 1 in their lists, at the shared edge: 133 CSS px
    // apart in a's window, within the rule's reach, but never in contact.
    const two = await numberedApart(seed, ON_B, ON_A, call);
    assert.deepEqual(two.pets.map((p) => p.page.state.home), [1, 1]);
    hold(two, [() => 0, (p) => p.page.helpers.winW() - p.page.helpers.petWidth()]);
    await two.run(3000);
    assert.deepEqual(commands(two), [], `seed ${seed}: across monitors`);
    assert.equal(two.pets[0].page.state.peers.b.floor, true, 'a hears b all the while');
    assert.deepEqual(flockProblems(same).concat(flockProblems(two)), []);
  }
});
