// What a walking pet leaves on the screen: the pet drawn where the page has
// it, and nothing where it was a moment ago (the repaints of the pet window are
// cut down to where the page draws).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';
import { walkOnlyConfig } from './lib/configs.mjs';
import { windowByRole } from './lib/x11.mjs';

function walkingHome() {
  const config = walkOnlyConfig(['cat_orange']);
  return makeHome({ roaming: { 'config.json': JSON.stringify(config), 'session.json': JSON.stringify({ a: 'cat_orange', b: null, c: null, d: null }) } });
}

// Bounding box of everything on the screen that differs from the background.
function drawnBox(file) {
  execFileSync('import', ['-window', 'root', file]);
  const out = execFileSync('convert', [file, '-fuzz', '3%', '-trim', '-format', '%w %h %X %Y', 'info:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const [w, h, x, y] = out.trim().split(' ').map(Number);
  return w > 1 && h > 1 ? { x, y, w, h } : null;
}

// The program with its cat walking, and a folder for the screenshots.
async function walkingPet() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-shot-'));
  // Away from the floor the cat walks on: a pointer an earlier test left
  // there would bring up its quick buttons whenever the cat passes under it.
  execFileSync('xdotool', ['mousemove', '0', '0']);
  const app = await launch({ home: walkingHome() });
  await waitFor(() => app.eval('pet', 'typeof state !== "undefined" && state.ready === true && fsm.current === "walk"'),
    { timeout: 30000, what: 'the pet walking' }).catch(async (e) => {
    await app.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
    throw e;
  });
  return { app, tmp };
}

// The pet's box and, while it shows, its bubble's, on the screen.
const PET_AND_BUBBLE = `(() => {
  const rect = (el) => { const r = el.getBoundingClientRect(); return { x: Math.round(state.workArea.x + r.left), y: Math.round(state.workArea.y + r.top), w: Math.round(r.width), h: Math.round(r.height) }; };
  const b = petEl('bubble');
  return { pet: rect(petEl('pet')), bubble: b && b.getBoundingClientRect().width > 0 ? rect(b) : null };
})()`;

function hull(...boxes) {
  const bs = boxes.filter(Boolean);
  const x = Math.min(...bs.map((b) => b.x)), y = Math.min(...bs.map((b) => b.y));
  return { x, y, w: Math.max(...bs.map((b) => b.x + b.w)) - x, h: Math.max(...bs.map((b) => b.y + b.h)) - y };
}

// Reads the screen while the page records where the pet and its bubble are,
// from LAG_MS before the read until after it: on a busy machine the
// compositor may show a frame that old, while a trail is older still.
const LAG_MS = 600;
async function screenAndPlaces(app, file) {
  await app.eval('pet', `(window.__places = [], window.__placesTimer = setInterval(() => window.__places.push(${PET_AND_BUBBLE}), 40), true)`);
  await sleep(LAG_MS);
  const drawn = drawnBox(file);
  const places = await app.eval('pet', `(clearInterval(window.__placesTimer), window.__places.concat([${PET_AND_BUBBLE}]))`);
  const pet = hull(...places.map((p) => p.pet));
  return { drawn, first: places[0], last: places[places.length - 1], around: { pet, all: hull(pet, ...places.map((p) => p.bubble)) } };
}

const inside = (d, box, slack) => d.x >= box.x - slack && d.y >= box.y - slack && d.x + d.w <= box.x + box.w + slack && d.y + d.h <= box.y + box.h + slack;

test('a walking pet is drawn where it is and leaves no trail', async () => {
  const { app, tmp } = await walkingPet();
  try {
    const seen = [];
    for (let i = 0; i < 3; i++) {
      await sleep(1500);
      // The pet walks on while the screen is read, and a trip on the way says
      // so in a bubble.
      const { drawn, first, around } = await screenAndPlaces(app, path.join(tmp, `shot${i}.png`));
      seen.push(first.pet.x);
      assert.ok(drawn, `nothing drawn on screen; the pet is at ${JSON.stringify(around.pet)}`);
      // The picture sits inside the pet box; what lies outside it is a trail.
      assert.ok(inside(drawn, around.all, 24), `drawn ${JSON.stringify(drawn)} outside the pet box ${JSON.stringify(around)}`);
    }
    assert.ok(Math.max(...seen) - Math.min(...seen) > 20, `the pet hardly moved: ${seen}`);
  } finally {
    await app.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

test('a bubble that rides on a walking pet leaves nothing behind once it is gone', async () => {
  const { app, tmp } = await walkingPet();
  try {
    // Long enough to outlast the screenshot below on a busy machine: at 2.5 s
    // the bubble could be gone before the screen was read.
    await app.eval('pet', "(say('a line that rides along', 6000), true)");
    await waitFor(() => app.eval('pet', 'innerWidth > 1'), { what: 'the whole view for the bubble' });
    await sleep(1500);
    // Said again: a trip meanwhile says its own short line in the same bubble,
    // which would end before the screen has been read.
    await app.eval('pet', "(say('a line that rides along', 6000), true)");
    // While it rides along, what is drawn is the pet and the bubble where they
    // are now: a bubble repainted over its old places would leave copies.
    const { drawn: during, first: ridingBefore, last: ridingAfter, around: riding } = await screenAndPlaces(app, path.join(tmp, 'during.png'));
    assert.ok(ridingBefore.bubble && ridingAfter.bubble, 'the bubble shows while the screen is read');
    assert.ok(during && during.h > riding.pet.h + 10, `the bubble is not drawn above the pet: ${JSON.stringify(during)} ${JSON.stringify(riding)}`);
    assert.ok(inside(during, riding.all, 16), `drawn ${JSON.stringify(during)} beyond the pet and its bubble ${JSON.stringify(riding)}: the bubble left a trail`);
    await waitFor(() => app.eval('pet', 'innerWidth <= 1'), { timeout: 10000, what: 'the view small again' });
    await sleep(500);
    const { drawn: after, around: { pet } } = await screenAndPlaces(app, path.join(tmp, 'after.png'));
    assert.ok(after, 'nothing drawn on screen');
    assert.ok(inside(after, pet, 24), `drawn ${JSON.stringify(after)} outside the pet box ${JSON.stringify(pet)}: the bubble left a trail`);
  } finally {
    await app.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

// The part of the window its bounding shape lets show: {x, y, w, h} in window px.
function shapeOf(pid) {
  const id = windowByRole(pid, 'pet').id;
  const m = /Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(execFileSync('xwininfo', ['-id', id, '-shape'], { encoding: 'utf8' }));
  return m ? { w: Number(m[1]), h: Number(m[2]), x: Number(m[3]), y: Number(m[4]) } : null;
}

test('a bubble\'s view is no larger than the bubble, wherever the walk takes it', async () => {
  const { app, tmp } = await walkingPet();
  try {
    await app.eval('pet', "(say('a line that rides along', 5000), true)");
    await sleep(400);
    // The bubble with its shadow: the page's margin around it, and the pet's
    // steps between reading the page and reading the window.
    const MARGIN = 12, SLACK = 8;
    for (let i = 0; i < 4; i++) {
      // The window's shown part is read on both sides of the page's reading:
      // the pet walks on between them, however long a loaded machine takes.
      const before = shapeOf(app.proc.pid);
      const page = await app.eval('pet', "(() => { const b = petEl('bubble').getBoundingClientRect(); return { bubble: { x: b.left, y: b.top, w: b.width, h: b.height }, view: [innerWidth, innerHeight] }; })()");
      const shape = shapeOf(app.proc.pid);
      const { bubble, view } = page;
      assert.ok(bubble.w > 0, 'the bubble shows');
      assert.ok(view[0] <= bubble.w + 2 * MARGIN + 2 && view[1] <= bubble.h + 2 * MARGIN + 2, `a view of ${view} for a bubble of ${bubble.w} x ${bubble.h}`);
      assert.ok(before && shape && shape.w === view[0] && shape.h === view[1], `the window shows ${JSON.stringify(shape)}, its view is ${view}`);
      const left = Math.min(before.x, shape.x), top = Math.min(before.y, shape.y);
      const right = Math.max(before.x + before.w, shape.x + shape.w), bottom = Math.max(before.y + before.h, shape.y + shape.h);
      assert.ok(bubble.x >= left - SLACK && bubble.y >= top - SLACK && bubble.x + bubble.w <= right + SLACK && bubble.y + bubble.h <= bottom + SLACK,
        `the bubble at ${JSON.stringify(bubble)} outside the part of the window shown, ${JSON.stringify(before)} then ${JSON.stringify(shape)}`);
      await sleep(400);
    }
  } finally {
    await app.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
