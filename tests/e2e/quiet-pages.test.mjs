// A pet page that only shows its pet costs next to nothing: the host draws
// and moves the picture, watches the pointer and the ground, and the page
// wakes only to decide. Each test counts what the page asks of the host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';
import { walkOnlyConfig } from './lib/configs.mjs';
import { shownPicture } from './lib/pictures.mjs';
import { clientIds, geometry, pointTo, props, xdo } from './lib/x11.mjs';

const READY = 'typeof state !== "undefined" && state.ready === true && hostDrawsPet()';

// Counts every message the page posts to the host from now on (calls,
// events, pictures), kept as their texts' starts.
const COUNT_CALLS = `(() => {
  const proto = Object.getPrototypeOf(window.webkit.messageHandlers.wombi);
  if (!window.__calls) {
    const post = proto.postMessage;
    window.__calls = [];
    proto.postMessage = function (text) { window.__calls.push(String(text).slice(0, 160)); return post.call(this, text); };
  }
  window.__calls.length = 0;
  return true;
})()`;

// The posts counted so far, by kind: a command's name, an event's name, or
// what a picture message carries.
const CALLS = `window.__calls.map((t) => {
  let m; try { m = JSON.parse(t); } catch (e) { m = null; }
  if (!m) { const k = /"(cmd|name)":"([^"]+)"/.exec(t) || /^\\{"(\\w+)"/.exec(t); return k ? (k[2] || k[1]) : t.slice(0, 20); }
  if (m.kind === 'invoke') return m.cmd;
  if (m.kind === 'emit') return 'emit ' + m.name;
  return Object.keys(m).join('+');
})`;

// The pet's box on the screen (physical px), its heading and speed.
const FISH = `(() => {
  const r = petEl('pet').getBoundingClientRect(); const s = scale();
  return { x: state.workArea.x + r.left * s, y: state.workArea.y + r.top * s, w: r.width * s, h: r.height * s,
    vx: state.vx || 0, dir: state.dir };
})()`;

function home(session, config = { version: 2, behavior: { actChance: 0 }, interactions: [] }) {
  return makeHome({ roaming: { 'config.json': JSON.stringify(config), 'session.json': JSON.stringify(session) } });
}

test('a pointer resting beside the swimming fish makes the page ask nothing', async () => {
  const app = await launch({ home: home({ a: 'arowana_silver', b: null, c: null, d: null }) });
  try {
    await waitFor(() => app.eval('pet', READY), { timeout: 45000, what: 'the fish drawn by the host' });
    // Where the host shows the fish: the page's own box may lag while it sleeps.
    const picture = await shownPicture(app);
    await sleep(1500);
    let quiet = null;
    // Behind the fish as it swims off, 30 px beside its picture: tried again
    // when the fish turned back onto the pointer meanwhile.
    for (let attempt = 0; attempt < 6 && !quiet; attempt++) {
      const f = await app.eval('pet', FISH);
      const g0 = geometry(picture);
      const away = (f.vx || f.dir) >= 0 ? -1 : 1;
      const px = Math.max(1, Math.round(away < 0 ? g0.x - 30 : g0.x + g0.width + 30));
      const py = Math.round(g0.y + g0.height / 2);
      pointTo(px, py);
      await sleep(400);
      await app.eval('pet', COUNT_CALLS);
      // The fish may turn and swim under the pointer meanwhile: then its page
      // rightly looks, and the attempt is not judged.
      let passedUnder = false;
      for (const end = Date.now() + 2500; Date.now() < end;) {
        const g = geometry(picture);
        if (px >= g.x - 8 && px <= g.x + g.width + 8 && py >= g.y - 8 && py <= g.y + g.height + 8) passedUnder = true;
        await sleep(100);
      }
      const calls = await app.eval('pet', CALLS);
      const stillThrough = await app.eval('pet', 'state.clickThrough');
      // A page that showed something meanwhile (late boot work on a loaded
      // machine) rightly tests the pointer against it: not judged either.
      const showed = calls.includes('view');
      if (stillThrough && !passedUnder && !showed) quiet = calls;
    }
    assert.ok(quiet, 'the fish never left the pointer alone');
    const asked = quiet.filter((c) => c === 'cursor_pos' || c.startsWith('watch'));
    assert.deepEqual(asked, [], `the page asked for the pointer: ${quiet.join(', ')}`);
  } finally {
    await app.stop();
  }
});

