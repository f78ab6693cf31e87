// Process-tree readings from /proc: CPU ticks and proportional memory of a
// program and every process it started (WebKit's web and network processes
// included, whatever sandbox helper sits in between).
import fs from 'node:fs';

import { processTree } from '../../tests/e2e/lib/procs.mjs';

const TICK = 100; // clock ticks per second of /proc/<pid>/stat on Linux

function statFields(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const close = stat.lastIndexOf(')');
  return { name: stat.slice(stat.indexOf('(') + 1, close), f: stat.slice(close + 2).split(' ') };
}

// The pid and all its descendants.
export const tree = (pid) => processTree(pid).map((p) => p.pid);

// CPU seconds (user + system) per process of the tree.
export function cpuTicks(pids) {
  const out = new Map();
  for (const p of pids) {
    try {
      const { name, f } = statFields(p);
      out.set(p, { name, ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* ended */ }
  }
  return out;
}

// Share of one core used by the tree between two readings, in percent, with
// the split per process name, how many processes of each name were read
// (each by its id), and each process's own share.
export function cpuBetween(a, b, wallSeconds) {
  let total = 0;
  const byName = {};
  const count = {};
  const byPid = {};
  const pct = (t) => Math.round((t / TICK / wallSeconds) * 100 * 100) / 100;
  for (const [p, end] of b) {
    const start = a.get(p);
    const used = end.ticks - (start ? start.ticks : 0);
    total += used;
    byName[end.name] = (byName[end.name] || 0) + used;
    count[end.name] = (count[end.name] || 0) + 1;
    byPid[p] = { name: end.name, percent: pct(used) };
  }
  return {
    percent: pct(total),
    byProcess: Object.fromEntries(Object.entries(byName).map(([k, v]) => [k, pct(v)])),
    processCount: b.size,
    processesByName: count,
    byPid,
  };
}

// Measures the tree's CPU over a window; the tree is read again at the end so
// a process started meanwhile counts from its start.
export async function measureCpu(rootPids, seconds, { during } = {}) {
  const roots = [].concat(rootPids);
  const a = cpuTicks(roots.flatMap(tree));
  const t0 = process.hrtime.bigint();
  if (during) await during(seconds);
  else await new Promise((r) => setTimeout(r, seconds * 1000));
  const b = cpuTicks(roots.flatMap(tree));
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return { ...cpuBetween(a, b, wall), seconds: Math.round(wall * 10) / 10 };
}

// Each process of the trees that can still be read: its name and a reader
// of its smaps_rollup values in kB.
function rollups(rootPids) {
  const out = [];
  for (const p of [].concat(rootPids).flatMap(tree)) {
    let text, name;
    try {
      name = statFields(p).name;
      text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
    } catch { continue; }
    const kb = (key) => {
      const m = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text);
      return m ? Number(m[1]) : 0;
    };
    out.push({ name, kb });
  }
  return out;
}

// Total PSS (and RSS) of the tree in MiB, from smaps_rollup.
export function pss(rootPids) {
  let pssKb = 0, rssKb = 0;
  const byName = {};
  for (const { name, kb } of rollups(rootPids)) {
    const own = kb('Pss');
    pssKb += own;
    rssKb += kb('Rss');
    byName[name] = (byName[name] || 0) + own;
  }
  const mib = (k) => Math.round((k / 1024) * 10) / 10;
  return { pssMiB: mib(pssKb), rssMiB: mib(rssKb), byProcess: Object.fromEntries(Object.entries(byName).map(([k, v]) => [k, mib(v)])) };
}

// Memory no other process shares (Private_Clean + Private_Dirty), in MiB by
// process name. Unlike PSS it does not move when other processes that map the
// same libraries start or end.
export function privateMemory(rootPids) {
  const byName = {};
  for (const { name, kb } of rollups(rootPids)) byName[name] = (byName[name] || 0) + (kb('Private_Clean') + kb('Private_Dirty')) / 1024;
  return byName;
}

// Anonymous memory (allocator arenas, heaps, stacks) in MiB by process name:
// what a process itself keeps, whatever file pages others share or let go.
export function anonymousMemory(rootPids) {
  const byName = {};
  for (const { name, kb } of rollups(rootPids)) byName[name] = (byName[name] || 0) + kb('Anonymous') / 1024;
  return byName;
}

export function pidsByName(name) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try { if (statFields(d).name === name) out.push(Number(d)); } catch { /* ended */ }
  }
  return out;
}
