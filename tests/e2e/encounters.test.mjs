// Pets of several real windows: every window hears every other's heartbeat
// twice a second over the pages' own channel, and two cats walking on the
// desktop meet and greet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';
import { walkOnlyConfig } from './lib/configs.mjs';

const READY = 'typeof state !== "undefined" && state.ready === true';

// Starts a record of the heartbeats this page hears: [slot, ms] pairs.
const RECORD_BEATS = `(() => {
  window.__beats = [];
  petListen('peer-status', (p) => {
    if (p && typeof p.slot === 'string') window.__beats.push([p.slot, performance.timeOrigin + performance.now()]);
  });
  return true;
})()`;

test('every pet window hears every other twice a second', async (t) => {
  const session = { a: 'cat_orange', b: 'cat_orange', c: 'arowana_silver', d: 'cat_orange' };
  const home = makeHome({ roaming: { 'session.json': JSON.stringify(session) } });
  const app = await launch({ home });
  const labels = ['pet', 'petb', 'petc', 'petd'];
  const slots = ['a', 'b', 'c', 'd'];
  try {
    for (const l of labels) await waitFor(() => app.eval(l, READY), { timeout: 45000, what: `${l} ready` });
    for (const l of labels) await app.eval(l, RECORD_BEATS);
    const SECONDS = 10;
    // Every window has started its heartbeat by now; the record starts after.
    await sleep(1000);
    const from = Date.now();
    await sleep(SECONDS * 1000);
    const to = Date.now();
    const seen = [];
    for (let i = 0; i < labels.length; i++) {
      const beats = (await app.eval(labels[i], 'window.__beats')).filter(([, t]) => t >= from && t < to);
      for (const s of slots) {
        const times = beats.filter(([slot]) => slot === s).map(([, t]) => t);
        // A window hears its own status too; it is not a peer.
        const rate = times.length > 1 ? (times.length - 1) / ((times[times.length - 1] - times[0]) / 1000) : 0;
        assert.ok(rate >= 1.6 && rate <= 2.4, `${labels[i]} heard slot ${s} ${rate.toFixed(1)} times a second`);
        const gaps = times.slice(1).map((t, k) => t - times[k]);
        const longest = Math.max(times[0] - from, to - times[times.length - 1], ...gaps);
        assert.ok(longest < 1500, `${labels[i]} waited ${Math.round(longest)} ms for slot ${s}`);
        seen.push(`${slots[i]}<-${s} ${rate.toFixed(1)}/s, longest gap ${Math.round(longest)} ms`);
      }
      // Its table holds the three others, fresh, and never itself.
      const table = await app.eval(labels[i], 'Object.keys(state.peers).sort().join() + "|" + livePeers().length');
      assert.equal(table, slots.filter((s) => s !== slots[i]).join() + '|3', labels[i]);
    }
    t.diagnostic(seen.join('; '));
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});

// What a page heard of the commands between pets, and its own state a
// moment later.
const RECORD_COMMANDS = `(() => {
  window.__commands = [];
  petListen('peer-command', (c) => {
    setTimeout(() => window.__commands.push({ from: c.fromSlot, action: c.action, target: c.targetPet, st: fsm.current }), 300);
  });
  return true;
})()`;

test('two cats walking on the desktop meet and greet', async (t) => {
  const config = walkOnlyConfig(['cat_orange']);
  config.interactions = [{ id: 'greet', name: '打招呼', actor: '*', target: '*', chance: 1, actorAction: 'happy', cooldownMs: 20000, command: { action: 'happy' } }];
  const home = makeHome({ roaming: {
    'config.json': JSON.stringify(config),
    'session.json': JSON.stringify({ a: 'cat_orange', b: 'cat_orange', c: null, d: null }),
  } });
  const app = await launch({ home });
  try {
    for (const l of ['pet', 'petb']) {
      await waitFor(() => app.eval(l, READY), { timeout: 45000, what: `${l} ready` });
      await app.eval(l, RECORD_COMMANDS);
    }
    // Slot a starts the greeting (the lower letter) and b greets back.
    const started = Date.now();
    const heard = await waitFor(async () => {
      const c = await app.eval('petb', 'window.__commands');
      return c.length ? c : null;
    }, { timeout: 180000, interval: 500, what: 'a greeting' });
    t.diagnostic(`greeted after ${Math.round((Date.now() - started) / 1000)} s`);
    assert.deepEqual(heard[0], { from: 'a', action: 'happy', target: 'cat_orange', st: 'happy' });
    const own = await app.eval('pet', 'window.__commands');
    assert.deepEqual(own[0], { from: 'a', action: 'happy', target: 'cat_orange', st: 'happy' });
    // Only slot a ever starts it.
    await sleep(1000);
    const all = (await app.eval('petb', 'window.__commands')).concat(await app.eval('pet', 'window.__commands'));
    assert.deepEqual([...new Set(all.map((c) => c.from))], ['a']);
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});
