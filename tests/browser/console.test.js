'use strict';
// The settings console in a real browser, over a test bridge that keeps the
// settings, the slot picks and the subscriptions as the host does.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openWebPages } = require('./lib/harness.js');
const { consoleBridge } = require('./lib/console-bridge.js');

let web;
before(async () => { web = await openWebPages(); });
after(() => web.close());

async function openConsole(t, { query = '', ...arg } = {}) {
  const h = await web.open('console.html' + query, { bridge: consoleBridge, bridgeArg: arg });
  t.after(() => h.close());
  await h.page.waitForFunction(() => document.documentElement.dataset.booted === '1', null, { timeout: 15000 });
  await settle(h.page);
  return h;
}

// Lets every answer and redraw under way finish.
const settle = (page, ms = 50) => page.evaluate((d) => new Promise((r) => setTimeout(r, d)), ms);
const currentPage = (page) => page.evaluate(() => ConsolePages.current());
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const saveCount = (page) => page.textContent('#save-count');
const sectionIds = (page, group) => page.$$eval(`.pet-group[data-group="${group}"] .pet-card`, (els) => els.map((e) => e.dataset.id));
const mainIds = (page) => page.$$eval('.pet-group:not(.rest) .pet-card', (els) => els.map((e) => e.dataset.id));

test('the page address and "console-goto" choose the page; anything else stays put', async (t) => {
  const cases = [['?page=desktop', 'desktop'], ['?page=gen', 'gen'], ['?page=nope', 'char'], ['', 'char'], ['?page=', 'char']];
  for (const [query, want] of cases) {
    const { page } = await openConsole(t, { query });
    assert.equal(await currentPage(page), want, query);
    assert.equal(await page.textContent('.nav-item.on'), await page.evaluate((id) => I18n.t('nav.' + id), want));
  }
  const { page, errors } = await openConsole(t);
  for (const [payload, want] of [['link', 'link'], ['bogus', 'link'], [5, 'link'], [null, 'link'], ['cal', 'cal'], ['gen', 'gen']]) {
    await page.evaluate((p) => __con.fire('console-goto', p), payload);
    await settle(page);
    assert.equal(await currentPage(page), want, JSON.stringify(payload));
  }
  assert.deepEqual(errors, []);
});

test('an unticked card stays in place until saved, then moves to the folded rest before characters not installed', async (t) => {
  const { page } = await openConsole(t, {
    config: '{"version":2,"pets":{"fox":{"customName":"Rex"}}}',
    characters: [
      { id: 'cat_orange', displayName: '小橘', emoji: '🐱', source: 'builtin', rev: 1 },
      { id: 'arowana_silver', displayName: '銀龍魚', emoji: '🐟', source: 'builtin', rev: 1 },
    ],
  });
  await page.evaluate(() => { ownedSpecies = ['bunny']; renderList(); });
  assert.deepEqual(await mainIds(page), ['cat_orange', 'arowana_silver']);
  await page.click('.pet-card[data-id="cat_orange"] .tray-tick');
  await settle(page);
  assert.deepEqual(await mainIds(page), ['cat_orange', 'arowana_silver'], 'no move before the save');
  assert.equal(await saveCount(page), ' (1)');

  await page.click('#save');
  await page.waitForFunction(() => __con.store.saves === 1);
  await settle(page);
  const saved = JSON.parse(await page.evaluate(() => __con.store.config));
  assert.equal(saved.pets.cat_orange.enabled, false);
  assert.equal(saved.pets.fox.customName, 'Rex', 'entries the roster does not show are kept');
  assert.equal(saved.version, 2);
  assert.equal(await page.evaluate(() => __con.last('save_config').args.json), JSON.stringify(saved, null, 2));
  assert.equal(await saveCount(page), '');
  assert.equal(await page.textContent('#status'), await page.evaluate(() => I18n.t('console.saved')));

  assert.deepEqual(await mainIds(page), ['arowana_silver']);
  await page.click('.list-toggle');
  assert.deepEqual(await sectionIds(page, 'rest'), ['cat_orange', 'bunny']);
});

