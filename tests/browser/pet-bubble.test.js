'use strict';
// The speech bubble in a real browser: above the head on the floor, below the
// feet when the pet is held near the top, and always inside the visible area.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');

async function boxes(page) {
  return page.evaluate(() => ({
    pet: document.getElementById('pet').getBoundingClientRect().toJSON(),
    bubble: document.getElementById('bubble').getBoundingClientRect().toJSON(),
    out: document.getElementById('pet').classList.contains('head-out'),
    top: topPad(),
    height: window.innerHeight,
  }));
}

test('the bubble stays inside the visible area wherever the pet stands', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => say('你好，今天也要加油喔', 8000));
  const floor = await boxes(page);
  assert.equal(floor.out, false);
  assert.ok(floor.bubble.bottom <= floor.pet.top + 1, 'above the head on the floor');

  // Held at the top of the visible area.
  const r = floor.pet;
  await page.mouse.move(r.left + r.width / 2, r.top + r.height / 2);
  await page.waitForFunction(() => state.clickThrough === false);
  await page.mouse.down();
  await page.mouse.move(r.left + r.width / 2, 0, { steps: 6 });
  await page.evaluate(() => say('放我下來！', 8000));
  const high = await boxes(page);
  assert.equal(high.out, true, 'marked head-out');
  assert.ok(high.bubble.top >= high.top, `bubble top ${high.bubble.top} in the headroom above ${high.top}`);
  assert.ok(high.bubble.top >= high.pet.bottom - 1, 'below the feet');
  assert.ok(high.bubble.bottom <= high.height, 'not below the window');
  await page.mouse.up();
  assert.deepEqual(h.errors, []);
});
