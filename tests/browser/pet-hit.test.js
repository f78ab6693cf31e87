'use strict';
// The pet page in a real browser over the test bridge: click-through
// switching, the alpha mask from real pixels and the video path.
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
      spriteDef: () => 'idle.webm', spriteUrl: () => PetMedia.ALPHA_PROBE_WEBM, footGap: () => 0, actionOf: (k) => k,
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
