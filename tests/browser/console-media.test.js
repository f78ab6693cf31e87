'use strict';
// The console's moving pictures: the built-in clips (which a media element
// cannot play straight from the page's files, as in the web view) are read
// and handed over as object addresses, and where alpha video is not painted
// the clip's still twin is shown instead. Roster thumbnails, the detail
// preview and the calendar's mascot all go that way.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openWebPages } = require('./lib/harness.js');
const { consoleBridge } = require('./lib/console-bridge.js');

let web;
before(async () => { web = await openWebPages(); });
after(() => web.close());

// A web view that decodes video but paints no alpha: every frame drawn from
// a video comes out empty, so the probe says no.
function noAlphaVideo() {
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function drawImage(src, ...rest) {
    if (src instanceof HTMLVideoElement) return undefined;
    return draw.call(this, src, ...rest);
  };
}

async function openConsole(t, { query = '', noAlpha = false, ...arg } = {}) {
  const h = await web.open('console.html' + query, { bridge: consoleBridge, bridgeArg: arg, before: noAlpha ? noAlphaVideo : undefined });
  t.after(() => h.close());
  await h.page.waitForFunction(() => document.documentElement.dataset.booted === '1', null, { timeout: 15000 });
  return h;
}

// What a picture box shows once its media has loaded or failed.
function shownIn(page, sel) {
  return page.waitForFunction((s) => {
    const box = document.querySelector(s);
    if (!box) return null;
    const m = box.querySelector('video, img');
    if (!m) return box.textContent.trim() === '?' && box.dataset.asked === '1' ? { text: '?' } : null;
    if (m.tagName === 'VIDEO') {
      if (m.error) return { tag: 'VIDEO', error: m.error.code };
      return m.readyState >= 2 ? { tag: 'VIDEO', blob: m.src.startsWith('blob:'), drawn: m.videoWidth > 0 } : null;
    }
    return m.complete ? { tag: 'IMG', src: m.getAttribute('src'), drawn: m.naturalWidth > 0 } : null;
  }, sel, { timeout: 10000 }).then((hnd) => hnd.jsonValue());
}

const pickJump = async (page) => {
  await page.click('.pet-card[data-id="cat_orange"]');
  await page.click('#actions tr.act-row[data-act="jump"] .act-name');
};

test('the arowana\'s card, the cat\'s jump preview and the calendar mascot play their clips', async (t) => {
  const { page, errors } = await openConsole(t, { picks: { a: 'arowana_silver' } });
  assert.deepEqual(await shownIn(page, '.pet-card[data-id="arowana_silver"] .thumb'), { tag: 'VIDEO', blob: true, drawn: true });
  assert.deepEqual(await shownIn(page, '.pet-card[data-id="cat_orange"] .thumb'),
    { tag: 'IMG', src: 'assets/pets/cat_orange/walk.webp', drawn: true });
  await pickJump(page);
  assert.deepEqual(await shownIn(page, '#preview .preview-fig'), { tag: 'VIDEO', blob: true, drawn: true });
  await page.click('.nav-item[data-page="cal"]');
  assert.deepEqual(await shownIn(page, '.cal-mascot'), { tag: 'VIDEO', blob: true, drawn: true });
  assert.deepEqual(errors, []);
});

test('where alpha video is not painted, the stills beside the clips are shown', async (t) => {
  const { page, errors } = await openConsole(t, { picks: { a: 'arowana_silver' }, noAlpha: true });
  assert.equal(await page.evaluate(() => PetMedia.alphaVideoKnown()), false);
  assert.deepEqual(await shownIn(page, '.pet-card[data-id="arowana_silver"] .thumb'),
    { tag: 'IMG', src: 'assets/pets/arowana_silver/swim.webp', drawn: true });
  await pickJump(page);
  assert.deepEqual(await shownIn(page, '#preview .preview-fig'),
    { tag: 'IMG', src: 'assets/pets/cat_orange/jump_up.webp', drawn: true });
  await page.click('.nav-item[data-page="cal"]');
  assert.deepEqual(await shownIn(page, '.cal-mascot'),
    { tag: 'IMG', src: 'assets/pets/arowana_silver/swim.webp', drawn: true });
  assert.deepEqual(errors, []);
});

test('a downloaded character\'s clip data plays, and its still twin stands in without alpha video', async (t) => {
  // A one-frame clip and a one-pixel still, as a downloaded character's files.
  const clip = await web.context.newPage().then(async (p) => {
    await p.goto(web.base + 'console.html');
    const v = await p.evaluate(() => PetMedia.ALPHA_PROBE_WEBM);
    await p.close();
    return v;
  });
  const still = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const manifest = { manifest_version: 2, display_name: 'Newt', emoji: '🦎', rev: 1, actions: { walk: { file: 'walk.webm', n: 1, fps: 1, loop: true } } };
  for (const noAlpha of [false, true]) {
    const { page, errors } = await openConsole(t, {
      noAlpha,
      characters: [
        { id: 'cat_orange', displayName: '小橘', emoji: '🐱', source: 'builtin', rev: 1 },
        { id: 'newt', displayName: 'Newt', emoji: '🦎', source: 'vault', rev: 1, downloaded: true },
      ],
      extra: {
        load_character_meta: { manifest },
        load_character: { manifest, files: { 'walk.webm': clip, 'walk.webp': still } },
      },
    });
    await page.click('.pet-card[data-id="newt"]');
    await page.click('#actions tr.act-row[data-act="walk"] .act-name');
    const want = noAlpha ? { tag: 'IMG', src: still, drawn: true } : { tag: 'VIDEO', blob: true, drawn: true };
    assert.deepEqual(await shownIn(page, '#preview .preview-fig'), want, 'no alpha: ' + noAlpha);
    assert.deepEqual(errors, []);
  }
});
