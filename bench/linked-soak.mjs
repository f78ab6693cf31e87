// Memory of the whole program while four pets run linked to the chat game,
// with this device registered at the web service: PSS and private memory of
// every process it started (by process id) six times a minute, and how far
// the last minute's figure (the median reading) is from the first minute's.
//
//   scripts/virtual-desktop node --experimental-websocket bench/linked-soak.mjs [--minutes 10] [--reply-ms 0] [--pages] [--note-every 40] [--letter-every 50] [--letter-count 0] [--gc-every 0]
//
// The services change as real ones do: a notification now and then, letters
// from friends, the pet's values moving. --reply-ms holds every reply of both
// services for that long, as a slow service does. --pages also reads the
// main pet page's own counts (nodes, queued letters, the calls it made)
// every minute, through a short inspector session. One JSON line per
// minute on stdout, a summary at the end.
import fs from 'node:fs';
import { createRequire } from 'node:module';

import { launch, makeHome, sleep, waitFor } from '../tests/e2e/lib/app.mjs';
import { processTree } from '../tests/e2e/lib/procs.mjs';

const require = createRequire(import.meta.url);
const { startFakeService } = require('../tests/fake-service/server.js');
const { installChatGame } = require('../tests/fake-service/chat-game.js');
const { installInbox } = require('../tests/fake-service/notifications.js');

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}

const minutes = option('minutes', 10);
const replyMs = option('reply-ms', 0);
const readPages = process.argv.includes('--pages');
// How often the services bring something new (0: never), to tell their parts apart.
const noteEveryS = option('note-every', 40);
const letterEveryS = option('letter-every', 50);
// At most this many letters in all (0: no limit).
const letterCount = option('letter-count', 0);
// A full collection of the pages' JavaScript heap this often (0: never), through
// the inspector, to see what the collector's own timing leaves behind.
const gcEveryS = option('gc-every', 0);

const svc = await startFakeService();
// Every reply held, once the link and the device are set up: each route is
// wrapped as it is installed, and the reply is made when the wait is over.
let holding = false;
const install = svc.on.bind(svc);
svc.on = (method, path, reply) => install(method, path, typeof reply !== 'function' ? reply
  : (entry) => (holding ? sleep(replyMs).then(() => reply(entry)) : reply(entry)));
const game = installChatGame(svc);
const inbox = installInbox(svc);
inbox.tokens.push(game.token);

// ---------------------------------------------------------------- a living service

const started = Date.now();
const FRIENDS = [
  { id: 'U2', name: '阿布', species: 'arowana_silver' },
  { id: 'U3', name: 'Mina', species: 'shiba' },
  { id: 'U4', name: '小兔', species: 'bunny' },
];
const filler = (n, seed) => Array.from({ length: n }, (_, i) => '今天天氣很好我們去散步吧'[(i + seed) % 12]).join('');
let noteId = 1000;
let letterId = 0;
// A notification every 40 s and a letter every 50 s, at most 50 and 30 kept,
// as the services keep them.
if (noteEveryS > 0) setInterval(() => {
  noteId++;
  inbox.notifications.unshift({
    id: noteId, kind: ['task', 'news', 'info'][noteId % 3], title: `通知 ${noteId}`, body: filler(120 + (noteId % 7) * 40, noteId),
    created_at: new Date().toISOString().slice(0, 19).replace('T', ' '), read_at: null,
    ...(noteId % 3 === 0 ? { meta: { source: 'helper-bot', task: `t${noteId}` }, replied: false } : {}),
  });
  inbox.notifications.length = Math.min(inbox.notifications.length, 50);
}, noteEveryS * 1000).unref();
if (letterEveryS > 0) setInterval(() => {
  if (letterCount > 0 && letterId >= letterCount) return;
  letterId++;
  const f = FRIENDS[letterId % FRIENDS.length];
  game.messages.unshift({ id: `L${letterId}`, from: f.id, name: f.name, text: filler(20 + (letterId % 5) * 30, letterId), species: f.species, at: Date.now(), read: false });
  game.messages.length = Math.min(game.messages.length, 30);
}, letterEveryS * 1000).unref();
// The pet's values move between polls.
setInterval(() => {
  const t = Math.floor((Date.now() - started) / 1000);
  Object.assign(game.pet, { satiety: 40 + (t % 50), energy: 90 - (t % 60), exp: t % 100, gold: 120 + t, cooldowns: { train: Date.now() + 60000 } });
}, 5000).unref();

