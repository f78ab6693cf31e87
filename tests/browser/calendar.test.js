'use strict';
// The calendar view in a real browser over a test bridge that keeps the
// calendar as the host does. The page runs in a fixed time zone west of UTC,
// so late in the local day the UTC date is already the next one.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openTestPages } = require('./lib/harness.js');
const { calendarBridge } = require('./lib/calendar-bridge.js');

const TZ = 'America/Los_Angeles';
const MORNING = '2026-03-14T10:00:00-07:00'; // a Saturday

const HOLIDAYS = {
  years: {
    2026: [
      { d: '2026-03-16', off: true, name: '<img src=x onerror="window.__pwned=1">Spring Day' },
      { d: '2026-03-20', off: false, name: 'Poetry Day' },
      { d: '2026-03-21', off: false, kind: 'workday', name: 'ignored for a workday' },
    ],
  },
};

function event(id, date, extra = {}) {
  return { id, title: 'Event ' + id, note: '', date, endDate: null, allDay: false, time: '09:00', category: 'work',
    repeat: 'none', alerts: ['at'], done: false, created: 1, updated: 1, ...extra };
}

let pages;
before(async () => {
  pages = await openTestPages('calendar', { contextOptions: { timezoneId: TZ, locale: 'en-US' } });
});
after(() => pages.close());

async function openCalendar(t, { locale = 'zh-Hant', doc, holidays = HOLIDAYS, now = MORNING } = {}) {
  const h = await pages.open({ bridge: calendarBridge, bridgeArg: { locale, doc, holidays } });
  t.after(() => h.close());
  await pages.context.clock.setFixedTime(new Date(now));
  await h.goto();
  await h.page.evaluate(() => window.pageReady);
  return h;
}

// Lets every answer and redraw that is under way finish.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 30)));

