'use strict';
// The main pet's reminders in a real browser with a test host and a fixed
// clock: which alerts ring and when, each once, with the card's title by
// alert kind; the catch-up after a restart; at most three letters a scan;
// Snooze and Done; the move of the old reminder list into the calendar; and
// the calendar panel.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');
const { reminderHost, recordLettersAndRemarks } = require('./lib/reminder-host.js');

const ZONE = 'Europe/Berlin';

async function open(cfg) {
  const h = await openPetPage({ init: { fn: reminderHost, arg: cfg }, contextOptions: { timezoneId: ZONE } });
  await recordLettersAndRemarks(h.page);
  return h;
}

// Sets the page's clock to a local wall time and runs one scan after any the
// page's own timer started; answers the letters and notifications since.
async function scanAt(page, local) {
  const ms = await page.evaluate((t) => new Date(t).getTime(), local);
  await page.clock.setFixedTime(ms);
  await page.evaluate(async () => {
    const idle = async () => { while (remind.scanning) await new Promise((r) => setTimeout(r, 20)); };
    await idle();
    await remindCheck();
    await idle();
  });
  return ms;
}

const host = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__host)));
const saved = async (page) => JSON.parse((await host(page)).rem);
const titlesOf = (list) => list.map((x) => x.title || x.name);

const ev = (id, title, date, time, alerts, more = {}) => ({
  id, title, date, time, allDay: false, alerts, repeat: 'none', category: 'work', note: '', done: false, ...more,
});

test('alerts ring once each at their moment, titled by how far ahead they are; three letters a scan', async (t) => {
  const events = [
    ev('a', 'Standup', '2026-12-16', '09:00', ['at', 'h1']),
    ev('b', 'Dentist', '2026-12-17', '09:00', ['d1']),
    ev('c', 'Trip', '2026-12-19', '09:00', ['d3']),
    ev('d', 'Review', '2026-12-16', '14:00', ['h5'], { note: 'bring the notes' }),
    ev('e', 'Gym', '2026-12-16', '17:00', ['h8']),
  ];
  const h = await open({ cal: { events } });
  t.after(() => h.close());
  const { page } = h;

  await scanAt(page, '2026-12-16T07:59:50');
  assert.deepEqual((await host(page)).letters, []);
  await scanAt(page, '2026-12-16T08:00:05');
  let st = await host(page);
  assert.deepEqual(titlesOf(st.letters), ['1 小時後：Standup']);
  assert.equal(st.letters[0].text, '12/16（三） 09:00');
  assert.deepEqual(st.letters[0].cal, { evId: 'a', occ: '2026-12-16' });
  assert.equal(st.letters[0].from, '__remind__');
  assert.equal(st.letters[0].reminder, true);
  assert.equal(st.letters[0].species, await page.evaluate(() => currentPetId()));

  // The next scans of the same hour add nothing.
  await scanAt(page, '2026-12-16T08:00:20');
  await scanAt(page, '2026-12-16T08:30:00');
  assert.equal((await host(page)).letters.length, 1);

  await scanAt(page, '2026-12-16T09:00:05');
  st = await host(page);
  const doc = await saved(page);
  assert.deepEqual(titlesOf(doc.notifications),
    ['8 小時後：Gym', '5 小時後：Review', '3 天後：Trip', '明天提醒：Dentist', '時間到了：Standup', '1 小時後：Standup']);
  assert.equal(doc.notifications[1].body, '12/16（三） 14:00\nbring the notes');
  assert.ok(doc.notifications.every((n) => /^rn_[0-9a-z]+$/.test(n.id) && n.read === false));
  // Five due at once: five notifications, three letters, the earliest first.
  assert.deepEqual(titlesOf(st.letters).slice(1), ['時間到了：Standup', '明天提醒：Dentist', '3 天後：Trip']);
  assert.equal(doc.version, 2);
  assert.equal('reminders' in doc, false);
  assert.equal(Object.keys(doc.cal.fired).length, 6);
  assert.equal(await page.evaluate(() => document.getElementById('mail-badge').classList.contains('hidden')), false);
  assert.equal(await page.evaluate(() => document.getElementById('mail-badge').title), '有 6 則未讀通知（點我開通知中心）');

  // Desktop notifications off: the centre still gets it, no letter comes.
  await page.evaluate(() => {
    window.__host.cal.settings.desktopNotify = false;
    window.__host.cal.events.push({ id: 'f', title: 'Call', date: '2026-12-16', time: '09:30', alerts: ['at'] });
  });
  await scanAt(page, '2026-12-16T09:30:01');
  assert.equal((await host(page)).letters.length, 4);
  assert.equal((await saved(page)).notifications[0].title, '時間到了：Call');
  assert.deepEqual(h.errors, []);
});