// The service's log of requests would grow this process, not the program's;
// only a count per route is kept.
const counts = {};
svc.requests.push = (entry) => {
  const route = `${entry.method} ${entry.target.split('?')[0]}`;
  counts[route] = (counts[route] || 0) + 1;
  return 0;
};

// ---------------------------------------------------------------- readings

function rollup(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number((new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text) || [0, 0])[1]);
    return { pss: kb('Pss'), priv: kb('Private_Clean') + kb('Private_Dirty'), anon: kb('Anonymous') };
  } catch {
    return null;
  }
}

// A process's private memory summed by the kind of mapping: the heap,
// anonymous mappings (allocator arenas, thread stacks, JavaScript heaps),
// shared buffers (memfd, /dev/shm: frames handed between processes), files.
function mapsByKind(pid) {
  const out = { heap: 0, anon: 0, shared: 0, files: 0 };
  let text;
  try { text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { return out; }
  let kind = 'files';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      if (name === '[heap]') kind = 'heap';
      else if (name === '' || name.startsWith('[anon') || name.startsWith('[stack')) kind = 'anon';
      else if (name.startsWith('/memfd:') || name.startsWith('/dev/shm') || name.startsWith('/SYSV') || name.includes('(deleted)')) kind = 'shared';
      else kind = 'files';
      continue;
    }
    const m = /^(Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (m) out[kind] += Number(m[2]);
  }
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, Math.round(v / 102.4) / 10]));
}

const mib = (kb) => Math.round((kb / 1024) * 10) / 10;

function reading(root) {
  const procs = [];
  let pss = 0;
  let priv = 0;
  let anon = 0;
  for (const { pid, name } of processTree(root)) {
    const r = rollup(pid);
    if (!r) continue;
    pss += r.pss;
    priv += r.priv;
    anon += r.anon;
    procs.push({ pid, name, pssMiB: mib(r.pss), privateMiB: mib(r.priv), anonMiB: mib(r.anon), maps: mapsByKind(pid) });
  }
  return { pssMiB: mib(pss), privateMiB: mib(priv), anonMiB: mib(anon), procs };
}

const SAMPLES_PER_MINUTE = 6;

// The reading whose anonymous memory is the median of these.
function medianReading(rs) {
  const sorted = [...rs].sort((a, b) => a.anonMiB - b.anonMiB);
  return sorted[Math.floor(sorted.length / 2)];
}

// ---------------------------------------------------------------- the run

const home = makeHome({
  roaming: { 'session.json': JSON.stringify({ a: 'cat_orange', b: 'arowana_silver', c: 'shiba', d: 'bunny' }) },
});
// The allocator's settings given to this run go to the program (to compare
// them; the program sets its own otherwise).
const mallocEnv = Object.fromEntries(Object.entries(process.env).filter(([k]) => /^(MALLOC_|JSC_|WOMBI_EXPERIMENT)/.test(k)));
const app = await launch({ home, keyring: true, env: { ...mallocEnv, WOMBI_BASE_URL: svc.baseUrl, WOMBI_VAULT_BASE_URL: svc.baseUrl, WOMBI_OPEN_CONSOLE: '1' } });

// The main pet page's own counts, and every call it made since the last
// reading: how many of each command, the text of their answers, the longest wait.
const PAGE_COUNTS = `(() => {
  const calls = window.__soakCalls || {};
  window.__soakCalls = {};
  return {
    nodes: document.getElementsByTagName('*').length,
    mailQueue: fmail.queue.length,
    seenLetters: fmail.seenIds.size,
    announced: notice.announced.size,
    calls,
  };
})()`;

