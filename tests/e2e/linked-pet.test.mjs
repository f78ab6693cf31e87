// The chat-game pet on the real program: linked with a pairing code in the
// console's card, the main pet turns into the linked pet, its card shows the
// fake game's values, and feeding reaches the service.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { launch, waitFor } from './lib/app.mjs';
const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { installChatGame } = require('../fake-service/chat-game.js');

const booted = "document.documentElement.dataset.booted === '1'";

test('linked in the console, the main pet mirrors the chat-game pet; its card shows the game and feeding calls the service', async () => {
  const svc = await startFakeService();
  const game = installChatGame(svc);
  // Another kind than the one the pet starts with, so the switch shows.
  game.pet.species = 'arowana_silver';
  // The link also stands in as the web-service session: both services are ours.
  const app = await launch({ keyring: true, env: { WOMBI_BASE_URL: svc.baseUrl, WOMBI_VAULT_BASE_URL: svc.baseUrl, WOMBI_OPEN_CONSOLE: '1' } });
  try {
    await waitFor(() => app.eval('pet', 'state.ready === true && petDrawKey !== null'), { what: 'pet boot', timeout: 45000 });
    assert.deepEqual(await app.eval('pet', '[CURRENT_PET, state.synced]'), ['cat_orange', false]);
    await app.page('console');
    await waitFor(() => app.eval('console', booted, { timeout: 3000 }), { what: 'console boot' });
    await app.eval('console', "(ConsolePages.go('link'), true)");
    await waitFor(() => app.eval('console', "!!document.querySelector('#furlow-box .id-badge.off')"), { what: 'the card, not linked' });

    await app.eval('console', `(() => {
      const input = document.querySelector('#furlow-box .pair-input');
      input.value = ' mochi-7q ';
      document.querySelector('#furlow-box .pair-go').click();
      return true;
    })()`);
    await waitFor(() => app.eval('console', "!!document.querySelector('#furlow-box .id-badge.line')"), { what: 'the card, linked' });
    assert.equal(svc.requests.find((r) => r.target === '/api/pets/link/redeem').body, '{"code":"MOCHI-7Q"}');

    // The pet window hears the link, polls, and the tray's "@line" pick brings the linked pet.
    await waitFor(() => app.eval('pet', "CURRENT_PET === 'arowana_silver' && state.synced === true"), { what: 'the main pet mirroring the linked pet' });
    await waitFor(() => JSON.parse(fs.readFileSync(path.join(app.dirs.roaming, 'session.json'), 'utf8')).a === '@line', { what: 'the pick stored' });
    assert.ok(svc.requests.some((r) => r.method === 'GET' && r.target === '/api/pets/me' && svc.header(r, 'authorization') === `Bearer ${game.token}`));

    await app.eval('pet', 'openHud().then(() => true)');
    const rows = "['hud-name', 'hud-level', 'hud-exp-num', 'hud-satiety-num', 'hud-energy-num', 'hud-gold-num'].map((id) => petEl(id).textContent)";
    assert.deepEqual(await app.eval('pet', rows), ['小米', 'Lv.3', '40', '60', '80', '120']);
    assert.deepEqual(await app.eval('pet', "[petEl('hud-card').classList.contains('no-furlow'), getComputedStyle(petEl('hud-train')).display !== 'none']"), [false, true]);

    const feeds = () => svc.requests.filter((r) => r.method === 'POST' && r.target === '/api/pets/feed');
    await app.eval('pet', '(closeHud(), feedPet()).then(() => true)');
    assert.equal(feeds().length, 1);
    assert.equal(svc.header(feeds()[0], 'authorization'), `Bearer ${game.token}`);
    assert.equal(game.pet.satiety, 85);
    assert.deepEqual(await app.eval('pet', "[state.petMeta.satiety, petEl('bubble').textContent === I18n.t('hud.fed')]"), [85, true]);
    await app.eval('pet', 'openHud().then(() => true)');
    assert.equal(await app.eval('pet', "petEl('hud-satiety-num').textContent"), '85');
  } finally {
    await app.stop();
    await svc.close();
  }
});