async function mount(page, host = 'console') {
  await page.evaluate((where) => {
    const box = document.getElementById(where === 'pet' ? 'pet-box' : 'console-box');
    window.view = CalUI.mount(box, {
      host: where,
      invoke: (c, a) => __WOMBI__.core.invoke(c, a),
      listen: (n, f) => __WOMBI__.event.listen(n, f),
    });
  }, host);
  await page.waitForFunction(() => __cal.count('calendar_load') > 0);
  await settle(page);
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

async function openNewForm(page, day) {
  if (day) await page.click(`.cal-day[data-day="${day}"]`);
  await page.click('.cal-add');
  await page.waitForSelector('.cal-form');
}

test('fmtTime, fmtDay and alertLabel in both languages', async (t) => {
  const { page } = await openCalendar(t);
  const cases = [
    ['en', 'fmtTime', { time: '00:05' }, '12:05 AM'],
    ['en', 'fmtTime', { time: '09:30' }, '9:30 AM'],
    ['en', 'fmtTime', { time: '12:00' }, '12:00 PM'],
    ['en', 'fmtTime', { time: '23:45' }, '11:45 PM'],
    ['en', 'fmtTime', { allDay: true, time: null }, 'All day'],
    ['en', 'fmtDay', '2026-10-18', 'Sun, Oct 18'],
    ['en', 'fmtDay', '2026-01-05', 'Mon, Jan 5'],
    ['en', 'alertLabel', 'd1', '1 day before'],
    ['zh-Hant', 'fmtTime', { time: '00:05' }, '00:05'],
    ['zh-Hant', 'fmtTime', { time: '23:45' }, '23:45'],
    ['zh-Hant', 'fmtTime', { allDay: true, time: null }, '整天'],
    ['zh-Hant', 'fmtDay', '2026-10-18', '10/18（日）'],
    ['zh-Hant', 'fmtDay', '2026-01-05', '1/5（一）'],
    ['zh-Hant', 'alertLabel', 'h1', '1 小時前'],
  ];
  for (const [lang, fn, arg, want] of cases) {
    const got = await page.evaluate(([l, f, a]) => { I18n.setLocale(l); return CalUI[f](a); }, [lang, fn, arg]);
    assert.equal(got, want, `${lang} ${fn}(${JSON.stringify(arg)})`);
  }
});

test('holidays are asked only while they are shown, once per mount', async (t) => {
  const cases = [
    { what: 'English, no setting', locale: 'en', settings: {}, asked: 0 },
    { what: 'English, switched on', locale: 'en', settings: { showHolidays: true }, asked: 1 },
    { what: 'Chinese, no setting', locale: 'zh-Hant', settings: {}, asked: 1 },
    { what: 'Chinese, switched off', locale: 'zh-Hant', settings: { showHolidays: false }, asked: 0 },
  ];
  for (const c of cases) {
    await t.test(c.what, async (tt) => {
      const { page, errors } = await openCalendar(tt, { locale: c.locale, doc: { settings: c.settings } });
      await mount(page);
      // Reloads after saves elsewhere do not ask again.
      await page.evaluate(() => { __cal.fire('calendar-changed'); __cal.fire('calendar-changed'); });
      await settle(page);
      assert.equal(await page.evaluate(() => __cal.count('holidays_get')), c.asked);
      assert.equal(await page.locator('.cal-day.hol-off').count(), c.asked);
      assert.deepEqual(errors, []);
    });
  }
});

test('in English without a setting, holidays come only once the list switch is on', async (t) => {
  const { page } = await openCalendar(t, { locale: 'en' });
  await mount(page);
  assert.equal(await page.evaluate(() => __cal.count('holidays_get')), 0);
  await page.click('.cal-to-list');
  const sw = page.locator('.cal-switch[data-key="showHolidays"]');
  assert.equal(await sw.getAttribute('aria-checked'), 'false');
  await sw.click();
  await page.waitForFunction(() => __cal.count('holidays_get') === 1);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => __cal.last('calendar_set').args), { key: 'showHolidays', value: true });
  assert.equal(await page.locator('.cal-switch[data-key="showHolidays"]').getAttribute('aria-checked'), 'true');
  assert.equal(await page.evaluate(() => __cal.count('holidays_get')), 1, 'the reload after the broadcast shares the request');

  await page.click('.cal-back');
  const cell = (d) => page.locator(`.cal-day[data-day="${d}"]`);
  assert.match(await cell('2026-03-16').getAttribute('class'), /hol-off/);
  assert.match(await cell('2026-03-20').getAttribute('class'), /hol-obs/);
  assert.match(await cell('2026-03-21').getAttribute('class'), /hol-work/);
  assert.equal(await cell('2026-03-21').locator('.cal-hol').textContent(), 'Workday');
  assert.equal(await cell('2026-03-20').getAttribute('title'), 'Fri, Mar 20 Poetry Day');

  // Off again: nothing is shown, and nothing more is asked.
  await page.click('.cal-to-list');
  await page.click('.cal-switch[data-key="showHolidays"]');
  await page.waitForFunction(() => __cal.store.doc.settings.showHolidays === false);
  await settle(page);
  await page.click('.cal-back');
  assert.equal(await page.locator('.cal-day[class*="hol-"]').count(), 0);
  assert.equal(await page.evaluate(() => __cal.count('holidays_get')), 1);
  // On once more: the switch asks again (the host decides whether to fetch).
  await page.click('.cal-to-list');
  await page.click('.cal-switch[data-key="showHolidays"]');
  await page.waitForFunction(() => __cal.count('holidays_get') === 2);
  await settle(page);
  assert.equal(await page.evaluate(() => __cal.count('holidays_get')), 2);
});

test('holiday names, titles and notes from outside stay text', async (t) => {
  const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  const { page, errors } = await openCalendar(t, {
    doc: { events: [event('x1', '2026-03-16', { title: markup, note: '<script>window.__pwned=2</script>' })] },
  });
  await mount(page);
  await page.click('.cal-day[data-day="2026-03-16"]');
  assert.equal(await page.locator('.cal-day[data-day="2026-03-16"] .cal-hol').textContent(), HOLIDAYS.years[2026][0].name);
  assert.equal(await page.locator('.cal-holbar').textContent(), '🎌 ' + HOLIDAYS.years[2026][0].name + ' · 放假');
  assert.equal(await page.locator('.cal-item-title').textContent(), markup);
  await page.click('.cal-item');
  assert.equal(await page.inputValue('.cal-note'), '<script>window.__pwned=2</script>');
  await page.click('.cal-cancel');
  await page.click('.cal-to-list');
  assert.equal(await page.locator('.cal-row-title').first().textContent(), markup);
  assert.equal(await page.locator('.cal-ui img, .cal-ui b, .cal-ui script').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
});

test('a new event late in the day starts at the next hour and saves the hour picked on that day', async (t) => {
  const { page } = await openCalendar(t, { now: '2026-03-14T23:40:00-07:00' });
  await mount(page);
  await openNewForm(page);
  assert.equal(await page.inputValue('.cal-hour'), '11');
  assert.equal(await page.inputValue('.cal-minute'), '00');
  assert.match(await page.locator('.cal-pm').getAttribute('class'), /\bon\b/);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'cal-title');
  await page.fill('.cal-title', '  Late call  ');
  await page.click('.cal-save');
  await page.waitForSelector('.cal-month');
  const saved = await page.evaluate(() => __cal.last('calendar_upsert').args.event);
  assert.equal(saved.date, '2026-03-14', 'the local day, not the UTC one');
  assert.equal(saved.time, '23:00');
  assert.equal(saved.title, 'Late call');
  assert.deepEqual(Object.keys(saved), ['id', 'title', 'note', 'date', 'endDate', 'allDay', 'time', 'category',
    'repeat', 'alerts', 'done', 'created', 'updated']);
  assert.match(saved.id, /^ev_[0-9a-z]+$/);
  assert.equal(saved.created, Date.parse('2026-03-14T23:40:00-07:00'));
  assert.equal(await page.locator('.cal-day.sel').getAttribute('data-day'), '2026-03-14');
  assert.equal(await page.locator('.cal-item-title').textContent(), 'Late call');
});

