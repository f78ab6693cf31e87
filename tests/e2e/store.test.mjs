// The character store on the real program with our fake service: a character
// installed through the bridge is offered by the tray, runs in a slot, is
// updated while shown, a tampered update is refused with the installed
// revision intact, and the character is deleted.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { launch, waitFor, ROOT } from './lib/app.mjs';
const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { characterShop, assetTarget } = require('../fake-service/characters.js');

const art = (name) => fs.readFileSync(path.join(ROOT, 'web/assets/pets/cat_orange', name));
const pose = { n: 12, fps: 8, loop: true, foot_gap_160: 6.25 };

function owl(rev, walkFile) {
  return {
    id: 'owl',
    rev,
    emoji: '🦉',
    name: { 'zh-Hant': '貓頭鷹', en: 'Owl' },
    actions: [
      { name: 'walk', file: 'walk.webp', bytes: art(walkFile), meta: pose },
      { name: 'sit', file: 'sit.webp', bytes: art('sit.webp'), meta: { ...pose, n: 16, fps: 5 } },
    ],
  };
}

// The labels each slot submenu offers.
async function offered(app) {
  const menu = await app.tray.layout();
  return menu.children.slice(0, 4).map((sub) => (sub.children || []).map((c) => c.label));
}

test('install, show, update while shown, refuse a tampered file, delete', async () => {
  const svc = await startFakeService();
  svc.on('POST', '/api/v1/device/register', { status: 200, json: { success: true, data: { token: 'dev-tok', exp: 4102444800000 } } });
  const shop = characterShop(svc);
  shop.publish(owl(1, 'walk.webp'));
  const app = await launch({ keyring: true, watcher: true, env: { WOMBI_VAULT_BASE_URL: svc.baseUrl } });
  const chars = path.join(app.dirs.local, 'characters');
  const inv = (c, a) => app.invoke('pet', c, a);
  try {
    await inv('vault_device_register');
    const listed = await inv('vault_list_characters');
    assert.deepEqual(listed.map((c) => [c.character_id, c.rev]), [['owl', 1]]);

    assert.deepEqual(await inv('vault_download_character', { characterId: 'owl' }), { characterId: 'owl', rev: 1, files: 2, fetched: 2 });
    assert.deepEqual(fs.readdirSync(chars), ['owl@1']);
    await waitFor(async () => (await offered(app))[1].includes('🦉 貓頭鷹'), { what: 'the tray offering the owl' });

    await inv('menu_action', { id: 'setpet:b:owl' });
    const shows = (rev) => `typeof state !== "undefined" && state.ready === true && CURRENT_PET === "owl"
      && !!state.profile && state.profile.manifest.rev === ${rev} && !!document.getElementById("pet")`;
    await waitFor(() => app.eval('petb', shows(1)), { what: 'slot b showing the owl' });

    // A newer revision while it is shown: the window takes it up.
    shop.publish(owl(2, 'happy.webp'));
    assert.deepEqual(await inv('pending_updates'), { characters: ['owl'] });
    assert.deepEqual(await inv('vault_download_character', { characterId: 'owl' }), { characterId: 'owl', rev: 2, files: 2, fetched: 2 });
    assert.deepEqual(fs.readdirSync(chars), ['owl@2']);
    await waitFor(() => app.eval('petb', shows(2)), { what: 'slot b showing revision 2' });
    assert.deepEqual(await inv('pending_updates'), { characters: [] });

    // A tampered file: refused, revision 2 untouched.
    const before = Object.fromEntries(fs.readdirSync(path.join(chars, 'owl@2')).map((f) => [f, fs.readFileSync(path.join(chars, 'owl@2', f))]));
    shop.publish(owl(3, 'walk.webp'));
    svc.on('GET', assetTarget('owl', 'walk.webp', 3), { status: 200, body: Buffer.from('not the owl') });
    await assert.rejects(inv('vault_download_character', { characterId: 'owl' }),
      (e) => e.message === 'CHECKSUM|walk.webp 下載內容校驗失敗（sha256 不符）');
    assert.deepEqual(fs.readdirSync(chars), ['owl@2']);
    for (const [f, bytes] of Object.entries(before)) assert.ok(fs.readFileSync(path.join(chars, 'owl@2', f)).equals(bytes), f);

    // Deleted and hidden.
    assert.equal(await inv('vault_delete_character', { characterId: 'owl', renounce: true }), null);
    assert.deepEqual(fs.readdirSync(chars), []);
    assert.deepEqual(await inv('vault_removed_characters'), ['owl']);
    await waitFor(async () => !(await offered(app)).flat().includes('🦉 貓頭鷹'), { what: 'the tray without the owl' });
  } finally {
    await app.stop();
    await svc.close();
  }
});
