// The pictures the host draws for the pet pages: a character of our own to
// show (a red bar with a green mark at its right end, so that turns and
// mirrors show; a blue block for a second action), finding the picture's
// window, reading its pixels and where it sits in the stack.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeHome, waitFor } from './app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const GRAB = path.join(here, 'grab.py');
const FIXTURE = path.join(here, '../fixtures/marker');

// marker.webp: 200x100, two frames (200 ms, 300 ms) that differ in where the
// green mark is; blue.webp: a still blue block.
export const MARKER_FRAME_MS = [200, 300];
const MANIFEST = {
  manifest_version: 2,
  character_id: 'e2e_marker',
  display_name: 'Marker',
  emoji: '🟥',
  facing: 'right',
  canvas: { w: 200, h: 100 },
  view_scale: 1,
  rev: 1,
  actions: {
    idle: { file: 'marker.webp', sha256: '0', loop: true, n: 2, fps: 4, foot_gap_160: 0 },
    happy: { file: 'blue.webp', sha256: '0', loop: false, duration_ms: 600000, foot_gap_160: 0 },
    sit: { file: 'blue.webp', sha256: '0', loop: true, foot_gap_160: 0 },
  },
};

// A HOME where slot a shows the marker character and stands still.
export function markerHome() {
  const local = { 'characters/e2e_marker@1/manifest.json': JSON.stringify(MANIFEST) };
  const home = makeHome({
    roaming: {
      'config.json': JSON.stringify({ version: 2, behavior: { actChance: 0 }, interactions: [] }),
      'session.json': JSON.stringify({ a: 'e2e_marker', b: null, c: null, d: null }),
    },
    local,
  });
  const dir = path.join(home.local, 'characters/e2e_marker@1');
  for (const f of ['marker.webp', 'blue.webp']) fs.copyFileSync(path.join(FIXTURE, f), path.join(dir, f));
  return home;
}

const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', env: process.env });

function prop(id, name) {
  try {
    const out = x('xprop', ['-id', id, name]);
    const m = /=\s*(.*)$/m.exec(out);
    return m ? m[1].replace(/^"|"$/g, '') : null;
  } catch {
    return null;
  }
}

// The children of the root window, topmost first.
export function stackTopDown() {
  return (x('xwininfo', ['-root', '-children']).match(/^\s+(0x[0-9a-f]+)/gm) || []).map((s) => s.trim());
}

// The picture window of a page window of the program `pid`: role "<label>/pet".
export function pictureWindow(pid, label = 'pet') {
  const tree = x('xwininfo', ['-root', '-children']);
  for (const m of tree.matchAll(/^\s+(0x[0-9a-f]+) "Perchling picture"/gm)) {
    if (Number(prop(m[1], '_NET_WM_PID')) === pid && prop(m[1], 'WM_WINDOW_ROLE') === `${label}/pet`) return m[1];
  }
  return null;
}

// The window manager's frame of a client window: its ancestor just below the root.
export function frameOf(id) {
  let w = id;
  for (let i = 0; i < 8; i++) {
    const out = x('xwininfo', ['-id', w, '-tree']);
    const parent = /Parent window id: (0x[0-9a-f]+)(.*)$/m.exec(out);
    if (!parent || /the root window/.test(parent[2])) return w;
    w = parent[1];
  }
  return w;
}

export function mapped(id) {
  return /Map State: IsViewable/.test(x('xwininfo', ['-id', id]));
}

// The window's pixels now: colour counts and centres, the red bar's angle.
export function grabStats(id) {
  return JSON.parse(x('/usr/bin/python3', [GRAB, id, 'stats']));
}

export function grabPng(id, file) {
  x('/usr/bin/python3', [GRAB, id, 'png', file]);
}

// Reads the window every `everyMs` for `forMs`; resolves with the readings.
// `.first` resolves at the first reading (the reader takes a while to start).
export function watch(id, everyMs, forMs) {
  const proc = spawn('/usr/bin/python3', [GRAB, id, 'watch', String(everyMs), String(forMs)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let buf = '';
  let firstSeen;
  const first = new Promise((resolve) => { firstSeen = resolve; });
  proc.stdout.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) { lines.push(JSON.parse(buf.slice(0, nl))); buf = buf.slice(nl + 1); firstSeen(); }
  });
  const done = new Promise((resolve) => proc.on('exit', () => { firstSeen(); resolve(lines); }));
  done.first = first;
  return done;
}

// The picture window once the host shows the page's first picture.
export async function shownPicture(app, label = 'pet') {
  return waitFor(() => {
    const id = pictureWindow(app.proc.pid, label);
    return id && mapped(id) ? id : null;
  }, { what: `the picture window of ${label}`, timeout: 30000 });
}
