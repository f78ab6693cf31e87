// A plain window on the virtual desktop that reports what it gets: to tell
// the presses that pass through the pet from those the pet keeps.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export function clickTarget(x, y, w, h) {
  const proc = spawn('/usr/bin/python3', [path.join(here, 'click-target.py'), x, y, w, h], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, NO_AT_BRIDGE: '1' } });
  const events = [];
  let buf = '';
  proc.stdout.on('data', (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) { events.push(JSON.parse(buf.slice(0, nl))); buf = buf.slice(nl + 1); }
  });
  return { proc, events, presses: () => events.filter((e) => e.press) };
}
