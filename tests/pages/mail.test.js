'use strict';
// Friend mail's page logic under node: friends' names and letter times, the
// inbox walk that picks the letters to play, a letter's species, where a
// visitor enters and stops, and which pose it takes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { loadPetPage } = require('./lib/pet-page.js');

async function mailPage(locale = 'zh-Hant') {
  const p = await loadPetPage();
  p.ctx.get('I18n').setLocale(locale);
  return { ...p, fn: (name) => p.ctx.get(name) };
}

test('friendDisplayName: the name, else "Player…" and the id\'s last four characters, else "Friend"', async () => {
  const rows = [
    ['zh-Hant', '阿布', 'U1234567', '阿布'],
    ['zh-Hant', '', 'U1234567', '玩家…4567'],
    ['en', '', 'U1234567', 'Player…4567'],
    ['en', undefined, 'ab', 'Player…ab'],
    ['zh-Hant', '', '', '好友'],
    ['en', null, undefined, 'Friend'],
    ['en', '<img src=x onerror=alert(1)>', 'U1', '<img src=x onerror=alert(1)>'],
  ];
  for (const [locale, name, id, want] of rows) {
    const p = await mailPage(locale);
    assert.equal(p.fn('friendDisplayName')(name, id), want, JSON.stringify([locale, name, id]));
  }
});

// A letter's time as both of the main pet's panels show it, read in a child
// node process whose zone is `tz`: the friends centre and the notification
// centre share one rule and one formatter, on the user's own clock.
function letterTimesIn(tz, times) {
  const code = `
    const { loadPetPage } = require(${JSON.stringify(require.resolve('./lib/pet-page.js'))});
    loadPetPage().then((p) => {
      p.ctx.get('I18n').setLocale('en');
      const times = JSON.parse(process.argv[1]);
      const out = times.map((t) => [p.ctx.get('friendTimeStr')(t), p.ctx.get('fmtNotifTime')(t)]);
      process.stdout.write(JSON.stringify(out));
    });`;
  const env = { ...process.env, TZ: tz };
  delete env.NODE_TEST_CONTEXT;
  return JSON.parse(execFileSync(process.execPath, ['--experimental-vm-modules', '-e', code, JSON.stringify(times)], { env, encoding: 'utf8' }));
}

test('friendTimeStr: month, day and a 24-hour time on the user\'s clock, as the notification centre shows it; nothing for a missing time', async () => {
  const times = [Date.UTC(2026, 0, 1, 16, 5), Date.UTC(2026, 6, 9, 3, 7), Date.UTC(2026, 11, 31, 15, 59)];
  const zones = {
    'Asia/Taipei': ['01/02 00:05', '07/09 11:07', '12/31 23:59'], // past midnight: never "24:05"
    'America/New_York': ['01/01 11:05', '07/08 23:07', '12/31 10:59'],
  };
  const bad = [0, null, '1800000000000', NaN, -5, 1e20];
  for (const [tz, want] of Object.entries(zones)) {
    const got = letterTimesIn(tz, times.concat(bad));
    assert.deepEqual(got.slice(0, times.length), want.map((w) => [w, w]), tz);
    assert.deepEqual(got.slice(times.length).map((r) => r[0]), bad.map(() => ''), tz + ': no time for a missing one');
  }
  const p = await mailPage('en');
  assert.equal(p.fn('friendTimeStr')(undefined), '');
});

test('the inbox walk plays the oldest unread letter first, once, and never one already read', async () => {
  const p = await mailPage();
  const seen = new Set(['m0']);
  const inbox = [
    { id: 'm4', from: 'U4', name: '', text: 'newest', species: 'shiba', read: false },
    { id: 'm3', from: 'U3', name: '小明', species: 'bunny', read: true },
    null,
    { from: 'U9', name: 'no id', text: 'x' },
    { id: 'm2', from: 'U2', name: '阿布', text: 'older', species: 'cat_orange' },
    { id: 'm0', from: 'U0', name: 'seen before', text: 'x' },
  ];
  const walk = p.fn('friendInboxLetters');
  const out = walk(inbox, seen, '好友');
  assert.deepEqual(JSON.parse(JSON.stringify(out)), [
    { id: 'm2', from: 'U2', name: '阿布', text: 'older', species: 'cat_orange' },
    { id: 'm4', from: 'U4', name: '好友', text: 'newest', species: 'shiba' },
  ]);
  assert.deepEqual([...seen].sort(), ['m0', 'm2', 'm3', 'm4'], 'the read letter is seen too');
  assert.equal(walk(inbox, seen, '好友').length, 0, 'the next poll plays nothing again');
  assert.equal(walk(undefined, seen, '好友').length, 0);
});

