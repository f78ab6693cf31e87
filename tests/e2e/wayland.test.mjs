// The program in a Wayland session, on Weston's headless backend with
// XWayland: it runs through XWayland, says so once, and its pet walks. With
// no X display at all it ends at once with one clear line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, makeHome, waitFor, BINARY } from './lib/app.mjs';
import { walkOnlyConfig } from './lib/configs.mjs';
import { pictureWindow, mapped } from './lib/pictures.mjs';
import { geometry } from './lib/x11.mjs';

let runtime;
let weston;
let waylandSocket;

before(async () => {
  runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-weston-'));
  fs.chmodSync(runtime, 0o700);
  const log = path.join(runtime, 'weston.log');
  weston = spawn('weston', ['--backend=headless-backend.so', '--xwayland', '--socket=wayland-wombi', '--width=1600',
    '--height=900', '--idle-time=0', `--log=${log}`], { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: 'ignore' });
  const display = await waitFor(() => {
    if (weston.exitCode !== null) throw new Error(`weston ended: ${fs.readFileSync(log, 'utf8')}`);
    return fs.existsSync(log) && /xserver listening on display (:\d+)/.exec(fs.readFileSync(log, 'utf8'))?.[1];
  }, { timeout: 20000, what: 'XWayland under weston' });
  // Every X tool this file runs looks at XWayland.
  process.env.DISPLAY = display;
  waylandSocket = path.join(runtime, 'wayland-wombi');
});

after(async () => {
  if (weston && weston.exitCode === null) {
    weston.kill('SIGTERM');
    await new Promise((resolve) => weston.on('exit', resolve));
  }
  fs.rmSync(runtime, { recursive: true, force: true });
});

test('under Wayland the program runs through XWayland, says so once, and its pet walks', async () => {
  const config = walkOnlyConfig(['cat_orange']);
  const home = makeHome({ roaming: { 'config.json': JSON.stringify(config), 'session.json': JSON.stringify({ a: 'cat_orange' }) } });
  // GDK_BACKEND as a Wayland session may set it for its own programs.
  const app = await launch({ home, env: { WAYLAND_DISPLAY: waylandSocket, GDK_BACKEND: 'wayland' } });
  try {
    await waitFor(() => app.eval('pet', 'typeof state !== "undefined" && state.ready === true && fsm.current === "walk"'),
      { timeout: 45000, what: 'the pet walking' });
    const picture = await waitFor(() => {
      const id = pictureWindow(app.proc.pid);
      return id && mapped(id) ? id : null;
    }, { what: 'the pet drawn on the X display' });
    const from = geometry(picture).x;
    await waitFor(() => Math.abs(geometry(picture).x - from) >= 20, { timeout: 20000, what: 'the picture moving' });
    const said = app.log().split('\n').filter((l) => /Wayland/.test(l));
    assert.deepEqual(said, [`wombi: a Wayland session: running through XWayland on ${process.env.DISPLAY}; pets see and stand on X11 windows only`]);
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});

test('with no X display the program ends with exit code 1 and one line', async () => {
  const home = makeHome();
  const cases = [
    { name: 'DISPLAY unset', env: {}, line: /^wombi 啟動失敗: no X display \(DISPLAY is not set\); Perchling runs on X11, or on XWayland in a Wayland session$/ },
    { name: 'a display that is not there', env: { DISPLAY: ':65000' }, line: /^wombi 啟動失敗: cannot open the X display :65000$/ },
  ];
  try {
    for (const c of cases) {
      const env = { PATH: process.env.PATH, HOME: home.home, XDG_CONFIG_HOME: home.config, XDG_DATA_HOME: home.data,
        XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: waylandSocket, LANG: 'C.UTF-8', ...c.env };
      const p = spawn(BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      p.stdout.on('data', (d) => { out += d; });
      p.stderr.on('data', (d) => { out += d; });
      const code = await new Promise((resolve) => p.on('exit', resolve));
      assert.equal(code, 1, c.name);
      const lines = out.split('\n').filter(Boolean);
      assert.equal(lines.length, 1, `${c.name}: ${out}`);
      assert.match(lines[0], c.line, c.name);
      assert.deepEqual(fs.readdirSync(home.config), [], `${c.name}: nothing written`);
    }
  } finally {
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});
