// Launches the real binary on the current virtual desktop (DISPLAY) with a
// temporary HOME, its own D-Bus session and the WebKit inspector on a free
// loopback port, and evaluates script in its pages over the inspector.
//   const app = await launch({ env: { LANG: 'en_US.UTF-8' } });
//   const v = await app.eval('pet', "window.__WOMBI__.core.invoke('app_locale', {})");
//   await app.stop();
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { processTree } from './procs.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');
export const BINARY = process.env.WOMBI_BINARY || path.join(ROOT, 'build/wombi');
// What launch() starts unless a test names a binary: the same program built to
// take its update endpoint from the environment, so that the main pet's update
// check reaches a loopback address instead of the maker's service.
export const TEST_BINARY = process.env.WOMBI_BINARY || path.join(ROOT, 'build/wombi-update-test');
const NO_UPDATE_SERVICE = 'http://127.0.0.1:1/api/v1/app/update/{{target}}/{{current_version}}';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function canListen(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

// A free port for a program to listen on a moment later. Chosen below the
// system's ephemeral range: a port the system hands out and takes back may go
// to another connection or listener (of a test running beside this one)
// before the program binds it.
export async function freePort() {
  for (;;) {
    const port = 20000 + crypto.randomInt(12000);
    if (await canListen(port)) return port;
  }
}

// Polls fn until it returns a truthy value or the time runs out.
export async function waitFor(fn, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    await sleep(interval);
  }
}

// A temporary HOME with its XDG folders; files maps roaming/local relative paths to contents.
export function makeHome({ roaming = {}, local = {} } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-e2e-'));
  const dirs = {
    home,
    config: path.join(home, '.config'),
    data: path.join(home, '.local/share'),
    cache: path.join(home, '.cache'),
  };
  dirs.roaming = path.join(dirs.config, 'com.ferrow.wombi');
  dirs.local = path.join(dirs.data, 'com.ferrow.wombi');
  for (const d of [dirs.config, dirs.data, dirs.cache]) fs.mkdirSync(d, { recursive: true });
  for (const [base, files] of [[dirs.roaming, roaming], [dirs.local, local]]) {
    for (const [rel, text] of Object.entries(files)) {
      const p = path.join(base, rel);
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, text);
    }
  }
  return dirs;
}

