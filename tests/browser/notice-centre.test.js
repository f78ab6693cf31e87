'use strict';
// The main pet's notification centre and update badge in a real browser with
// a test host: the unread poll and its one announcement, the envelope badge,
// the centre with the local reminders beside the service's notifications,
// reading, replying, links, deleting one or all in bounded rounds, the
// update table, and times on the user's own clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');
const { reminderHost, recordLettersAndRemarks } = require('./lib/reminder-host.js');

async function open(cfg, zone = 'Asia/Tokyo', search = '') {
  const h = await openPetPage({ init: { fn: reminderHost, arg: cfg }, contextOptions: { timezoneId: zone }, search });
  await recordLettersAndRemarks(h.page);
  return h;
}

const host = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__host)));
const calls = (page, cmd) => page.evaluate((c) => window.__bridge.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains('hidden'), id);
const items = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.notif-panel .n-item')).map((el) => ({
  title: el.querySelector('.n-title').textContent,
  time: el.querySelector('.n-time').textContent,
  state: el.querySelector('.n-state').textContent,
  buttons: Array.from(el.querySelectorAll('.n-actions button')).map((b) => b.textContent),
})));

const local = (id, title, at, read = false) => ({ id, title, body: 'body of ' + title, at, read });
const svc = (id, title, createdAt, more = {}) => ({ id, kind: 'info', title, body: '', created_at: createdAt, read_at: null, ...more });

test('not linked: the centre lists the local reminders with one line, reads them, and delete-all clears them quietly', async (t) => {
  const h = await open({ rem: { notifications: [local('rn_1', 'Tea', 2000, false), local('rn_2', '', 1000, true)] } });
  t.after(() => h.close());
  const { page } = h;
  assert.equal(await hidden(page, 'mail-badge'), false, 'the unread reminder shows at load');
  await page.evaluate(() => openNotifPanel());
  assert.equal(await page.textContent('.notif-panel .notif-error'), '（尚未連結後端，這裡只顯示本機提醒）');
  const shown = await items(page);
  assert.deepEqual(shown.map((i) => [i.title, i.state]), [['Tea', '● 未讀'], ['提醒', '已讀']]);
  assert.deepEqual(shown[0].buttons, ['📋 複製', '🗑 刪除']);
  assert.deepEqual(await calls(page, 'vault_notifications_ack'), []);
  assert.equal((await host(page)).saves.at(-1).notifications.every((n) => n.read), true);
  assert.equal(await hidden(page, 'mail-badge'), true);

  const clear = page.locator('.notif-top button');
  assert.equal(await clear.textContent(), '🗑 全部刪除（2）');
  await clear.click();
  assert.equal(await clear.textContent(), '⚠️ 確定？再按一次');
  await clear.click();
  await page.waitForFunction(() => !document.querySelector('.notif-panel .n-item'), null, { polling: 100 });
  assert.deepEqual((await host(page)).saves.at(-1).notifications, []);
  assert.equal(await page.textContent('.notif-panel .notif-error'), '（尚未連結後端，這裡只顯示本機提醒）');
  assert.equal(await page.locator('.notif-top').count(), 0);
  assert.deepEqual(h.errors, []);
});

test('a companion\'s centre never writes reminders.json: its delete-all clears the service\'s notifications only', async (t) => {
  const h = await open({
    rem: { notifications: [local('rn_1', 'Tea', 2000, false)] },
    service: [svc(1, 'news', '2026-12-16 02:04:00')],
  }, 'Asia/Tokyo', '?slot=b');
  t.after(() => h.close());
  const { page } = h;
  assert.equal(await page.evaluate(() => PET_SLOT), 'b');
  await page.evaluate(() => openNotifPanel());
  await page.waitForSelector('.notif-panel .n-item');
  assert.deepEqual((await items(page)).map((i) => i.title), ['news'], 'the main pet\'s reminders are not listed here');
  const clear = page.locator('.notif-top button');
  await clear.click();
  await clear.click();
  await page.waitForFunction(() => !document.querySelector('.notif-panel .n-item'), null, { polling: 100 });
  assert.deepEqual(await calls(page, 'vault_notifications_delete'), [{ ids: [1] }]);
  assert.deepEqual(await calls(page, 'reminders_save'), []);
  assert.deepEqual((await host(page)).saves, []);
  // What the companion read of the file is not saved by any other path either.
  assert.equal(await page.evaluate(() => remindSave()), false);
  assert.deepEqual(await calls(page, 'reminders_save'), []);
  assert.deepEqual(h.errors, []);
});

