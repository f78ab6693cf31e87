// Start-up, CPU and memory of the real program on the current (virtual)
// desktop, side by side with `xpenguins -n 4`. Run through bench/run (or
// scripts/bench), which builds the release binary and starts the desktop.
//   node --experimental-websocket bench/bench.mjs [--quick] [--out DIR]
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, makeHome, sleep, ROOT } from '../tests/e2e/lib/app.mjs';
import { walkOnlyConfig } from '../tests/e2e/lib/configs.mjs';
import { measureCpu, pss, tree, pidsByName } from './lib/procs.mjs';
import { geometry, pointTo } from '../tests/e2e/lib/x11.mjs';
import { pictureWindow } from '../tests/e2e/lib/pictures.mjs';

const argv = process.argv.slice(2);
const QUICK = argv.includes('--quick');
const outDir = argv.includes('--out') ? argv[argv.indexOf('--out') + 1] : path.join(ROOT, 'bench/results');
const only = argv.includes('--only') ? argv[argv.indexOf('--only') + 1].split(',') : null;
const WINDOW_S = argv.includes('--window') ? Number(argv[argv.indexOf('--window') + 1]) : QUICK ? 10 : 60;
const SOAK_S = QUICK ? 0 : 600;
const STARTUPS = QUICK ? 3 : 5;
const SETTLE_S = 5;
// Each pet case is run this many times, each time followed by xpenguins.
const ROUNDS = argv.includes('--rounds') ? Math.max(1, Number(argv[argv.indexOf('--rounds') + 1]) || 1) : QUICK ? 1 : 3;

// Four pets: slot a keeps its default character, the companions are the other
// built-in one and two of the still-image characters.
const PICKS = { a: 'cat_orange', b: 'arowana_silver', c: 'shiba', d: 'bunny' };
const LABELS = { a: 'pet', b: 'petb', c: 'petc', d: 'petd' };

function config(walking) {
  const rec = walking ? walkOnlyConfig(Object.values(PICKS)) : { version: 2, behavior: { actChance: 0 }, interactions: [] };
  return JSON.stringify(rec);
}

function home(pets, walking) {
  const session = { a: PICKS.a, b: null, c: null, d: null };
  if (pets > 1) for (const s of ['b', 'c', 'd']) session[s] = PICKS[s];
  return makeHome({ roaming: { 'config.json': config(walking), 'session.json': JSON.stringify(session) } });
}

// What the page shows: the time of its first-frame mark when it sets one,
// else whether a sprite is on screen now (a loaded picture or a drawn canvas).
const FIRST_FRAME = `(() => {
  const m = performance.getEntriesByName('wombi:first-frame')[0];
  if (m) return { at: performance.timeOrigin + m.startTime, how: 'mark' };
  const s = document.getElementById('pet-sprite');
  if (!s || s.classList.contains('no-sprite')) return null;
  const bg = s.style.backgroundImage;
  const c = document.getElementById('pet-canvas');
  const drawn = (bg && bg !== 'none') || (c && !c.classList.contains('hidden') && c.width > 0);
  return drawn ? { at: Date.now(), how: 'poll' } : null;
})()`;

async function pollUntil(fn, timeoutMs, interval = 20) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try { const v = await fn(); if (v) return v; } catch { /* not there yet */ }
    if (Date.now() > end) return null;
    await sleep(interval);
  }
}

const labelsOf = (pets) => (pets > 1 ? Object.values(LABELS) : [LABELS.a]);

async function firstFrames(app, t0, pets) {
  const out = {};
  await Promise.all(labelsOf(pets).map(async (label) => {
    const got = await pollUntil(async () => {
      const targets = await app.targets();
      if (!targets.length) return null;
      return app.eval(label, FIRST_FRAME, { timeout: 2000 });
    }, 30000);
    // A sprite can be on screen before its art is decoded: the mark, when the
    // page sets one, is the exact time, so wait a little for it.
    const marked = got && got.how === 'poll'
      ? await pollUntil(async () => { const v = await app.eval(label, FIRST_FRAME, { timeout: 2000 }); return v && v.how === 'mark' ? v : null; }, 5000)
      : null;
    const best = marked || got;
    out[label] = best ? { ms: Math.round(best.at - t0), how: best.how } : null;
  }));
  return out;
}