test('hours and minutes typed in the form are saved on the 24-hour clock', async (t) => {
  const { page } = await openCalendar(t);
  await mount(page);
  const cases = [
    { hour: '12', minute: '30', half: 'am', time: '00:30' },
    { hour: '12', minute: '30', half: 'pm', time: '12:30' },
    { hour: '7', minute: '5', half: 'pm', time: '19:05' },
    { hour: '1', minute: '0', half: 'am', time: '01:00' },
    { hour: '40', minute: '75', half: 'am', time: '00:59' }, // clamped to 12 and 59
    { hour: '0', minute: '-3', half: 'pm', time: '13:00' }, // clamped to 1 and 0
  ];
  for (const c of cases) {
    await openNewForm(page, '2026-03-18');
    await page.fill('.cal-title', 'At ' + c.time);
    await page.fill('.cal-hour', c.hour);
    await page.fill('.cal-minute', c.minute);
    await page.click('.cal-' + c.half);
    await page.click('.cal-save');
    await page.waitForSelector('.cal-month');
    const saved = await page.evaluate(() => __cal.last('calendar_upsert').args.event);
    assert.equal(saved.time, c.time, JSON.stringify(c));
    assert.equal(saved.date, '2026-03-18');
  }
  // Stored times read back into the form the same way.
  for (const [time, hour, half] of [['00:30', '12', 'am'], ['12:30', '12', 'pm'], ['19:05', '07', 'pm']]) {
    await page.evaluate((tm) => view.open('form', { id: __cal.store.doc.events.find((e) => e.time === tm).id }), time);
    await page.waitForSelector('.cal-form');
    assert.equal(await page.inputValue('.cal-hour'), hour, time);
    assert.match(await page.locator('.cal-' + half).getAttribute('class'), /\bon\b/, time);
    await page.click('.cal-cancel');
  }
});

test('a blank title or an end date not after the start is refused in the form', async (t) => {
  const { page } = await openCalendar(t);
  await mount(page);
  const cases = [
    { title: '   ', end: '', error: '請輸入標題' },
    { title: 'Trip', end: '2026-03-18', error: '結束日期要晚於開始日期' },
    { title: 'Trip', end: '2026-03-10', error: '結束日期要晚於開始日期' },
  ];
  // A double click on a day opens a new event on it.
  await page.dblclick('.cal-day[data-day="2026-03-18"]');
  await page.waitForSelector('.cal-form');
  assert.equal(await page.locator('.cal-dc-md').textContent(), '3/18');
  for (const c of cases) {
    await page.fill('.cal-title', c.title);
    await page.fill('.cal-end', c.end);
    await page.click('.cal-save');
    assert.equal(await page.locator('.cal-err').textContent(), c.error, JSON.stringify(c));
    assert.ok(await page.locator('.cal-err').isVisible());
    assert.equal(await page.evaluate(() => __cal.count('calendar_upsert')), 0);
  }
  await page.fill('.cal-end', '2026-03-20');
  await page.press('.cal-title', 'Enter');
  await page.waitForSelector('.cal-month');
  const saved = await page.evaluate(() => __cal.last('calendar_upsert').args.event);
  assert.equal(saved.endDate, '2026-03-20');
  assert.equal(await page.locator('.cal-day[data-day="2026-03-20"] .cal-dot').count(), 1);
});

test('a failed save keeps the form and says why; the button works again', async (t) => {
  const { page } = await openCalendar(t);
  await mount(page);
  await openNewForm(page);
  await page.fill('.cal-title', 'Too long');
  await page.evaluate(() => __cal.failNext('calendar_upsert', 'BAD_INPUT|行程內容太長'));
  await page.click('.cal-save');
  await page.waitForFunction(() => !document.querySelector('.cal-err').classList.contains('hidden'));
  assert.equal(await page.locator('.cal-err').textContent(), '儲存失敗：行程內容太長');
  assert.equal(await page.locator('.cal-save').isEnabled(), true);
  assert.equal(await page.inputValue('.cal-title'), 'Too long');
  await page.click('.cal-save');
  await page.waitForSelector('.cal-month');
  assert.equal(await page.evaluate(() => __cal.store.doc.events.length), 1);
});