// A session bus of our own, so launches never meet another copy's single-instance name.
async function startBus(env) {
  const proc = spawn('dbus-daemon', [`--config-file=${path.join(here, 'session-bus.conf')}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let buf = '';
    proc.stdout.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) resolve(buf.slice(0, nl).trim());
    });
    proc.on('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return { proc, address };
}

// Unlocked with a test password, secrets component only; kept in the foreground so stop() ends
// exactly the daemon this launch started.
async function startKeyring(env) {
  const proc = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--foreground'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  proc.stdin.end('wombi-test');
  await waitFor(() => {
    if (proc.exitCode !== null) throw new Error('gnome-keyring-daemon ended');
    try {
      const out = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, encoding: 'utf8' });
      return /boolean true/.test(out);
    } catch { return false; }
  }, { timeout: 10000, what: 'keyring on the bus' });
  return proc;
}

// Waits until these processes have ended, then kills what is left of them.
async function endedOrKilled(pids, timeoutMs) {
  const alive = () => pids.filter((p) => fs.existsSync(`/proc/${p}`));
  const end = Date.now() + timeoutMs;
  while (alive().length && Date.now() < end) await sleep(50);
  for (const p of alive()) {
    try { process.kill(p, 'SIGKILL'); } catch { /* gone meanwhile */ }
  }
}

// Lists the inspectable pages: [{ title, url, socket }].
async function listTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/`);
  const html = await res.text();
  const out = [];
  const re = /<div class="targetname">(.*?)<\/div><div class="targeturl">(.*?)<\/div>.*?'\/socket\/(\d+)\/(\d+)\/WebPage'/g;
  let m;
  while ((m = re.exec(html))) out.push({ title: m[1], url: m[2].replace(/&amp;/g, '&'), socket: `/socket/${m[3]}/${m[4]}/WebPage` });
  return out;
}

// Which inspector target a window label names.
function matchesLabel(url, label) {
  const u = new URL(url.replace(/^wombi:\/\/app\//, 'http://app/'));
  if (label === 'console') return u.pathname === '/console.html';
  if (u.pathname !== '/index.html' && u.pathname !== '/') return false;
  const slot = u.searchParams.get('slot');
  if (label === 'pet') return !slot || slot === 'a';
  return label === `pet${slot}`;
}

class PageSession {
  constructor(port, target) {
    this.port = port;
    this.target = target;
    this.nextId = 1;
    this.pending = new Map();
  }

  async open() {
    this.ws = new WebSocket(`ws://127.0.0.1:${this.port}${this.target.socket}`);
    this.pageTarget = null;
    const created = new Promise((resolve) => { this.onTarget = resolve; });
    this.ws.onmessage = (m) => this.onMessage(JSON.parse(String(m.data)));
    await new Promise((resolve, reject) => {
      this.ws.onopen = resolve;
      this.ws.onerror = () => reject(new Error('inspector socket failed'));
    });
    await Promise.race([created, sleep(5000).then(() => { throw new Error('no page target'); })]);
    return this;
  }

  onMessage(msg) {
    if (msg.method === 'Target.targetCreated') {
      // A provisional target (a navigation not yet committed) may never
      // commit; messages sent to it are never answered.
      const info = msg.params.targetInfo;
      if (!info.isProvisional || !this.pageTarget) this.pageTarget = info.targetId;
      if (this.onTarget) this.onTarget();
    } else if (msg.method === 'Target.didCommitProvisionalTarget') {
      this.pageTarget = msg.params.newTargetId;
    } else if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      const p = this.pending.get(inner.id);
      if (p) {
        this.pending.delete(inner.id);
        p(inner);
      }
    }
  }

  send(method, params, targetId = this.pageTarget) {
    const id = this.nextId++;
    const inner = { id, method, params };
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId, message: JSON.stringify(inner) } }));
    });
  }

  // Evaluates an expression (a promise is awaited); resolves with its value,
  // rejects with what it rejected with (or the thrown error's text).
  async eval(expression, { timeout = 30000 } = {}) {
    // The pet page's own names are its modules'; it lends them to a test.
    const wrapped = `(window.__wombiTestNames && window.__wombiTestNames(), Promise.resolve()).then(() => (${expression})).then(v => ({ ok: true, v: v === undefined ? null : v }), e => ({ ok: false, e: (e && e.message !== undefined && typeof e !== 'string') ? String(e.message) : e }))`;
    // Both halves go to one target: a navigation meanwhile makes a new one.
    const once = async () => {
      const target = this.pageTarget;
      const first = await this.send('Runtime.evaluate', { expression: wrapped }, target);
      if (first.error) throw new Error(first.error.message);
      if (first.result.wasThrown) return { retry: false, error: first.result.result.description || 'evaluation threw' };
      const r = first.result.result;
      const done = await this.send('Runtime.awaitPromise', { promiseObjectId: r.objectId, returnByValue: true }, target);
      if (done.error) return { retry: target !== this.pageTarget, error: done.error.message };
      return { value: done.result.result.value };
    };
    const run = async () => {
      for (let i = 0; ; i++) {
        const got = await once();
        if (!('error' in got)) return got.value;
        if (!got.retry || i >= 3) throw new Error(got.error);
      }
    };
    const out = await Promise.race([run(), sleep(timeout).then(() => ({ ok: false, e: `eval timed out: ${expression}` }))]);
    if (!out || !out.ok) {
      const err = new Error(typeof out?.e === 'string' ? out.e : JSON.stringify(out?.e));
      err.value = out?.e;
      throw err;
    }
    return out.v;
  }

  close() {
    try { this.ws.close(); } catch { /* already closed */ }
  }
}

