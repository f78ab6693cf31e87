// The chat-game link on the real program: our fake chat game on 127.0.0.1,
// the real page bridge and a real keyring.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { launch } from './lib/app.mjs';
const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { installChatGame } = require('../fake-service/chat-game.js');

test('chat-game link through the real bridge and keyring', async () => {
  const svc = await startFakeService();
  const game = installChatGame(svc);
  const app = await launch({ keyring: true, env: { WOMBI_BASE_URL: svc.baseUrl } });
  const lookup = () => {
    try {
      return execFileSync('secret-tool', ['lookup', 'service', 'wombi', 'account', 'mossbell-device-token'], { env: app.env, encoding: 'utf8' });
    } catch {
      return null; // secret-tool fails when there is no such entry
    }
  };
  try {
    const inv = (c, a) => app.invoke('pet', c, a);
    // Once linked, the main pet's page polls the linked pet on its own (GETs);
    // the calls made here are the POSTs.
    const posted = () => svc.requests.filter((r) => r.method === 'POST');
    const unlinked = { loggedIn: false, displayName: '', exp: 0 };
    assert.deepEqual(await inv('pet_status'), unlinked);
    await assert.rejects(inv('pet_feed'), (e) => e.message === 'NOT_LINKED|尚未連結，請先在 LINE 產生配對碼');
    assert.equal(svc.requests.length, 0);

    const linked = await inv('pet_link', { code: '\u3000mochi-7q ' });
    assert.equal(JSON.stringify(linked), '{"loggedIn":true,"displayName":"小米","exp":4102444800000}');
    const redeem = posted()[0];
    assert.equal(redeem.body, '{"code":"MOCHI-7Q"}');
    assert.equal(svc.header(redeem, 'authorization'), undefined);
    assert.equal(svc.header(redeem, 'accept-language'), undefined);
    assert.equal(lookup(), '{"token":"game-SECRET-7","exp":4102444800000,"display_name":"小米"}');
    assert.equal(JSON.stringify(await inv('pet_status')), JSON.stringify(linked));

    const fed = await inv('pet_feed');
    assert.equal(fed.pet.satiety, 85);
    const feed = posted()[1];
    assert.equal(feed.body, '{}');
    assert.equal(svc.header(feed, 'authorization'), 'Bearer game-SECRET-7');
    assert.equal(svc.header(feed, 'content-type'), 'application/json');
    assert.equal(svc.header(feed, 'accept-language'), undefined);
    await inv('pet_feed');
    await assert.rejects(inv('pet_feed'), (e) => e.message === '牠已經吃飽了');

    assert.equal(await inv('pet_logout'), null);
    assert.equal(lookup(), null);
    assert.deepEqual(await inv('pet_status'), unlinked);
    assert.equal(await inv('pet_logout'), null);
    assert.equal(posted().length, 4);
    assert.equal(game.pet.satiety, 100);
  } finally {
    await app.stop();
    await svc.close();
  }
});
