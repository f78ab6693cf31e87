// The real program on the virtual desktop: its pet window, the single-instance
// guard, the console at start-up and the page bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';

import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';
import { execFileSync } from 'node:child_process';

import { windowByRole, windowsOf, geometry } from './lib/x11.mjs';

// The size of a window's icon as xprop draws _NET_WM_ICON: "Icon (32 x 32):".
const iconSize = (id) => /Icon \((\d+) x (\d+)\)/.exec(execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], { encoding: 'utf8' }))?.slice(1, 3).join('x') || null;

test('window pet appears transparent, above, off the taskbar and undecorated', async () => {
  const app = await launch();
  try {
    const w = await waitFor(() => windowByRole(app.proc.pid, 'pet'), { what: 'window pet' });
    assert.equal(w.title, 'Perchling');
    assert.ok(w.state.includes('_NET_WM_STATE_ABOVE'), w.state.join());
    assert.ok(w.state.includes('_NET_WM_STATE_SKIP_TASKBAR'), w.state.join());
    // Motif hints: decorations flag set, no decorations.
    assert.match(w.motif, /^0x2, 0x0, 0x0/);
    assert.equal(geometry(w.id).depth, 32);
    // Only the pet window opens by default.
    assert.deepEqual(windowsOf(app.proc.pid).map((x) => x.role), ['pet']);
    assert.equal(iconSize(w.id), '32x32');
  } finally {
    await app.stop();
  }
});

test('a command round trip through the real bridge answers the refusal text', async () => {
  const app = await launch();
  try {
    await assert.rejects(app.eval('pet', "window.__WOMBI__.core.invoke('open_url', {})"), (e) => {
      assert.equal(e.message, 'invalid args `url` for command `open_url`: command open_url missing required key url');
      return true;
    });
    await assert.rejects(app.invoke('pet', 'no_such_command'), { message: 'Command no_such_command not found' });
    await assert.rejects(app.invoke('pet', 'open_url', { url: 'javascript:alert(1)' }), { message: 'BAD_INPUT|僅接受 http(s) 連結' });
  } finally {
    await app.stop();
  }
});

test('a second launch exits 0 quickly and creates no window', async () => {
  const app = await launch();
  try {
    await waitFor(() => windowByRole(app.proc.pid, 'pet'), { what: 'window pet' });
    const before = windowsOf(app.proc.pid).length;
    const second = await app.secondLaunch();
    assert.equal(second.code, 0);
    assert.ok(second.ms < 3000, `took ${second.ms} ms`);
    assert.equal(windowsOf(app.proc.pid).length, before);
    assert.equal(app.proc.exitCode, null, 'the first copy keeps running');

    // Hidden pets come back where the page put their window, from the tray
    // and with a second launch.
    const pet = windowByRole(app.proc.pid, 'pet');
    const placed = await waitFor(() => { const g = geometry(pet.id); return g.mapped && g.y < 0 && g.height > 1080 ? g : null; }, { what: 'window above the screen' });
    const at = (g) => ({ x: g.x, y: g.y, width: g.width, height: g.height });
    await app.invoke('pet', 'menu_action', { id: 'toggle' });
    await waitFor(() => !geometry(pet.id).mapped, { what: 'pet hidden' });
    await app.invoke('pet', 'menu_action', { id: 'toggle' });
    await waitFor(() => geometry(pet.id).mapped, { what: 'pet shown from the tray' });
    await waitFor(() => JSON.stringify(at(geometry(pet.id))) === JSON.stringify(at(placed)), { timeout: 5000, what: `window back at ${JSON.stringify(at(placed))}, not ${JSON.stringify(at(geometry(pet.id)))}` });
    await app.invoke('pet', 'menu_action', { id: 'toggle' });
    await waitFor(() => !geometry(pet.id).mapped, { what: 'pet hidden again' });
    const third = await app.secondLaunch();
    assert.equal(third.code, 0);
    await waitFor(() => geometry(pet.id).mapped, { what: 'pet shown again' });
    await waitFor(() => JSON.stringify(at(geometry(pet.id))) === JSON.stringify(at(placed)), { timeout: 5000, what: 'window back after a second launch' });
  } finally {
    await app.stop();
  }
});

