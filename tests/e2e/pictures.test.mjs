// The pet's picture as the host draws it: in a window of its own just below
// the page's window, at the file's own frame timing, mirrored and turned the
// way the page says, changed without an empty frame, under the page's own
// bubbles and above ordinary windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, waitFor, sleep } from './lib/app.mjs';
import { clickTarget } from './lib/click-target.mjs';
import { geometry, pointTo, windowByRole, xdo } from './lib/x11.mjs';
import { MARKER_FRAME_MS, frameOf, grabStats, markerHome, shownPicture, stackTopDown, watch } from './lib/pictures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

async function started() {
  const app = await launch({ home: markerHome() });
  await waitFor(() => app.eval('pet', 'typeof state !== "undefined" && state.ready === true && hostDrawsPet()'),
    { timeout: 40000, what: 'the pet drawn by the host' });
  const picture = await shownPicture(app);
  return { app, picture };
}

// The picture window is the one just below the page window's frame.
function justBelowPage(app, picture) {
  const page = windowByRole(app.proc.pid, 'pet');
  const order = stackTopDown();
  return order.indexOf(picture) === order.indexOf(frameOf(page.id)) + 1;
}

// The pet box on the screen, in physical pixels.
const PET_BOX = `(() => {
  const r = petEl('pet').getBoundingClientRect(); const s = scale();
  return { x: Math.round(state.workArea.x + r.left * s), y: Math.round(state.workArea.y + r.top * s), w: Math.round(r.width * s), h: Math.round(r.height * s) };
})()`;

test('the pet is drawn in a window of its own just below its page, and the page view is small', async () => {
  const { app, picture } = await started();
  try {
    const box = await app.eval('pet', PET_BOX);
    const g = geometry(picture);
    assert.equal(g.depth, 32, 'a window with an alpha channel');
    // The 200x100 art fills the 160x80 box; the window holds the part of it
    // that is drawn, without the clear margin; breathing lifts it by up to 4 px.
    const inBox = g.x >= box.x - 1 && g.x + g.width <= box.x + box.w + 1 && g.y >= box.y - 5 && g.y + g.height <= box.y + box.h + 1;
    assert.ok(inBox && g.width < box.w && g.width > box.w / 2, `picture ${JSON.stringify(g)}, box ${JSON.stringify(box)}`);
    assert.ok(justBelowPage(app, picture), 'the picture sits just below its page window');
    // Nothing of the page is shown: its view is a pixel.
    assert.deepEqual(await app.eval('pet', '[innerWidth, innerHeight]'), [1, 1]);
    const s = grabStats(picture);
    assert.ok(s.red.n > 1000 && s.green.n > 100, `the art: ${JSON.stringify(s)}`);
  } finally {
    await app.stop();
  }
});

test('the frames advance at the file\'s own timing', async () => {
  const { app, picture } = await started();
  try {
    const seen = await watch(picture, 15, 2800);
    // The two frames differ in where the green mark is (above or below the bar).
    // Each change happened after the last reading of the old frame (`since`)
    // and by the first of the new one (`t`): on a busy machine the readings
    // come further apart, and a gap is only known to that precision.
    const changes = [];
    let last = null;
    for (const r of seen) {
      if (!r.green || r.green.y == null) continue;
      const low = r.green.y > r.red.y;
      if (last !== null && low !== last.low) changes.push({ since: last.t, t: r.t, low });
      last = { low, t: r.t };
    }
    assert.ok(changes.length >= 5, `frame changes: ${changes.length}`);
    const gaps = changes.slice(1).map((c, i) => ({ ms: c.t - changes[i].t, atLeast: c.since - changes[i].t, atMost: c.t - changes[i].since, into: c.low }));
    for (const gap of gaps) {
      // A change to the low mark ends the first frame (200 ms), to the high one the second (300 ms).
      const want = gap.into ? MARKER_FRAME_MS[0] : MARKER_FRAME_MS[1];
      assert.ok(want >= gap.atLeast - 60 && want <= gap.atMost + 60, `frame shown ${gap.atLeast}-${gap.atMost} ms, the file says ${want}: ${JSON.stringify(gaps)}`);
    }
  } finally {
    await app.stop();
  }
});

