'use strict';
// The console's downloads in a real browser over the test bridge: the
// progress a roster card shows, a download from a card and its failure, the
// removal dialog and its two choices, and downloading everything again.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openWebPages } = require('./lib/harness.js');
const { consoleBridge } = require('./lib/console-bridge.js');

let web;
before(async () => { web = await openWebPages(); });
after(() => web.close());

const INSTALLED = [
  { id: 'cat_orange', displayName: '小橘', emoji: '🐱', source: 'builtin', rev: 1 },
  { id: 'arowana_silver', displayName: '銀龍魚', emoji: '🐟', source: 'builtin', rev: 1 },
  { id: 'fox', displayName: '狐狸', emoji: '🦊', source: 'vault', rev: 3, downloaded: true },
];
const LIST = [
  { character_id: 'fox', display_name: '<i>Fox</i>', emoji: '🦊', rev: 3, actions: { base: [], extra: [] } },
  { character_id: 'wolf', display_name: 'Wolf', emoji: '🐺', rev: 1, actions: { base: ['walk'], extra: [] } },
];

async function openConsole(t, arg = {}) {
  const h = await web.open('console.html' + (arg.query || ''), {
    bridge: consoleBridge,
    bridgeArg: {
      characters: INSTALLED,
      extra: {
        vault_list_characters: LIST,
        vault_download_character: { characterId: 'x', rev: 1, files: 1, fetched: 1 },
        vault_delete_character: null,
      },
      ...arg,
    },
  });
  t.after(() => h.close());
  await h.page.waitForFunction(() => document.documentElement.dataset.booted === '1', null, { timeout: 15000 });
  await h.page.waitForFunction(() => __con.count('vault_list_characters') > 0, null, { polling: 100 });
  await settle(h.page);
  return h;
}

const settle = (page, ms = 50) => page.evaluate((d) => new Promise((r) => setTimeout(r, d)), ms);
const T = (page, key, values) => page.evaluate(([k, v]) => I18n.t(k, v), [key, values]);
const foot = (page, id) => page.$eval(`.pet-card[data-id="${id}"] .pet-foot`, (f) => ({
  progress: f.querySelector('.pet-progress') ? f.querySelector('.pet-progress').textContent : null,
  buttons: f.querySelectorAll('button').length,
  chip: !!f.querySelector('.chip'),
  markup: f.querySelector('.pet-progress i, .pet-progress b') !== null,
}));
const msg = (page) => page.$eval('#redeem-msg', (m) => ({ text: m.textContent, color: m.style.color }));

test('progress events show in the card in place of its buttons, counting from 1, until "done"', async (t) => {
  const { page, errors } = await openConsole(t);
  assert.deepEqual(await foot(page, 'fox'), { progress: null, buttons: 1, chip: true, markup: false });
  const shown = (done, total, file) => T(page, 'link.dl.progress', { done, total, file });
  const cases = [
    [{ characterId: 'fox', file: 'walk.webp', done: 0, total: 3, phase: 'downloading' }, await shown(1, 3, 'walk.webp')],
    [{ characterId: 'fox', done: 1, total: 3, phase: 'downloading' }, await shown(2, 3, '')],
    [{ file: 'other.webp', done: 0, total: 1, phase: 'downloading' }, await shown(2, 3, '')],  // no id: nothing changes
    [null, await shown(2, 3, '')],
    [{ characterId: 'fox', file: '<i>sit</i>.webp', done: 2, total: 3, phase: 'downloading' }, await shown(3, 3, '<i>sit</i>.webp')],
    [{ characterId: 'fox', done: 3, total: 3, phase: 'done' }, null],
  ];
  for (const [payload, want] of cases) {
    await page.evaluate((p) => __con.fire('vault-progress', p), payload);
    await settle(page);
    const f = await foot(page, 'fox');
    assert.equal(f.progress, want, JSON.stringify(payload));
    assert.equal(f.markup, false, 'a file name is text');
    if (want !== null) assert.deepEqual([f.buttons, f.chip], [0, false], 'no buttons while it installs');
  }
  assert.deepEqual(await foot(page, 'fox'), { progress: null, buttons: 1, chip: true, markup: false });
  assert.deepEqual(errors, []);
});

test('a card\'s download shows "preparing" until the answer; a failure says why and gives the buttons back', async (t) => {
  const { page, errors } = await openConsole(t);
  await page.click('.list-toggle');
  const release = await page.evaluate(() => { window.__go = __con.hold('vault_download_character'); return true; });
  assert.ok(release);
  await page.click('.pet-card[data-id="wolf"] .pet-foot button.primary');
  await settle(page);
  assert.equal((await foot(page, 'wolf')).progress, await T(page, 'link.dl.preparing'));
  assert.deepEqual((await page.evaluate(() => __con.last('vault_download_character'))).args, { characterId: 'wolf', redownload: false });
  const listsBefore = await page.evaluate(() => __con.count('list_characters'));
  await page.evaluate(() => window.__go());
  await page.waitForFunction(() => !document.querySelector('.pet-card[data-id="wolf"] .pet-progress'), null, { polling: 100 });
  assert.ok(await page.evaluate(() => __con.count('list_characters')) > listsBefore, 'the installed list is read again');

  await page.evaluate(() => __con.failNext('vault_download_character', 'CHECKSUM|walk.webp 下載內容校驗失敗（sha256 不符）'));
  await page.click('.pet-card[data-id="wolf"] .pet-foot button.primary');
  await page.waitForFunction(() => document.getElementById('redeem-msg'), null, { polling: 100 });
  assert.deepEqual(await msg(page), {
    text: await T(page, 'link.dl.failed', { msg: 'walk.webp 下載內容校驗失敗（sha256 不符）' }),
    color: 'rgb(238, 136, 136)',
  });
  assert.deepEqual(await foot(page, 'wolf'), { progress: null, buttons: 1, chip: true, markup: false });
  assert.deepEqual(errors, []);
});

