// Pet window geometry and other windows' edges through the real program, on a
// desktop of its own: two monitors side by side on one screen and a dock with
// a strut along the bottom of the left one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';

import { launch, waitFor, sleep } from './lib/app.mjs';
import { startXvfb } from './lib/x11.mjs';

const SCREEN = { w: 3840, h: 1080 };
const DOCK_H = 40;
let display;
const procs = [];

const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });

function start(cmd, args) {
  const p = spawn(cmd, args, { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  procs.push(p);
  return p;
}

function clientIds() {
  return x('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']).match(/0x[0-9a-f]+/gi) || [];
}

function prop(id, name) {
  const m = new RegExp(`^${name}\\([^)]*\\)\\s*=\\s*(.*)$`, 'm').exec(x('xprop', ['-id', id, name]));
  return m ? m[1] : null;
}

function geometry(id) {
  const out = x('xwininfo', ['-id', id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

// A plain titled window at a chosen place; resolves with its id once listed.
async function xwindow(title, geo) {
  const known = new Set(clientIds());
  start('xmessage', ['-title', title, '-geometry', geo, title]);
  return waitFor(() => clientIds().find((id) => !known.has(id) && prop(id, 'WM_NAME') === `"${title}"`), { what: title });
}

before(async () => {
  const xvfb = await startXvfb(`${SCREEN.w}x${SCREEN.h}`);
  procs.push(xvfb.proc);
  display = xvfb.display;
  await waitFor(() => { x('xdpyinfo', []); return true; }, { what: 'Xvfb' });
  // The first monitor takes the output, so the automatic whole-screen one goes away.
  x('xrandr', ['--setmonitor', 'LEFT', '1920/508x1080/286+0+0', 'screen']);
  x('xrandr', ['--setmonitor', 'RIGHT', '1920/508x1080/286+1920+0', 'none']);
  start('openbox', []);
  await waitFor(() => /window id/.test(x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])), { what: 'openbox' });
  start('xcompmgr', []);
  // The dock: an untitled window whose strut reserves the bottom of the left monitor.
  const known = new Set(clientIds());
  start('xmessage', ['-title', '', '-geometry', `1920x${DOCK_H}+0+${SCREEN.h - DOCK_H}`, ' ']);
  const dock = await waitFor(() => clientIds().find((id) => !known.has(id)), { what: 'dock' });
  x('xprop', ['-id', dock, '-f', '_NET_WM_STRUT_PARTIAL', '32c', '-set', '_NET_WM_STRUT_PARTIAL',
    `0, 0, 0, ${DOCK_H}, 0, 0, 0, 0, 0, 0, 0, 1919`]);
  await sleep(300);
});

after(() => {
  for (const p of procs.reverse()) p.kill('SIGTERM');
});

async function petWindow(app) {
  return waitFor(() => clientIds().find((id) => prop(id, 'WM_WINDOW_ROLE') === '"pet"'), { what: 'window pet' });
}

test('list_monitors, and window pet covering its work area with the headroom above the screen', async () => {
  const app = await launch({ env: { DISPLAY: display } });
  try {
    const monitors = await app.invoke('pet', 'list_monitors');
    assert.deepEqual(monitors, [
      { mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1080 - DOCK_H, scale: 1 },
      { mx: 1920, my: 0, mw: 1920, mh: 1080, wx: 1920, wy: 0, ww: 1920, wh: 1080, scale: 1 },
    ]);
    const id = await petWindow(app);
    // What the page asks at boot: the work area of the window's monitor, then
    // that rectangle grown by 480 px of headroom above the screen's top edge.
    assert.deepEqual(await app.invoke('pet', 'cover_work_area'), { x: 0, y: 0, width: 1920, height: 1080 - DOCK_H });
    const want = { x: 0, y: -480, width: 1920, height: 1080 - DOCK_H + 480 };
    assert.equal(await app.invoke('pet', 'cover_rect', want), null);
    const got = await waitFor(() => {
      const g = geometry(id);
      return g.y === want.y && g.height === want.height ? g : null;
    }, { timeout: 20000, what: `pet at ${JSON.stringify(want)}` });
    assert.deepEqual(got, want);
    // The position holds once the window manager has settled.
    await sleep(800);
    assert.deepEqual(geometry(id), want);

    // Moved to overlap both monitors, more of it on the right one (1000 px
    // against 920), the window covers the right monitor's work area.
    assert.equal(await app.invoke('pet', 'move_window', { x: 1000, y: 300 }), null);
    await waitFor(() => geometry(id).x === 1000, { what: 'moved' });
    assert.deepEqual(await app.invoke('pet', 'cover_work_area'), { x: 1920, y: 0, width: 1920, height: 1080 });
    await waitFor(() => {
      const g = geometry(id);
      return g.x === 1920 && g.y === 0 && g.width === 1920 && g.height === 1080;
    }, { what: 'pet covering the right monitor' });
  } finally {
    await app.stop();
  }
});

test('window_edges of real windows through the bridge', async () => {
  const back = await xwindow('back window', '800x400+100+300');
  const front = await xwindow('front window', '200x300+400+200');
  const app = await launch({ env: { DISPLAY: display } });
  try {
    await petWindow(app);
    // The frame the user sees: the client grown by openbox's frame.
    const frame = (id) => {
      const g = geometry(id);
      const [l, r, t, b] = prop(id, '_NET_FRAME_EXTENTS').split(',').map(Number);
      return { left: g.x - l, top: g.y - t, right: g.x + g.width + r, bottom: g.y + g.height + b };
    };
    const fb = frame(back);
    const ff = frame(front);
    assert.equal(fb.top, 300);
    assert.equal(ff.top, 200);
    const dec = (id) => String(parseInt(id, 16));
    const edges = await app.invoke('pet', 'window_edges', { left: 0, top: 0, right: 3840, bottom: 1080, minw: 1 });
    // Window pet lies in front of everything and covers the screen, yet hides nothing.
    assert.deepEqual(edges, [
      { hwnd: dec(front), top: ff.top, left: ff.left, right: ff.right, wall_l: false, wall_r: false },
      { hwnd: dec(back), top: fb.top, left: fb.left, right: ff.left, wall_l: false, wall_r: true },
      { hwnd: dec(back), top: fb.top, left: ff.right, right: fb.right, wall_l: true, wall_r: false },
    ]);
    const under = await app.invoke('pet', 'window_top_under', { px: 150, py: 0, minw: 1 });
    assert.equal(under.hwnd, dec(back));
    const rect = await app.invoke('pet', 'window_rect', { hwnd: `+${dec(front)}` });
    assert.equal(rect.hwnd, `+${dec(front)}`);
    assert.equal(rect.top, ff.top);
    await assert.rejects(app.invoke('pet', 'window_rect', { hwnd: '12x' }), { message: 'hwnd 格式錯誤' });
  } finally {
    await app.stop();
  }
});
