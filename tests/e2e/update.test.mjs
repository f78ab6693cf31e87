// Updates and start at login on the real program, run from a copy outside the
// build tree: a signed package from the fake service replaces the copy and
// the new program takes over; the autostart entry written by the tray starts
// the program, follows it when it moves, and is left alone when the desktop
// switched it off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';

import { launch, makeHome, waitFor, sleep, ROOT, BINARY, TEST_BINARY } from './lib/app.mjs';

const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { fakeUpdates } = require('../fake-service/updates.js');


// Our own copy of a program in a folder of the test's home.
function copyProgram(from, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const to = path.join(dir, 'wombi');
  fs.copyFileSync(from, to);
  fs.chmodSync(to, 0o755);
  return to;
}

// The process ids whose executable is at `exe` (started by this test only:
// the path is in the test's own temporary folder).
function runningFrom(exe) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (fs.readlinkSync(`/proc/${d}/exe`).replace(/ \(deleted\)$/, '') === exe) out.push(Number(d));
    } catch { /* gone, or not ours to read */ }
  }
  return out;
}

function endAll(pids) {
  for (const pid of pids) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
  }
}

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

test('a signed package replaces the copied program; the old one exits 0 and the new one runs', async () => {
  const svc = await startFakeService();
  const updates = fakeUpdates(svc);
  const home = makeHome();
  const exe = copyProgram(TEST_BINARY, path.join(home.home, 'opt', 'Perchling'));
  // The package is the ordinary program: other bytes than the copy's.
  const pkg = fs.readFileSync(BINARY);
  updates.publish('1.5.0', pkg);
  const app = await launch({ home, binary: exe, env: {
    WOMBI_TEST_UPDATE_ENDPOINT: updates.endpoint, WOMBI_TEST_UPDATE_PUBLIC_KEY: updates.publicKey } });
  let started = [];
  try {
    const info = await app.invoke('pet', 'check_update');
    assert.deepEqual(info, { version: '1.5.0', notes: 'Faster pets', date: '2025-01-02 3:04:05.0 +00:00:00' });
    // Never answered on success: the program ends. Started a moment after
    // the eval answers, so a quick install cannot end the page first.
    await app.eval('pet', "(setTimeout(() => window.__WOMBI__.core.invoke('install_update', {}).catch((e) => { window.__installFailed = String(e); }), 200), true)");
    const end = await Promise.race([app.exited, sleep(120000).then(() => null)]);
    assert.ok(end, `the old program did not end: ${app.log().slice(-2000)}`);
    assert.deepEqual(end, { code: 0, signal: null });
    assert.equal(sha(fs.readFileSync(exe)), sha(pkg));
    assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['wombi'], 'no temporary file is left');
    assert.equal(fs.statSync(exe).mode & 0o777, 0o755);
    // The new copy, in a session of its own, answers on the same desktop.
    started = await waitFor(() => {
      const pids = runningFrom(exe).filter((p) => p !== app.proc.pid);
      return pids.length ? pids : null;
    }, { what: 'the new program' });
    const stat = fs.readFileSync(`/proc/${started[0]}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    assert.equal(Number(fields[3]), started[0], 'the new program leads its own session');
    // It runs the file now in place, and keeps running: it did not hand over to the old one.
    assert.equal(fs.readlinkSync(`/proc/${started[0]}/exe`), exe);
    await sleep(3000);
    assert.ok(fs.existsSync(`/proc/${started[0]}`), 'the new program is still running');
    const asked = svc.requests.filter((r) => r.target === '/downloads/wombi-1.5.0');
    assert.equal(asked.length, 1);
    assert.equal(svc.header(asked[0], 'accept'), 'application/octet-stream');
  } finally {
    endAll(started);
    await app.stop();
    await svc.close();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});

const entryOf = (home) => path.join(home.config, 'autostart', 'wombi.desktop');

async function trayItem(app, label) {
  return waitFor(async () => {
    const m = await app.tray.layout();
    return m.children.find((c) => c.label === label);
  }, { what: `tray item ${label}` });
}

test('start at login from the tray: switched on and off, and the entry starts the program', async () => {
  const home = makeHome();
  // Spaces, quotes and a dollar sign in the path: the entry must quote them.
  // (Not a percent sign: GLib looks for the program under the path still
  // holding the %% the format asks for, and refuses the entry.)
  const exe = copyProgram(TEST_BINARY, path.join(home.home, 'My Apps', 'a "pet" $HOME'));
  const entry = entryOf(home);
  const app = await launch({ home, binary: exe, watcher: true, env: { LANG: 'en_US.UTF-8' } });
  let started = [];
  try {
    assert.equal(await app.invoke('pet', 'autostart_status'), false);
    for (const on of [true, false, true]) {
      await app.tray.click((await trayItem(app, 'Start at login')).id);
      await waitFor(() => fs.existsSync(entry) === on, { what: `entry ${on ? 'written' : 'removed'}` });
      await waitFor(async () => (await trayItem(app, 'Start at login')).checked === on, { what: 'check item' });
      assert.equal(await app.invoke('pet', 'autostart_status'), on);
    }
    await app.stop();
    // Started the way the desktop starts it at login, in a fresh session of its own.
    const login = await launch({ home, binary: '/usr/bin/gio', args: ['launch', entry] });
    try {
      started = await waitFor(() => { const p = runningFrom(exe); return p.length ? p : null; }, { what: 'the program from its entry' });
      assert.equal(await login.invoke('pet', 'app_version'), '1.4.1');
    } finally {
      endAll(started);
      await login.stop();
    }
  } finally {
    endAll(started);
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});

test('the entry follows the program when it moved, and is left alone when the desktop switched it off', async () => {
  const home = makeHome();
  const exe = copyProgram(TEST_BINARY, path.join(home.home, 'moved-here'));
  const entry = entryOf(home);
  fs.mkdirSync(path.dirname(entry), { recursive: true });
  const cases = [
    { text: '[Desktop Entry]\nType=Application\nExec="/old/place/wombi"\n', repaired: true },
    { text: '[Desktop Entry]\nType=Application\nExec="/old/place/wombi"\nX-GNOME-Autostart-enabled=false\n', repaired: false },
  ];
  try {
    for (const c of cases) {
      fs.writeFileSync(entry, c.text);
      const app = await launch({ home, binary: exe });
      try {
        assert.equal(await app.invoke('pet', 'autostart_status'), c.repaired);
        const now = fs.readFileSync(entry, 'utf8');
        if (c.repaired) assert.ok(now.includes(`Exec="${exe}"\n`), now);
        else assert.equal(now, c.text);
      } finally {
        await app.stop();
      }
    }
  } finally {
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});

test('a development build answers the tray item with its box and writes no entry', async () => {
  const home = makeHome({ local: { 'a.json': 'x'.repeat(100) } });
  // A large folder elsewhere, linked from the local folder.
  const elsewhere = path.join(home.home, 'elsewhere');
  fs.mkdirSync(elsewhere);
  fs.writeFileSync(path.join(elsewhere, 'big.bin'), Buffer.alloc(4 << 20));
  fs.symlinkSync(elsewhere, path.join(home.local, 'linked'));
  // build/wombi lives in our build tree.
  const app = await launch({ home, watcher: true, env: { LANG: 'en_US.UTF-8' } });
  try {
    const used = await app.invoke('pet', 'cache_usage');
    assert.ok(used >= 100 && used < (4 << 20), `cache_usage ${used}`);
    await app.tray.click((await trayItem(app, 'Start at login')).id);
    // Among the program's own windows, the one with the box's title.
    const box = await waitFor(() => {
      let ids = [];
      try {
        ids = execFileSync('xdotool', ['search', '--pid', String(app.proc.pid)], { encoding: 'utf8' }).trim().split('\n');
      } catch { return null; }
      return ids.find((id) => {
        try {
          return execFileSync('xprop', ['-id', id, '_NET_WM_NAME'], { encoding: 'utf8' }).includes('"Perchling · 開機自啟"');
        } catch { return false; }
      });
    }, { what: 'the development-build box' });
    assert.ok(!fs.existsSync(entryOf(home)));
    execFileSync('xdotool', ['windowactivate', '--sync', box, 'key', 'Return']);
    await waitFor(() => {
      try { execFileSync('xprop', ['-id', box, 'WM_NAME'], { stdio: 'ignore' }); return false; } catch { return true; }
    }, { what: 'the box to close' });
    assert.equal((await trayItem(app, 'Start at login')).checked, false);
    assert.ok(!fs.existsSync(entryOf(home)));
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});