test('a notification that stays unread is announced once; opening the centre reads everything with one ack', async (t) => {
  const h = await open({
    service: [
      svc(1, 'First', '2026-12-16 01:00:00'),
      svc(2, '<b>Second</b>', '2026-12-16 02:00:00', { kind: 'task', body: 'do it', meta: { task: 9 }, url: 'https://example.test/x' }),
      svc(3, 'Old', '2026-12-15 01:00:00', { read_at: '2026-12-15 02:00:00', meta: {}, replied: true }),
    ],
    rem: { notifications: [local('rn_1', 'Tea', Date.UTC(2026, 11, 16, 1, 30))] },
  });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => notifPoll());
  await page.evaluate(() => notifPoll());
  const incoming = (await host(page)).said.filter(([s]) => s === '📬 有消息進來喔～（點我頭上的信封看）');
  assert.deepEqual(incoming, [['📬 有消息進來喔～（點我頭上的信封看）', 6000]]);
  assert.equal(await page.evaluate(() => document.getElementById('mail-badge').title), '有 3 則未讀通知（點我開通知中心）');

  await page.click('#mail-badge');
  await page.waitForSelector('.notif-panel .n-item');
  const shown = await items(page);
  assert.deepEqual(shown.map((i) => [i.title, i.state]), [
    ['<b>Second</b>', '● 未讀'], ['Tea', '● 未讀'], ['First', '● 未讀'], ['Old', '已讀 ✔ 已回報完成'],
  ]);
  assert.deepEqual(shown[0].buttons, ['📋 複製', '🔗 開啟連結', '✅ 已完成（回報）', '🗑 刪除']);
  assert.deepEqual(shown[3].buttons, ['📋 複製', '🗑 刪除'], 'replied: no second report');
  assert.equal(await page.locator('.notif-panel b').count(), 0, 'a service title is text');
  assert.deepEqual(await calls(page, 'vault_notifications_ack'), [{ ids: [2, 1] }]);
  assert.equal(await hidden(page, 'mail-badge'), true);
  assert.equal(await page.evaluate(() => unreadTotal()), 0);

  // The link opens through the host; the page stays where it is.
  const url = page.url();
  await page.click('.n-link');
  assert.deepEqual(await calls(page, 'open_url'), [{ url: 'https://example.test/x' }]);
  assert.equal(page.url(), url);

  // Mark done: one note box; a failure says so and the press retries.
  await page.click('.n-done');
  await page.click('.n-done');
  assert.equal(await page.locator('.n-reply').count(), 1);
  await page.fill('.n-reply textarea', '  fixed it  ');
  await page.evaluate(() => { window.__host.fail.vault_notification_reply = 'NETWORK|連不上服務'; });
  await page.click('.n-send');
  await page.waitForFunction(() => document.querySelector('.n-send').textContent === '失敗：連不上服務（再按一次重試）', null, { polling: 100 });
  await page.evaluate(() => { delete window.__host.fail.vault_notification_reply; });
  await page.click('.n-send');
  await page.waitForFunction(() => !document.querySelector('.n-reply'), null, { polling: 100 });
  assert.deepEqual((await calls(page, 'vault_notification_reply')).at(-1), { id: 2, note: 'fixed it' });
  // Rendered again: everything read now, the report shown.
  assert.deepEqual((await items(page)).map((i) => i.state), ['已讀 ✔ 已回報完成', '已讀', '已讀', '已讀 ✔ 已回報完成']);
  assert.equal((await calls(page, 'vault_notifications_ack')).length, 1);
  assert.deepEqual(h.errors, []);
});

