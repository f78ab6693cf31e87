'use strict';
// Dragging across monitors: the window re-covers the monitor under the
// pointer and the pet stays under the cursor at its grab offset.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const mon = (mx, my, mw, mh, wx, wy, ww, wh, scale = 1) => ({ mx, my, mw, mh, wx, wy, ww, wh, scale });

async function dragPage(monitors) {
  const p = await loadPetPage({ answers: { cover_rect: null, set_click_through: null } });
  const state = p.ctx.get('state');
  state.monitors = monitors;
  state.home = 0;
  state.headroomOn = true;
  state.ready = true;
  const h = monitors[0];
  state.workArea = { x: h.wx, y: h.wy - 480 * h.scale, width: h.ww, height: h.wh + 480 * h.scale };
  p.ctx.get('initInput')();
  const box = p.el('pet');
  // The box stands at (100, 1300) in window CSS px.
  box.rect = { left: 100, top: 1300, width: 160, height: 160, right: 260, bottom: 1460 };
  const ev = (clientX, clientY) => ({ button: 0, pointerId: 1, clientX, clientY });
  return { ...p, state, box, ev };
}

test('a drag onto a monitor with another scale hands the window over and keeps the grab offset', async () => {
  const left = mon(0, 0, 1920, 1080, 0, 0, 1920, 1040, 1);
  const right = mon(1920, 0, 2880, 1620, 1920, 0, 2880, 1560, 1.5);
  const p = await dragPage([left, right]);
  p.box.dispatch('pointerdown', p.ev(150, 1350)); // grab offset (50, 50)
  p.box.rect = null;
  p.box.dispatch('pointermove', p.ev(400, 1350));
  assert.equal(p.state.x, 350);
  // Screen point (1930, 870): on the right-hand monitor.
  p.box.dispatch('pointermove', p.ev(1930, 1350));
  assert.equal(p.state.crossing, true);
  p.box.dispatch('pointermove', p.ev(1935, 1350)); // ignored while crossing
  await p.clock.advance(10);
  assert.equal(p.state.crossing, false);
  assert.equal(p.state.home, 1);
  const covers = p.bridge.calls.filter((c) => c.cmd === 'cover_rect').map((c) => c.args);
  assert.deepEqual(plain(covers), [{ x: 1920, y: -720, width: 2880, height: 2280 }]);
  // (1930 - 1920) / 1.5 and (870 + 720) / 1.5, less the grab offset; x clamps to 0.
  assert.equal(p.state.x, 0);
  assert.ok(Math.abs(p.state.y - (1590 / 1.5 - 50)) < 1e-9, String(p.state.y));
  p.box.dispatch('pointerup', p.ev(10, 1060));
  assert.equal(p.state.dragging, false);
  assert.equal(p.state.suppressClick, true);
});

test('a drag into a gap between monitors keeps the pet on its own, clamped to the window', async () => {
  const tall = mon(0, 0, 1920, 1200, 0, 0, 1920, 1160, 1);
  const short = mon(1920, 0, 1920, 1080, 1920, 0, 1920, 1040, 1);
  const p = await dragPage([tall, short]);
  p.box.dispatch('pointerdown', p.ev(150, 1350));
  p.box.rect = null;
  // Screen point (1990, 1150): right of the tall monitor, below the short one.
  p.box.dispatch('pointermove', p.ev(1990, 1630));
  assert.equal(p.state.home, 0);
  assert.equal(p.bridge.calls.filter((c) => c.cmd === 'cover_rect').length, 0);
  assert.equal(p.state.x, 1920 - 160);
  assert.equal(p.state.y, 1640 - 160, 'the window bottom less the box');
});

test('a press that travels less than 4 px is no drag, and only the primary button takes hold', async () => {
  const p = await dragPage([mon(0, 0, 1920, 1080, 0, 0, 1920, 1040, 1)]);
  p.box.dispatch('pointerdown', { ...p.ev(150, 1350), button: 2 });
  assert.equal(p.state.dragging, false);
  p.box.dispatch('pointerdown', p.ev(150, 1350));
  p.box.dispatch('pointermove', p.ev(152, 1352));
  assert.equal(p.box.style.top, undefined, 'not moved');
  p.box.dispatch('pointerup', p.ev(152, 1352));
  assert.equal(p.state.suppressClick, false, 'the click that follows is a poke');
});
