// The mouse passes through the pet window everywhere but the pet: a click on
// an empty part reaches the window below, a click on the pet reaches the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { pointTo, xdo } from './lib/x11.mjs';
import { launch, waitFor, sleep } from './lib/app.mjs';
import { clickTarget } from './lib/click-target.mjs';


test('clicks pass through transparent pixels and stop on the pet', async () => {
  // The window below covers the lower half of the screen, where the pet walks.
  const target = clickTarget(0, 500, 1920, 560);
  await waitFor(() => target.events.some((e) => e.mapped), { what: 'click target' });
  const app = await launch();
  try {
    await app.page('pet');
    await waitFor(() => app.eval('pet', 'state.ready === true'), { what: 'pet boot' });
    // Counts the presses the page gets on the pet.
    await app.eval('pet', "(window.__pressed = 0, petEl('pet').addEventListener('pointerdown', () => { window.__pressed++; }), true)");
    const where = `(() => { const r = petEl('pet').getBoundingClientRect(); const h = home();
      return { x: Math.round(h.wx + (r.left + r.width / 2) * h.scale), y: Math.round(originY() + (r.top + r.height * 0.6) * h.scale), top: Math.round(originY() + r.top * h.scale) }; })()`;

    // An empty part of the pet window, well above the pet: the click reaches the window below.
    const pet = await app.eval('pet', where);
    const emptyX = pet.x > 960 ? 200 : 1700;
    pointTo(emptyX, 700);
    await sleep(400);
    xdo('click', 1);
    await waitFor(() => target.presses().length === 1, { what: 'click on the window below' });
    assert.equal(await app.eval('pet', 'window.__pressed'), 0);

    // On the pet: the page gets it, the window below does not.
    let hit = false;
    for (let i = 0; i < 5 && !hit; i++) {
      const p = await app.eval('pet', where);
      pointTo(p.x, p.y);
      await sleep(300);
      const q = await app.eval('pet', where);
      pointTo(q.x, q.y);
      await sleep(150);
      xdo('click', 1);
      await sleep(300);
      hit = (await app.eval('pet', 'window.__pressed')) > 0;
    }
    assert.ok(hit, 'the page got the click on the pet');
    assert.equal(target.presses().length, 1, JSON.stringify(target.presses()));
  } finally {
    await app.stop();
    target.proc.kill();
  }
});