test('a save in another window redraws the month but leaves an open form alone', async (t) => {
  const { page } = await openCalendar(t);
  await mount(page);
  await page.evaluate(() => __cal.otherWindowAdds({ id: 'o1', title: 'From the pet', date: '2026-03-14', time: '08:00' }));
  await page.waitForSelector('.cal-item-title');
  assert.deepEqual(await texts(page, '.cal-item-title'), ['From the pet']);
  assert.equal(await page.locator('.cal-day[data-day="2026-03-14"] .cal-dot').count(), 1);

  await openNewForm(page);
  await page.fill('.cal-title', 'Half typed');
  await page.evaluate(() => { window.__formNode = document.querySelector('.cal-form'); });
  const loads = await page.evaluate(() => __cal.count('calendar_load'));
  await page.evaluate(() => __cal.otherWindowAdds({ id: 'o2', title: 'Second', date: '2026-03-14', time: '10:30' }));
  await settle(page);
  assert.equal(await page.evaluate(() => __cal.count('calendar_load')), loads + 1, 'reloaded');
  assert.equal(await page.evaluate(() => document.querySelector('.cal-form') === window.__formNode), true);
  assert.equal(await page.inputValue('.cal-title'), 'Half typed');
  await page.click('.cal-cancel');
  assert.deepEqual(await texts(page, '.cal-item-title'), ['From the pet', 'Second']);
});

test('the list shows at most 200 rows of 250 coming events', async (t) => {
  const events = [];
  for (let i = 0; i < 250; i += 1) {
    const d = new Date(Date.UTC(2026, 2, 15 + i));
    events.push(event('e' + i, d.toISOString().slice(0, 10)));
  }
  const { page } = await openCalendar(t, { doc: { events } });
  await mount(page);
  await page.click('.cal-to-list');
  assert.equal(await page.locator('.cal-row').count(), 200);
  assert.equal(await page.locator('.cal-row').first().getAttribute('data-id'), 'e0');
  assert.equal(await page.locator('.cal-row').last().getAttribute('data-id'), 'e199');
  await page.click('.cal-tab[data-tab="all"]');
  assert.equal(await page.locator('.cal-row').count(), 200);
  await page.click('.cal-tab[data-tab="study"]');
  assert.equal(await page.locator('.cal-row').count(), 0);
  assert.equal(await page.locator('.cal-empty').textContent(), '這裡還沒有行程');
});

test('list rows: labels and badges, done only for one-time events, delete on the second press', async (t) => {
  const { page } = await openCalendar(t, {
    doc: {
      events: [
        event('once', '2026-03-16', { alerts: ['d1', 'h1', 'at'] }),
        event('weekly', '2026-03-18', { repeat: 'weekly', alerts: ['at'] }),
        event('trip', '2026-03-20', { endDate: '2026-03-22', allDay: true, time: null, alerts: [] }),
      ],
    },
  });
  await mount(page);
  await page.click('.cal-to-list');
  const row = (id) => page.locator(`.cal-row[data-id="${id}"]`);
  assert.equal(await row('weekly').locator('.cal-row-extra').textContent(), ' · 每週三');
  assert.equal(await row('trip').locator('.cal-row-extra').textContent(), ' · 到 3/22（日）');
  assert.equal(await row('trip').locator('.cal-row-time').textContent(), '整天');
  assert.equal(await row('once').locator('.cal-badge').textContent(), '⏰ 1 天前 +2');
  assert.equal(await row('once').locator('.cal-badge').getAttribute('title'), '1 天前、1 小時前、準時');
  assert.match(await row('weekly').locator('.cal-badge').getAttribute('class'), /at-only/);
  assert.equal(await row('trip').locator('.cal-badge').count(), 0);

  await row('weekly').locator('.cal-more').click();
  assert.equal(await row('weekly').locator('.cal-menu-done').count(), 0, 'a repeating event is never marked done');
  await row('once').locator('.cal-more').click();
  assert.equal(await page.locator('.cal-row-menu.open').count(), 1, 'one menu at a time');
  await row('once').locator('.cal-menu-done').click();
  await page.waitForFunction(() => __cal.count('calendar_upsert') === 1);
  const saved = await page.evaluate(() => __cal.last('calendar_upsert').args.event);
  assert.equal(saved.id, 'once');
  assert.equal(saved.done, true);
  assert.equal(saved.updated, Date.parse(MORNING));
  await settle(page);
  // Done one-time events leave the coming list and are struck through in "all".
  assert.equal(await row('once').count(), 0);
  await page.click('.cal-tab[data-tab="all"]');
  assert.match(await row('once').getAttribute('class'), /\bdone\b/);

  await row('trip').locator('.cal-more').click();
  await row('trip').locator('.cal-menu-delete').click();
  assert.equal(await page.evaluate(() => __cal.count('calendar_delete')), 0);
  assert.equal(await row('trip').locator('.cal-menu-delete').textContent(), '確定刪除？再按一次');
  await row('trip').locator('.cal-menu-delete').click();
  await page.waitForFunction(() => __cal.count('calendar_delete') === 1);
  await settle(page);
  assert.equal(await row('trip').count(), 0);
  assert.equal(await page.locator('.cal-row').count(), 2);
});

