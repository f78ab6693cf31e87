'use strict';
// The head display and the focus-timer panel laid out by a real browser: the
// tag sits over the pet with the bubble above it, the panel opens in the
// middle of the visible area, is dragged by its title and closes from a
// click beside it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');

const rectOf = (page, sel) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().toJSON(), sel);

test('a one-minute focus from the panel, the tag over the pet and the bubble over the tag', async (t) => {
  const h = await openPetPage({ answers: { system_stats: { cpu: 42, ram: 61, gpu: null } } });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => openPomoPanel());
  assert.equal(await page.evaluate(() => state.panelOpen), true);
  const overlay = await rectOf(page, '#pomo-overlay');
  const panel = await rectOf(page, '.pomo-panel');
  assert.ok(Math.abs(panel.left + panel.width / 2 - (overlay.left + overlay.width / 2)) <= 1, 'centred across');
  assert.ok(Math.abs(panel.top + panel.height / 2 - (overlay.top + overlay.height / 2)) <= 1, 'centred down');

  // Dragged by the title, kept 60 px inside on the left.
  const head = await rectOf(page, '.pomo-panel .panel-title');
  await page.mouse.move(head.left + 5, head.top + 5);
  await page.mouse.down();
  await page.mouse.move(-500, head.top + 105, { steps: 5 });
  await page.mouse.up();
  const moved = await rectOf(page, '.pomo-panel');
  assert.ok(Math.abs(moved.left - (60 - moved.width)) <= 1, 'left clamp: ' + moved.left);
  assert.ok(Math.abs(moved.top - (panel.top + 100)) <= 1, 'follows down: ' + moved.top);
  // Opening again puts it back in the middle.
  await page.evaluate(() => { closePomoPanel(); openPomoPanel(); });
  assert.deepEqual(await rectOf(page, '.pomo-panel'), panel);

  await page.fill('.pomo-panel input >> nth=0', '1');
  await page.fill('.pomo-panel input >> nth=1', '1');
  await page.click('.pomo-start');
  assert.equal(await page.evaluate(() => document.getElementById('pomo-overlay').classList.contains('hidden')), true);
  assert.equal(await page.textContent('#tag-timer'), '01:00');
  await page.evaluate(() => sysToggle());
  await page.waitForFunction(() => document.getElementById('tag-sys').textContent === 'CPU 42%  RAM 61%');

  const pet = await rectOf(page, '#pet');
  const tag = await rectOf(page, '#pet-tag');
  const bubble = await rectOf(page, '#bubble');
  assert.ok(tag.height > 0 && tag.bottom <= pet.top + 0.5, 'tag above the pet');
  assert.ok(bubble.bottom <= tag.top + 0.5, 'bubble above the tag: ' + JSON.stringify({ bubble, tag }));
  assert.equal(await page.evaluate(() => document.getElementById('pet').classList.contains('tag-two')), true);

  // A click beside the panel closes it.
  await page.evaluate(() => openPomoPanel());
  await page.mouse.click(overlay.left + 5, overlay.bottom - 5);
  assert.equal(await page.evaluate(() => [state.panelOpen, document.getElementById('pomo-overlay').classList.contains('hidden')].join()), 'false,true');
  assert.deepEqual(h.errors, []);
});