test('the roster filter: a row only for several groups, a stale stored choice reads as all', async (t) => {
  const two = await openConsole(t, { storage: { wombi_console_petfilter: '@loco:climber' } });
  const page = two.page;
  assert.deepEqual(await page.$$eval('.filter-chip', (els) => els.map((e) => e.dataset.filter)),
    ['all', '@loco:ground', '@loco:fish']);
  assert.equal(await page.getAttribute('.filter-chip.on', 'data-filter'), 'all');
  assert.equal((await texts(page, '.filter-chip[data-filter="all"] span'))[0], '全部');
  await page.click('.filter-chip[data-filter="@loco:fish"]');
  assert.deepEqual(await mainIds(page), ['arowana_silver']);
  assert.equal(await page.evaluate(() => localStorage.getItem('wombi_console_petfilter')), '@loco:fish');
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.booted === '1');
  await settle(page);
  assert.deepEqual(await mainIds(page), ['arowana_silver'], 'the choice is kept');

  const one = await openConsole(t, {
    storage: { wombi_console_petfilter: '@loco:fish' },
    characters: [{ id: 'cat_orange', displayName: '小橘', emoji: '🐱', source: 'builtin', rev: 1 }],
  });
  assert.equal(await one.page.$$eval('.filter-chip', (els) => els.length), 0);
  assert.deepEqual(await mainIds(one.page), ['cat_orange']);
});

test('the slot pickers: slot a has no empty choice, no slot offers another slot\'s pick, a change redraws after its answer', async (t) => {
  const { page } = await openConsole(t, { query: '?page=desktop', picks: { a: 'cat_orange', b: 'arowana_silver' } });
  await page.waitForSelector('.slot-select[data-slot="d"]');
  const options = (slot) => page.$$eval(`.slot-select[data-slot="${slot}"] option`, (els) => els.map((o) => o.value));
  assert.deepEqual(await options('a'), ['@line', 'cat_orange']);
  assert.deepEqual(await options('b'), ['', '@line', 'arowana_silver']);
  assert.deepEqual(await options('c'), ['', '@line']);

  await page.evaluate(() => { window.__go = __con.hold('menu_action'); });
  await page.selectOption('.slot-select[data-slot="b"]', '');
  await settle(page, 150);
  assert.equal(await page.evaluate(() => __con.last('menu_action').args.id), 'setpet:b:');
  const asked = await page.evaluate(() => __con.count('startup_picks'));
  assert.equal(await page.getAttribute('.slot-select[data-slot="b"]', 'disabled'), '', 'waits for the answer');
  await page.evaluate(() => window.__go());
  await page.waitForFunction((n) => __con.count('startup_picks') > n, asked);
  await settle(page, 100);
  assert.deepEqual(await options('a'), ['@line', 'cat_orange', 'arowana_silver']);
  assert.equal(await page.inputValue('.slot-select[data-slot="b"]'), '');
  assert.equal(await page.$$eval('.pet-card .slot-badge', (els) => els.length), 1, 'the roster dropped slot b\'s badge');
});

test('the size pills send the tray\'s action and store the size, even for the size already on', async (t) => {
  const { page } = await openConsole(t, { query: '?page=desktop', storage: { wombi_size: 'x' } });
  await page.waitForSelector('.size-card .pill');
  assert.equal(await page.getAttribute('.size-card .pill.on', 'data-value'), '1', 'unreadable stored size reads as 1');
  for (const [value, stored] of [['0.7', '0.7'], ['0.7', '0.7'], ['1', '1']]) {
    const before = await page.evaluate(() => __con.count('menu_action'));
    await page.click(`.size-card .pill[data-value="${value}"]`);
    await page.waitForFunction((n) => __con.count('menu_action') > n, before);
    await settle(page);
    assert.equal(await page.evaluate(() => __con.last('menu_action').args.id), 'setsize:' + value);
    assert.equal(await page.evaluate(() => localStorage.getItem('wombi_size')), stored);
    assert.equal(await page.getAttribute('.size-card .pill.on', 'data-value'), value);
  }
});

test('start at login: the other state toggles through the tray, the shown one does nothing', async (t) => {
  const { page } = await openConsole(t, { query: '?page=desktop', autostart: false });
  await page.waitForSelector('.autostart-card .pill.on');
  assert.equal(await page.getAttribute('.autostart-card .pill.on', 'data-value'), 'false');
  await page.click('.autostart-card .pill[data-value="false"]');
  await settle(page, 200);
  assert.equal(await page.evaluate(() => __con.count('menu_action')), 0);
  await page.click('.autostart-card .pill[data-value="true"]');
  await page.waitForFunction(() => document.querySelector('.autostart-card .pill.on')?.dataset.value === 'true');
  assert.equal(await page.evaluate(() => __con.last('menu_action').args.id), 'autostart');
});

