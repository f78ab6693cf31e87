// Calendar rules as tables of concrete local dates. The tables run once per
// time zone in a child node process with TZ set, so that a rule that works on
// UTC instants, parses "YYYY-MM-DD" as UTC or adds 86 400 000 ms across a
// clock change fails in at least one zone.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { CalCore as C } from '../../web/calendar/cal-core.js';

// Zones with: no offset; a fixed positive offset; northern and southern DST
// (Lord Howe moves by 30 minutes); a clock change at midnight (Santiago);
// UTC+14, where local mornings are the previous day in UTC.
const ZONES = [
  'UTC', 'Asia/Taipei', 'America/New_York', 'Europe/Berlin',
  'Australia/Lord_Howe', 'America/Santiago', 'Pacific/Kiritimati',
];
const CHILD_FLAG = 'WOMBI_CAL_TZ_CHILD';

if (!process.env[CHILD_FLAG]) {
  for (const tz of ZONES) {
    test(`calendar rules in ${tz}`, () => {
      const env = { ...process.env, TZ: tz, [CHILD_FLAG]: tz };
      delete env.NODE_TEST_CONTEXT; // the child reports in plain text, not to our runner
      const r = spawnSync(process.execPath, ['--test-reporter=spec', fileURLToPath(import.meta.url)], {
        env, encoding: 'utf8', timeout: 120000,
      });
      assert.equal(r.status, 0, `TZ=${tz} ${r.error || ''}\n${r.stdout}\n${r.stderr}`);
    });
  }
} else {
  runTables(process.env[CHILD_FLAG]);
}

