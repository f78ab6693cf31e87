// The host gives memory back after large replies: 64 friend lists of 3.4 MB,
// eight at a time, leave it near where it started (with an arena per worker
// and no trim it kept some 470 MB of them).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';

import { launch, sleep } from './lib/app.mjs';

const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { installChatGame } = require('../fake-service/chat-game.js');

const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

test('large replies leave the host near the memory it started with', async () => {
  const friends = [];
  for (let i = 0; i < 15000; i++) friends.push({ id: `U${i}`, name: `friend number ${i}`, species: 'cat_orange', note: 'x'.repeat(150) });
  const big = JSON.stringify({ friends, messages: [] });
  const svc = await startFakeService();
  const game = installChatGame(svc);
  const app = await launch({ keyring: true, env: { WOMBI_BASE_URL: svc.baseUrl } });
  try {
    await app.invoke('pet', 'pet_link', { code: game.code });
    svc.on('GET', '/api/pets/friends', { status: 200, headers: { 'Content-Type': 'application/json' }, body: big });
    await sleep(3000);
    const start = rssMb(app.proc.pid);
    for (let batch = 0; batch < 8; batch++) {
      const counts = await app.eval('pet', `Promise.all(Array.from({ length: 8 }, () => window.__WOMBI__.core.invoke('friend_list', {}).then((r) => r.friends.length)))`,
        { timeout: 120000 });
      assert.deepEqual(counts, Array(8).fill(15000));
    }
    await sleep(5000);
    const end = rssMb(app.proc.pid);
    assert.ok(end - start < 150, `the host grew from ${start.toFixed(0)} MB to ${end.toFixed(0)} MB`);
  } finally {
    await app.stop();
    await svc.close();
  }
});