test('a pointer resting on a standing pet: the page takes the mouse and asks nothing more', async () => {
  const app = await launch({ home: home({ a: 'cat_orange', b: null, c: null, d: null }) });
  try {
    await waitFor(() => app.eval('pet', READY), { timeout: 45000, what: 'the cat drawn by the host' });
    await sleep(1500);
    const cat = await app.eval('pet', FISH);
    pointTo(Math.round(cat.x + cat.w / 2), Math.round(cat.y + cat.h * 0.6));
    await waitFor(() => app.eval('pet', 'state.clickThrough === false'), { what: 'the page taking the mouse', timeout: 3000 });
    await sleep(500);
    await app.eval('pet', COUNT_CALLS);
    await sleep(2500);
    const calls = await app.eval('pet', CALLS);
    assert.equal(await app.eval('pet', 'state.clickThrough'), false, 'the page keeps the mouse');
    assert.deepEqual(calls.filter((c) => c === 'cursor_pos'), [], `the page asked for the pointer: ${calls.join(', ')}`);
  } finally {
    await app.stop();
  }
});

test('a walking pet moves smoothly while its page makes at most a few calls a second', async () => {
  // Away from the floor the cat walks on.
  xdo('mousemove', 0, 0);
  const app = await launch({ home: home({ a: 'cat_orange', b: null, c: null, d: null }, walkOnlyConfig(['cat_orange'])) });
  try {
    await waitFor(() => app.eval('pet', `${READY} && fsm.current === 'walk'`), { timeout: 45000, what: 'the cat walking' });
    const picture = await shownPicture(app);
    // The walk's speed, physical px per ms.
    const speed = await app.eval('pet', 'currentEngine()._stepPx() * scale() / STEP_MS');
    await sleep(1000);
    await app.eval('pet', COUNT_CALLS);
    const started = Date.now();
    const seen = [];
    while (Date.now() - started < 6000) {
      const g = geometry(picture);
      // The window holds the frame's drawn part: its top moves as the walk
      // bobs (and by a whole bob when a late frame is skipped), its feet
      // stay on the ground.
      seen.push([Date.now(), g.x, g.y + g.height]);
      await sleep(15);
    }
    const seconds = (Date.now() - started) / 1000;
    const calls = await app.eval('pet', CALLS);
    const steps = seen.slice(1).map(([t, x, y], i) => ({ dt: t - seen[i][0], dx: Math.abs(x - seen[i][1]), dy: Math.abs(y - seen[i][2]) }));
    const moves = steps.filter((s) => s.dx || s.dy);
    // A step of the walk is a few px every 40 ms: between two readings the
    // picture moves as far as the walk goes in that time, never by a jump
    // (standing still, then catching up). Each reading starts xwininfo, so on
    // a loaded machine there are fewer of them: the picture must have moved
    // between at least half, and 40 times when there were 80 or more.
    assert.ok(moves.length >= Math.min(40, steps.length / 2),
      `the picture moved ${moves.length} times in ${seconds} s, between ${steps.length} readings`);
    const jumps = moves.filter((s) => s.dx > 8 + 2 * speed * s.dt || s.dy > 4);
    assert.deepEqual(jumps, [], `the picture jumped (walking ${speed.toFixed(3)} px/ms)`);
    assert.ok(calls.length <= 3 * seconds, `${calls.length} calls in ${seconds.toFixed(1)} s: ${calls.join(', ')}`);
  } finally {
    await app.stop();
  }
});

test('a letter waiting beside the pet: its visitor takes the mouse, and a pointer resting away makes the page ask nothing', async () => {
  xdo('mousemove', 0, 0);
  const app = await launch({ home: home({ a: 'cat_orange', b: null, c: null, d: null }) });
  try {
    await waitFor(() => app.eval('pet', READY), { timeout: 45000, what: 'the cat drawn by the host' });
    // Left of the middle, so the visitor comes from the right and has a short way.
    await app.eval('pet', 'state.x = Math.round(winW() / 2 - petWidth() / 2 - 60), currentEngine().reclamp(), true');
    await app.eval('pet', "(window.__mailDemo('shiba'), true)");
    await waitFor(() => app.eval('pet', 'fmail.visitorShown && fmail.vAnim == null'), { timeout: 90000, what: 'the visitor waiting beside the cat' });
    const at = await app.eval('pet', `(() => {
      const r = petEl('visitor').getBoundingClientRect(); const s = scale();
      return { x: Math.round(state.workArea.x + (r.left + r.width / 2) * s), y: Math.round(state.workArea.y + (r.top + r.height / 2) * s) };
    })()`);
    pointTo(at.x, at.y);
    await waitFor(() => app.eval('pet', 'state.clickThrough === false'), { timeout: 3000, what: 'the page taking the mouse over the visitor' });
    // Away again, while the letter still waits.
    pointTo(5, 5);
    await waitFor(() => app.eval('pet', 'state.clickThrough === true'), { timeout: 3000, what: 'the page letting the mouse go' });
    await sleep(1000);
    await app.eval('pet', COUNT_CALLS);
    await sleep(2500);
    const calls = await app.eval('pet', CALLS);
    assert.ok(await app.eval('pet', 'fmail.visitorShown'), 'the letter still waits');
    assert.deepEqual(calls.filter((c) => c === 'cursor_pos'), [], `the page asked for the pointer: ${calls.join(', ')}`);
  } finally {
    await app.stop();
  }
});

