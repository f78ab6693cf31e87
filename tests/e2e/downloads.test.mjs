// The console's downloads on the real program with our fake service: a
// character downloaded from its roster card with the progress in the card,
// its English texts once the language is switched (the install could not get
// them), then deleted with "keep re-downloadable" and offered again.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { launch, waitFor, ROOT } from './lib/app.mjs';
const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { characterShop, manifestOf, assetTarget } = require('../fake-service/characters.js');

const art = (name) => fs.readFileSync(path.join(ROOT, 'web/assets/pets/cat_orange', name));
const pose = { n: 12, fps: 8, loop: true, foot_gap_160: 6.25 };
const OWL = {
  id: 'owl',
  rev: 1,
  emoji: '🦉',
  name: { 'zh-Hant': '貓頭鷹', en: 'Owl' },
  actions: [
    { name: 'sit', file: 'sit.webp', bytes: art('sit.webp'), meta: { ...pose, n: 16, fps: 5 } },
    { name: 'walk', file: 'walk.webp', bytes: art('walk.webp'), meta: pose },
  ],
};

const card = (id) => `document.querySelector('.pet-card[data-id="${id}"]')`;
const cardText = (id, sel) => `(${card(id)} && ${card(id)}.querySelector('${sel}') ? ${card(id)}.querySelector('${sel}').textContent : null)`;

test('download from the roster with progress, English after the switch, delete keeping it offered', async () => {
  const svc = await startFakeService();
  svc.on('POST', '/api/v1/device/register', { status: 200, json: { success: true, data: { token: 'dev-tok', exp: 4102444800000 } } });
  characterShop(svc).publish(OWL);
  // English is out of reach while the owl installs.
  let english = false;
  svc.on('GET', '/api/v1/characters/owl/manifest', (req) => {
    const lang = svc.header(req, 'accept-language');
    if (lang === 'en' && !english) return { status: 503, json: { success: false, error: 'busy' } };
    return { status: 200, json: { success: true, data: manifestOf(OWL, lang) } };
  });
  // The second file waits until the test has seen the progress.
  let letGo;
  const held = new Promise((r) => { letGo = r; });
  const walk = OWL.actions[1];
  svc.on('GET', assetTarget('owl', walk.file, 1), () => held.then(() => ({ status: 200, body: walk.bytes })));

  const app = await launch({ keyring: true, env: { WOMBI_VAULT_BASE_URL: svc.baseUrl, WOMBI_OPEN_CONSOLE: '1' } });
  const folder = path.join(app.dirs.local, 'characters', 'owl@1');
  const con = (expr) => app.eval('console', expr);
  try {
    await app.page('console');
    await waitFor(() => app.eval('console', "document.documentElement.dataset.booted === '1'", { timeout: 3000 }), { what: 'console boot' });
    await app.invoke('console', 'vault_device_register');
    await con('ConsoleAccount.refresh().then(() => true)');
    await waitFor(() => con(`!!document.querySelector('.list-toggle')`), { what: 'the roster offering more' });
    await con("(document.querySelector('.list-toggle').click(), true)");
    await waitFor(() => con(`!!${card('owl')}`), { what: 'the owl\'s card' });
    assert.equal(await con(cardText('owl', '.chip')), await con("I18n.t('console.st.notInstalled')"));

    await con(`(${card('owl')}.querySelector('.pet-foot button.primary').click(), true)`);
    const progress = await con("I18n.t('link.dl.progress', { done: 2, total: 2, file: 'walk.webp' })");
    await waitFor(async () => (await con(cardText('owl', '.pet-progress'))) === progress, { what: 'the progress in the card' });
    assert.equal(await con(`${card('owl')}.querySelectorAll('.pet-foot button').length`), 0);
    letGo();
    await waitFor(async () => (await con(cardText('owl', '.chip'))) === (await con("I18n.t('console.st.installed')")), { what: 'the owl installed' });
    assert.deepEqual(fs.readdirSync(folder).sort(), ['manifest.json', 'manifest.zh-Hant.json', 'sit.webp', 'walk.webp']);
    assert.match(await con(cardText('owl', '.pet-name')), /^貓頭鷹/);

    // The language switch fetches the English manifest the install missed.
    english = true;
    await con("(ConsolePages.go('gen'), true)");
    await waitFor(() => con("!!document.getElementById('lang-select')"), { what: 'the general page' });
    await con("(() => { const s = document.getElementById('lang-select'); s.value = 'en'; s.dispatchEvent(new Event('change')); return true; })()");
    await waitFor(() => fs.existsSync(path.join(folder, 'manifest.en.json')), { what: 'the English manifest' });
    assert.equal(JSON.parse(fs.readFileSync(path.join(folder, 'manifest.en.json'), 'utf8')).display_name, 'Owl');
    await con("(ConsolePages.go('char'), true)");
    await waitFor(async () => /^Owl/.test(await con(cardText('owl', '.pet-name')) || ''), { what: 'the owl named in English' });

    // Deleted, keeping it downloadable.
    // The roster may draw its cards anew meanwhile (the English names came
    // in), taking an open menu with it: opened again until it shows.
    await waitFor(() => con(`(() => {
      if (!document.querySelector('.card-menu-item.danger')) ${card('owl')}.querySelector('.pet-foot button.more').click();
      return !!document.querySelector('.card-menu-item.danger');
    })()`), { what: 'the card\'s menu' });
    await con("(document.querySelector('.card-menu-item.danger').click(), true)");
    await waitFor(() => con("!!document.querySelector('.confirm-overlay')"), { what: 'the removal dialog' });
    assert.equal(await con("document.querySelector('.confirm-actions button:nth-child(2)').textContent"), 'Keep for re-download');
    await con("(document.querySelector('.confirm-actions button:nth-child(2)').click(), true)");
    await waitFor(() => !fs.existsSync(folder), { what: 'the owl\'s folder gone' });
    assert.deepEqual(await app.invoke('console', 'vault_removed_characters'), []);
    await waitFor(async () => (await con("document.getElementById('redeem-msg') && document.getElementById('redeem-msg').textContent"))
      === 'Local files deleted (you can download it again)', { what: 'the message' });
    await waitFor(async () => (await con(cardText('owl', '.chip'))) === (await con("I18n.t('console.st.notInstalled')")), { what: 'the owl offered again' });
  } finally {
    letGo();
    await app.stop();
    await svc.close();
  }
});
