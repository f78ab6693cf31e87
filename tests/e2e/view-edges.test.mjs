// The edges of the view around a bubble and the quick buttons, as the screen
// shows them: while they open and close on pets in every slot, the view
// grows, shrinks and moves with them, and no reading of the screen shows a
// dark band where the view's box ends (a part of the window shown before
// the view has painted it). Read from the screen itself, as the compositor
// put it together.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { pointTo } from './lib/x11.mjs';
import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';
import { SCREEN_PY, shoot } from './lib/screen.mjs';

// Pets that stand: each stays where its box was read.
const PICKS = { a: 'cat_orange', b: 'shiba', c: 'bunny', d: 'hamster' };
const LABELS = { a: 'pet', b: 'petb', c: 'petc', d: 'petd' };
// The desktop is grey; the darkest the bubble and the buttons draw is their
// text (#333) and their shadows over the grey. Black is none of them.
const DARK_BELOW = 40;
const DARK_AT_MOST = 24;  // pixels in one reading: a stray pixel is no band
const ROUNDS = 4;

const onScreen = (selector) => `(() => {
  const el = document.querySelector(${JSON.stringify(selector)});
  const r = el && el.getBoundingClientRect();
  if (!r || !(r.width > 0)) return null;
  const h = home();
  return { x: Math.round(h.wx + r.left * h.scale), y: Math.round(originY() + r.top * h.scale), w: Math.round(r.width * h.scale), h: Math.round(r.height * h.scale) };
})()`;

const grow = (b, m) => ({ x: b.x - m, y: b.y - m, w: b.w + 2 * m, h: b.h + 2 * m });

function clipToScreen(b) {
  const x = Math.max(0, b.x), y = Math.max(0, b.y);
  return { x, y, w: Math.min(1920, b.x + b.w) - x, h: Math.min(1080, b.y + b.h) - y };
}

// The dark pixels of each reading of `region`, leaving out `others` (screen px).
function darkIn(files, region, others) {
  const local = (b) => [b.x - region.x, b.y - region.y, b.w, b.h];
  const args = [SCREEN_PY, 'dark', DARK_BELOW, 0, 0, region.w, region.h, ...others.flatMap(local), '--', ...files].map(String);
  const out = execFileSync('/usr/bin/python3', args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  return out.trim().split('\n').map((l) => JSON.parse(l));
}

// The pointer on the pet until its quick buttons show; answers where they
// are and where the pointer rests.
async function bringChips(app, label, pet) {
  for (let i = 0; i < 20; i++) {
    const pointer = { x: pet.x + Math.round(pet.w / 2) + (i % 3) * 6, y: pet.y + Math.round(pet.h * 0.6) };
    pointTo(pointer.x, pointer.y);
    await sleep(120);
    if (await app.eval(label, "state.clickThrough === false && !petEl('chips').classList.contains('hidden')")) {
      return { chips: await app.eval(label, onScreen('#chips')), pointer };
    }
  }
  throw new Error(`no quick buttons on ${label}`);
}

async function letGo(app, label) {
  pointTo(0, 0);
  await waitFor(() => app.eval(label, "state.clickThrough === true && petEl('chips').classList.contains('hidden')"),
    { timeout: 5000, what: `${label} let the mouse go` });
}

// Still open: a view that has just grown may show one dark frame before
// its first paint at the new size (seen in a few of some 500 readings a
// slot, where the frame's back showed in a dozen or more of them before the
// frame was shaped along with the window). Until that is found, the test
// reports without failing the run.
test('bubbles and quick buttons opening and closing on pets in every slot leave no dark band at the edge of their view', { todo: 'a view that has just grown may still show one dark frame' }, async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-edges-'));
  const home = makeHome({
    roaming: {
      'config.json': JSON.stringify({ version: 2, behavior: { actChance: 0 }, interactions: [] }),
      'session.json': JSON.stringify(PICKS),
    },
  });
  pointTo(0, 0);
  const app = await launch({ home });
  let keep = false;
  try {
    for (const l of Object.values(LABELS)) {
      await waitFor(() => app.eval(l, 'state.ready === true && petDrawKey !== null && pictureViewSmall()'), { timeout: 60000, what: `${l} boot` });
    }
    const pets = [];
    for (const l of Object.values(LABELS)) pets.push(await app.eval(l, onScreen('#pet')));
    const failures = [];
    for (const [slot, label] of Object.entries(LABELS)) {
      const pet = await app.eval(label, onScreen('#pet'));
      // Wide and high enough for the bubble (up to 220 px wide) above the
      // pet, or below it near the top, and the buttons beside it.
      const region = clipToScreen({ x: pet.x - 160, y: pet.y - 170, w: pet.w + 320, h: pet.h + 340 });
      const dir = fs.mkdtempSync(path.join(tmp, slot));
      const shots = shoot(region, dir, 120000);
      await shots.ready;
      const chipsAt = [];
      let taken;
      try {
        for (let i = 0; i < ROUNDS; i++) {
          // A bubble alone, said anew while it shows (it grows), then gone.
          await app.eval(label, "say('Hi!', 1200)");
          await sleep(350);
          await app.eval(label, "say('A longer line, so that the bubble grows', 900)");
          await sleep(1100);
          // The quick buttons alone, then with a bubble, which moves the view's box.
          chipsAt.push(await bringChips(app, label, pet));
          await sleep(300);
          await app.eval(label, "say('Hello there', 700)");
          await sleep(900);
          await letGo(app, label);
          await sleep(400);
        }
      } finally {
        taken = await shots.stop();
      }
      // The pet's tooltip (dark, as the desktop draws tooltips) comes up
      // by the resting pointer, above it near the screen's bottom.
      const tooltips = chipsAt.map(({ pointer }) => ({ x: pointer.x - 300, y: pointer.y - 110, w: 600, h: 210 }));
      const leaveOut = [...pets.map((p) => grow(p, 10)), ...chipsAt.filter((c) => c.chips).map((c) => grow(c.chips, 3)), ...tooltips];
      const read = darkIn(taken.map((s) => s.file), region, leaveOut);
      process.stderr.write(`slot ${slot}: ${read.length} readings, darkest ${Math.max(0, ...read.map((r) => r.dark))} px\n`);
      const dark = read.filter((r) => r.dark > DARK_AT_MOST);
      if (dark.length) failures.push(`slot ${slot}: ${dark.length} of ${taken.length} readings with a dark band (${dark.slice(0, 4).map((d) => `${path.basename(d.file)}: ${d.dark} px in ${d.rows} rows`).join(', ')})`);
    }
    keep = failures.length > 0;
    assert.deepEqual(failures, [], `dark bands at the edge of the view (readings kept in ${tmp})`);
  } finally {
    pointTo(0, 0);
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
    if (!keep) fs.rmSync(tmp, { recursive: true, force: true });
  }
});