// The allocator's and JavaScript engine's settings of the bench's own
// environment go to the program, to tell their share apart.
const EXPERIMENT_ENV = Object.fromEntries(Object.entries(process.env).filter(([k]) => /^(MALLOC_|JSC_)/.test(k)));

async function startApp(pets, walking, { reuseHome = null } = {}) {
  const h = reuseHome || home(pets, walking);
  const app = await launch({ home: h, env: EXPERIMENT_ENV });
  const t0 = Date.now();
  const frames = await firstFrames(app, t0, pets);
  const ready = await pollUntil(async () => {
    for (const l of labelsOf(pets)) if (!(await app.eval(l, 'typeof state !== "undefined" && state.ready === true'))) return false;
    return true;
  }, 60000, 100);
  if (!ready) throw new Error(`pets did not become ready:\n${app.log()}`);
  for (const l of labelsOf(pets)) app.forget(l);
  return { app, frames, cleanup: () => stopApp(app, pets, h, { keepHome: !!reuseHome }) };
}

// Ends the program and the session bus started for it, by their ids.
async function stopApp(app, pets, h, { keepHome = false } = {}) {
  for (const l of labelsOf(pets)) app.forget(l);
  const buses = tree(process.pid).filter((p) => {
    try { return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').startsWith('dbus-daemon'); } catch { return false; }
  });
  const { proc } = app;
  if (proc.exitCode === null && proc.signalCode === null) {
    proc.kill('SIGTERM');
    await Promise.race([app.exited, sleep(3000)]);
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
  }
  for (const p of buses) { try { process.kill(p, 'SIGTERM'); } catch { /* gone */ } }
  if (!keepHome) fs.rmSync(h.home, { recursive: true, force: true });
}

// Which state each pet is in, read through the window before and after a
// measuring window, never during one: an inspector session costs the page
// work of its own. Shows the walking cases really walked.
async function readStates(app, pets) {
  const counts = {};
  for (const l of labelsOf(pets)) {
    try {
      const s = await app.eval(l, 'fsm.current', { timeout: 2000 });
      counts[s] = (counts[s] || 0) + 1;
    } catch { /* a missed reading */ }
    app.forget(l);
  }
  return counts;
}

// Where the pointer rests during a case. 'corner': parked at the screen's
// top left, away from every pet. 'beside-fish': 30 px beside the fish's
// picture, behind it as it swims; the picture is found and followed through
// the X server alone (a glance every 2 s), the page is never asked.
const POINTER_FOLLOW_MS = 2000;

function pointerBesideFish(app) {
  const id = pictureWindow(app.proc.pid, LABELS.b);
  if (!id) throw new Error('the fish has no picture window');
  let last = null;
  const place = () => {
    let g;
    try { g = geometry(id); } catch { return; }
    const left = last ? g.x < last.x : false;
    last = g;
    // Behind the fish: the side it swims away from.
    const px = left ? g.x + g.width + 30 : g.x - 30;
    pointTo(Math.min(1919, Math.max(1, px)), Math.round(g.y + g.height / 2));
  };
  place();
  const timer = setInterval(place, POINTER_FOLLOW_MS);
  return () => clearInterval(timer);
}

// The virtual desktop's own processes: the X server serving this display, and
// the window manager and compositor started beside it.
function desktopPids() {
  const xvfb = Number(process.env.WOMBI_XSERVER_PID);
  if (!xvfb || !fs.existsSync(`/proc/${xvfb}`)) return { xserver: [], compositor: [] };
  const parent = fs.readFileSync(`/proc/${xvfb}/stat`, 'utf8').split(') ')[1].split(' ')[1];
  const siblings = (name) => pidsByName(name).filter((p) => fs.readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1] === parent);
  return { xserver: [xvfb], compositor: siblings('xcompmgr') };
}

async function measureWithDesktop(pids, seconds, during) {
  const d = desktopPids();
  const [prog, xs, comp] = await Promise.all([
    measureCpu(pids, seconds, { during }),
    measureCpu(d.xserver, seconds),
    measureCpu(d.compositor, seconds),
  ]);
  // What the program costs the machine: its own processes and the drawing it
  // causes in the X server and the compositor.
  const total = Math.round((prog.percent + xs.percent + comp.percent) * 100) / 100;
  return { ...prog, xserverPercent: xs.percent, compositorPercent: comp.percent, totalPercent: total };
}