function runTables(tz) {
  // Compared as plain data.
  const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const same = (actual, expected, msg) => assert.deepEqual(plain(actual), expected, msg);

  // Local wall-clock moment, built from fields (the way the tables state them).
  const local = (day, hm = '00:00', sec = 0) => {
    const [y, m, d] = day.split('-').map(Number);
    const [h, mi] = hm.split(':').map(Number);
    return new Date(y, m - 1, d, h, mi, sec).getTime();
  };
  const wall = (ms) => {
    const t = new Date(ms);
    const p = (n) => String(n).padStart(2, '0');
    return `${t.getFullYear()}-${p(t.getMonth() + 1)}-${p(t.getDate())} ${p(t.getHours())}:${p(t.getMinutes())}`;
  };
  const ev = (fields) => {
    const e = C.normalizeEvent({ id: 'e1', title: 'Event', ...fields });
    assert.ok(e, `event ${JSON.stringify(fields)} should normalise`);
    return e;
  };
  const HOLIDAYS = {
    years: {
      2026: [
        { d: '2026-09-28', off: true, name: '教師節' }, // a Monday off
        { d: '2026-10-01', off: false, name: '紀念日' }, // an observance on a Thursday
        { d: '2026-10-03', off: false, kind: 'workday', name: '補行上班' }, // a make-up Saturday
      ],
    },
  };

  test('the child really runs in its zone', () => {
    assert.equal(Intl.DateTimeFormat().resolvedOptions().timeZone, tz === 'UTC' ? 'UTC' : tz);
  });

  test('parseKey accepts only real days written in full', () => {
    const cases = [
      ['2026-02-28', { y: 2026, m: 2, d: 28 }],
      ['2028-02-29', { y: 2028, m: 2, d: 29 }],
      ['2000-02-29', { y: 2000, m: 2, d: 29 }],
      ['2026-02-29', null],
      ['1900-02-29', null],
      ['2026-04-31', null],
      ['2026-13-01', null],
      ['2026-00-10', null],
      ['2026-1-05', null],
      ['2026/01/05', null],
      [' 2026-01-05', null],
      ['2026-01-05T00:00', null],
      [20260105, null],
      [null, null],
    ];
    for (const [text, want] of cases) same(C.parseKey(text), want, String(text));
  });

  test('day arithmetic keeps to local days across clock changes and month ends', () => {
    const add = [
      ['2026-03-07', 1, '2026-03-08'], ['2026-03-08', 1, '2026-03-09'], // US spring forward
      ['2026-03-29', 1, '2026-03-30'], ['2026-10-25', -1, '2026-10-24'], // EU
      ['2026-09-05', 1, '2026-09-06'], ['2026-09-06', 1, '2026-09-07'], // Santiago, change at midnight
      ['2026-10-03', 2, '2026-10-05'], ['2026-04-05', -1, '2026-04-04'], // Lord Howe
      ['2026-11-01', 7, '2026-11-08'], ['2026-12-31', 1, '2027-01-01'],
      ['2026-03-31', -31, '2026-02-28'], ['2028-02-28', 1, '2028-02-29'],
      ['2026-01-01', 365, '2027-01-01'], ['2026-01-31', 30, '2026-03-02'],
    ];
    for (const [day, n, want] of add) assert.equal(C.addDays(day, n), want, `${day} + ${n}`);
    const diff = [
      ['2026-03-01', '2026-04-01', 31], ['2026-10-01', '2026-11-30', 60],
      ['2026-09-01', '2026-09-30', 29], ['2026-04-01', '2026-03-01', -31],
      ['2024-01-01', '2025-01-01', 366],
    ];
    for (const [a, b, want] of diff) assert.equal(C.diffDays(a, b), want, `${a} .. ${b}`);
    const wd = [['2026-02-01', 0], ['2026-03-08', 0], ['2026-09-06', 0], ['2026-03-14', 6], ['2028-02-29', 2]];
    for (const [day, want] of wd) assert.equal(C.weekday(day), want, day);
    assert.equal(C.daysInMonth(2028, 2), 29);
    assert.equal(C.daysInMonth(2100, 2), 28);
    assert.equal(C.daysInMonth(2026, 4), 30);
  });

  test('dateKey gives the local day of a moment', () => {
    assert.equal(C.dateKey(local('2026-03-01', '00:00')), '2026-03-01');
    assert.equal(C.dateKey(local('2026-03-01', '23:59', 59)), '2026-03-01');
    assert.equal(C.dateKey(new Date(local('2026-07-04', '06:00'))), '2026-07-04');
    assert.equal(C.dateKey(C.keyDate('2026-09-06')), '2026-09-06');
    assert.equal(new Date(C.keyDate('2026-03-08')).getHours(), 12);
  });

  test('parseHm wants minutes in two digits and a real clock time', () => {
    const cases = [
      ['9:05', { h: 9, m: 5 }], [' 09:05 ', { h: 9, m: 5 }], ['23:59', { h: 23, m: 59 }],
      ['0:00', { h: 0, m: 0 }], ['9:5', null], ['24:00', null], ['12:60', null],
      ['123:00', null], ['09.05', null], [905, null], [null, null],
    ];
    for (const [text, want] of cases) same(C.parseHm(text), want, String(text));
  });

  test('alerts are normalised from the list or the older single field', () => {
    const cases = [
      [{ alert: 'day3' }, ['d3']],
      [{ alert: 'day0' }, ['at']],
      [{ alert: 'none' }, []],
      [{ alert: 'weird' }, ['at']],
      [{}, ['at']],
      [{ alerts: [] }, []],
      [{ alerts: ['at', 'd7', 'at', 'x'] }, ['d7', 'at']],
      [{ alerts: ['h1', 'd1', 'h8', 'at', 'h5', 'd3', 'toString'], alert: 'day7' }, ['d3', 'd1', 'h8', 'h5', 'h1', 'at']],
    ];
    for (const [e, want] of cases) same(C.normalizeAlerts(e), want, JSON.stringify(e));
  });

  test('normalizeEvent', () => {
    const base = { id: 'a', title: '  Dentist  ', date: '2026-05-12', time: '9:05' };
    const full = C.normalizeEvent(base);
    same(Object.keys(full), [
      'id', 'title', 'note', 'date', 'endDate', 'allDay', 'time', 'category', 'repeat', 'alerts', 'done',
      'created', 'updated',
    ]);
    same(full, {
      id: 'a', title: 'Dentist', note: '', date: '2026-05-12', endDate: null, allDay: false, time: '09:05',
      category: 'life', repeat: 'none', alerts: ['at'], done: false, created: 0, updated: 0,
    });
    const cases = [
      [{ time: '9:5' }, { allDay: true, time: null }],
      [{ time: '09:00', allDay: true }, { allDay: true, time: null }],
      [{ id: 42 }, { id: '42' }],
      [{ endDate: '2026-05-12' }, { endDate: null }],
      [{ endDate: '2026-05-11' }, { endDate: null }],
      [{ endDate: '2026-05-32' }, { endDate: null }],
      [{ endDate: '2026-05-14' }, { endDate: '2026-05-14' }],
      [{ category: 'study', repeat: 'weekly' }, { category: 'study', repeat: 'weekly' }],
      [{ category: 'fun', repeat: 'hourly' }, { category: 'life', repeat: 'none' }],
      [{ created: 5, updated: '7' }, { created: 5, updated: 0 }],
      [{ done: 1 }, { done: true }],
      // Cut to 100 code units, never between the halves of a surrogate pair.
      [{ title: 'a'.repeat(99) + '😀' + 'b' }, { title: 'a'.repeat(99) }],
      [{ title: 'a'.repeat(98) + '😀' + 'b' }, { title: 'a'.repeat(98) + '😀' }],
      [{ note: 'n'.repeat(199) + '😀' }, { note: 'n'.repeat(199) }],
    ];
    for (const [patch, want] of cases) {
      const got = C.normalizeEvent({ ...base, ...patch });
      for (const [k, v] of Object.entries(want)) same(got[k], v, `${JSON.stringify(patch)} ${k}`);
    }
    const refused = [
      null, 'x', [], { ...base, id: '' }, { ...base, id: 0 }, { ...base, date: '2026-02-30' },
      { ...base, date: '2026-5-12' }, { ...base, title: '   ' }, { ...base, title: 7 },
    ];
    for (const e of refused) assert.equal(C.normalizeEvent(e), null, JSON.stringify(e));
    same(C.normalizeAll([base, null, { id: 'b' }]).map((e) => e.id), ['a']);
    same(C.normalizeAll('nope'), []);
    assert.equal(C.category('fun').id, 'life');
    assert.equal(C.category('work').color, '#3b82f6');
  });

  test('monthly and yearly recurrence clamp to the month end, never skip or overflow', () => {
    const cases = [
      [{ date: '2026-01-31', repeat: 'monthly' }, '2026-01-01', '2026-06-30',
        ['2026-01-31', '2026-02-28', '2026-03-31', '2026-04-30', '2026-05-31', '2026-06-30']],
      [{ date: '2026-01-31', repeat: 'monthly' }, '2028-01-15', '2028-04-15',
        ['2028-01-31', '2028-02-29', '2028-03-31']],
      [{ date: '2026-01-31', repeat: 'monthly' }, '2027-02-01', '2027-03-30', ['2027-02-28']],
      [{ date: '2026-01-30', repeat: 'monthly' }, '2026-02-01', '2026-03-31', ['2026-02-28', '2026-03-30']],
      [{ date: '2026-03-15', repeat: 'monthly' }, '2026-01-01', '2026-04-14', ['2026-03-15']],
      [{ date: '2026-11-30', repeat: 'monthly' }, '2026-12-01', '2027-02-28', ['2026-12-30', '2027-01-30', '2027-02-28']],
      [{ date: '2024-02-29', repeat: 'yearly' }, '2024-01-01', '2029-12-31',
        ['2024-02-29', '2025-02-28', '2026-02-28', '2027-02-28', '2028-02-29', '2029-02-28']],
      [{ date: '2026-12-31', repeat: 'yearly' }, '2026-06-01', '2028-12-30', ['2026-12-31', '2027-12-31']],
      [{ date: '2026-05-12', repeat: 'none' }, '2026-05-12', '2026-05-12', ['2026-05-12']],
      [{ date: '2026-05-12', repeat: 'none' }, '2026-05-13', '2026-06-01', []],
      [{ date: '2026-05-12', repeat: 'daily' }, '2026-01-01', '2026-05-11', []],
    ];
    for (const [fields, from, to, want] of cases) {
      same(C.occurrenceStarts(ev(fields), from, to), want, `${JSON.stringify(fields)} ${from}..${to}`);
    }
    const monthly = C.occurrenceStarts(ev({ date: '2026-01-31', repeat: 'monthly' }), '2026-01-01', '2027-12-31');
    assert.equal(monthly.length, 24);
    assert.equal(new Set(monthly.map((d) => d.slice(0, 7))).size, 24);
  });

  test('daily, weekly and workday recurrence over clock changes, days off and make-up days', () => {
    C.setHolidays(null);
    const daily = ev({ date: '2026-01-01', repeat: 'daily' });
    const spans = [['2026-03-07', '2026-03-10'], ['2026-03-28', '2026-03-31'], ['2026-09-05', '2026-09-08'],
      ['2026-10-03', '2026-10-06'], ['2026-10-31', '2026-11-03']];
    for (const [from, to] of spans) {
      const got = C.occurrenceStarts(daily, from, to);
      same(got, [from, C.addDays(from, 1), C.addDays(from, 2), to], `${from}..${to}`);
    }

    const weekly = ev({ date: '2026-03-04', repeat: 'weekly' }); // a Wednesday
    same(C.occurrenceStarts(weekly, '2026-03-06', '2026-03-25'), ['2026-03-11', '2026-03-18', '2026-03-25']);
    same(C.occurrenceStarts(weekly, '2026-10-20', '2026-11-05'), ['2026-10-21', '2026-10-28', '2026-11-04']);

    const workdays = ev({ date: '2026-09-25', repeat: 'weekdays' });
    same(C.occurrenceStarts(workdays, '2026-09-20', '2026-10-05'),
      ['2026-09-25', '2026-09-28', '2026-09-29', '2026-09-30', '2026-10-01', '2026-10-02', '2026-10-05']);
    C.setHolidays(HOLIDAYS);
    try {
      same(C.occurrenceStarts(workdays, '2026-09-20', '2026-10-05'),
        ['2026-09-25', '2026-09-29', '2026-09-30', '2026-10-01', '2026-10-02', '2026-10-03', '2026-10-05']);
      // A weekly event is not moved by a day off.
      const mondays = ev({ date: '2026-09-21', repeat: 'weekly' });
      same(C.occurrenceStarts(mondays, '2026-09-22', '2026-10-05'), ['2026-09-28', '2026-10-05']);
      assert.equal(C.holidayOf('2026-09-28').name, '教師節');
      assert.equal(C.holidayOf('2026-09-29'), null);
      const workday = [['2026-09-28', false], ['2026-10-01', true], ['2026-10-03', true], ['2026-10-04', false],
        ['2026-09-29', true]];
      for (const [day, want] of workday) assert.equal(C.isWorkday(day), want, day);
    } finally {
      C.setHolidays(null);
    }
    assert.equal(C.holidayOf('2026-09-28'), null);
    assert.equal(C.isWorkday('2026-10-03'), false);
    C.setHolidays({ data: HOLIDAYS }); // not a holiday document: clears
    assert.equal(C.isWorkday('2026-09-28'), true);
    C.setHolidays({ years: { 2026: [{ d: '2026-09-28', off: true }, { d: '2026-09-28', off: false, name: 'later' }], 2027: 'x' } });
    assert.equal(C.isWorkday('2026-09-28'), true);
    C.setHolidays(null);
  });

  test('multi-day events: occurrences that began earlier, and the order of a day', () => {
    const trip = ev({ id: 'trip', date: '2026-03-07', endDate: '2026-03-09', allDay: true });
    assert.equal(C.spanOf(trip), 2);
    same(C.occurrences(trip, '2026-03-09', '2026-03-20'), ['2026-03-07']);
    same(C.occurrences(trip, '2026-03-10', '2026-03-20'), []);
    const weeklyTrip = ev({ id: 'wt', date: '2026-03-10', endDate: '2026-03-12', repeat: 'weekly', time: '08:00' });
    same(C.occurrences(weeklyTrip, '2026-03-18', '2026-03-19'), ['2026-03-17']);

    const events = [
      ev({ id: 'late', date: '2026-03-12', time: '13:00' }),
      ev({ id: 'multi', date: '2026-03-10', endDate: '2026-03-12', time: '18:00' }),
      ev({ id: 'early', date: '2026-03-12', time: '08:00' }),
      ev({ id: 'allday', date: '2026-03-12', allDay: true }),
      ev({ id: 'other', date: '2026-03-13' }),
    ];
    const got = C.eventsOnDay(events, '2026-03-12').map((x) => `${x.ev.id}@${x.occ}`);
    same(got, ['multi@2026-03-10', 'allday@2026-03-12', 'early@2026-03-12', 'late@2026-03-12']);
  });

  test('alert moments keep the wall clock across clock changes', () => {
    const cases = [
      [{ date: '2026-06-20', allDay: true }, 'h1', '2026-06-20 08:00'],
      [{ date: '2026-06-20', allDay: true }, 'd1', '2026-06-19 09:00'],
      [{ date: '2026-06-20', allDay: true }, 'd7', '2026-06-13 09:00'],
      [{ date: '2026-06-20', allDay: true }, 'at', '2026-06-20 09:00'],
      [{ date: '2026-03-09', time: '14:30' }, 'd1', '2026-03-08 14:30'],
      [{ date: '2026-03-09', time: '14:30' }, 'd3', '2026-03-06 14:30'],
      [{ date: '2026-03-30', time: '09:00' }, 'd1', '2026-03-29 09:00'],
      [{ date: '2026-11-02', time: '09:00' }, 'd7', '2026-10-26 09:00'],
      [{ date: '2026-10-05', time: '10:00' }, 'd1', '2026-10-04 10:00'],
      [{ date: '2026-04-06', time: '10:00' }, 'd3', '2026-04-03 10:00'],
      [{ date: '2026-09-07', time: '08:00' }, 'h8', '2026-09-07 00:00'],
      [{ date: '2026-03-01', time: '00:30' }, 'h1', '2026-02-28 23:30'],
      [{ date: '2026-01-01', time: '03:00' }, 'h5', '2025-12-31 22:00'],
      [{ date: '2028-03-01', allDay: true }, 'd1', '2028-02-29 09:00'],
    ];
    for (const [fields, alert, want] of cases) {
      const e = ev(fields);
      assert.equal(wall(C.alertMs(e, e.date, alert)), want, `${JSON.stringify(fields)} ${alert}`);
    }
    const e = ev({ date: '2026-03-09', time: '14:30' });
    assert.equal(C.alertMs(e, e.date, 'd2'), null);
    assert.equal(wall(C.startMs(e, '2026-03-08')), '2026-03-08 14:30');
    assert.equal(wall(C.startMs(ev({ date: '2026-06-20', allDay: true }), '2026-06-20')), '2026-06-20 00:00');

    // The same moments as instants, where the zone is known.
    const instants = {
      'America/New_York': [[{ date: '2026-03-09', time: '14:30' }, 'd1', Date.UTC(2026, 2, 8, 18, 30)]],
      'Europe/Berlin': [[{ date: '2026-03-30', time: '09:00' }, 'd1', Date.UTC(2026, 2, 29, 7, 0)]],
      'Australia/Lord_Howe': [[{ date: '2026-10-05', time: '10:00' }, 'd1', Date.UTC(2026, 9, 3, 23, 0)]],
      'Asia/Taipei': [[{ date: '2026-06-20', allDay: true }, 'h1', Date.UTC(2026, 5, 20, 0, 0)]],
    }[tz] || [];
    for (const [fields, alert, want] of instants) {
      const x = ev(fields);
      assert.equal(C.alertMs(x, x.date, alert), want, `${tz} ${JSON.stringify(fields)} ${alert}`);
    }
  });

  test('fireKey changes with the time and the alert', () => {
    assert.equal(C.fireKey(ev({ id: 'x', date: '2026-05-12', time: '9:00' }), '2026-05-12', 'h1'), 'x|2026-05-12|h1|09:00');
    assert.equal(C.fireKey(ev({ id: 'x', date: '2026-05-12' }), '2026-05-19', 'at'), 'x|2026-05-19|at|allday');
  });

  test('dueAlerts: the window excludes its start and includes its end', () => {
    const meeting = ev({ id: 'm', date: '2026-05-12', time: '09:00', alerts: ['h1'] });
    const windows = [
      [['07:59', 50], ['08:00', 5], ['m|2026-05-12|h1|09:00']],
      [['07:59', 45], ['08:00', 0], ['m|2026-05-12|h1|09:00']],
      [['08:00', 0], ['08:00', 15], []],
      [['07:00', 0], ['07:59', 59], []],
    ];
    for (const [[fh, fs], [th, ts], want] of windows) {
      const got = C.dueAlerts([meeting], local('2026-05-12', fh, fs), local('2026-05-12', th, ts));
      same(got.map((d) => d.key), want, `(${fh}:${fs}, ${th}:${ts}]`);
    }
    const [hit] = C.dueAlerts([meeting], local('2026-05-12', '07:59', 50), local('2026-05-12', '08:00', 5));
    assert.equal(hit.ev, meeting);
    assert.equal(hit.occ, '2026-05-12');
    assert.equal(hit.alert, 'h1');
    assert.equal(hit.at, local('2026-05-12', '08:00'));
  });

  test('dueAlerts across clock changes: "1 day before" rings at the same clock time', () => {
    const daily = ev({ id: 'd', date: '2026-01-01', time: '09:00', repeat: 'daily', alerts: ['d1'] });
    const halfHourly = ev({ id: 'h', date: '2026-01-01', time: '09:30', repeat: 'daily', alerts: ['h1'] });
    // After a 25-hour day, "the day of the alert plus one day" in ms is still the same day.
    const nightly = ev({ id: 'n', date: '2026-01-01', time: '00:30', repeat: 'daily', alerts: ['d1'] });
    const lateNight = ev({ id: 'l', date: '2026-01-01', time: '23:30', repeat: 'daily', alerts: ['d1'] });
    for (const day of ['2026-03-08', '2026-03-29', '2026-04-05', '2026-09-06', '2026-10-04', '2026-10-25', '2026-11-01']) {
      const got = C.dueAlerts([daily], local(day, '08:59', 50), local(day, '09:00', 5));
      same(got.map((d) => d.occ), [C.addDays(day, 1)], `d1 on ${day}`);
      const h1 = C.dueAlerts([halfHourly], local(day, '08:29', 55), local(day, '08:30', 0));
      same(h1.map((d) => d.occ), [day], `h1 on ${day}`);
      const night = C.dueAlerts([nightly], local(day, '00:29', 55), local(day, '00:30', 0));
      same(night.map((d) => wall(d.at)), [wall(local(day, '00:30'))], `00:30 d1 on ${day}`);
      same(night.map((d) => d.occ), [C.addDays(day, 1)], `00:30 d1 on ${day}`);
      const eve = C.addDays(day, -1);
      const late = C.dueAlerts([lateNight], local(eve, '23:29', 55), local(eve, '23:30', 0));
      same(late.map((d) => d.occ), [day], `23:30 d1 on ${eve}`);
    }
  });

  test('dueAlerts over a longer window: ordered by moment, done and multi-day rules', () => {
    const events = [
      ev({ id: 'a', date: '2026-05-12', time: '10:00', alerts: ['at', 'h1'] }),
      ev({ id: 'b', date: '2026-05-12', allDay: true, alerts: ['h1'] }),
      ev({ id: 'done-once', date: '2026-05-12', time: '11:00', done: true }),
      ev({ id: 'done-daily', date: '2026-05-01', time: '11:00', repeat: 'daily', done: true }),
      ev({ id: 'trip', date: '2026-05-11', endDate: '2026-05-13', time: '07:00' }),
      ev({ id: 'eom', date: '2026-01-31', time: '10:00', repeat: 'monthly', alerts: ['d7'] }),
      ev({ id: 'none', date: '2026-05-12', time: '10:00', alerts: [] }),
    ];
    const got = C.dueAlerts(events, local('2026-05-12', '00:00'), local('2026-05-12', '12:00'));
    same(got.map((d) => `${d.ev.id}:${d.alert}@${wall(d.at)}`), [
      'b:h1@2026-05-12 08:00', 'a:h1@2026-05-12 09:00', 'a:at@2026-05-12 10:00', 'done-daily:at@2026-05-12 11:00',
    ]);
    const eom = C.dueAlerts(events, local('2026-02-21', '09:00'), local('2026-02-21', '11:00'));
    same(eom.map((d) => `${d.ev.id}@${d.occ}`), ['eom@2026-02-28']);
  });

  test('upcoming leaves out what already began today, but not all-day or multi-day events', () => {
    const now = local('2026-03-08', '15:00');
    const events = [
      ev({ id: 'past', date: '2026-03-08', time: '10:00' }),
      ev({ id: 'later', date: '2026-03-08', time: '16:00' }),
      ev({ id: 'allday', date: '2026-03-08', allDay: true }),
      ev({ id: 'trip', date: '2026-03-07', endDate: '2026-03-09', time: '08:00' }),
      ev({ id: 'done', date: '2026-03-09', time: '08:00', done: true }),
      ev({ id: 'weekly', date: '2026-03-01', time: '09:00', repeat: 'weekly' }),
      ev({ id: 'far', date: '2026-03-20', time: '09:00' }),
    ];
    const got = C.upcoming(events, now, 10).map((x) => `${x.ev.id}@${x.occ}`);
    same(got, ['trip@2026-03-07', 'allday@2026-03-08', 'later@2026-03-08', 'weekly@2026-03-15']);
    const [first] = C.upcoming(events, now, 10);
    assert.equal(first.start, local('2026-03-07', '08:00'));
  });

  test('monthGrid: six weeks from the Sunday on or before the first', () => {
    const cases = [
      [2026, 2, '2026-02-01', '2026-03-14'],
      [2026, 3, '2026-03-01', '2026-04-11'],
      [2026, 11, '2026-11-01', '2026-12-12'],
      [2026, 10, '2026-09-27', '2026-11-07'],
      [2027, 1, '2026-12-27', '2027-02-06'],
    ];
    for (const [y, m, first, last] of cases) {
      const grid = C.monthGrid(y, m);
      assert.equal(grid.length, 42);
      assert.equal(grid[0], first, `${y}-${m}`);
      assert.equal(grid[41], last, `${y}-${m}`);
      assert.equal(new Set(grid).size, 42);
      assert.equal(C.weekday(grid[0]), 0);
    }
  });

  test('newId', () => {
    assert.match(C.newId(), /^ev_[0-9a-z]{9,}$/);
  });
}