test('delete-all empties 120 service notifications in rounds of 50 with the count shown, and stops after ten rounds', async (t) => {
  const many = Array.from({ length: 120 }, (_, i) => svc(i + 1, 'n' + (i + 1), 1700000000000 + i * 1000, { read_at: 'x' }));
  const h = await open({ service: many });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => {
    const del = window.__bridge.handlers.vault_notifications_delete;
    window.__labels = [];
    window.__bridge.handlers.vault_notifications_delete = (a) => {
      window.__labels.push(document.querySelector('.notif-top button').textContent);
      return del(a);
    };
  });
  await page.evaluate(() => openNotifPanel());
  const clear = page.locator('.notif-top button');
  assert.equal(await clear.textContent(), '🗑 全部刪除（50）');
  await clear.click();
  await clear.click();
  await page.waitForSelector('.notif-panel .notif-empty');
  const dels = await calls(page, 'vault_notifications_delete');
  assert.deepEqual(dels.map((d) => d.ids.length), [50, 50, 20]);
  assert.ok(dels.every((d) => d.ids.every(Number.isInteger)));
  assert.deepEqual(await page.evaluate(() => window.__labels), ['刪除中…（剩 50 則）', '刪除中…（剩 50 則）', '刪除中…（剩 20 則）']);
  assert.deepEqual((await host(page)).service, []);

  // A service that never forgets: ten rounds, then the button is ready again.
  await page.evaluate((list) => { window.__host.service = list; window.__host.stuck = true; }, many.slice(0, 3));
  await page.evaluate(() => renderNotifPanel());
  await page.click('.notif-top button');
  await page.click('.notif-top button');
  await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.cmd === 'vault_notifications_delete').length === 13 &&
    document.querySelector('.notif-top button') && !document.querySelector('.notif-top button').disabled, null, { polling: 100 });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await calls(page, 'vault_notifications_delete')).length, 13);

  // A failure while the centre lists service notifications keeps the button for another try.
  await page.evaluate(() => { window.__host.stuck = false; window.__host.fail.vault_notifications_delete = 'SESSION_EXPIRED|過期'; });
  await page.click('.notif-top button');
  await page.click('.notif-top button');
  await page.waitForFunction(() => document.querySelector('.notif-top button').textContent === '登入過期，請重新連結', null, { polling: 100 });
  assert.equal(await page.evaluate(() => document.querySelector('.notif-top button').disabled), false);
  assert.deepEqual(h.errors, []);
});

test('the badges\' tooltips follow a language change at once', async (t) => {
  const h = await open({
    rem: { notifications: [local('rn_1', 'Tea', 2000, false)] },
    service: [svc(1, 'news', '2026-12-16 02:04:00'), svc(2, 'more', '2026-12-16 02:05:00')],
    chars: ['a'], app: { version: '9.9.9' },
  });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(async () => { await notifPoll(); await updateCheck(); });
  const tips = () => page.evaluate(() => [document.getElementById('mail-badge').title, document.getElementById('update-badge').title]);
  const want = (locale) => page.evaluate((l) => {
    I18n.setLocale(l);
    const parts = [I18n.t('upd.appNew', { ver: '9.9.9' }), I18n.t('upd.charCount', { n: 1 })].join('、');
    return [I18n.t('notif.badge', { n: 3 }), I18n.t('upd.badge', { parts })];
  }, locale);
  const zh = await want('zh-Hant');
  const en = await want('en');
  await page.evaluate(() => I18n.setLocale('zh-Hant'));
  await page.evaluate(async () => { await notifPoll(); await updateCheck(); });
  assert.deepEqual(await tips(page), zh);
  for (const [locale, expect] of [['en', en], ['zh-Hant', zh]]) {
    await page.evaluate((l) => window.__bridge.fire('locale-changed', { locale: l }), locale);
    assert.deepEqual(await tips(page), expect, locale);
  }
  assert.deepEqual(h.errors, []);
});