test('after a restart the last day is caught up, no further back, and what rang before stays quiet', async (t) => {
  const h = await open({
    rem: {
      version: 2,
      notifications: [],
      // Last scan three days ago; one alert of last night rang before the close.
      cal: { fired: { 'rang|2026-12-15|at|21:00': Date.UTC(2026, 11, 15, 20, 0) }, lastScan: Date.UTC(2026, 11, 13, 11, 0), snoozes: [] },
    },
    cal: {
      events: [
        ev('eve', 'Evening walk', '2026-12-15', '20:00', ['at']),
        ev('rang', 'Already rang', '2026-12-15', '21:00', ['at']),
        ev('old', 'Two days ago', '2026-12-14', '20:00', ['at']),
      ],
    },
  });
  t.after(() => h.close());
  const { page } = h;
  const now = await scanAt(page, '2026-12-16T10:00:00');
  const st = await host(page);
  assert.deepEqual(titlesOf(st.letters), ['時間到了：Evening walk']);
  const doc = await saved(page);
  assert.equal(doc.cal.lastScan, now);
  assert.deepEqual(Object.keys(doc.cal.fired).sort(), ['eve|2026-12-15|at|20:00', 'rang|2026-12-15|at|21:00']);
});

test('a snoozed reminder rings again ten minutes later with the snooze title, unless its event is gone', async (t) => {
  const h = await open({ cal: { events: [ev('m', 'Meds', '2026-12-16', '09:00', ['at'], { repeat: 'daily' })] } });
  t.after(() => h.close());
  const { page } = h;
  const rang = await scanAt(page, '2026-12-16T09:00:05');
  await page.evaluate(() => calCardSnooze({ evId: 'm', occ: '2026-12-16' }));
  let doc = await saved(page);
  assert.equal(doc.cal.snoozes.length, 1);
  assert.equal(doc.cal.snoozes[0].at, rang + 10 * 60000);
  assert.match(doc.cal.snoozes[0].id, /^sz_[0-9a-z]+$/);
  assert.deepEqual((await host(page)).said.at(-1), ['好，10 分鐘後再叫你', 4000]);

  await scanAt(page, '2026-12-16T09:10:00');
  assert.equal((await host(page)).letters.length, 1, 'not yet');
  await scanAt(page, '2026-12-16T09:10:06');
  let st = await host(page);
  assert.deepEqual(titlesOf(st.letters), ['時間到了：Meds', '再提醒一次：Meds']);
  assert.deepEqual(st.letters[1].cal, { evId: 'm', occ: '2026-12-16' });
  doc = await saved(page);
  assert.deepEqual(doc.cal.snoozes, []);
  assert.equal(doc.notifications[0].title, '再提醒一次：Meds');

  // Snoozed again, then the event is deleted: the snooze goes silently.
  await page.evaluate(() => calCardSnooze({ evId: 'm', occ: '2026-12-16' }));
  await page.evaluate(() => { window.__host.cal.events = []; });
  await scanAt(page, '2026-12-16T09:21:00');
  st = await host(page);
  assert.equal(st.letters.length, 2);
  assert.deepEqual((await saved(page)).cal.snoozes, []);
});

test('Done marks a one-time event done, which then never rings again; on a daily event it changes nothing', async (t) => {
  const h = await open({
    cal: {
      events: [
        ev('once', 'Pay rent', '2026-12-16', '09:00', ['h1', 'at'], { extra: 'kept' }),
        ev('daily', 'Water plants', '2026-12-16', '08:00', ['at'], { repeat: 'daily' }),
      ],
    },
  });
  t.after(() => h.close());
  const { page } = h;
  const at = await scanAt(page, '2026-12-16T08:00:05');
  assert.equal((await host(page)).letters.length, 2);
  await page.evaluate(() => Promise.all([calCardDone({ evId: 'once', occ: '2026-12-16' }), calCardDone({ evId: 'daily', occ: '2026-12-16' })]));
  const upserts = await page.evaluate(() => window.__bridge.calls.filter((c) => c.cmd === 'calendar_upsert').map((c) => c.args.event));
  assert.equal(upserts.length, 1);
  assert.equal(upserts[0].id, 'once');
  assert.equal(upserts[0].done, true);
  assert.equal(upserts[0].updated, at);
  assert.equal(upserts[0].extra, 'kept');
  // Its own 09:00 alert stays quiet; the daily one rings the next day.
  await scanAt(page, '2026-12-16T09:00:05');
  await scanAt(page, '2026-12-17T08:00:05');
  assert.deepEqual(titlesOf((await host(page)).letters), ['1 小時後：Pay rent', '時間到了：Water plants', '時間到了：Water plants']);
});