test('opening the form of an event that is gone shows the month', async (t) => {
  const { page } = await openCalendar(t, { doc: { events: [event('keep', '2026-03-16')] } });
  await mount(page);
  await page.evaluate(() => view.open('form', { id: 'gone' }));
  assert.equal(await page.locator('.cal-form').count(), 0);
  assert.equal(await page.locator('.cal-month').count(), 1);
  await page.evaluate(() => view.open('month', { date: '2026-07-04' }));
  assert.equal(await page.locator('.cal-mtitle').textContent(), '2026 年 7 月');
  assert.equal(await page.locator('.cal-day.sel').getAttribute('data-day'), '2026-07-04');
});

test('a subscription that stands only after destroy is cancelled; remounts keep one', async (t) => {
  const { page } = await openCalendar(t);
  await page.evaluate(() => { window.__release = __cal.holdListen(); });
  await mount(page);
  await page.evaluate(() => view.destroy());
  assert.equal(await page.evaluate(() => __cal.activeListeners('calendar-changed')), 1);
  await page.evaluate(() => window.__release());
  await settle(page);
  assert.equal(await page.evaluate(() => __cal.activeListeners('calendar-changed')), 0);
  assert.equal(await page.locator('.cal-ui').count(), 0);

  for (let i = 0; i < 5; i += 1) {
    await mount(page);
    if (i < 4) await page.evaluate(() => view.destroy());
  }
  await settle(page);
  assert.equal(await page.evaluate(() => __cal.activeListeners('calendar-changed')), 1);
  assert.equal(await page.locator('.cal-ui').count(), 1);
  // A destroyed view ignores late answers and events.
  const loads = await page.evaluate(() => { view.destroy(); __cal.fire('calendar-changed'); return __cal.count('calendar_load'); });
  await settle(page);
  assert.equal(await page.evaluate(() => __cal.count('calendar_load')), loads);
});

test('the pet variant draws its own title bar and hands it over', async (t) => {
  const { page, errors } = await openCalendar(t, { locale: 'en', doc: { events: [event('a', '2026-03-14')] } });
  await page.evaluate(() => {
    window.__heads = [];
    window.__closed = 0;
    window.view = CalUI.mount(document.getElementById('pet-box'), {
      invoke: (c, a) => __WOMBI__.core.invoke(c, a),
      listen: (n, f) => __WOMBI__.event.listen(n, f),
      name: () => 'Mochi',
      onClose: () => { window.__closed += 1; },
      onHead: (bar) => window.__heads.push(bar.isConnected && bar.classList.contains('cal-head')),
    });
  });
  await settle(page);
  assert.equal(await page.locator('.cal-head-name').textContent(), "Mochi's planner");
  assert.equal(await page.locator('.cal-head .cal-logo').count(), 1);
  assert.equal(await page.locator('.cal-mtitle').textContent(), 'March 2026');
  assert.deepEqual(await texts(page, '.cal-wd'), ['S', 'M', 'T', 'W', 'T', 'F', 'S']);
  assert.equal(await page.locator('.cal-item-time').textContent(), '9:00 AM');
  await page.click('.cal-item');
  assert.equal(await page.locator('.cal-head .cal-back').textContent(), '‹ Back to month');
  assert.equal(await page.locator('.cal-head .cal-logo').count(), 0);
  await page.click('.cal-close');
  assert.equal(await page.evaluate(() => window.__closed), 1);
  const heads = await page.evaluate(() => window.__heads);
  assert.ok(heads.length >= 2 && heads.every(Boolean), JSON.stringify(heads));
  assert.deepEqual(errors, []);
});
