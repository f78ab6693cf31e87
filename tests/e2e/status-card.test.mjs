// The status card as the screen shows it: opened by a right click on a
// walking pet, in every slot, it is painted at once and stays painted while
// the pet walks on; closed, it leaves nothing where it and the quick buttons
// were. Read from the screen itself, as the compositor put it together.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { pointTo, xdo } from './lib/x11.mjs';
import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';
import { SCREEN_PY, shoot } from './lib/screen.mjs';
import { walkOnlyConfig } from './lib/configs.mjs';

const PICKS = { a: 'cat_orange', b: 'shiba', c: 'bunny', d: 'arowana_silver' };
const LABELS = { a: 'pet', b: 'petb', c: 'petc', d: 'petd' };
const PAINTED_WITHIN_MS = 300;

// An element's box on the screen, in screen px.
const onScreen = (selector) => `(() => {
  const el = document.querySelector(${JSON.stringify(selector)});
  const r = el && el.getBoundingClientRect();
  if (!r || !(r.width > 0)) return null;
  const h = home();
  return { x: Math.round(h.wx + r.left * h.scale), y: Math.round(originY() + r.top * h.scale), w: Math.round(r.width * h.scale), h: Math.round(r.height * h.scale) };
})()`;

// Of `box` (screen px) in a shot of `region`: pixels unlike the background
// and light ones, leaving out the `others`.
function count(file, region, bg, box, others = []) {
  const local = (b) => [b.x - region.x, b.y - region.y, b.w, b.h];
  const args = [SCREEN_PY, 'count', file, bg, ...local(box), ...others.flatMap(local)].map(String);
  return JSON.parse(execFileSync('/usr/bin/python3', args, { encoding: 'utf8' }));
}

const grow = (b, m) => ({ x: b.x - m, y: b.y - m, w: b.w + 2 * m, h: b.h + 2 * m });
const hull = (a, b) => {
  const x = Math.min(a.x, b.x), y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
};

// Puts the pointer on the walking pet's body until the page takes the mouse,
// then right-clicks at once; answers the time of the click.
async function rightClickPet(app, label) {
  for (let i = 0; i < 40; i++) {
    const p = await app.eval(label, onScreen('#pet'));
    pointTo(p.x + Math.round(p.w / 2), p.y + Math.round(p.h * 0.6));
    await sleep(60);
    if (!(await app.eval(label, "state.clickThrough === false && petEl('pet').matches(':hover') && !petEl('chips').classList.contains('hidden')"))) continue;
    const chips = await app.eval(label, onScreen('#chips'));
    const at = Date.now();
    xdo('click', 3);
    try {
      await waitFor(() => app.eval(label, 'state.panelOpen === true'), { timeout: 1500, what: 'the card open' });
      return { at, chips };
    } catch { /* the pet walked from under the pointer: again */ }
  }
  throw new Error(`no card on ${label}`);
}

// The same on the pet whose card is open, until the card closes: the pet
// walks on meanwhile and may leave the pointer behind.
async function rightClickToClose(app, label, slot) {
  for (let i = 0; i < 20; i++) {
    const p = await app.eval(label, onScreen('#pet'));
    pointTo(p.x + Math.round(p.w / 2), p.y + Math.round(p.h * 0.6));
    await sleep(80);
    xdo('click', 3);
    try {
      await waitFor(() => app.eval(label, 'state.panelOpen === false'), { timeout: 1500, what: 'the card closed' });
      return;
    } catch { /* the pet walked from under the pointer: again */ }
  }
  throw new Error(`slot ${slot}: the card never closed`);
}

// Every pet's box, grown by the margin of what the host draws around it.
async function petBoxes(app) {
  const out = [];
  for (const l of Object.values(LABELS)) {
    const b = await app.eval(l, onScreen('#pet'));
    if (b) out.push(grow(b, 24));
  }
  return out;
}

test('the card a right click opens on a walking pet is on the screen at once in every slot, and leaves nothing when it closes', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-card-'));
  const home = makeHome({ roaming: { 'config.json': JSON.stringify(walkOnlyConfig(Object.values(PICKS))), 'session.json': JSON.stringify(PICKS) } });
  execFileSync('xdotool', ['mousemove', '0', '0']);
  const app = await launch({ home });
  try {
    for (const l of Object.values(LABELS)) {
      await waitFor(() => app.eval(l, 'state.ready === true && petDrawKey !== null'), { timeout: 60000, what: `${l} boot` });
    }
    for (const [slot, label] of Object.entries(LABELS)) {
      // The whole screen: the card opens above or below the pet, and the pet
      // may walk far while the pointer tries to catch it.
      const region = { x: 0, y: 0, w: 1920, h: 1080 };
      const dir = fs.mkdtempSync(path.join(tmp, slot));
      // A minute at most: a loaded machine may take many tries to hit the pet.
      const shots = shoot(region, dir, 60000);
      await shots.ready;
      const { at, chips } = await rightClickPet(app, label);
      await sleep(600);
      const taken = await shots.stop();
      const card = await app.eval(label, onScreen('#hud-card'));
      assert.ok(card, `slot ${slot}: the card has a place`);
      const painted = (s) => {
        const c = count(s.file, region, 'most', card);
        return c.light / c.of;
      };
      const after = taken.filter((s) => s.t >= at);
      const first = after.find((s) => painted(s) > 0.8);
      assert.ok(first, `slot ${slot}: the card never painted in ${after.length} readings`);
      // Every reading from PAINTED_WITHIN_MS on shows it, the first painted
      // one included; a reading before that may show it or not yet. (A shot
      // may come late on a loaded machine: the last one without the card
      // tells when it was still missing.)
      const missing = after.filter((s) => painted(s) <= 0.8).map((s) => s.t - at);
      const late = missing.filter((ms) => ms > PAINTED_WITHIN_MS);
      assert.deepEqual(late, [], `slot ${slot}: the card was not on the screen at these ms after the click (first painted at ${first.t - at} ms)`);
      // And once painted it stays while the pet walks on beside it.
      const lost = after.filter((s) => s.t > first.t && painted(s) <= 0.8).map((s) => s.t - at);
      assert.deepEqual(lost, [], `slot ${slot}: the card was gone from the screen at these ms after the click`);

      // A right click on the pet closes it again.
      await rightClickToClose(app, label, slot);
      execFileSync('xdotool', ['mousemove', '0', '0']);
      await waitFor(() => app.eval(label, "state.clickThrough === true && petEl('chips').classList.contains('hidden')"), { what: 'the mouse let go' });
      await sleep(700);
      const left = path.join(dir, 'after.png');
      const before = await petBoxes(app);
      execFileSync('import', ['-window', 'root', '-crop', `${region.w}x${region.h}+${region.x}+${region.y}`, left]);
      const pets = [...before, ...(await petBoxes(app))];
      const where = hull(grow(card, 16), grow(chips, 16));
      const behind = count(left, region, 'most', where, pets);
      assert.ok(behind.differ < 40, `slot ${slot}: ${behind.differ} pixels left where the card and the quick buttons were (${path.join(dir)})`);
    }
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