test('the count of unsaved changes rises with an edit and returns to zero on save; a failed save keeps it', async (t) => {
  const { page } = await openConsole(t, { query: '?page=gen' });
  assert.equal(await saveCount(page), '');
  await page.fill('#b-act', '0.5');
  await settle(page);
  assert.equal(await saveCount(page), ' (1)');
  await page.fill('#b-tick', '3000');
  await settle(page);
  assert.equal(await saveCount(page), ' (2)');

  await page.evaluate(() => __con.failNext('save_config', 'IO|磁碟已滿 <b>x</b>'));
  await page.click('#save');
  await settle(page, 100);
  assert.equal(await saveCount(page), ' (2)');
  assert.match(await page.textContent('#status'), /磁碟已滿 <b>x<\/b>/, 'the failure is shown as text');
  assert.equal(await page.evaluate(() => __con.store.saves), 0);

  await page.click('#save');
  await page.waitForFunction(() => __con.store.saves === 1);
  await settle(page);
  assert.equal(await saveCount(page), '');
  assert.deepEqual(JSON.parse(await page.evaluate(() => __con.store.config)).behavior, { actChance: 0.5, idleTickMs: 3000 });
  // A second save without changes still writes.
  await page.click('#save');
  await page.waitForFunction(() => __con.store.saves === 2);
});

test('theme "auto" follows the system\'s dark scheme; light and dark are fixed', async (t) => {
  const h = await web.open('console.html?page=gen', { bridge: consoleBridge, bridgeArg: {} });
  t.after(() => h.close());
  const page = h.page;
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.booted === '1');
  await settle(page);
  const look = () => page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    mode: document.documentElement.getAttribute('data-mode'),
    bg: getComputedStyle(document.body).backgroundColor,
  }));
  const dark = await look();
  assert.equal(dark.theme, null);
  assert.equal(dark.mode, 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await settle(page);
  const light = await look();
  assert.equal(light.mode, 'light');
  assert.notEqual(light.bg, dark.bg);

  await page.click('#theme-pills .pill[data-value="dark"]');
  assert.deepEqual(await look(), { theme: 'dark', mode: 'dark', bg: dark.bg });
  assert.deepEqual(await page.evaluate(() => __con.last('set_ui_pref').args), { key: 'theme', value: 'dark' });
  assert.equal(await page.getAttribute('#theme-pills .pill.on', 'data-value'), 'dark');
  assert.equal(await saveCount(page), '', 'a ui key is no unsaved change');
});

test('fmtBytes', async (t) => {
  const { page } = await openConsole(t);
  const cases = [
    [0, '0 MB'], [undefined, '0 MB'], [null, '0 MB'], [1048576, '1.0 MB'], [1572864, '1.5 MB'],
    [52428, '0.0 MB'], [1073741823, '1024.0 MB'], [1073741824, '1.00 GB'], [5 * 1073741824 + 536870912, '5.50 GB'],
  ];
  for (const [n, want] of cases) assert.equal(await page.evaluate((v) => fmtBytes(v), n), want, String(n));
});

test('the link page shows the cache size or a dash when the command is missing', async (t) => {
  for (const [extra, want] of [[{ cache_usage: 3 * 1048576 }, '3.0 MB'], [{}, '—']]) {
    const { page } = await openConsole(t, { query: '?page=link', extra });
    await page.waitForFunction(() => document.querySelector('.cache-size')?.textContent !== I18n.t('ui.calculating'));
    assert.equal(await page.textContent('.cache-size'), want);
  }
});

test('leaving and re-entering the calendar page leaves one live "calendar-changed" subscription', async (t) => {
  const { page } = await openConsole(t, { query: '?page=cal' });
  await page.waitForFunction(() => __con.activeListeners('calendar-changed') === 1);
  for (let i = 0; i < 5; i++) {
    await page.click('.nav-item[data-page="char"]');
    await page.click('.nav-item[data-page="cal"]');
  }
  await settle(page, 200);
  assert.equal(await page.evaluate(() => __con.activeListeners('calendar-changed')), 1);
  await page.click('.nav-item[data-page="gen"]');
  await settle(page, 100);
  assert.equal(await page.evaluate(() => __con.activeListeners('calendar-changed')), 0);
});