// A StatusNotifier watcher on a bus: tray items register with it and the test
// reads their menus over dbusmenu.
export async function startWatcher(env) {
  const proc = spawn('/usr/bin/python3', [path.join(here, 'sni-watcher.py')], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let waiting = null;
  let buf = '';
  proc.stdout.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = JSON.parse(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
      if (waiting) { const w = waiting; waiting = null; w(line); } else lines.push(line);
    }
  });
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => { waiting = r; }));
  const ready = await Promise.race([next(), sleep(5000).then(() => ({ error: 'watcher did not start' }))]);
  if (!ready.ready) throw new Error(ready.error || 'watcher did not start');
  const ask = async (cmd) => {
    proc.stdin.write(cmd + '\n');
    const out = await next();
    if (out && out.error) throw new Error(out.error);
    return out;
  };
  return {
    items: () => ask('items'),
    layout: () => ask('layout'),
    click: (id) => ask(`click ${id}`),
    stop: () => proc.kill('SIGTERM'),
  };
}

export async function launch({ env = {}, home, keyring = false, args = [], watcher = false, binary = TEST_BINARY } = {}) {
  const dirs = home || makeHome();
  const port = await freePort();
  const baseEnv = {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.home,
    LANG: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  };
  const bus = await startBus(baseEnv);
  baseEnv.DBUS_SESSION_BUS_ADDRESS = bus.address;
  const keyringProc = keyring ? await startKeyring(baseEnv) : null;
  const tray = watcher ? await startWatcher(baseEnv) : null;
  const fullEnv = { ...baseEnv, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, WOMBI_TEST_UPDATE_ENDPOINT: NO_UPDATE_SERVICE, ...env };
  for (const [k, v] of Object.entries(fullEnv)) if (v === undefined || v === null) delete fullEnv[k];
  const log = [];
  const proc = spawn(binary, args, { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  proc.stdout.on('data', (d) => log.push(String(d)));
  proc.stderr.on('data', (d) => log.push(String(d)));
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const sessions = new Map();

  const app = {
    dirs,
    tray,
    home: dirs.home,
    env: fullEnv,
    proc,
    exited,
    port,
    log: () => log.join(''),
    targets: () => listTargets(port),

    // An inspector session on the window with this label, once its page exists.
    async page(label, { timeout = 45000 } = {}) {
      if (sessions.has(label)) return sessions.get(label);
      const target = await waitFor(async () => (await listTargets(port)).find((t) => matchesLabel(t.url, label)), { timeout, what: `page ${label}` });
      const s = await new PageSession(port, target).open();
      // Wait until our bridge is on the page. Each try is short: one sent
      // while the page was still being committed is never answered.
      await waitFor(() => s.eval("typeof window.__WOMBI__ === 'object'", { timeout: 3000 }), { timeout, what: `bridge in ${label}` });
      sessions.set(label, s);
      return s;
    },

    async eval(label, expression, opts) {
      return (await app.page(label)).eval(expression, opts);
    },

    // Closes the inspector session on a window: an open one makes the page
    // do work of its own (the benchmark measures without it).
    forget(label) {
      const s = sessions.get(label);
      if (s) s.close();
      sessions.delete(label);
    },

    async invoke(label, cmd, args = {}) {
      return app.eval(label, `window.__WOMBI__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
    },

    // Runs a second copy of the program in the same session; resolves with its exit code.
    async secondLaunch({ timeout = 5000 } = {}) {
      const env2 = { ...fullEnv };
      delete env2.WEBKIT_INSPECTOR_HTTP_SERVER;
      const p = spawn(binary, [], { env: env2, stdio: 'ignore' });
      const started = Date.now();
      const res = await Promise.race([
        new Promise((resolve) => p.on('exit', (code) => resolve({ code, ms: Date.now() - started }))),
        sleep(timeout).then(() => { p.kill('SIGKILL'); return { code: null, ms: timeout }; }),
      ]);
      return res;
    },

    async stop() {
      for (const s of sessions.values()) s.close();
      // The web processes outlive the host for a moment and still write into
      // the home (local storage, caches): they are waited for too.
      const started = proc.exitCode === null && proc.signalCode === null ? processTree(proc.pid).map((p) => p.pid) : [];
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await Promise.race([exited, sleep(3000)]);
        if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      }
      await endedOrKilled(started.filter((p) => p !== proc.pid), 3000);
      if (keyringProc && keyringProc.exitCode === null) keyringProc.kill('SIGTERM');
      if (tray) tray.stop();
      bus.proc.kill('SIGTERM');
      if (!home) fs.rmSync(dirs.home, { recursive: true, force: true });
    },
  };
  return app;
}
