'use strict';
// Pellets shaken from the jar in one fish window become ghosts in the fish
// windows on the same monitor and nowhere else, and one eaten anywhere is
// gone everywhere. Three pet pages on a test bus, two monitors.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPages } = require('./lib/harness.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const LEFT = { mx: 0, my: 0, mw: 1280, mh: 800, wx: 0, wy: 0, ww: 1280, wh: 760, scale: 1 };
const RIGHT = { mx: 1280, my: 0, mw: 1280, mh: 800, wx: 1280, wy: 0, ww: 1280, wh: 760, scale: 1 };
const FISH = 'arowana_silver';

const pelletIds = (page) => page.evaluate(() => pellets.map((p) => p.id));

test('a pellet from slot b is a ghost in a fish window on its monitor, not on another; eaten, it goes everywhere', async (t) => {
  const monitors = [LEFT, RIGHT];
  const h = await openPetPages([
    { search: '?slot=b&pet=' + FISH, answers: { list_monitors: monitors } },
    { search: '', answers: { list_monitors: monitors, startup_picks: { a: FISH, b: FISH, c: FISH, d: null } } },
    { search: '?slot=c&pet=' + FISH, answers: { list_monitors: monitors, cover_work_area: { x: 1280, y: 0, width: 1280, height: 760 } } },
  ]);
  t.after(() => h.close());
  const [b, a, c] = h.pages;
  assert.deepEqual(await Promise.all(h.pages.map((p) => p.evaluate(() => [PET_SLOT, currentEngine().mode, state.home]))),
    [['b', 'fish', 0], ['a', 'fish', 0], ['c', 'fish', 1]]);
  // The fish hold still and leave the food alone until the test lets one eat.
  for (const p of [a, b]) await p.evaluate(() => { state.dragging = true; });

  // The jar, pressed and shaken with the mouse in slot b.
  await b.evaluate(() => {
    const el = document.createElement('button');
    el.id = 'test-jar';
    el.textContent = '🫙';
    el.style.cssText = 'position:fixed;left:580px;top:280px;width:40px;height:40px';
    document.body.appendChild(el);
    attachBottleDrag(el);
  });
  // Moves reach a page in the background only in late bursts.
  await b.bringToFront();
  await b.mouse.move(600, 300);
  await b.mouse.down();
  assert.equal(await b.evaluate(() => state.bottleHolding), true);
  // Strokes of 40 px about every 110 ms; a busy machine may make one too slow
  // to count, so the shaking goes on until the jar has sprinkled twice.
  for (let i = 0; i < 24 && (await b.evaluate(() => pellets.length)) < 2; i++) {
    await b.mouse.move(600, i % 2 ? 300 : 340, { steps: 2 });
    await sleep(110);
  }
  await b.mouse.up();
  assert.equal(await b.evaluate(() => state.bottleHolding), false);

  const sprinkled = await pelletIds(b);
  assert.ok(sprinkled.length >= 2, 'sprinkled: ' + JSON.stringify(sprinkled));
  assert.ok(sprinkled.every((id) => /^b:\d+$/.test(id)));
  assert.equal(await b.evaluate(() => document.querySelectorAll('#pellets .pellet').length), sprinkled.length, 'drawn where shaken');
  // The bus reaches the other page late on a busy machine.
  await a.waitForFunction((n) => pellets.length >= n, sprinkled.length, { timeout: 5000, polling: 50 }).catch(() => {});
  const ghosts = await a.evaluate(() => pellets.map((p) => ({ id: p.id, drawn: !!p.el })));
  assert.deepEqual(ghosts.map((g) => g.id).sort(), sprinkled.slice().sort(), 'ghosts on the same monitor');
  assert.ok(ghosts.every((g) => !g.drawn), 'ghosts are not drawn again');
  assert.equal(await a.evaluate(() => document.querySelectorAll('#pellets .pellet').length), 0);
  assert.deepEqual(await pelletIds(c), [], 'nothing on the other monitor');

  // The fish in slot a is let go with its mouth on the first ghost.
  const first = sprinkled[0];
  await a.evaluate((id) => {
    const p = pellets.find((q) => q.id === id);
    const W = petWidth(), H = petHeight();
    // A turn begun before the hold would otherwise go on after it.
    if (fsm.current === 'turn') currentEngine()._finishTurn();
    state.dir = 1;
    commitDrawDir();
    state.x = p.x - 0.38 * W - W / 2;
    state.y = p.y - H / 2;
    state.dragging = false;
  }, first);
  const eatenBy = async () => h.bus.filter((e) => e.name === 'pellet-eaten').map((e) => e.payload);
  await a.waitForFunction((id) => !pellets.some((p) => p.id === id), first, { timeout: 5000, polling: 100 });
  await sleep(300);
  const eaten = await eatenBy();
  assert.ok(eaten.some((e) => e.slot === 'a' && e.id === first), JSON.stringify(eaten));
  const gone = new Set(eaten.map((e) => e.id));
  const inA = await pelletIds(a);
  const inB = await pelletIds(b);
  for (const id of gone) {
    assert.ok(!inA.includes(id) && !inB.includes(id), id + ' is gone everywhere: ' + JSON.stringify({ inA, inB }));
  }
  assert.equal(await b.evaluate(() => document.querySelectorAll('#pellets .pellet').length), inB.length, 'its picture went with it');
  assert.deepEqual(await pelletIds(c), []);
  assert.deepEqual(h.errors, []);
});