function caseName({ pets, walking, pointer, bubble, events }) {
  return `${pets}pet${pets > 1 ? 's' : ''}-${walking ? 'walking' : 'standing'}${pointer === 'beside-fish' ? '-pointer-beside-fish' : ''}${bubble ? '-one-bubble' : ''}${events ? '-events-' + events : ''}`;
}

// Extra events between the pet pages, EVENTS_PER_S from every page, each
// heard by every page (a status no page keeps: its slot is none of theirs),
// over the pages' channel or through the host, to tell what one costs.
const EVENTS_PER_S = 10;
function eventSender(way) {
  const send = way === 'channel'
    ? "const ch = new BroadcastChannel('wombi-pets'); const send = (p) => ch.postMessage(JSON.stringify({ name: 'peer-status', payload: p }));"
    : "const send = (p) => window.__WOMBI__.event.emit('peer-status', p);";
  return `(() => { ${send} let n = 0; window.__benchEvents = setInterval(() => send({ slot: 'z', n: n++ }), ${1000 / EVENTS_PER_S}); return true; })()`;
}

// `bubble`: slot a says one line that stays up over the whole window.
async function petCase({ pets, walking, pointer = 'corner', bubble = false, events = null }, { soak = 0 } = {}) {
  const name = caseName({ pets, walking, pointer, bubble, events });
  process.stderr.write(`bench: ${name} ...\n`);
  pointTo(0, 0);
  const { app, frames, cleanup } = await startApp(pets, walking);
  let unfollow = () => {};
  try {
    if (bubble) {
      await app.eval(LABELS.a, `(say('A line of the usual length', ${(SETTLE_S + WINDOW_S + 30) * 1000}), true)`);
      app.forget(LABELS.a);
    }
    await sleep(SETTLE_S * 1000);
    const statesBefore = await readStates(app, pets);
    if (pointer === 'beside-fish') unfollow = pointerBesideFish(app);
    if (events) {
      for (const l of Object.values(LABELS).slice(0, pets)) {
        await app.eval(l, eventSender(events));
        app.forget(l);
      }
    }
    // The inspector sessions just closed settle first.
    await sleep(1000);
    const cpu = await measureWithDesktop(app.proc.pid, WINDOW_S);
    unfollow();
    const mem = pss(app.proc.pid);
    const statesAfter = await readStates(app, pets);
    const out = { name, pets, walking, pointer, events, eventsPerSecond: events ? EVENTS_PER_S * pets : 0, firstFrames: frames, cpu, memory: mem, states: { before: statesBefore, after: statesAfter },
      processes: tree(app.proc.pid).length };
    if (soak > 0) {
      process.stderr.write(`bench: ${name} for ${soak} s more (memory growth) ...\n`);
      const soakCpu = await measureCpu(app.proc.pid, soak);
      const later = pss(app.proc.pid);
      out.soak = {
        seconds: soak + WINDOW_S + SETTLE_S,
        memory: later,
        cpuPercent: soakCpu.percent,
        growthPercent: Math.round(((later.pssMiB - mem.pssMiB) / mem.pssMiB) * 1000) / 10,
      };
    }
    return out;
  } finally {
    unfollow();
    await cleanup();
  }
}

// Where the CPU of four pets goes: one launch, measured window by window
// while the page's parts are switched off in turn, each on top of the last
// (only what the page's hook records let a session switch off).
// The switches are made through the inspector, whose session is closed again
// before each window.
const PARTS = [
  { name: 'as is', js: 'true' },
  { name: 'animation frames off', js: 'MotionHooks.frame = () => 0, true' },
  { name: 'all page timers off', js: '(() => { const top = setTimeout(() => {}, 0); for (let i = 0; i <= top + 10; i++) { clearTimeout(i); clearInterval(i); } return true; })()' },
  { name: 'host pictures gone', js: "window.webkit.messageHandlers.wombiPicture.postMessage(JSON.stringify({ pictures: { pet: null } })).then(() => true)" },
];

