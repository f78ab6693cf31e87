// The pet's controls on the real desktop, driven by the real mouse: the
// quick buttons a hover shows, a lock by a double press that outlives a
// restart, the card a right click opens, and its size slider, which writes
// config.json and resizes every window showing that character.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { pointTo, xdo } from './lib/x11.mjs';
import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';


// The screen point of an element of a pet page: fx, fy are fractions of its box.
const screenPoint = (selector, fx = 0.5, fy = 0.5) => `(() => {
  const el = document.querySelector(${JSON.stringify(selector)});
  if (!el) return null;
  const r = el.getBoundingClientRect(); const h = home();
  if (!(r.width > 0)) return null;
  return { x: Math.round(h.wx + (r.left + r.width * ${fx}) * h.scale), y: Math.round(originY() + (r.top + r.height * ${fy}) * h.scale) };
})()`;

// Puts the cursor on the pet's body until the page takes the mouse.
async function hover(app) {
  await waitFor(async () => {
    const p = await app.eval('pet', screenPoint('#pet', 0.5, 0.65));
    pointTo(p.x, p.y);
    await sleep(250);
    // Taken by the page and under the pointer in it: a click before the window's input shape has
    // caught up would fall through to the desktop.
    return app.eval('pet', "state.clickThrough === false && petEl('pet').matches(':hover')");
  }, { what: 'the page taking the mouse over the pet', timeout: 15000 });
}

// Slot b stands at the far side from slot a: its window is above a's, so a
// body of b under the pointer would take the mouse from a.
async function clearOfSlotA(app) {
  const ax = await app.eval('pet', 'state.x + petWidth() / 2');
  await app.eval('petb', `(placePet(${ax} < winW() / 2 ? winW() - petWidth() - 20 : 20), true)`);
}

async function quit(app) {
  // Asked a moment later, so this evaluation has its answer before the program ends.
  await app.eval('pet', "(setTimeout(() => window.__WOMBI__.core.invoke('menu_action', { id: 'quit' }), 200), true)");
  const ended = await Promise.race([app.exited, sleep(10000).then(() => null)]);
  await app.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, 'the program quit by itself');
}

test('hover, a double press that locks sit across a restart, the card and its size slider', async () => {
  const home = makeHome({
    roaming: {
      'config.json': JSON.stringify({ version: 2, behavior: { actChance: 0 }, pets: {} }),
      'session.json': JSON.stringify({ a: 'cat_orange', b: 'shiba', c: null, d: null }),
    },
  });
  let app = await launch({ home });
  try {
    await waitFor(() => app.eval('pet', 'state.ready === true && petDrawKey !== null'), { what: 'pet boot', timeout: 45000 });
    await waitFor(() => app.eval('petb', 'state.ready === true'), { what: 'slot b boot', timeout: 30000 });
    await clearOfSlotA(app);

    await hover(app);
    await waitFor(() => app.eval('pet', "!petEl('chips').classList.contains('hidden')"), { what: 'the quick buttons' });
    // A click before the page has taken the mouse at the button would fall through to the desktop.
    const sitChip = '#chips .chip[data-act="sit"]';
    await waitFor(async () => {
      const sit = await app.eval('pet', screenPoint(sitChip));
      assert.ok(sit, 'a sit button');
      pointTo(sit.x, sit.y);
      await sleep(250);
      return app.eval('pet', `state.clickThrough === false && document.querySelector('${sitChip}').matches(':hover')`);
    }, { what: 'the sit button under the mouse', timeout: 15000 });
    xdo('click', 1);
    await waitFor(() => app.eval('pet', "fsm.current === 'sit'"), { what: 'sitting' });
    xdo('click', 1);
    await waitFor(() => app.eval('pet', "!!state.lock && state.lock.action === 'sit'"), { what: 'the lock' });
    assert.equal(await app.eval('pet', "localStorage.getItem('wombi_lock_a')"), '{"action":"sit","pet":"cat_orange"}');

    await quit(app);
    app = await launch({ home });
    await waitFor(() => app.eval('pet', 'state.ready === true && petDrawKey !== null'), { what: 'pet boot after the restart', timeout: 45000 });
    assert.deepEqual(await app.eval('pet', "[state.lock && state.lock.action, state.lock && state.lock.mode, fsm.current, !petEl('lock-badge').classList.contains('hidden')]"),
      ['sit', 'persistent', 'sit', true]);

    // A second window shows the same character.
    await waitFor(() => app.eval('petb', 'state.ready === true'), { what: 'slot b boot', timeout: 30000 });
    assert.equal(await app.eval('petb', "switchSpecies('cat_orange')"), true);
    await clearOfSlotA(app);

    await hover(app);
    xdo('click', 3);
    await waitFor(() => app.eval('pet', "!petEl('hud').classList.contains('hidden') && state.panelOpen"), { what: 'the status card' });
    assert.equal(await app.eval('pet', "petEl('hud-name').textContent"), '小橘');

    // Drag the slider's thumb from 100 % to the right.
    const range = await app.eval('pet', `(() => { const r = petEl('hud-size-range').getBoundingClientRect(); const h = home();
      return { left: Math.round(h.wx + r.left * h.scale), width: Math.round(r.width * h.scale), y: Math.round(originY() + (r.top + r.height / 2) * h.scale) }; })()`);
    const thumb = (v) => Math.round(range.left + 8 + (range.width - 16) * (v - 0.25) / 2.75);
    const before = await app.eval('pet', 'petWidth()');
    pointTo(thumb(1), range.y);
    await sleep(200);
    xdo('mousedown', 1);
    for (const v of [1.2, 1.4, 1.6]) {
      pointTo(thumb(v), range.y);
      await sleep(80);
    }
    xdo('mouseup', 1);
    const size = await app.eval('pet', "Number(petEl('hud-size-range').value)");
    assert.ok(size > 1.3 && size < 1.9, `the slider moved: ${size}`);

    const config = path.join(home.roaming, 'config.json');
    const saved = await waitFor(() => {
      const c = JSON.parse(fs.readFileSync(config, 'utf8'));
      return c.pets && c.pets.cat_orange && c.pets.cat_orange.sizeMul;
    }, { what: 'sizeMul in config.json' });
    assert.ok(Math.abs(saved - size) < 0.001, `${saved} saved for ${size}`);
    const widths = await waitFor(async () => {
      const a = await app.eval('pet', '[sizeMul(), petWidth()]');
      const b = await app.eval('petb', '[sizeMul(), petWidth()]');
      return a[0] === saved && b[0] === saved ? [a[1], b[1]] : null;
    }, { what: 'both windows reloading the size' });
    assert.equal(widths[0], widths[1], 'both windows show the cat at the same size');
    assert.ok(widths[0] > before * 1.3, `the cat grew from ${before} to ${widths[0]}`);
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});