test('WOMBI_OPEN_CONSOLE set to the empty text opens the console; unset it does not', async () => {
  const withConsole = await launch({ env: { WOMBI_OPEN_CONSOLE: '' } });
  try {
    const c = await waitFor(() => windowByRole(withConsole.proc.pid, 'console'), { what: 'console window' });
    assert.equal(c.title, 'Perchling 設定主控台');
    assert.equal(iconSize(c.id), '32x32');
  } finally {
    await withConsole.stop();
  }
  const without = await launch();
  try {
    await waitFor(() => windowByRole(without.proc.pid, 'pet'), { what: 'window pet' });
    await without.page('pet');
    assert.equal(windowByRole(without.proc.pid, 'console'), null);
  } finally {
    await without.stop();
  }
});

test('a page event reaches every window, its sender included', async () => {
  const app = await launch({ env: { WOMBI_OPEN_CONSOLE: '' } });
  try {
    const listen = `(window.__wombiHeard = [], window.__WOMBI__.event.listen('e2e-ping', (ev) => window.__wombiHeard.push(ev.payload)).then(() => true))`;
    assert.equal(await app.eval('pet', listen), true);
    assert.equal(await app.eval('console', listen), true);
    await app.eval('pet', "window.__WOMBI__.event.emit('e2e-ping', { n: 1 })");
    for (const label of ['pet', 'console']) {
      const heard = await waitFor(async () => {
        const h = await app.eval(label, 'window.__wombiHeard');
        return h.length ? h : null;
      }, { what: `event in ${label}` });
      assert.deepEqual(heard, [{ n: 1 }]);
    }
  } finally {
    await app.stop();
  }
});

test('quitting while service calls hang ends the process promptly', async () => {
  // A service that takes the connection and never answers.
  const held = [];
  const server = net.createServer((sock) => held.push(sock));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const app = await launch({ keyring: true, env: { WOMBI_VAULT_BASE_URL: `http://127.0.0.1:${server.address().port}` } });
  try {
    await app.page('pet');
    await app.eval('pet', "[0, 1, 2, 3].forEach(() => window.__WOMBI__.core.invoke('vault_device_register', {}).catch(() => {})), true");
    await waitFor(() => held.length >= 1, { what: 'a request reaching the service' });
    const t0 = Date.now();
    app.eval('pet', "window.__WOMBI__.core.invoke('menu_action', { id: 'quit' }).catch(() => {}), true").catch(() => {});
    const ended = await Promise.race([app.exited, sleep(10000).then(() => null)]);
    assert.ok(ended, 'the process is still running 10 s after quit');
    assert.ok(Date.now() - t0 < 5000, `quit took ${Date.now() - t0} ms`);
  } finally {
    await app.stop();
    for (const s of held) s.destroy();
    server.close();
  }
});

test('a link opens in the default browser, which gets none of the settings the program made for its own libraries', async () => {
  const home = makeHome();
  const seen = path.join(home.home, 'browser-env');
  const browser = path.join(home.home, 'browser.sh');
  fs.writeFileSync(browser, `#!/bin/sh\nenv > "${seen}.part"\necho "URL=$1" >> "${seen}.part"\nmv "${seen}.part" "${seen}"\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(home.data, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(home.data, 'applications', 'test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  fs.writeFileSync(path.join(home.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n');
  // The user's own choice for one of them is theirs, and passes on.
  const app = await launch({ home, env: { JSC_useDFGJIT: 'true' } });
  try {
    await waitFor(() => windowByRole(app.proc.pid, 'pet'), { what: 'window pet' });
    await app.invoke('pet', 'open_url', { url: 'https://example.com/a?b=1' });
    const text = await waitFor(() => fs.existsSync(seen) && fs.readFileSync(seen, 'utf8'), { what: 'the browser started', timeout: 15000 });
    const env = Object.fromEntries(text.split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    assert.equal(env.URL, 'https://example.com/a?b=1');
    for (const own of ['Malloc', 'MALLOC_ARENA_MAX', 'MALLOC_MMAP_THRESHOLD_', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING', 'LP_NUM_THREADS', 'WEBKIT_GST_DISABLE_GL_SINK', 'WOMBI_OWN_ENVIRONMENT']) {
      assert.equal(env[own], undefined, own);
    }
    assert.equal(env.JSC_useDFGJIT, 'true');
    assert.equal(env.HOME, home.home);
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});
