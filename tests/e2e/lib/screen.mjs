// Screen readings through screen.py: the script's path, and a series of
// shots of one box of the screen taken every 30 ms while a test acts.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SCREEN_PY = path.join(path.dirname(fileURLToPath(import.meta.url)), 'screen.py');

// Readings of a box of the screen every 30 ms until stopped, `maxMs` at
// most: stop() answers [{t, file}]; `ready` once the first is taken.
export function shoot(box, dir, maxMs) {
  const proc = spawn('/usr/bin/python3', [SCREEN_PY, 'shots', '30', maxMs, box.x, box.y, box.w, box.h, dir].map(String),
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const shots = [];
  let buf = '';
  let started;
  const ready = new Promise((r) => { started = r; });
  proc.stdout.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) { shots.push(JSON.parse(buf.slice(0, nl))); buf = buf.slice(nl + 1); started(); }
  });
  const ended = new Promise((r) => proc.on('exit', r));
  return { ready, stop: async () => { proc.kill('SIGTERM'); await ended; return shots; } };
}