test('the update check: the badge, the tray and one remark for what waits', async (t) => {
  const h = await open({});
  t.after(() => h.close());
  const { page } = h;
  const cases = [
    // [characters waiting, app record, tooltip or null, tray, remark or null]
    [['a', 'b'], { notes: null }, 'App 有新版、2 個角色可更新（點我開設定更新）', true, '🎁 Perchling 有新版了！點 🆕 到 Microsoft Store 更新'],
    [['a'], { version: '1.5.0' }, 'App 新版 v1.5.0、1 個角色可更新（點我開設定更新）', true, null],
    [[], null, null, false, null],
    [['a'], null, '1 個角色可更新（點我開設定更新）', true, '🎁 有 1 個角色可更新，到 設定 ⚙️ 更新'],
    [[], { version: '1.5.0' }, 'App 新版 v1.5.0（點我開設定更新）', true, null],
    [[], null, null, false, null],
    [[], { version: '1.5.0' }, 'App 新版 v1.5.0（點我開設定更新）', true, '🎁 Perchling 有新版 v1.5.0，到 設定 ⚙️ 更新'],
  ];
  for (const [chars, app, tip, tray, remark] of cases) {
    const before = (await host(page)).said.length;
    await page.evaluate(([c, a]) => { window.__host.chars = c; window.__host.app = a; return updateCheck(); }, [chars, app]);
    const what = JSON.stringify([chars, app]);
    assert.equal(await hidden(page, 'update-badge'), tip === null, what);
    if (tip) assert.equal(await page.evaluate(() => document.getElementById('update-badge').title), tip, what);
    assert.deepEqual((await calls(page, 'tray_update_badge')).at(-1), { on: tray }, what);
    const said = (await host(page)).said.slice(before);
    assert.deepEqual(said, remark ? [[remark, 6000]] : [], what);
  }
  // The badge opens the console on the general page for an app update.
  await page.click('#update-badge');
  await page.evaluate(() => { window.__host.app = null; window.__host.chars = ['a']; return updateCheck(); });
  await page.click('#update-badge');
  assert.deepEqual(await calls(page, 'open_settings'), [{ page: 'gen' }, {}]);
  // Failures count as nothing to update.
  await page.evaluate(() => { window.__host.fail.pending_updates = 'NETWORK|x'; window.__host.fail.check_update = 'NETWORK|y'; return updateCheck(); });
  assert.equal(await hidden(page, 'update-badge'), true);
  assert.deepEqual(h.errors, []);
});

// Times are read as UTC when they carry no zone and shown on the user's clock.
for (const [zone, expect] of [
  ['America/New_York', ['12/15 22:30', '12/15 21:04', '12/15 19:00', '11/30 23:59', 'soon']],
  ['Asia/Taipei', ['12/16 11:30', '12/16 10:04', '12/16 08:00', '12/01 12:59', 'soon']],
]) {
  test(`times and order in the centre in ${zone}`, async (t) => {
    const h = await open({
      service: [
        svc(1, 'utc text', '2026-12-16 02:04:00', { read_at: 'x' }),
        svc(2, 'with offset', '2026-12-16T08:00:00+08:00', { read_at: 'x' }),
        svc(3, 'unreadable', 'soon', { read_at: 'x' }),
        svc(4, 'epoch', Date.UTC(2026, 11, 1, 4, 59), { read_at: 'x' }),
      ],
      rem: { notifications: [local('rn_1', 'local', Date.UTC(2026, 11, 16, 3, 30), true)] },
    }, zone);
    t.after(() => h.close());
    const { page } = h;
    await page.evaluate(() => openNotifPanel());
    await page.waitForSelector('.notif-panel .n-item');
    const shown = await items(page);
    assert.deepEqual(shown.map((i) => i.title), ['local', 'utc text', 'with offset', 'epoch', 'unreadable']);
    assert.deepEqual(shown.map((i) => i.time), expect);
  });
}