// A plain titled window at a chosen place; resolves with its id once listed.
async function xwindow(title, geo) {
  const known = new Set(clientIds());
  const proc = spawn('xmessage', ['-title', title, '-geometry', geo, title], { stdio: 'ignore' });
  const id = await waitFor(() => clientIds().find((w) => !known.has(w) && props(w)?.title === title), { what: title });
  return { id, stop: () => proc.kill('SIGTERM') };
}

const STANDING = `JSON.stringify([fsm.current, state.perchHwnd, !!state.falling, state.workArea.x + state.x * scale()])`;

// Within `ms` of `since`, or the test fails saying how late it was.
async function soon(what, since, ms, fn) {
  await waitFor(fn, { timeout: 3000, interval: 20, what });
  const late = Date.now() - since;
  assert.ok(late <= ms, `${what} ${late} ms after the window changed`);
}

// Lets the cat go above the middle of the window: it lands on its top.
async function landOn(app, id) {
  const g = geometry(id);
  await app.eval('pet', `(() => {
    const x = (${g.x + g.width / 2} - state.workArea.x) / scale() - petWidth() / 2;
    state.x = x; state.y = 0; MotionHooks.drawBox(x, 0); motionSettle(); return true; })()`);
  return waitFor(async () => {
    const [st, perch, falling] = JSON.parse(await app.eval('pet', STANDING));
    return st === 'idle' && perch && !falling ? perch : null;
  }, { timeout: 10000, what: 'the cat standing on the window' });
}

// What is done to the window a cat stands on, and whether the cat is to
// fall then.
const GROUND_CHANGES = [
  // Up past the screen's top: the window manager may keep a strip of it on
  // the screen, but never its top edge.
  ['moved off the screen', (shelf) => xdo('windowmove', shelf.id, 500, -600)],
  ['covered where the cat stands', async (shelf, cover) => {
    const g = geometry(shelf.id);
    xdo('windowmove', cover.id, g.x + g.width / 2 - 150, g.y - 40);
    xdo('windowraise', cover.id);
  }],
  ['closed', (shelf) => xdo('windowunmap', shelf.id)],
];

test('a pet standing on a window goes with it, falls at once when the window goes from under it, and while none moves the page asks nothing', async () => {
  xdo('mousemove', 0, 0);
  const shelf = await xwindow('shelf', '700x300+500+500');
  const cover = await xwindow('cover', '300x200+0+0');
  xdo('windowmove', cover.id, 1500, 100);
  const app = await launch({ home: home({ a: 'cat_orange', b: null, c: null, d: null }) });
  const standing = async () => JSON.parse(await app.eval('pet', STANDING));
  try {
    await waitFor(() => app.eval('pet', READY), { timeout: 45000, what: 'the cat drawn by the host' });
    const hwnd = await landOn(app, shelf.id);
    await sleep(1500);
    await app.eval('pet', COUNT_CALLS);
    await sleep(2500);
    const calls = await app.eval('pet', CALLS);
    const looks = calls.filter((c) => c === 'window_rect' || c === 'window_edges');
    assert.deepEqual(looks, [], `the page looked at the windows though none moved: ${calls.join(', ')}`);

    const g = geometry(shelf.id);
    const [, , , x0] = await standing();
    xdo('windowmove', shelf.id, g.x - 200, g.y);
    await soon('the cat going with its window', Date.now(), 600, async () => {
      const [, perch, , x] = await standing();
      return perch === hwnd && Math.abs(x - (x0 - 200)) <= 2;
    });
    for (const [what, change] of GROUND_CHANGES) {
      xdo('windowmove', shelf.id, g.x, g.y);
      xdo('windowmove', cover.id, 1500, 100);
      await waitFor(async () => (await standing())[0] === 'idle', { timeout: 10000, what: 'the cat standing' });
      await landOn(app, shelf.id);
      await sleep(500);
      await change(shelf, cover);
      const since = Date.now();
      await soon(`the cat falling once its window is ${what} (${JSON.stringify(geometry(shelf.id))}, cat ${JSON.stringify(await standing())})`, since, 800, async () => {
        const [, perch, falling] = await standing();
        return falling || perch !== hwnd;
      });
    }
  } finally {
    await app.stop();
    shelf.stop();
    cover.stop();
  }
});