const COUNT_CALLS = `(() => {
  if (window.__soakCalls) return true;
  window.__soakCalls = {};
  const real = petDoor.invoke;
  petDoor.invoke = (cmd, args) => {
    const t0 = Date.now();
    const seen = () => {
      const c = window.__soakCalls[cmd] || (window.__soakCalls[cmd] = { n: 0, bytes: 0, failed: 0, maxMs: 0 });
      c.n++;
      c.maxMs = Math.max(c.maxMs, Date.now() - t0);
      return c;
    };
    return real(cmd, args).then((v) => { seen().bytes += (JSON.stringify(v) || '').length; return v; },
      (e) => { seen().failed++; throw e; });
  };
  return true;
})()`;

async function pageCounts() {
  try {
    return await app.eval('pet', PAGE_COUNTS);
  } catch (e) {
    return { error: String(e.message || e) };
  } finally {
    app.forget('pet');
  }
}

try {
  await waitFor(() => app.eval('pet', 'state.ready === true'), { what: 'pet boot', timeout: 60000 });
  await app.invoke('pet', 'vault_device_register', {});
  await app.page('console');
  await waitFor(() => app.eval('console', "document.documentElement.dataset.booted === '1'"), { what: 'console boot', timeout: 60000 });
  await app.eval('console', "(ConsolePages.go('link'), true)");
  await waitFor(() => app.eval('console', "!!document.querySelector('#furlow-box .pair-input')"), { what: 'the pairing box' });
  await app.eval('console', `(() => {
    document.querySelector('#furlow-box .pair-input').value = '${game.code}';
    document.querySelector('#furlow-box .pair-go').click();
    return true;
  })()`);
  await waitFor(() => app.eval('pet', 'state.synced === true'), { what: 'the main pet linked', timeout: 60000 });
  // The console stays open (a page cannot close its own window here); its
  // web process is read like the others.
  if (readPages) await app.eval('pet', COUNT_CALLS);
  // An open inspector session makes the page do work of its own.
  app.forget('console');
  app.forget('pet');
  holding = replyMs > 0;

  if (gcEveryS > 0) {
    setInterval(async () => {
      for (const label of ['pet', 'petb', 'petc', 'petd']) {
        try { await (await app.page(label)).send('Heap.gc', {}); } catch { /* a page that is not there */ }
        app.forget(label);
      }
    }, gcEveryS * 1000).unref();
  }
  const readings = [];
  for (let m = 1; m <= minutes; m++) {
    // A minute's figure is the median of six readings over it: a single
    // reading may fall on a passing large block or on the garbage of the
    // last poll.
    const within = [];
    for (let i = 0; i < SAMPLES_PER_MINUTE; i++) {
      await sleep(60000 / SAMPLES_PER_MINUTE);
      within.push(reading(app.proc.pid));
    }
    const r = medianReading(within);
    readings.push(r);
    const line = { minute: m, pssMiB: r.pssMiB, privateMiB: r.privateMiB, anonMiB: r.anonMiB, procs: r.procs, requests: { ...counts } };
    if (readPages) line.page = await pageCounts();
    console.log(JSON.stringify(line));
  }
  const first = readings[0];
  const last = readings[readings.length - 1];
  const growth = (a, b) => Math.round(((b - a) / a) * 1000) / 10;
  const perPid = first.procs.map((p) => {
    const end = last.procs.find((q) => q.pid === p.pid);
    return end ? { pid: p.pid, name: p.name, pss: [p.pssMiB, end.pssMiB], private: [p.privateMiB, end.privateMiB], anon: [p.anonMiB, end.anonMiB] } : { pid: p.pid, name: p.name, ended: true };
  });
  console.log(JSON.stringify({
    firstMinuteMiB: first.pssMiB, lastMiB: last.pssMiB, growthPercent: growth(first.pssMiB, last.pssMiB),
    privateFirstMiB: first.privateMiB, privateLastMiB: last.privateMiB, privateGrowthPercent: growth(first.privateMiB, last.privateMiB),
    anonFirstMiB: first.anonMiB, anonLastMiB: last.anonMiB, anonGrowthPercent: growth(first.anonMiB, last.anonMiB),
    perPid, replyMs,
  }));
} finally {
  await app.stop();
  await svc.close();
}