test('mirrored and turned the way the page says', async () => {
  const { app, picture } = await started();
  try {
    let s = grabStats(picture);
    assert.ok(s.green.x > s.red.x, 'facing right, the mark is at the right end');
    assert.ok(Math.abs(s.angle) < 0.03, `upright: ${s.angle}`);

    await app.eval('pet', '(state.dir = -1, commitDrawDir(), true)');
    s = await waitFor(() => { const g = grabStats(picture); return g.green.x < g.red.x ? g : null; }, { what: 'the picture mirrored', timeout: 3000 });
    assert.ok(Math.abs(s.angle) < 0.03, `still upright: ${s.angle}`);
    assert.equal(await app.eval('pet', 'visualDir()'), -1);

    // Clockwise, as the page's rotation is: the bar's axis falls to the right.
    await app.eval('pet', '(setPetTilt(0.4), true)');
    s = await waitFor(() => { const g = grabStats(picture); return Math.abs(g.angle - 0.4) < 0.05 ? g : null; },
      { what: 'the picture turned by 0.4 rad clockwise', timeout: 3000 });
    assert.ok(s.green.x < s.red.x, 'mirrored while turned');
  } finally {
    await app.stop();
  }
});

// What a reading shows: the marker clip, the blue block, nothing, or a mix.
function kind(r) {
  if (r.opaque < 200) return 'empty';
  if (r.blue.n > 0.8 * r.opaque) return 'blue';
  if (r.red.n > 0.4 * r.opaque) return 'marker';
  return 'other';
}

test('a change of action shows the new picture within a frame and never an empty one', async () => {
  const { app, picture } = await started();
  try {
    const shows = (k) => waitFor(() => kind(grabStats(picture)) === k, { what: `the picture showing ${k}`, timeout: 5000 });
    // Both clips once, so that neither waits for decoding.
    await app.eval('pet', "(fsm.set('happy'), true)");
    await shows('blue');
    await app.eval('pet', "(fsm.set('idle'), true)");
    await shows('marker');

    const reading = watch(picture, 8, 2500);
    await reading.first;
    await sleep(400);
    const changedAt = await app.eval('pet', "(fsm.set('happy'), Date.now())");
    const seen = await reading;
    const kinds = seen.map((r) => ({ t: r.t, k: kind(r) }));
    assert.deepEqual(kinds.filter((r) => r.k === 'empty' || r.k === 'other'), [], 'every reading shows one clip or the other');
    const first = kinds.find((r) => r.k === 'blue');
    assert.ok(first, 'the new clip shows');
    // The old clip's frames last 200-300 ms; the new one is there well within one.
    assert.ok(first.t - changedAt <= 100, `the new clip came ${first.t - changedAt} ms after the change`);
    assert.ok(kinds.filter((r) => r.t < changedAt).every((r) => r.k === 'marker'));

    // A size never shown before is decoded first: meanwhile the old picture stays.
    const resized = watch(picture, 8, 2500);
    await resized.first;
    await sleep(300);
    await app.eval('pet', "(setSize(0.7), fsm.set('idle'), true)");
    const during = (await resized).map(kind);
    assert.deepEqual(during.filter((k) => k === 'empty' || k === 'other'), [], `while decoding: ${during.join(' ')}`);
    await shows('marker');
  } finally {
    await app.stop();
  }
});

