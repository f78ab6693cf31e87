'use strict';
// Hit testing against the pet's own pixels, click-through switching, and
// the size of the pet box.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');
const { makeStorage } = require('./lib/page-realm.js');

const N = 128;
// A round body low in the picture; two marked cells in the top corners sit
// just below and at the alpha threshold; everything else is transparent.
function maskFixture() {
  const alpha = new Uint8Array(N * N);
  for (let y = 0; y < N; y++) {
    for (let x = 0; x < N; x++) {
      const u = (x + 0.5) / N, v = (y + 0.5) / N;
      let a = 0;
      if ((u - 0.5) ** 2 + (v - 0.6) ** 2 < 0.3 ** 2) a = 255;
      else if (u < 0.15 && v < 0.15) a = 12;
      else if (u > 0.85 && v < 0.15) a = 11;
      alpha[y * N + x] = a;
    }
  }
  return { alpha };
}

async function hitPage() {
  const p = await loadPetPage();
  return { ...p, hit: p.ctx.get('petBodyHit'), state: p.ctx.get('state') };
}

test('body hits at several sizes: inside, transparent, threshold and outside the picture', async () => {
  const p = await hitPage();
  const mask = maskFixture();
  for (const size of [160, 112, 240]) {
    const r = { left: 300, top: 500, width: size, height: size };
    const at = (u, v) => [r.left + u * size, r.top + v * size];
    const cases = [
      ['centre of the body', at(0.5, 0.6), true, true],
      ['transparent lower corner', at(0.97, 0.97), true, false],
      ['alpha 11 cell is transparent', at(0.92, 0.05), true, false],
      ['alpha 12 cell counts as body', at(0.05, 0.05), true, true],
      ['in the 4 px pad left of the picture: a miss, not the edge cell', [r.left - 2, r.top + 0.05 * size], true, false],
      ['in the pad above the picture', [r.left + 0.05 * size, r.top - 3], true, false],
      ['beyond the pad', [r.left - 5, r.top + 0.6 * size], false, false],
      ['right edge is outside [0, 1)', [r.left + size, r.top + 0.05 * size], true, false],
    ];
    for (const [name, [x, y], inBox, onBody] of cases) {
      const got = p.hit(x, y, r, mask);
      assert.equal(got.inBox, inBox, size + ' ' + name + ': inBox');
      assert.equal(got.onBody, onBody, size + ' ' + name + ': onBody');
    }
  }
});

test('without a mask the whole box is the body', async () => {
  const p = await hitPage();
  const r = { left: 0, top: 0, width: 160, height: 160 };
  assert.deepEqual({ ...p.hit(2, 2, r, null) }, { inBox: true, onBody: true });
  assert.deepEqual({ ...p.hit(-3, 80, r, null) }, { inBox: true, onBody: true });
  assert.deepEqual({ ...p.hit(-5, 80, r, null) }, { inBox: false, onBody: false });
});

test('a pet facing left is tested in its mirrored picture', async () => {
  const p = await hitPage();
  const mask = maskFixture();
  const r = { left: 0, top: 0, width: 160, height: 160 };
  p.state.dir = -1; // a still image: the mirror layer is flipped
  assert.equal(p.hit(0.05 * 160, 0.05 * 160, r, mask).onBody, false, 'shows the alpha-11 corner');
  assert.equal(p.hit(0.95 * 160, 0.05 * 160, r, mask).onBody, true, 'shows the alpha-12 corner');
});

test('a tilted body: the rotation is undone before the mask is read', async () => {
  const p = await hitPage();
  const mask = maskFixture();
  const r = { left: 400, top: 400, width: 200, height: 100 };
  const rad = Math.PI / 6;
  p.ctx.get('setPetTilt')(rad);
  // Where the picture's marked top-left cell lands on screen after a 30 degree turn.
  const du = (0.05 - 0.5) * r.width, dv = (0.05 - 0.5) * r.height;
  const sx = r.left + r.width / 2 + du * Math.cos(rad) - dv * Math.sin(rad);
  const sy = r.top + r.height / 2 + du * Math.sin(rad) + dv * Math.cos(rad);
  assert.equal(p.hit(sx, sy, r, mask).onBody, true);
  // The unrotated box corner is outside the turned picture.
  assert.equal(p.hit(r.left + 2, r.top + 2, r, mask).onBody, false);
  // The turned body reaches beyond the box: the box test grows with it.
  const pad = p.ctx.get('petTiltPad')(r);
  assert.ok(pad.y > 0 && pad.x > 0);
  assert.equal(p.hit(r.left + 100, r.top - 4 - pad.y + 1, r, null).inBox, true);
});

test('click-through: a command only on change, never released while a panel is open', async () => {
  const p = await loadPetPage({ answers: { set_click_through: null } });
  const set = p.ctx.get('setClickThrough');
  const state = p.ctx.get('state');
  const sent = () => p.bridge.calls.filter((c) => c.cmd === 'set_click_through').map((c) => c.args.ignore);
  await set(true);
  assert.deepEqual(sent(), [], 'the window starts click-through');
  await set(false);
  await set(false);
  await set(true);
  assert.deepEqual(sent(), [false, true]);
  state.panelOpen = true;
  await set(false);
  await set(true);
  assert.deepEqual(sent(), [false, true, false]);
  assert.equal(state.clickThrough, false);
});