// CPU per thread name of one process over a window.
function threadTicks(pid) {
  const out = new Map();
  let tids = [];
  try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { return out; }
  for (const t of tids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const f = stat.slice(close + 2).split(' ');
      out.set(t, { name: stat.slice(stat.indexOf('(') + 1, close), ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* ended */ }
  }
  return out;
}

function threadsBetween(a, b, seconds) {
  const by = {};
  for (const [t, end] of b) {
    const used = end.ticks - (a.get(t)?.ticks || 0);
    if (used > 0) by[end.name] = (by[end.name] || 0) + used;
  }
  return Object.fromEntries(Object.entries(by).map(([k, v]) => [k, Math.round((v / 100 / seconds) * 10000) / 100]));
}

async function partsCase(walking) {
  const name = `4pets-${walking ? 'walking' : 'standing'}-parts`;
  process.stderr.write(`bench: ${name} ...\n`);
  const { app, cleanup } = await startApp(4, walking);
  const out = { name, pets: 4, walking, parts: [] };
  try {
    await sleep(SETTLE_S * 1000);
    for (const part of PARTS) {
      for (const l of labelsOf(4)) {
        await app.eval(l, part.js, { timeout: 5000 }).catch((e) => process.stderr.write(`bench: ${part.name} in ${l}: ${e.message}\n`));
        app.forget(l);
      }
      await sleep(2000);
      const web = tree(app.proc.pid).filter((p) => p !== app.proc.pid);
      const ta = threadTicks(app.proc.pid);
      const webA = new Map(web.map((p) => [p, threadTicks(p)]));
      const cpu = await measureWithDesktop(app.proc.pid, WINDOW_S);
      const host = threadsBetween(ta, threadTicks(app.proc.pid), cpu.seconds);
      const webThreads = {};
      for (const [p, a] of webA) {
        for (const [k, v] of Object.entries(threadsBetween(a, threadTicks(p), cpu.seconds))) webThreads[k] = Math.round(((webThreads[k] || 0) + v) * 100) / 100;
      }
      out.parts.push({ name: part.name, cpu, hostThreads: host, childThreads: webThreads });
    }
    return out;
  } finally {
    await cleanup();
  }
}

// The first launch on a fresh HOME also builds caches (GStreamer's plugin
// registry among them); the median is of the launches after it on the same
// HOME, as a user starts the program every day after the first.
async function startupCase() {
  process.stderr.write(`bench: start-up, first run and x${STARTUPS} ...\n`);
  const h = home(1, false);
  const once = async () => {
    const { frames, cleanup } = await startApp(1, false, { reuseHome: h });
    await cleanup();
    await sleep(1000);
    return frames.pet;
  };
  try {
    const first = await once();
    const runs = [];
    let how = null;
    for (let i = 0; i < STARTUPS; i++) {
      const f = await once();
      runs.push(f ? f.ms : null);
      how = f ? f.how : how;
    }
    const ok = runs.filter((v) => v != null).sort((a, b) => a - b);
    return { firstRunMs: first ? first.ms : null, runs, medianMs: ok.length ? ok[Math.floor(ok.length / 2)] : null, how };
  } finally {
    fs.rmSync(h.home, { recursive: true, force: true });
  }
}

// Another program on the same desktop, measured as the pet cases are: CPU over
// the window (with the desktop's own) and PSS at its end.
async function otherProgramCase(name, bin, args, { env = process.env, settleS = SETTLE_S, afterMs = 500, said = null } = {}) {
  process.stderr.write(`bench: ${name} ...\n`);
  const proc = spawn(bin, args, { stdio: ['ignore', 'ignore', said ? 'pipe' : 'ignore'], env });
  if (said) proc.stderr.on('data', (d) => said.push(String(d)));
  try {
    await sleep(settleS * 1000);
    if (proc.exitCode !== null) throw new Error(`${name}: the program ended`);
    const cpu = await measureWithDesktop(proc.pid, WINDOW_S);
    return { cpu, memory: pss(proc.pid), xserverPssAtEnd: xserverPssMiB() };
  } finally {
    proc.kill('SIGTERM');
    await sleep(afterMs);
  }
}

// xpenguins now and then ends by itself as it starts (seen once in a long
// run): it is started once more, and what it said goes with the error when
// it ends again.
async function xpenguinsCase() {
  const bin = fs.existsSync('/usr/games/xpenguins') ? '/usr/games/xpenguins' : 'xpenguins';
  const name = 'xpenguins -n 4';
  for (let attempt = 0; ; attempt++) {
    const said = [];
    try {
      return { name, ...(attempt ? { restarted: true } : {}), ...(await otherProgramCase(name, bin, ['-n', '4'], { said })) };
    } catch (e) {
      const what = said.join('').trim() || 'nothing';
      if (attempt) throw new Error(`${e.message} twice; it said: ${what}`);
      process.stderr.write(`bench: ${e.message}, started again (it said: ${what})\n`);
    }
  }
}

// WebKitGTK alone, set up as the shell sets up pet views, in four views the
// size of a pet window and in four views the size of a pet: what the renderer
// costs before any page of ours runs in it.
const FLOOR_PICTURE = path.join(ROOT, 'web/assets/pets/cat_orange/sit.webp');
const FLOORS = [
  { name: 'WebKit alone: 4 blank views, 1920x1560', size: '1920x1560', picture: '' },
  { name: 'WebKit alone: 4 views, 1920x1560, a still cat animating', size: '1920x1560', picture: FLOOR_PICTURE },
  { name: 'WebKit alone: 4 views, 400x300, a still cat animating', size: '400x300', picture: FLOOR_PICTURE },
];

async function floorCase({ name, size, picture }) {
  const env = { ...process.env, FLOOR_VIEWS: '4', FLOOR_SIZE: size, FLOOR_PICTURE: picture };
  const got = await otherProgramCase(name, '/usr/bin/python3', [path.join(ROOT, 'bench/webkit_floor.py')],
    { env, settleS: SETTLE_S + 5, afterMs: 1000 });
  return { name, size, picture: picture ? path.relative(ROOT, picture) : null, ...got };
}

// The host's drawing alone (bench/drawing.cpp): what four walking pets asked
// the host to draw (bench/drawing-walk.json, recorded by
// bench/capture-drawing.mjs) played back through the program's frame cache
// and picture player, drawn each way in turn.
const DRAWING_BIN = process.env.WOMBI_DRAWING_BENCH || path.join(ROOT, 'build-release/bench-drawing');
const DRAWING_RECORDING = path.join(ROOT, 'bench/drawing-walk.json');
const DRAWING_WAYS = [
  { way: 'windows-shm', what: 'a window per picture, each frame written through shared memory (as now)' },
  { way: 'windows-put', what: 'a window per picture, each frame sent in the request' },
  { way: 'windows-once', what: 'a window per picture, frames uploaded once' },
  { way: 'windows-turned', what: 'a window per picture, frames uploaded once, the tilt from 8 turned sets' },
  { way: 'overlay-once', what: 'one overlay window, damaged boxes only, frames uploaded once' },
  { way: 'overlay-turned', what: 'one overlay window, damaged boxes only, the tilt from 8 turned sets' },
];
// Moments of the recording shown side by side: the fish turned both ways,
// the ground pets mid-walk.
const DRAWING_SHOTS = [3000, 14500, 27000, 41000];

function xserverPssMiB() {
  const d = desktopPids();
  return d.xserver.length ? pss(d.xserver[0]).pssMiB : null;
}

async function drawingCase({ way }) {
  const before = xserverPssMiB();
  const said = [];
  const got = await otherProgramCase(`drawing ${way}`, DRAWING_BIN,
    [way, DRAWING_RECORDING, path.join(ROOT, 'web'), '--seconds', String(SETTLE_S + WINDOW_S + 30)], { said, afterMs: 1000 });
  // What it drew: its own count, written as it ends.
  got.tool = said.join('').trim();
  // The X server holds what is uploaded once; its heap keeps what an earlier
  // case freed, so this reads only as an upper bound after the first case.
  return { ...got, xserverPssMiB: { before, atEnd: got.xserverPssAtEnd } };
}

// The same moments in every way, for the eye and for `compare`: the number
// of pixels that differ from the program's way (fuzz 3 %).
async function drawingShots(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const out = {};
  const boxes = {};
  for (const { way } of DRAWING_WAYS) {
    process.stderr.write(`bench: drawing shots ${way} ...\n`);
    const proc = spawn(DRAWING_BIN, [way, DRAWING_RECORDING, path.join(ROOT, 'web'), '--shots', DRAWING_SHOTS.join(',')],
      { stdio: ['pipe', 'pipe', 'ignore'] });
    let buf = '';
    const files = [];
    await new Promise((resolve, reject) => {
      proc.stdout.on('data', (d) => {
        buf += d;
        let nl;
        while ((nl = buf.indexOf('\n')) >= 0) {
          const line = buf.slice(0, nl);
          buf = buf.slice(nl + 1);
          const m = /^shot (\d+)((?: -?\d+,-?\d+,\d+,\d+)*)$/.exec(line);
          if (!m) continue;
          const file = path.join(dir, `${way}-${m[1]}.png`);
          execFileSync('import', ['-window', 'root', file]);
          files.push(file);
          if (way === DRAWING_WAYS[0].way) boxes[m[1]] = m[2].trim().split(' ').filter(Boolean).map((b) => b.split(',').map(Number));
          proc.stdin.write('next\n');
        }
      });
      proc.on('exit', resolve);
      proc.on('error', reject);
    });
    out[way] = files;
  }
  const diff = {};
  for (const { way } of DRAWING_WAYS) {
    diff[way] = DRAWING_SHOTS.map((t, i) => {
      const a = out['windows-shm'][i], b = out[way][i];
      if (!a || !b) return null;
      try {
        return Number(execFileSync('compare', ['-metric', 'AE', '-fuzz', '3%', a, b, 'null:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
      } catch (e) {
        // compare answers 1 when the pictures differ; the count is on stderr.
        return Number(String(e.stderr).trim().split(/\s/)[0]);
      }
    });
  }
  // Side by side: every way's shot of a moment, the pets' strip of the screen.
  const sheets = DRAWING_SHOTS.map((t) => {
    const sheet = path.join(dir, `side-by-side-${t}.png`);
    const shots = DRAWING_WAYS.map(({ way }) => path.join(dir, `${way}-${t}.png`)).filter((f) => fs.existsSync(f));
    execFileSync('montage', [...shots.flatMap((f) => ['-label', path.basename(f, '.png'), f]), '-tile', '2x', '-geometry', '960x540+4+4', sheet]);
    // Close-ups: each picture's place (as the program draws it, 12 px
    // around), a row for each way, at twice the size.
    const near = path.join(dir, `close-up-${t}.png`);
    const cells = [];
    for (const f of shots) {
      for (const [x, y, w, h] of boxes[t] || []) {
        const x0 = Math.max(0, x - 12), y0 = Math.max(0, y - 12);
        const cell = path.join(dir, `.cell-${cells.length}.png`);
        execFileSync('convert', [f, '-crop', `${w + 24}x${h + 24}+${x0}+${y0}`, '+repage', '-scale', '200%', cell]);
        cells.push(['-label', path.basename(f, '.png'), cell]);
      }
    }
    if (cells.length) {
      execFileSync('montage', [...cells.flat(), '-tile', `${(boxes[t] || []).length}x`, '-geometry', '+4+4', near]);
      for (const [, , cell] of cells) fs.rmSync(cell, { force: true });
    }
    return sheet;
  });
  return { dir: path.relative(ROOT, dir), shots: out, pixelsDifferingFromNow: diff, sheets: sheets.map((f) => path.relative(ROOT, f)) };
}

const ratio = (v, ref) => (v != null && ref > 0 ? Math.round((v / ref) * 10) / 10 : null);
const median = (xs) => {
  const v = xs.filter((x) => x != null).sort((p, q) => p - q);
  if (!v.length) return null;
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : Math.round(((v[m - 1] + v[m]) / 2) * 100) / 100;
};
const spread = (xs) => {
  const v = xs.filter((x) => x != null);
  return { median: median(v), min: v.length ? Math.min(...v) : null, max: v.length ? Math.max(...v) : null, of: v };
};

// The pet cases; `key` is what --only names.
const PET_CASES = [
  { key: '1', pets: 1, walking: false },
  { key: '1', pets: 1, walking: true },
  { key: 'bubble', pets: 1, walking: false, bubble: true },
  { key: '4', pets: 4, walking: false },
  { key: 'beside', pets: 4, walking: false, pointer: 'beside-fish' },
  { key: '4', pets: 4, walking: true, soak: true },
  // Only when named: what an event between the pages costs each way.
  { key: 'events', named: true, pets: 4, walking: false },
  { key: 'events', named: true, pets: 4, walking: false, events: 'channel' },
  { key: 'events', named: true, pets: 4, walking: false, events: 'host' },
];

// A case's rounds, each against the xpenguins run that came right after it.
function summarize(rounds, refs) {
  return {
    cpuPercent: spread(rounds.map((r) => r.cpu.totalPercent)),
    ratioToReference: spread(rounds.map((r, i) => (refs[i] ? ratio(r.cpu.totalPercent, refs[i].cpu.totalPercent) : null))),
    pssMiB: spread(rounds.map((r) => r.memory.pssMiB)),
  };
}

function report(res) {
  const ref = res.reference;
  const rows = [];
  const line = (label, cpu, pssMiB, extra = '') => rows.push([label, cpu, pssMiB, extra]);
  const f = (v, d = 2) => (v == null ? '-' : Number(v).toFixed(d));
  const range = (s, d = 2) => (s.of.length > 1 ? `${f(s.median, d)} (${f(s.min, d)}-${f(s.max, d)})` : f(s.median, d));
  const split = (cpu) => `program ${f(cpu.percent)} % (web ${f(cpu.byProcess.WebKitWebProces || 0)} % in ${cpu.processesByName?.WebKitWebProces || 0}, ${cpu.processCount} processes), X ${f(cpu.xserverPercent)} %, comp ${f(cpu.compositorPercent)} %`;
  for (const c of res.cases) {
    const s = c.summary;
    // The run nearest the median.
    const near = (r) => Math.abs(r.cpu.totalPercent - s.cpuPercent.median);
    const mid = c.rounds.reduce((a, r) => (near(r) < near(a) ? r : a));
    line(`${c.name} x${c.rounds.length}`, `${range(s.cpuPercent)} % (x${range(s.ratioToReference, 1)})`, `${range(s.pssMiB, 1)} MiB`, split(mid.cpu));
  }
  for (const c of res.parts || []) {
    for (const p of c.parts) line(`${c.name}: ${p.name}`, `${f(p.cpu.totalPercent)} % (x${f(ratio(p.cpu.totalPercent, ref?.cpu.totalPercent), 1)})`, '', split(p.cpu));
  }
  for (const c of res.floors || []) line(c.name, `${f(c.cpu.totalPercent)} %`, `${f(c.memory.pssMiB, 1)} MiB`, split(c.cpu));
  if (ref) {
    const all = spread(res.references.map((r) => r.cpu.totalPercent));
    line(`xpenguins -n 4 x${res.references.length}`, `${range(all)} %`, `${f(ref.memory.pssMiB, 1)} MiB`, split(ref.cpu));
  }
  const soak = res.cases.map((c) => c.rounds.find((r) => r.soak)).find(Boolean);
  const head = ['case', 'CPU, with X and compositor', 'PSS', 'of the CPU (the median run)'];
  const w = [0, 1, 2, 3].map((i) => Math.max(...rows.map((r) => r[i].length), head[i].length));
  const pad = (r) => r.map((c, i) => c.padEnd(w[i])).join('  ');
  const lines = [pad(head), pad(w.map((n) => '-'.repeat(n))), ...rows.map(pad)];
  lines.push('');
  if (res.drawingShots) {
    lines.push(`drawing shots: ${res.drawingShots.sheets.join(', ')}; pixels differing from windows-shm (fuzz 3 %) at ${DRAWING_SHOTS.join(', ')} ms:`);
    for (const [way, d] of Object.entries(res.drawingShots.pixelsDifferingFromNow)) lines.push(`  ${way}: ${d.join(', ')}`);
  }
  if (res.startup.runs.length) lines.push(`first frame: median ${res.startup.medianMs} ms of ${res.startup.runs.join(', ')} ms (${res.startup.how}); first run on a fresh HOME ${res.startup.firstRunMs} ms`);
  if (soak) lines.push(`memory after ${soak.soak.seconds} s of ${soak.name}: ${soak.soak.memory.pssMiB} MiB (${soak.soak.growthPercent >= 0 ? '+' : ''}${soak.soak.growthPercent} %), the program's own CPU ${soak.soak.cpuPercent} % over the soak`);
  lines.push(`machine: ${res.machine.cores} cores, ${res.machine.cpu}, load ${res.machine.loadAverageAtStart.join(' ')} at the start, ${res.machine.loadAverageAtEnd.join(' ')} at the end; CPU is in percent of one core over ${WINDOW_S} s; ratios are to the xpenguins run right after each`);
  return lines.join('\n');
}

async function main() {
  const started = new Date();
  const res = {
    when: started.toISOString(),
    quick: QUICK,
    windowSeconds: WINDOW_S,
    rounds: ROUNDS,
    machine: {
      cores: os.cpus().length,
      cpu: os.cpus()[0]?.model || 'unknown',
      loadAverageAtStart: os.loadavg().map((v) => Math.round(v * 100) / 100),
      screen: execFileSync('xdpyinfo', { encoding: 'utf8' }).match(/dimensions:\s+(\S+)/)?.[1] || null,
    },
    binary: process.env.WOMBI_BINARY,
    picks: PICKS,
    cases: [],
    references: [],
  };
  const want = (n) => !only || only.includes(n);
  const withRef = want('xpenguins');
  if (want('startup')) res.startup = await startupCase();
  else res.startup = { runs: [], medianMs: null };
  // Each case is followed by xpenguins on the same desktop, round after
  // round, so a change of the machine's load falls on both alike.
  const cases = PET_CASES.filter((c) => (c.named ? only && only.includes(c.key) : want(c.key))).map((c) => ({ ...c, name: caseName(c), rounds: [], refs: [] }));
  if (only && only.includes('drawing-shots')) res.drawingShots = await drawingShots(path.join(outDir, `${started.toISOString().replace(/[:.]/g, '-')}-drawing`));
  if (only && only.includes('drawing')) {
    res.drawingShots = await drawingShots(path.join(outDir, `${started.toISOString().replace(/[:.]/g, '-')}-drawing`));
    for (const d of DRAWING_WAYS) cases.push({ ...d, drawing: true, name: `drawing ${d.way}: ${d.what}`, rounds: [], refs: [] });
  }
  for (let r = 0; r < ROUNDS; r++) {
    for (const c of cases) {
      c.rounds.push(c.drawing ? await drawingCase(c) : await petCase(c, { soak: c.soak && r === 0 ? SOAK_S : 0 }));
      const ref = withRef ? await xpenguinsCase() : null;
      c.refs.push(ref);
      if (ref) res.references.push(ref);
    }
  }
  if (withRef && !res.references.length) res.references.push(await xpenguinsCase());
  for (const c of cases) {
    if (c.drawing) {
      const summary = summarize(c.rounds, c.refs);
      summary.xserverPssMiB = spread(c.rounds.map((r) => r.xserverPssAtEnd));
      res.cases.push({ name: c.name, way: c.way, rounds: c.rounds, summary });
      continue;
    }
    res.cases.push({ name: c.name, pets: c.pets, walking: c.walking, pointer: c.pointer || 'corner', bubble: !!c.bubble, rounds: c.rounds, summary: summarize(c.rounds, c.refs) });
  }
  const refMedian = median(res.references.map((r) => r.cpu.totalPercent));
  res.reference = res.references.reduce((a, r) => (Math.abs(r.cpu.totalPercent - refMedian) < Math.abs(a.cpu.totalPercent - refMedian) ? r : a), res.references[0]) || null;
  if (only && only.includes('parts')) {
    res.parts = [await partsCase(false), await partsCase(true)];
  }
  if (want('floor')) {
    res.floors = [];
    for (const fl of FLOORS) res.floors.push(await floorCase(fl));
  }
  res.machine.loadAverageAtEnd = os.loadavg().map((v) => Math.round(v * 100) / 100);
  const table = report(res);
  res.table = table.split('\n');
  fs.mkdirSync(outDir, { recursive: true });
  const file = path.join(outDir, `${started.toISOString().replace(/[:.]/g, '-')}${QUICK ? '-quick' : ''}.json`);
  fs.writeFileSync(file, JSON.stringify(res, null, 1) + '\n');
  console.log(table);
  console.log(`\nresults: ${path.relative(process.cwd(), file)}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