test('the old reminder list becomes calendar events once; a daily one delivered today stays quiet', async (t) => {
  const created = Date.UTC(2026, 11, 1, 8, 0);
  const h = await open({
    rem: {
      reminders: [
        { id: 7, time: '9:05', text: 'Stretch', repeat: true, createdAt: created, lastDate: '2026-12-16' },
        { id: 'r2', time: '11:30', text: '  ' + 'x'.repeat(120) + '  ', repeat: false, dueAt: Date.UTC(2026, 11, 16, 10, 30) },
        { id: 'bad', time: '25:00', text: 'never', repeat: false },
        { id: 'blank', time: '10:00', text: '   ', repeat: false },
      ],
      notifications: [{ id: 'rn_old', title: 'older', body: '', at: 5, read: true }],
    },
  });
  t.after(() => h.close());
  const { page } = h;
  const now = await scanAt(page, '2026-12-16T10:00:00');
  const st = await host(page);
  const imported = await page.evaluate(() => window.__bridge.calls.filter((c) => c.cmd === 'calendar_import').map((c) => c.args.events));
  assert.equal(imported.length, 1);
  assert.deepEqual(imported[0][0], {
    id: '7', title: 'Stretch', note: '', date: '2026-12-01', endDate: null, allDay: false, time: '09:05',
    category: 'life', repeat: 'daily', alerts: ['at'], done: false, created, updated: now,
  });
  assert.equal(imported[0][1].title, 'x'.repeat(100));
  assert.equal(imported[0][1].note, 'x'.repeat(120));
  assert.equal(imported[0][1].date, '2026-12-16');
  assert.equal(imported[0][1].repeat, 'none');
  assert.equal(imported[0].length, 2);
  // Today's 09:05 had been delivered by the old list: no letter for it.
  assert.deepEqual(st.letters, []);
  const doc = await saved(page);
  assert.equal('reminders' in doc, false);
  assert.deepEqual(doc.notifications.map((n) => n.id), ['rn_old']);
  assert.ok(doc.cal.fired['7|2026-12-16|at|09:05']);

  await scanAt(page, '2026-12-16T11:30:01');
  assert.deepEqual(titlesOf((await host(page)).letters), ['時間到了：' + 'x'.repeat(100)]);
  assert.equal(await page.evaluate(() => window.__bridge.calls.filter((c) => c.cmd === 'calendar_import').length), 1);
});

test('a failed move keeps the old list for the next scan; a failed calendar read skips the scan', async (t) => {
  const h = await open({ rem: { reminders: [{ id: 'r1', time: '10:00', text: 'Tea', repeat: false, dueAt: 1 }] } });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => { window.__host.fail.calendar_import = 'IO|磁碟已滿'; window.__host.fail.calendar_load = 'IO|讀不到'; });
  await scanAt(page, '2026-12-16T10:00:00');
  assert.equal(await page.evaluate(() => remind.doc.reminders.length), 1);
  assert.deepEqual((await host(page)).saves, []);
  await page.evaluate(() => { window.__host.fail = {}; });
  await scanAt(page, '2026-12-16T10:00:15');
  const st = await host(page);
  assert.deepEqual(st.cal.events.map((e) => e.id), ['r1']);
  assert.equal('reminders' in JSON.parse(st.rem), false);
});

test('a reminders file the host could not read is never written over; the next scan reads it and rings', async (t) => {
  const h = await open({
    fail: { reminders_load: 'IO|暫時讀不到' },
    rem: { notifications: [{ id: 'rn_keep', title: 'kept', body: '', at: 1, read: false }] },
    cal: { events: [ev('k', 'Kettle', '2026-12-16', '09:00', ['at'])] },
  });
  t.after(() => h.close());
  const { page } = h;
  await scanAt(page, '2026-12-16T09:00:05');
  assert.deepEqual((await host(page)).saves, []);
  assert.deepEqual((await host(page)).letters, []);
  await page.evaluate(() => { window.__host.fail = {}; });
  await scanAt(page, '2026-12-16T09:00:20');
  assert.deepEqual(titlesOf((await host(page)).letters), ['時間到了：Kettle']);
  assert.deepEqual((await saved(page)).notifications.map((n) => n.id).slice(1), ['rn_keep']);
});

test('the calendar panel mounts the calendar view, opens on an event, and goes with its close button', async (t) => {
  const h = await open({ cal: { events: [ev('p', 'Picnic', '2026-12-20', '12:00', ['at'])] } });
  t.after(() => h.close());
  const { page } = h;
  await page.clock.setFixedTime(await page.evaluate(() => new Date('2026-12-16T10:00:00').getTime()));
  await page.evaluate(() => openCalPanel());
  await page.waitForSelector('#cal-overlay .cal-ui .cal-head');
  assert.equal(await page.evaluate(() => [state.panelOpen, document.getElementById('cal-overlay').classList.contains('hidden')].join()), 'true,false');
  // Opening again on the event's form replaces the view, never adds one.
  await page.evaluate(() => openCalPanel('form', { id: 'p' }));
  await page.waitForFunction(() => {
    const input = Array.from(document.querySelectorAll('#cal-overlay .cal-ui input')).find((i) => i.value === 'Picnic');
    return !!input;
  }, null, { polling: 100 });
  assert.equal(await page.locator('#cal-overlay .cal-ui').count(), 1);
  await page.click('#cal-overlay .cal-close');
  assert.equal(await page.evaluate(() => [state.panelOpen, document.getElementById('cal-overlay').classList.contains('hidden'),
    document.querySelectorAll('#cal-overlay .cal-ui').length].join()), 'false,true,0');
  assert.deepEqual(h.errors, []);
});