test('the removal dialog: Escape, the overlay and cancel send nothing; each choice sends its renounce', async (t) => {
  const { page, errors } = await openConsole(t);
  const openDialog = async () => {
    await page.click('.pet-card[data-id="fox"] .pet-foot button.more');
    await page.click('.card-menu-item.danger');
    await page.waitForSelector('.confirm-overlay .confirm-card');
  };
  const dismissals = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['the overlay', () => page.mouse.click(5, 5)],
    ['cancel', () => page.click('.confirm-actions button:nth-child(3)')],
  ];
  for (const [what, dismiss] of dismissals) {
    await openDialog();
    await dismiss();
    await settle(page);
    assert.equal(await page.$('.confirm-overlay'), null, what);
    assert.equal(await page.evaluate(() => __con.count('vault_delete_character')), 0, what);
  }

  await openDialog();
  const dialog = await page.$eval('.confirm-card', (c) => ({
    title: c.querySelector('h3').textContent,
    markupInTitle: c.querySelector('h3 i') !== null,
    buttons: [...c.querySelectorAll('.confirm-actions button')].map((b) => [b.textContent, b.className]),
    bold: c.querySelectorAll('p b').length,
  }));
  assert.equal(dialog.title, await T(page, 'link.del.title', { name: '<i>Fox</i>' }));
  assert.equal(dialog.markupInTitle, false, 'the service\'s name is text');
  assert.deepEqual(dialog.buttons, [
    [await T(page, 'link.del.purge'), 'mini danger'],
    [await T(page, 'link.del.keep'), 'mini'],
    [await T(page, 'ui.cancel'), 'mini'],
  ]);
  assert.ok(dialog.bold > 0, 'the explanation keeps its markup');

  const choices = [[1, true, 'link.del.purgeOk'], [2, false, 'link.del.keepOk']];
  for (const [n, renounce, okKey] of choices) {
    if (n !== 1) await openDialog();
    await page.click(`.confirm-actions button:nth-child(${n})`);
    await page.waitForFunction((k) => __con.count('vault_delete_character') === k, n, { polling: 100 });
    assert.deepEqual((await page.evaluate(() => __con.last('vault_delete_character'))).args, { characterId: 'fox', renounce });
    await settle(page);
    assert.deepEqual(await msg(page), { text: await T(page, okKey), color: 'rgb(119, 204, 119)' });
    assert.equal(await page.$('.confirm-overlay'), null);
  }

  await page.evaluate(() => __con.failNext('vault_delete_character', 'IO|磁碟已滿'));
  await openDialog();
  await page.click('.confirm-actions button:nth-child(2)');
  await page.waitForFunction(() => __con.count('vault_delete_character') === 3, null, { polling: 100 });
  await settle(page);
  assert.deepEqual(await msg(page), { text: await T(page, 'link.del.failed', { msg: '磁碟已滿' }), color: 'rgb(238, 136, 136)' });
  assert.deepEqual(errors, []);
});

test('downloading everything again asks first, then goes on after a failure', async (t) => {
  const { page, errors } = await openConsole(t, { query: '?page=link' });
  await page.click('#redownload-all');
  await page.waitForSelector('.confirm-overlay');
  assert.equal(await page.$eval('.confirm-text', (p) => p.textContent), (await T(page, 'row.redownloadConfirm', { n: 2 })).replace(/<\/?b>/g, ''));
  await page.click('.confirm-actions button.mini:not(.primary)');  // cancel
  await settle(page);
  assert.equal(await page.evaluate(() => __con.count('vault_download_character')), 0);

  await page.evaluate(() => __con.failNext('vault_download_character', 'NETWORK|連線失敗：offline'));
  await page.click('#redownload-all');
  await page.click('.confirm-actions button.primary');
  await page.waitForFunction(() => __con.count('vault_download_character') === 2, null, { polling: 100 });
  await settle(page, 100);
  const sent = await page.evaluate(() => __con.calls.filter((c) => c.cmd === 'vault_download_character').map((c) => c.args));
  assert.deepEqual(sent, [{ characterId: 'fox', redownload: true }, { characterId: 'wolf', redownload: true }]);
  assert.equal((await msg(page)).text, await T(page, 'link.dl.failed', { msg: '連線失敗：offline' }));
  assert.deepEqual(errors, []);
});