test('a letter keeps its texts as texts and its species only when it is a character id', async () => {
  const p = await mailPage();
  const of = (raw) => JSON.parse(JSON.stringify(p.fn('mailLetterOf')(raw, 'cat_orange')));
  const rows = [
    ['shiba', 'shiba'],
    ['arowana_silver', 'arowana_silver'],
    ['../../etc', 'cat_orange'],
    ['Shiba', 'cat_orange'],
    ['cat orange', 'cat_orange'],
    ['', 'cat_orange'],
    [42, 'cat_orange'],
    [undefined, 'cat_orange'],
  ];
  for (const [species, want] of rows) assert.equal(of({ id: 'a', species }).species, want, JSON.stringify(species));
  assert.deepEqual(of({ id: 7, from: 'U2', name: '<b>x</b>', text: null, reminder: true, cal: { evId: 'e1', occ: '2026-01-02' } }),
    { id: '7', from: 'U2', name: '<b>x</b>', text: '', species: 'cat_orange', demo: false, reminder: true, cal: { evId: 'e1', occ: '2026-01-02' } });
  assert.equal(of({ id: 'r', reminder: true, cal: { evId: 'e1' } }).cal, null, 'a cal without its occurrence is no cal');
  assert.equal(p.fn('mailLetterOf')('text', 'cat_orange'), null);
});

test('a visitor comes from the side with more room and stops 72 px beside the pet, inside the window', async () => {
  const p = await mailPage();
  const path = p.fn('visitorPath');
  const rows = [
    // petX, petW, W, w: side, start, target, exit
    [100, 160, 1280, 150, { side: 'right', start: 1290, target: 332, exit: 1450 }],
    [1000, 160, 1280, 150, { side: 'left', start: -160, target: 778, exit: -170 }],
    [400, 160, 1000, 400, { side: 'right', start: 1010, target: 600, exit: 1420 }], // clamped to the right edge
    [500, 160, 1000, 150, { side: 'left', start: -160, target: 278, exit: -170 }], // centre on the middle: from the left
    [900, 100, 1000, 150, { side: 'left', start: -160, target: 678, exit: -170 }],
    [60, 100, 1000, 150, { side: 'right', start: 1010, target: 232, exit: 1170 }],
  ];
  for (const [x, pw, W, w, want] of rows) assert.deepEqual({ ...path(x, pw, W, w) }, want, JSON.stringify([x, pw, W, w]));
  assert.equal(path(800, 160, 1000, 900).target, 0, 'never past the left edge');
});

test('a pose is the first of its list with art; without any, the last one with the emblem', async () => {
  const p = await mailPage();
  const resolve = p.fn('mailResolvePose');
  const HOLD = p.fn('MAIL_POSE_HOLD');
  const CARRY = p.fn('MAIL_POSE_CARRY');
  const prof = (keys) => ({ spriteUrl: (k) => (keys.includes(k) ? 'assets/' + k + '.webp' : null) });
  const rows = [
    [['mail_hold', 'idle'], HOLD, { key: 'mail_hold', src: 'assets/mail_hold.webp', emblem: false }],
    [['idle', 'sit'], HOLD, { key: 'idle', src: 'assets/idle.webp', emblem: true }],
    [['swim'], HOLD, { key: 'swim', src: 'assets/swim.webp', emblem: true }],
    [['happy'], HOLD, { key: 'swim', src: null, emblem: true }],
    [['walk', 'mail_carry'], CARRY, { key: 'mail_carry', src: 'assets/mail_carry.webp', emblem: false }],
    [['fly'], CARRY, { key: 'fly', src: 'assets/fly.webp', emblem: true }],
  ];
  for (const [keys, list, want] of rows) assert.deepEqual({ ...resolve(prof(keys), list) }, want, keys.join());
  assert.deepEqual({ ...resolve(null, HOLD) }, { key: 'swim', src: null, emblem: true });
});
