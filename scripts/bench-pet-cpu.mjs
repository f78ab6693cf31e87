// CPU of the whole program (host and every WebKit process it started) with
// one pet standing still and then walking, in the real window on the
// current display. Run it on a virtual desktop:
//   scripts/virtual-desktop node --experimental-websocket scripts/bench-pet-cpu.mjs [seconds]
// WOMBI_BINARY picks the program (default build/wombi).
import fs from 'node:fs';
import { launch, makeHome, sleep, waitFor } from '../tests/e2e/lib/app.mjs';

const SECONDS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 20;
const TICK = 100; // clock ticks per second of /proc/<pid>/stat
const PAGE = 4096;

function descendants(pid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const parent = new Map();
  for (const d of all) {
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [c, p] of parent) if (p === out[i]) out.push(c);
  return out;
}

function sample(pids) {
  let ticks = 0, rss = 0;
  const names = [];
  for (const p of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
      rss += Number(f[21]) * PAGE;
      names.push(stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch { /* gone */ }
  }
  return { ticks, rss, names };
}

async function measure(pid, seconds) {
  const pids = descendants(pid);
  const a = sample(pids);
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const b = sample(pids);
  const wall = (Date.now() - t0) / 1000;
  return { cpu: ((b.ticks - a.ticks) / TICK) / wall * 100, rssMiB: b.rss / 1048576, processes: b.names };
}

// A pet that acts only when told to.
const home = makeHome({ roaming: { 'config.json': JSON.stringify({ version: 2, behavior: { actChance: 0 } }) } });
const app = await launch({ home });
try {
  await waitFor(() => app.eval('pet', 'typeof state !== "undefined" && state.ready === true'), { timeout: 30000, what: 'pet ready' });
  await sleep(3000);
  const standing = await measure(app.proc.pid, SECONDS);
  // Keep it walking: a new roam whenever it stops.
  await app.eval('pet', `(() => { window.__benchWalk = setInterval(() => {
    if (fsm.current === 'idle' && !state.dragging) currentEngine().startRoam('idle');
  }, 200); return true; })()`);
  await sleep(1000);
  const walking = await measure(app.proc.pid, SECONDS);
  const moved = await app.eval('pet', 'fsm.current');
  console.log(JSON.stringify({ seconds: SECONDS, standing, walking, stateWhileWalking: moved }, null, 1));
} finally {
  await app.stop();
}
