'use strict';
// The pet page in a real browser over the test bridge: dragging and
// dropping, click-through switching, the alpha mask from real pixels and
// the video path.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function petRect(page) {
  return page.evaluate(() => document.getElementById('pet').getBoundingClientRect().toJSON());
}

async function clickThroughCalls(page) {
  return page.evaluate(() => __bridge.calls.filter((c) => c.cmd === 'set_click_through').map((c) => c.args.ignore));
}

test('a drag moves the pet with the pointer and the drop hands the pet to its engine', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => {
    window.__released = 0;
    const eng = currentEngine();
    const orig = eng.onRelease.bind(eng);
    eng.onRelease = () => { window.__released++; window.__droppedAt = { x: state.x, y: state.y, dragging: state.dragging }; return orig(); };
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
  const after = await page.evaluate(() => ({ released: window.__released, at: window.__droppedAt, suppress: state.suppressClick, dragging: state.dragging }));
  assert.equal(after.released, 1);
  assert.equal(after.at.dragging, false);
  assert.ok(Math.abs(after.at.x - (r0.left + 200)) <= 1);
  assert.equal(after.suppress, true, 'the click after a drop is no poke');
  await sleep(500);
  assert.equal(await page.evaluate(() => state.suppressClick), false);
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
  const r0 = await petRect(page);
  await page.mouse.move(r0.left + 80, r0.top + 80);
  await page.mouse.down();
  await page.mouse.move(r0.left + 82, r0.top + 81);
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => ({ s: state.suppressClick, p: state.petting, x: state.x })), { s: false, p: false, x: r0.left });
  await page.mouse.down();
  await sleep(450);
  assert.deepEqual(await page.evaluate(() => ({ p: state.petting, cur: fsm.current })), { p: true, cur: 'happy' });
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => ({ p: state.petting, cur: fsm.current, s: state.suppressClick })), { p: false, cur: 'idle', s: true });
});

test('click-through changes only as the cursor enters or leaves the body', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  const r = await petRect(page);
  const inside = [r.left + r.width / 2, r.top + r.height / 2];
  const outside = [r.left + 600, r.top - 300];
  await page.mouse.move(...outside);
  await sleep(300);
  for (const p of [inside, outside, inside, outside]) {
    await page.mouse.move(...p, { steps: 3 });
    await sleep(400);
  }
  assert.deepEqual(await clickThroughCalls(page), [false, true, false, true]);
  const polls = await page.evaluate(() => __bridge.count('cursor_pos'));
  assert.ok(polls >= 15, 'the cursor is read every round: ' + polls);
});

test('a transparent part of the real picture lets the mouse through, the body does not', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  // A picture with a solid disc in the middle and transparent corners.
  await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 256;
    c.height = 256;
    const g = c.getContext('2d');
    g.fillStyle = '#c63';
    g.beginPath();
    g.arc(128, 140, 90, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = 'rgba(0,0,0,0.04)'; // alpha 10: below the threshold
    g.fillRect(0, 0, 40, 40);
    const url = c.toDataURL('image/png');
    state.profile = {
      id: 'disc', viewScale: 1, canvasAspect: 1, sizeMulDefault: 1, manifest: { actions: {} }, files: {},
      spriteDef: () => 'disc.png', spriteUrl: () => url, footGap: () => 0, actionOf: (k) => k, actionLines: () => [],
      defaultAction: () => null,
    };
    applySprite('idle');
  });
  await page.waitForFunction(() => spriteMask && spriteMask.alpha && spriteMask.alpha.length === 128 * 128);
  const r = await petRect(page);
  await page.mouse.move(r.left + 8, r.top + 8);
  await sleep(400);
  await page.mouse.move(r.left + r.width - 6, r.top + r.height - 6);
  await sleep(400);
  assert.deepEqual(await clickThroughCalls(page), [], 'corners never take the mouse');
  await page.mouse.move(r.left + r.width / 2, r.top + r.height / 2 + 10);
  await sleep(400);
  assert.deepEqual(await clickThroughCalls(page), [false]);
  // Facing left mirrors the picture and the test with it.
  await page.evaluate(() => { state.dir = -1; commitDrawDir(); });
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('pet-flip')).transform), 'matrix(-1, 0, 0, 1, 0, 0)');
});

test('video: the clip is promoted after its first frame, mirrored by drawing, and its pixels make the mask', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  assert.equal(await page.evaluate(() => videoAlphaOk), true, 'this browser paints alpha video');
  await page.evaluate(() => {
    state.profile = {
      id: 'vid', viewScale: 1, canvasAspect: 1, sizeMulDefault: 1, manifest: { actions: { idle: { loop: true } } }, files: {},
      spriteDef: () => 'idle.webm', spriteUrl: () => ALPHA_PROBE_WEBM, footGap: () => 0, actionOf: (k) => k,
      actionLines: () => [], defaultAction: () => null,
    };
    state.dir = -1;
    applySprite('idle');
  });
  await page.waitForFunction(() => petDrawSrc && videoFront === petDrawSrc && spriteMask);
  const got = await page.evaluate(() => {
    const m = spriteMask.alpha;
    return {
      hasVideo: document.getElementById('pet-sprite').classList.contains('has-video'),
      canvasShown: !document.getElementById('pet-canvas').classList.contains('hidden'),
      flip: getComputedStyle(document.getElementById('pet-flip')).transform,
      drawDir: petDrawDir,
      centre: m[64 * 128 + 64],
      corner: m[2 * 128 + 2],
      src: videoFront.src.slice(0, 5),
      loop: videoFront.loop,
    };
  });
  assert.deepEqual(got, { hasVideo: true, canvasShown: true, flip: 'none', drawDir: -1, centre: 255, corner: 0, src: 'blob:', loop: true });
});
