// A pet page that only shows its pet costs next to nothing: the host draws
// and moves the picture, watches the pointer and the ground, and the page
// wakes only to decide. Each test counts what the page asks of the host.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';
import { pointTo } from './lib/x11.mjs';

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
    await sleep(1500);
    let quiet = null;
    // Behind the fish as it swims off, 30 px beside its box: tried again
    // when the fish turned back onto the pointer meanwhile.
    for (let attempt = 0; attempt < 4 && !quiet; attempt++) {
      const f = await app.eval('pet', FISH);
      const away = (f.vx || f.dir) >= 0 ? -1 : 1;
      const px = Math.round(away < 0 ? f.x - 30 : f.x + f.w + 30);
      pointTo(Math.max(1, px), Math.round(f.y + f.h / 2));
      await sleep(400);
      await app.eval('pet', COUNT_CALLS);
      await sleep(2500);
      const calls = await app.eval('pet', CALLS);
      const stillThrough = await app.eval('pet', 'state.clickThrough');
      if (stillThrough) quiet = calls;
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