test('outside text reaches the page as text: custom names, account names, confirmation values', async (t) => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const { page } = await openConsole(t, {
    config: JSON.stringify({ version: 2, pets: { cat_orange: { customName: evil } } }),
    identity: { loggedIn: true, kind: 'device', displayName: evil },
  });
  await page.waitForFunction((e) => document.getElementById('acct-name').textContent === e, evil);
  assert.equal(await page.textContent('.pet-card[data-id="cat_orange"] .pet-name'), evil + ' r1');
  const answer = page.evaluate((v) => confirmBox('row.resetAll', 'row.resetConfirm', { msg: v }, 'card.reset', true), evil);
  await page.waitForSelector('.confirm-card');
  assert.equal(await page.$$eval('.confirm-card img', (els) => els.length), 0);
  await page.click('.confirm-actions .mini:not(.danger)');
  assert.equal(await answer, false);
  assert.equal(await page.$$eval('.confirm-overlay', (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('reset asks first, then resets and reloads; a cancel changes nothing', async (t) => {
  const { page } = await openConsole(t, { query: '?page=gen', config: '{"version":2,"behavior":{"actChance":0.3,"idleTickMs":2000}}' });
  assert.equal(await page.inputValue('#b-act'), '0.3');
  await page.click('#reset-all');
  await page.click('.confirm-actions .mini:not(.danger)');
  assert.equal(await page.evaluate(() => __con.count('reset_config')), 0);
  await page.click('#reset-all');
  await Promise.all([page.waitForEvent('load'), page.click('.confirm-actions .danger')]);
  await page.waitForFunction(() => document.documentElement.dataset.booted === '1');
  assert.equal(await page.inputValue('#b-act'), '0.72', 'the factory value after the reload');
});

test('a language pick switches this window at once; "auto" without a system language is Traditional Chinese', async (t) => {
  const { page } = await openConsole(t, { query: '?page=gen', system: '' });
  await page.selectOption('#lang-select', 'en');
  await settle(page);
  assert.equal(await page.evaluate(() => I18n.locale), 'en');
  assert.deepEqual(await page.evaluate(() => __con.last('set_locale_pref').args), { locale: 'en' });
  assert.equal(await page.textContent('#page-title'), await page.evaluate(() => I18n.t('page.gen.title')));
  assert.equal(await page.textContent('.nav-item[data-page="char"] span'), await page.evaluate(() => I18n.t('nav.char')));
  assert.equal(await page.inputValue('#lang-select'), 'en', 'the page is drawn again with the choice');
  assert.equal(await page.title(), 'Perchling Settings', 'the title, which the window\'s follows');
  await page.selectOption('#lang-select', 'auto');
  await settle(page);
  assert.equal(await page.evaluate(() => I18n.locale), 'zh-Hant');
});

test('the terse help hides the row hints and stays after a restart; the drawer lists the page\'s questions', async (t) => {
  const { page } = await openConsole(t, { query: '?page=gen' });
  await page.click('#help-btn');
  assert.equal(await page.$$eval('#help-items .help-q', (els) => els.length), 3);
  await page.click('.nav-item[data-page="link"]');
  assert.equal(await page.$$eval('#help-items .help-q', (els) => els.length), 2);
  await page.check('#help-mode');
  assert.equal(await page.isVisible('.set-row .hint'), false);
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.booted === '1');
  assert.equal(await page.isChecked('#help-mode'), true);
  assert.equal(await page.isVisible('.set-row .hint'), false);
});

test('every page draws without page errors in both languages, and the version falls back to "dev"', async (t) => {
  for (const locale of ['zh-Hant', 'en']) {
    const { page, errors } = await openConsole(t, { locale });
    for (const id of ['char', 'cal', 'scenario', 'desktop', 'link', 'gen']) {
      await page.click(`.nav-item[data-page="${id}"]`);
      await settle(page, 100);
      assert.equal(await page.evaluate(() => document.getElementById('page-root').children.length > 0), true, id);
    }
    assert.equal(await page.textContent('#app-ver'), 'dev');
    assert.equal(await page.isVisible('#ver-new'), false);
    assert.deepEqual(errors, [], locale);
  }
});