test('the hit-test loop asks only for the changes as the cursor enters and leaves the body', async () => {
  let cursor = { x: 5, y: 5 };
  const p = await loadPetPage({ answers: { cursor_pos: () => cursor, set_click_through: null } });
  const state = p.ctx.get('state');
  state.ready = true;
  state.monitors = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
  state.workArea = { x: 0, y: 0, width: 1920, height: 1040 };
  p.el('pet').rect = { left: 500, top: 800, width: 160, height: 160, right: 660, bottom: 960 };
  p.ctx.run('setSpriteMask(null)');
  p.ctx.get('hitTestLoop')();
  const sent = () => p.bridge.calls.filter((c) => c.cmd === 'set_click_through').map((c) => c.args.ignore);
  await p.clock.advance(400);
  cursor = { x: 580, y: 880 };
  await p.clock.advance(800);
  cursor = { x: 100, y: 100 };
  await p.clock.advance(800);
  assert.deepEqual(sent(), [false, true]);
  const polls = p.bridge.calls.filter((c) => c.cmd === 'cursor_pos').length;
  assert.ok(polls >= 24 && polls <= 27, 'one cursor query every 80 ms: ' + polls);
  // While the pet is held, nothing is asked.
  state.dragging = true;
  const before = p.bridge.calls.length;
  await p.clock.advance(500);
  assert.equal(p.bridge.calls.length, before);
});

test('box size follows the tray factor, the view factor, the user factor and the canvas shape', async () => {
  const cases = [
    [1, 1, undefined, 1, 160, 160],
    [0.7, 1, undefined, 1, 112, 112],
    [1, 1.25, 1.5, 0.75, 300, 225],
    [0.7, 1, 0.5, 1.5, 56, 84],
  ];
  for (const [tray, view, mul, aspect, w, h] of cases) {
    const p = await loadPetPage();
    p.ctx.get('state').profile = { viewScale: view, canvasAspect: aspect, sizeMulDefault: 1 };
    p.ctx.get('setCurrentPet')('t');
    await p.setConfig({ pets: { t: mul === undefined ? {} : { sizeMul: mul } } });
    p.ctx.get('applySize')(tray);
    assert.equal(p.el('pet').style.width, w + 'px', JSON.stringify([tray, view, mul, aspect]));
    assert.equal(p.el('pet').style.height, h + 'px');
    assert.equal(p.ctx.get('petWidth')(), w);
    assert.equal(p.ctx.get('petHeight')(), h);
  }
});

test('size factors out of range are read clamped to 0.25 .. 3, whoever wrote them', async () => {
  // [stored sizeMul, the manifest's default, box width at tray factor 1 and view factor 1]
  const cases = [
    [1e308, 1, 480], [20, 1, 480], [3, 1, 480], [0.01, 1, 40], [0.25, 1, 40], [1.5, 1, 240],
    [-1, 1, 160], [0, 1, 160], ['2', 1, 160], [null, 1, 160],
    [undefined, 50, 480], [undefined, 0.001, 40], [undefined, -2, 160],
  ];
  for (const [mul, dflt, w] of cases) {
    const p = await loadPetPage();
    p.ctx.get('state').profile = { viewScale: 1, canvasAspect: 1, sizeMulDefault: dflt };
    p.ctx.get('setCurrentPet')('t');
    await p.setConfig({ pets: { t: mul === undefined ? {} : { sizeMul: mul } } });
    p.ctx.get('applySize')(1);
    assert.equal(p.el('pet').style.width, w + 'px', JSON.stringify([mul, dflt]));
  }
  // The tray's factor, sent or kept in the page's storage.
  for (const [stored, sent, want] of [['1e308', '50', 3], ['0.001', '0.0001', 0.25], ['2', '2', 2]]) {
    const storage = makeStorage();
    storage.setItem('wombi_size', stored);
    const p = await loadPetPage({ storage });
    assert.equal(p.ctx.get('storedSizeScale')(), want, stored);
    p.ctx.get('initInput')();
    p.bridge.fire('set-size', sent);
    assert.equal(p.ctx.get('state').sizeScale, want, sent);
  }
});

test('"set-size" from the tray: a number resizes and is kept, anything else is ignored', async () => {
  const p = await loadPetPage();
  p.ctx.get('initInput')();
  const state = p.ctx.get('state');
  const req = () => p.ctx.get('spriteReqId');
  p.bridge.fire('set-size', '0.7');
  assert.equal(state.sizeScale, 0.7);
  assert.equal(p.el('pet').style.width, '112px');
  assert.equal(p.ctx.localStorage.getItem('wombi_size'), '0.7');
  const r0 = req();
  for (const bad of ['0.7', 'abc', '', '-1', '0', null]) {
    p.bridge.fire('set-size', bad);
    assert.equal(state.sizeScale, 0.7, String(bad));
  }
  assert.equal(req(), r0, 'nothing re-drawn');
  p.bridge.fire('set-size', '1');
  assert.equal(p.el('pet').style.width, '160px');
  assert.equal(p.ctx.localStorage.getItem('wombi_size'), '1');
});

test('a settings change re-sizes the box with the new per-character factor', async () => {
  let cfg = { version: 2, pets: { cat_orange: { sizeMul: 1 } } };
  const p = await loadPetPage({ answers: { load_config: () => JSON.stringify(cfg) } });
  p.ctx.get('initInput')();
  p.ctx.get('state').profile = { viewScale: 1, canvasAspect: 1, sizeMulDefault: 1 };
  p.ctx.get('applySize')(1);
  cfg = { version: 2, pets: { cat_orange: { sizeMul: 1.5 } } };
  p.bridge.fire('config-changed', null);
  await p.clock.advance(10);
  assert.equal(p.el('pet').style.width, '240px');
});
