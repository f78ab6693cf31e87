// Quitting while service calls are in flight, on the real program: a reply
// held back, sixteen replies dripped a byte at a time, and wide replies being
// read. Every time the process ends at once, with status 0. Quit comes from
// the tray: a page busy taking in wide answers would hold back its own
// request to quit, and that is the page's time, not the host's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

import { launch, waitFor, sleep } from './lib/app.mjs';

const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { installChatGame } = require('../fake-service/chat-game.js');

const ROUNDS = 3;

async function trayItem(app, label) {
  return waitFor(async () => {
    const m = await app.tray.layout();
    return m.children.find((c) => c.label === label);
  }, { what: `tray item ${label}` });
}

// 200,000 members: some 3.4 MB, under the bound of a reply.
function wideObject() {
  const parts = [];
  for (let i = 0; i < 200000; i++) parts.push(`"k${i}":${i}`);
  return `{${parts.join(',')}}`;
}
const WIDE = wideObject();

// Each scenario serves /api/pets/me its way and says when the calls are in flight.
const scenarios = {
  'a reply held back for 20 s': {
    calls: 1,
    serve: (svc) => svc.on('GET', '/api/pets/me', () => new Promise((r) => setTimeout(() => r({ status: 200, json: { pet: null } }), 20000).unref())),
  },
  'sixteen replies dripped a byte a second': {
    calls: 16,
    serve: (svc) => svc.on('GET', '/api/pets/me', { status: 200, body: ' '.repeat(100000), end: 'drip', keep: 1, every: 1000 }),
  },
  'sixteen wide replies being read': {
    calls: 16,
    serve: (svc) => svc.on('GET', '/api/pets/me', { status: 200, headers: { 'Content-Type': 'application/json' }, body: WIDE }),
  },
};

for (const [name, scenario] of Object.entries(scenarios)) {
  test(`quitting with ${name} ends at once with status 0`, async (t) => {
    for (let round = 0; round < ROUNDS; round++) {
      const svc = await startFakeService();
      const game = installChatGame(svc);
      const app = await launch({ keyring: true, watcher: true, env: { WOMBI_BASE_URL: svc.baseUrl, LANG: 'en_US.UTF-8' } });
      try {
        await app.invoke('pet', 'pet_link', { code: game.code });
        const quit = await trayItem(app, 'Quit');
        scenario.serve(svc);
        const asked = () => svc.requests.filter((r) => r.target === '/api/pets/me').length;
        const before = asked();
        await app.eval('pet', `(Array.from({ length: ${scenario.calls} }, () => window.__WOMBI__.core.invoke('fetch_pet_me', {}).catch(() => {})), true)`);
        await waitFor(() => asked() >= before + scenario.calls, { what: 'every call reaching the service' });
        const t0 = Date.now();
        app.tray.click(quit.id).catch(() => {});
        const ended = await Promise.race([app.exited, sleep(15000).then(() => null)]);
        assert.ok(ended, `round ${round}: the process still runs 15 s after quit`);
        assert.deepEqual(ended, { code: 0, signal: null }, `round ${round}: ${app.log().slice(-1500)}`);
        const took = Date.now() - t0;
        t.diagnostic(`round ${round}: quit took ${took} ms`);
        assert.ok(took < 5000, `round ${round}: quit took ${took} ms`);
      } finally {
        await app.stop();
        await svc.close();
      }
    }
  });
}