// The colour of one screen pixel.
function screenPixel(x, y) {
  const out = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = /\((\d+),(\d+),(\d+)/.exec(out.split('\n')[1] || '');
  return m ? m.slice(1, 4).map(Number) : null;
}

test('a bubble over the pet is drawn above its body', async () => {
  const { app, picture } = await started();
  try {
    // A bubble moved down onto the red bar (which runs across the box at 32-47 px).
    await app.eval('pet', "(say('over the body', 20000), Object.assign(petEl('bubble').style, { bottom: 'auto', top: '28px' }), true)");
    await waitFor(() => app.eval('pet', 'innerWidth > 1'), { what: 'the whole view for the bubble' });
    const where = await app.eval('pet', `(() => {
      const b = petEl('bubble').getBoundingClientRect(), p = petEl('pet').getBoundingClientRect(), s = scale();
      return { bx: Math.round(state.workArea.x + (b.left + 5) * s), by: Math.round(state.workArea.y + (b.top + b.height / 2) * s),
               px: Math.round(state.workArea.x + (p.left + 12) * s), py: Math.round(state.workArea.y + (p.top + 40) * s),
               bubbleLeft: b.left - p.left };
    })()`);
    assert.ok(where.bubbleLeft > 12, 'the bar shows beside the bubble');
    // In the bubble's padding, beside its text, over the bar. The view's
    // first frame at its whole size can take a moment.
    const onBubble = await waitFor(() => { const p = screenPixel(where.bx, where.by); return p.every((c) => c > 200) ? p : null; },
      { what: 'the bubble over the body drawn white', timeout: 5000 });
    const onBar = screenPixel(where.px, where.py);
    assert.ok(onBubble.every((c) => c > 200));
    assert.ok(onBar[0] > 150 && onBar[1] < 90, `the body beside it is drawn: ${onBar}`);
    assert.ok(justBelowPage(app, picture), 'the picture stays below its page window');
  } finally {
    await app.stop();
  }
});

test('pets stay above an ordinary window that is raised', async () => {
  const { app, picture } = await started();
  const box = await app.eval('pet', PET_BOX);
  const target = spawn('/usr/bin/python3', [path.join(here, 'lib/click-target.py'), box.x - 100, box.y - 100, box.w + 200, box.h + 200],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, NO_AT_BRIDGE: '1' } });
  try {
    const id = await waitFor(() => {
      const out = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'click-target'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
      return out.split('\n')[0] || null;
    }, { what: 'the ordinary window' });
    execFileSync('xdotool', ['windowactivate', '--sync', id]);
    execFileSync('xdotool', ['windowraise', id]);
    await sleep(800);
    assert.ok(justBelowPage(app, picture), 'the picture is back just below its page window');
    const order = stackTopDown();
    assert.ok(order.indexOf(picture) < order.indexOf(frameOf(`0x${Number(id).toString(16)}`)), 'the picture is above the raised window');
    const s = await app.eval('pet', PET_BOX);
    const px = screenPixel(s.x + 12, s.y + 40);
    assert.ok(px[0] > 150 && px[1] < 90, `the pet's red bar is seen over the window: ${px}`);
  } finally {
    target.kill();
    await app.stop();
  }
});

test('a click on the body reaches the page; one on a clear pixel of the picture reaches the window below', async () => {
  const { app } = await started();
  const box = await app.eval('pet', PET_BOX);
  const target = clickTarget(box.x - 100, box.y - 100, box.w + 200, box.h + 200);
  try {
    await waitFor(() => target.events.some((e) => e.mapped), { what: 'the window below' });
    await app.eval('pet', "(window.__pressed = 0, window.addEventListener('pointerdown', () => { window.__pressed++; }, true), true)");
    // Inside the picture's window, above the red bar: nothing is drawn there.
    pointTo(box.x + 12, box.y + 8);
    await sleep(500);
    xdo('click', 1);
    await waitFor(() => target.presses().length === 1, { what: 'the press on the window below' });
    assert.equal(await app.eval('pet', 'window.__pressed'), 0);

    // On the bar: the page takes the mouse there and gets the press.
    pointTo(box.x + 12, box.y + 40);
    await sleep(500);
    pointTo(box.x + 13, box.y + 40);
    await sleep(300);
    xdo('click', 1);
    await waitFor(() => app.eval('pet', 'window.__pressed > 0'), { what: 'the press on the body reaching the page', timeout: 3000 });
    assert.equal(target.presses().length, 1, 'the window below got no second press');
  } finally {
    target.proc.kill();
    await app.stop();
  }
});

test('while the pointer is far from the pet the page does not ask for it; come near, the page takes the mouse', async () => {
  const { app } = await started();
  try {
    const box = await app.eval('pet', PET_BOX);
    pointTo(box.x + box.w + 400, Math.max(0, box.y - 400));
    await sleep(500);
    await app.eval('pet', `(window.__asked = 0, (() => { const ask = petDoor.invoke;
      petDoor.invoke = (cmd, args) => { if (cmd === 'cursor_pos') window.__asked++; return ask(cmd, args); }; })(), true)`);
    await sleep(2000);
    const asked = await app.eval('pet', 'window.__asked');
    assert.ok(asked <= 1, `the page asked for the pointer ${asked} times in 2 s`);
    // On the bar: the host's watch wakes the page, which takes the mouse.
    pointTo(box.x + 12, box.y + 40);
    await waitFor(() => app.eval('pet', 'state.clickThrough === false'), { what: 'the page taking the mouse', timeout: 3000 });
    assert.ok(await app.eval('pet', 'window.__asked') > asked, 'the page asked once woken');
  } finally {
    await app.stop();
  }
});
