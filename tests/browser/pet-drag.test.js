'use strict';
// The pet page in a real browser over the test bridge: pressing, dragging,
// dropping and petting.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function petRect(page) {
  return page.evaluate(() => document.getElementById('pet').getBoundingClientRect().toJSON());
}

test('a drag moves the pet with the pointer and the drop hands the pet to its engine', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => {
    window.__released = 0;
    const eng = currentEngine();
    const orig = eng.onRelease.bind(eng);
    eng.onRelease = () => {
      window.__released++;
      window.__droppedAt = { x: state.x, y: state.y, dragging: state.dragging, suppress: state.suppressClick };
      return orig();
    };
  });
  const r0 = await petRect(page);
  const cx = r0.left + r0.width / 2, cy = r0.top + r0.height / 2;
  await page.mouse.move(cx, cy);
  await page.waitForFunction(() => state.clickThrough === false);
  await page.mouse.down();
  await page.mouse.move(cx + 200, cy - 150, { steps: 8 });
  const r1 = await petRect(page);
  assert.ok(Math.abs(r1.left - (r0.left + 200)) <= 1, 'follows the pointer: ' + r1.left);
  assert.ok(Math.abs(r1.top - (r0.top - 150)) <= 1, 'by its grab point: ' + r1.top);
  const mid = await page.evaluate(() => ({ dragging: state.dragging, current: fsm.current, bottom: document.getElementById('pet').style.bottom }));
  assert.deepEqual(mid, { dragging: true, current: 'idle', bottom: 'auto' });
  // Nothing else happened to the window while dragging.
  const covers = await page.evaluate(() => __bridge.count('cover_rect'));
  await page.mouse.up();
  const after = await page.evaluate(() => ({ released: window.__released, at: window.__droppedAt, dragging: state.dragging }));
  assert.equal(after.released, 1);
  assert.equal(after.at.dragging, false);
  assert.ok(Math.abs(after.at.x - (r0.left + 200)) <= 1);
  assert.equal(after.at.suppress, true, 'the click after a drop is no poke');
  await page.waitForFunction(() => state.suppressClick === false, null, { timeout: 5000 });
  assert.equal(await page.evaluate(() => __bridge.count('cover_rect')), covers);
  assert.deepEqual(h.errors, []);
});

test('a drag is clamped to the visible area: never into the headroom or off the window', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  const r0 = await petRect(page);
  await page.mouse.move(r0.left + 80, r0.top + 80);
  await page.mouse.down();
  await page.mouse.move(r0.left + 80 - 2000, 10, { steps: 6 });
  const r1 = await petRect(page);
  const pad = await page.evaluate(() => topPad());
  assert.equal(pad, 480);
  assert.equal(r1.left, 0);
  assert.equal(r1.top, 480);
  await page.mouse.up();
});

test('a short press is a click, not a drag; a long press pets the pet', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  // A character with a hold reaction, so petting has something to show.
  await page.evaluate(() => {
    state.profile = Object.assign({}, state.profile || {}, {
      id: 'pm', spriteDef: (k) => (k === 'happy' || k === 'idle' ? k + '.webp' : null), spriteUrl: () => null,
      footGap: () => 0, actionOf: (k) => k, actionLines: () => [], defaultAction: (kind) => (kind === 'hold' ? 'happy' : null),
      manifest: { actions: {} },
    });
  });
  // What the release left behind, read right after the pet's own handler.
  await page.evaluate(() => {
    document.getElementById('pet').addEventListener('pointerup', () => {
      window.__atRelease = { s: state.suppressClick, p: state.petting, cur: fsm.current };
    });
  });
  const r0 = await petRect(page);
  await page.mouse.move(r0.left + 80, r0.top + 80);
  await page.mouse.down();
  await page.mouse.move(r0.left + 82, r0.top + 81);
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => ({ ...window.__atRelease, x: state.x })), { s: false, p: false, cur: 'idle', x: r0.left });
  await page.mouse.down();
  await sleep(450);
  assert.deepEqual(await page.evaluate(() => ({ p: state.petting, cur: fsm.current })), { p: true, cur: 'happy' });
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => window.__atRelease), { s: true, p: false, cur: 'idle' });
});
