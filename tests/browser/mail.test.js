'use strict';
// Friend mail in a real browser over the test bridge, on playwright's clock:
// the inbox's order, where the visitor enters and stops, a reminder that
// leaves by itself, the letter panel with outside text, replies, Escape, the
// pick phase across two windows, a failed send said on return, and the
// friends centre.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage, openPetPages } = require('./lib/harness.js');

const LETTER = { id: 'm1', from: 'U2', name: '阿布', text: '早安', species: 'cat_orange' };
const REMINDER = {
  id: 'remind_1_e1', from: '__remind__', name: '時間到了：看牙醫', text: '1/2 09:00', species: 'cat_orange', reminder: true,
  cal: { evId: 'e1', occ: '2026-01-02' },
};
const MAIL_ANSWERS = { friend_list: { friends: [], messages: [] }, friend_messages_read: { ok: true }, friend_send: { ok: true }, friend_message_delete: { ok: true } };

// Letter times are shown on the user's clock: this user lives in Taipei.
async function mailPage(answers = {}) {
  const h = await openPetPage({ answers: { ...MAIL_ANSWERS, ...answers }, clock: true, contextOptions: { timezoneId: 'Asia/Taipei' } });
  return h;
}

// Runs the page's clock until pred holds.
async function until(page, pred, arg, { step = 200, max = 120000, what = String(pred) } = {}) {
  for (let t = 0; t <= max; t += step) {
    if (await page.evaluate(pred, arg)) return;
    await page.clock.runFor(step);
  }
  throw new Error('never happened: ' + what);
}

const arrived = () => fmail.visitorShown && fmail.vAnim === null;
const sceneOver = () => !state.mailBusy && !fmail.active && fmail.vAnim === null && fmail.petAnim === null;
const give = (page, letter) => page.evaluate((l) => receiveMail(l), letter);
const calls = (page, cmd) => page.evaluate((c) => window.__bridge.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const shown = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
}, sel);
const rectOf = (page, sel) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().toJSON(), sel);
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

async function click(page, sel) {
  const r = await rectOf(page, sel);
  await page.mouse.click(r.left + r.width / 2, r.top + r.height / 2);
}

// Makes one command fail with this text (or, by the call's id, fail or
// succeed where the map holds null), still recorded.
function failCommand(page, cmd, failure) {
  return page.evaluate(([c, f]) => {
    const core = window.__WOMBI__.core;
    const orig = core.invoke.bind(core);
    core.invoke = (name, args) => {
      if (name !== c) return orig(name, args);
      window.__bridge.calls.push({ cmd: name, args });
      const why = typeof f === 'string' ? f : f[args.id];
      return why === null ? Promise.resolve({ ok: true }) : Promise.reject(why);
    };
  }, [cmd, failure]);
}

async function openLetter(page, letter) {
  await give(page, letter);
  await until(page, arrived, null, { what: 'the visitor arriving' });
  await click(page, '#visitor');
  await page.waitForFunction(() => !document.getElementById('mail-overlay').classList.contains('hidden'), null, { timeout: 3000 });
}

test('the oldest unread letter walks in first, a read one never, and Escape sends a waiting visitor away unread', async (t) => {
  const h = await mailPage({
    friend_list: {
      friends: [],
      messages: [
        { id: 'm3', from: 'U3', name: '', text: '第三封', species: 'shiba', read: false },
        { id: 'm2', from: 'U4', name: '小明', text: '已讀', species: 'bunny', read: true },
        { id: 'm1', from: 'U2', name: '阿布', text: '第一封', species: 'cat_orange', read: false },
      ],
    },
  });
  t.after(() => h.close());
  const { page } = h;
  await until(page, () => window.__bridge.count('friend_list') > 0 && !!fmail.active, null, { step: 1000, max: 20000, what: 'the first poll' });
  assert.deepEqual(await page.evaluate(() => [fmail.active && fmail.active.id, fmail.queue.map((l) => l.id)]), ['m1', ['m3']]);
  assert.equal(await page.$eval('#hud-friends-count', (e) => e.textContent), '(2)');

  await until(page, arrived);
  assert.equal(await page.$eval('#visitor-bubble', (e) => e.textContent), '哈囉～我送信來囉！');
  await page.keyboard.press('Escape');
  await until(page, () => fmail.active && fmail.active.id === 'm3' && fmail.visitorShown, null, { what: 'the second letter' });
  // The newer letter's sender had no name; its visitor is a still character without mail art.
  assert.deepEqual(await page.evaluate(() => [fmail.active.name, fmail.active.species]), ['好友', 'shiba']);
  await until(page, arrived);
  assert.ok(await shown(page, '#visitor-mail'), 'a character without mail art holds the emblem');
  await page.keyboard.press('Escape');
  await until(page, sceneOver);
  assert.equal(await page.evaluate(() => fsm.current), 'idle');

  await page.clock.runFor(26000);
  assert.ok(await page.evaluate(() => window.__bridge.count('friend_list')) >= 2, 'polled again');
  assert.deepEqual(await page.evaluate(() => [fmail.active, fmail.queue.length, fmail.visitorShown]), [null, 0, false], 'nothing plays twice');
  assert.deepEqual(await calls(page, 'friend_messages_read'), [], 'letters sent away are not marked read');
  assert.deepEqual(h.errors, []);
});

test('the visitor enters from the far side and stops 72 px beside the pet, on the left and on the right', async (t) => {
  const h = await mailPage();
  t.after(() => h.close());
  const { page } = h;
  const cases = [
    { petX: 100, side: 'right', petDir: 1, visitorLeft: true },
    { petX: 'right', side: 'left', petDir: -1, visitorLeft: false },
  ];
  let n = 0;
  for (const c of cases) {
    const petX = await page.evaluate((x) => {
      state.x = x === 'right' ? winW() - petWidth() - 60 : x;
      currentEngine().reclamp();
      return state.x;
    }, c.petX);
    // Stopped while the visitor appears, to see where it starts.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await give(page, { ...LETTER, id: 'pos' + n++ });
    await page.waitForFunction(() => fmail.visitorShown, null, { polling: 50, timeout: 3000 });
    const start = await page.evaluate(() => [fmail.entrySide, fmail.vx, fmail.vw, winW()]);
    await page.clock.resume();
    assert.equal(start[0], c.side);
    const [, vx, w, W] = start;
    if (c.side === 'right') assert.equal(vx, W + 10, 'starts beyond the right edge');
    else assert.equal(vx, -w - 10, 'starts beyond the left edge');

    await until(page, arrived);
    const v = await rectOf(page, '#visitor');
    const pw = await page.evaluate(() => petWidth());
    if (c.side === 'right') assert.equal(Math.round(v.left), Math.min(W - w, petX + pw + 72));
    else assert.equal(Math.round(v.right), Math.max(w, petX - 72));
    assert.ok(v.left >= 0 && v.right <= W, 'inside the window');
    assert.equal(await page.evaluate(() => state.dir), c.petDir, 'the pet faces the visitor');
    assert.equal(await page.$eval('#visitor', (e) => e.classList.contains('facing-left')), c.visitorLeft, 'the visitor faces the pet');
    const b = await rectOf(page, '#visitor-bubble');
    assert.ok(b.bottom <= v.top + v.height * 0.2 && Math.abs((b.left + b.right) / 2 - (v.left + v.right) / 2) < 2, 'the bubble over the visitor');
    await page.keyboard.press('Escape');
    await until(page, sceneOver);
    assert.equal(await shown(page, '#visitor'), false);
  }
});

test('a reminder nobody opens leaves after 60 s; one that is opened stays until its button is pressed', async (t) => {
  const h = await mailPage();
  t.after(() => h.close());
  const { page } = h;
  await give(page, REMINDER);
  await until(page, arrived);
  assert.equal(await page.$eval('#visitor-bubble', (e) => e.textContent), '⏰ 提醒你囉！');
  await page.clock.runFor(59000);
  assert.equal(await page.evaluate(() => fmail.visitorShown), true, 'still waiting at 59 s');
  await page.clock.runFor(1500);
  assert.equal(await page.evaluate(() => fmail.visitorShown), false, 'leaving at 60 s');
  await until(page, sceneOver);

  await page.evaluate(() => {
    window.__cal = [];
    reminderActions.done = (c) => window.__cal.push(['done', c]);
    reminderActions.snooze = (c) => window.__cal.push(['snooze', c]);
    reminderActions.edit = (v, a) => window.__cal.push(['edit', v, a]);
  });
  await openLetter(page, { ...REMINDER, id: 'remind_2_e1' });
  assert.equal(await page.$eval('#mail-panel .panel-title', (e) => e.textContent), '⏰ 提醒');
  assert.deepEqual(await texts(page, '#mail-panel .n-title'), ['⏰ 時間到了：看牙醫']);
  assert.deepEqual(await texts(page, '#mail-panel .n-actions button'), ['✓ 完成', '🕘 稍後 10 分', '✏️ 編輯']);
  await page.keyboard.press('Escape');
  await page.clock.runFor(70000);
  assert.deepEqual(await page.evaluate(() => [fmail.visitorShown, state.panelOpen]), [true, true], 'opened: no leaving, Escape ignored');
  await click(page, '#mail-panel .n-actions button');
  assert.deepEqual(await page.evaluate(() => window.__cal), [['done', { evId: 'e1', occ: '2026-01-02' }]]);
  assert.equal(await shown(page, '#mail-overlay'), false);
  await until(page, sceneOver);

  // A reminder of the older form, without its event: one button.
  await openLetter(page, { ...REMINDER, id: 'remind_3', cal: undefined });
  assert.deepEqual(await texts(page, '#mail-panel .n-actions button'), ['✅ 知道了', '📋 複製']);
  assert.deepEqual(await calls(page, 'friend_messages_read'), [], 'reminders mark nothing read');
});

test('a letter shows outside text as text; blank replies send nothing; a reply goes with the pet that is picked', async (t) => {
  const h = await mailPage();
  t.after(() => h.close());
  const { page } = h;
  const evil = '<img src=x onerror="window.__ran=1">';
  await openLetter(page, { ...LETTER, name: evil, text: evil });
  assert.equal(await page.$eval('#mail-panel .panel-title', (e) => e.textContent), '✉️ 好友來信');
  assert.deepEqual(await texts(page, '#mail-panel .n-title'), ['🐱 ' + evil]);
  assert.deepEqual(await texts(page, '#mail-panel .n-body'), [evil]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#stage img, .overlay img').length + (window.__ran || 0)), 0);
  assert.deepEqual(await calls(page, 'friend_messages_read'), [{}], 'opening marks it read');

  await click(page, '#mail-panel .n-actions button.primary');
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.tagName), 'TEXTAREA');
  await click(page, '#mail-panel .n-actions button.primary');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#mail-panel .n-reply').length), 1, 'one reply box');
  assert.equal(await page.$eval('#mail-panel textarea', (e) => [e.maxLength, e.placeholder].join()), '200,寫下回覆…（最多 200 字）');
  await page.fill('#mail-panel textarea', '  \n  ');
  await click(page, '#mail-panel .n-reply button');
  assert.deepEqual(await page.evaluate(() => [state.panelOpen, fmail.picking, fmail.visitorShown]), [true, false, true], 'blank: nothing happens');

  await page.fill('#mail-panel textarea', ' 謝謝你 ');
  await click(page, '#mail-panel .n-reply button');
  assert.equal(await shown(page, '#mail-overlay'), false);
  await until(page, () => fmail.picking, null, { what: 'the pick-me button' });
  assert.equal(await page.$eval('#mail-pick-btn', (e) => e.textContent), '選我 ✉️');
  const btn = await rectOf(page, '#mail-pick-btn');
  const pet = await rectOf(page, '#pet');
  assert.ok(Math.abs(btn.bottom - (pet.top - 6)) <= 6 && Math.abs((btn.left + btn.right) / 2 - (pet.left + pet.right) / 2) < 2,
    `centred over the pet: ${JSON.stringify(btn)} ${JSON.stringify(pet)}`);
  assert.deepEqual(await calls(page, 'friend_send'), []);
  await page.clock.runFor(400); // the hit test's rounds
  await click(page, '#mail-pick-btn');
  assert.deepEqual(await calls(page, 'friend_send'), [{ to: 'U2', text: '謝謝你', species: 'cat_orange' }]);

  await until(page, () => petEl('pet').classList.contains('hidden'), null, { what: 'the carrier off the screen' });
  await page.clock.runFor(10000);
  await until(page, () => !fmail.away, null, { what: 'the carrier back' });
  assert.equal(await page.$eval('#bubble', (e) => e.textContent), '我送信回來囉！');
  await until(page, sceneOver);
  assert.equal(await page.evaluate(() => state.x), Math.round(pet.left), 'back where it stood');
  assert.equal((await calls(page, 'friend_send')).length, 1);

  // Without a sender there is nobody to answer: no reply that would come back as delivered.
  await openLetter(page, { ...LETTER, id: 'm9', from: '' });
  assert.deepEqual(await texts(page, '#mail-panel .n-actions button'), ['📋 複製']);
  assert.deepEqual(h.errors, []);
});

test('a failed send is said when the carrier is back, not while it walks off', async (t) => {
  const cases = [
    { failure: '對方的信箱滿了', said: '信沒送出去：對方的信箱滿了', stops: 0 },
    { failure: 'SESSION_EXPIRED|開通身分已過期，請重新連結', said: '信沒送出去：連動已過期，請重新連結 🔗', stops: 1 },
  ];
  for (const c of cases) {
    const h = await mailPage();
    t.after(() => h.close());
    const { page } = h;
    await failCommand(page, 'friend_send', c.failure);
    // Each end of the link bumps its epoch.
    await page.evaluate(() => { window.__epoch0 = syncEpoch; });
    await page.evaluate(() => startDirectSend('嗨', 'U2', false));
    await page.clock.runFor(500);
    assert.equal(await shown(page, '#bubble'), false, 'nothing said on the way out');
    await until(page, () => petEl('pet').classList.contains('hidden'));
    await page.clock.runFor(10000);
    await until(page, () => !fmail.away);
    assert.equal(await page.$eval('#bubble', (e) => e.textContent), c.said);
    assert.equal(await page.evaluate(() => syncEpoch - window.__epoch0), c.stops);
    await until(page, sceneOver);
    assert.deepEqual(await calls(page, 'friend_send'), [{ to: 'U2', text: '嗨', species: 'cat_orange' }], 'not retried');
  }
});

test('with a companion up, both pets raise the button; the picked one carries and the main window sends once', async (t) => {
  const h = await openPetPages([{ answers: MAIL_ANSWERS }, { search: '?slot=b&pet=shiba', answers: MAIL_ANSWERS }], { clock: true });
  t.after(() => h.close());
  const [a, b] = h.pages;
  await a.bringToFront();
  await a.waitForFunction(() => !!freshPeer(), null, { polling: 100, timeout: 5000 });
  await openLetter(a, LETTER);
  await click(a, '#mail-panel .n-actions button.primary');
  await a.fill('#mail-panel textarea', '好喔');
  await click(a, '#mail-panel .n-reply button');
  await until(a, () => fmail.picking);
  await b.waitForFunction(() => fmail.picking && fmail.pickCandidate, null, { polling: 100, timeout: 5000 });
  assert.ok(await shown(b, '#mail-pick-btn'));

  // Only a window that is picking hears "taken", and only from another real slot.
  for (const p of [{ fromSlot: 'a', pet: 'bunny' }, { fromSlot: 'z', pet: 'bunny' }, { fromSlot: ['b'], pet: 'bunny' }]) {
    await a.evaluate((x) => window.__bridge.fire('mail-pick-taken', x), p);
  }
  assert.deepEqual(await a.evaluate(() => [fmail.picking, window.__bridge.count('friend_send')]), [true, 0]);

  await b.bringToFront();
  await b.clock.runFor(400);
  await click(b, '#mail-pick-btn');
  await a.waitForFunction(() => window.__bridge.count('friend_send') === 1, null, { polling: 100, timeout: 5000 });
  assert.deepEqual(await calls(a, 'friend_send'), [{ to: 'U2', text: '好喔', species: 'shiba' }]);
  assert.deepEqual(await calls(b, 'friend_send'), [], 'the carrier does not send');
  assert.deepEqual(await a.evaluate(() => [fmail.picking, state.mailBusy, fsm.current, petEl('mail-pick-btn').classList.contains('hidden')]),
    [false, false, 'idle', true], 'the main pet goes back to idle');
  assert.deepEqual(await b.evaluate(() => [fmail.away, fmail.picking]), [true, false], 'the companion walks off');

  // A late "taken" changes nothing.
  await a.evaluate(() => window.__bridge.fire('mail-pick-taken', { fromSlot: 'c', pet: 'bunny' }));
  assert.equal(await a.evaluate(() => window.__bridge.count('friend_send')), 1);
  await b.clock.runFor(30000);
  await until(b, () => !fmail.away && !state.mailBusy, null, { what: 'the companion back and free' });
  assert.deepEqual(h.errors, []);
});

test('a letter written while a scene runs waits for it and then goes', async (t) => {
  const h = await mailPage();
  t.after(() => h.close());
  const { page } = h;
  await give(page, LETTER);
  await until(page, arrived);
  await page.evaluate(() => startDirectSend('晚點見', 'U7', false));
  await page.clock.runFor(1000);
  assert.deepEqual(await page.evaluate(() => [fmail.away, window.__bridge.count('friend_send')]), [false, 0]);
  await page.keyboard.press('Escape');
  await until(page, () => fmail.away, null, { what: 'the queued letter leaving' });
  assert.deepEqual(await calls(page, 'friend_send'), [{ to: 'U7', text: '晚點見', species: 'cat_orange' }]);
  assert.equal(await shown(page, '#visitor'), false, 'the visitor has gone');
  await page.clock.runFor(12000);
  await until(page, sceneOver);
});

const CENTRE = {
  friends: [{ id: 'U2', name: '阿布' }, { id: 'U77771234', name: '' }, { id: 'U5', name: '小米' }],
  messages: [
    { id: 'm2', from: 'U5', name: 'Mochi', text: 'hi', species: 'shiba', at: Date.UTC(2026, 0, 1, 16, 5), read: false },
    { id: 'm1', from: 'U2', name: '阿布', text: '早安', species: 'nope', at: 0, read: true },
    { from: 'U9', name: '無編號', text: '', read: true },
  ],
};

async function openCentre(page) {
  await page.evaluate(() => openFriendsPanel());
  await page.waitForFunction(() => !!document.querySelector('#friends-body .f-sec'), null, { timeout: 3000 });
}

async function search(page, text) {
  await page.fill('#friends-search', text);
  return {
    letters: await texts(page, '#friends-body .n-item:not(.f-friend) .n-title'),
    friends: await texts(page, '#friends-body .f-friend .n-title'),
    empty: await texts(page, '#friends-body .n-empty'),
    clearAll: await page.evaluate(() => document.querySelectorAll('#friends-body .f-sec button').length),
  };
}

test('the friends centre lists letters and friends, searches names, and marks the letters read once per opening', async (t) => {
  const h = await mailPage({ friend_list: CENTRE });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => { setFriendUnread(3); updateFriendBadge(); });
  await openCentre(page);
  assert.deepEqual(await texts(page, '#friends-body .f-sec'), ['📬 收到的來信（1 則未讀）🗑 全部刪除（2）', '👥 我的好友（3）']);
  assert.deepEqual(await texts(page, '#friends-body .n-item:not(.f-friend) .n-title'), ['🐕 Mochi', '✉️ 阿布', '✉️ 無編號']);
  assert.deepEqual(await texts(page, '#friends-body .n-time'), ['01/02 00:05', '', '']);
  assert.deepEqual(await page.$$eval('#friends-body .n-item:not(.f-friend)', (els) => els.map((e) => e.classList.contains('unread'))), [true, false, false]);
  assert.deepEqual(await page.$$eval('#friends-body .n-item:not(.f-friend)', (els) => els.map((e) => e.querySelectorAll('button.danger').length)), [1, 1, 0]);
  assert.deepEqual(await texts(page, '#friends-body .f-friend .n-title'), ['🐾 阿布', '🐾 玩家…1234', '🐾 小米']);
  assert.deepEqual(await calls(page, 'friend_messages_read'), [{}]);
  assert.deepEqual(await page.evaluate(() => [friendUnread, petEl('hud-friends-count').classList.contains('hidden'), [...fmail.seenIds].sort()]),
    [0, true, ['m1', 'm2']]);

  const rows = [
    ['MOCHI', { letters: ['🐕 Mochi'], friends: [], empty: ['找不到符合的好友'], clearAll: 0 }],
    ['小米', { letters: [], friends: ['🐾 小米'], empty: ['找不到符合的來信'], clearAll: 0 }],
    ['  ', { letters: ['🐕 Mochi', '✉️ 阿布', '✉️ 無編號'], friends: ['🐾 阿布', '🐾 玩家…1234', '🐾 小米'], empty: [], clearAll: 1 }],
  ];
  for (const [kw, want] of rows) assert.deepEqual(await search(page, kw), want, kw);

  await click(page, '#friends-close');
  assert.deepEqual(await page.evaluate(() => [petEl('friends-overlay').classList.contains('hidden'), state.panelOpen]), [true, false]);
  await page.evaluate(() => { window.__bridge.answers.friend_list = { friends: [], messages: [{ id: 'm1', from: 'U2', name: '阿布', text: '早安', read: true }] }; });
  await openCentre(page);
  assert.equal(await page.$eval('#friends-search', (e) => e.value), '', 'the search starts empty');
  assert.deepEqual(await calls(page, 'friend_messages_read'), [{}], 'nothing unread: no second mark');
  assert.deepEqual(await texts(page, '#friends-body .n-empty'), ['還沒有好友～在 LINE Furlow「分享寵物」邀請朋友加你為好友吧！']);
});

test('delete all goes one letter at a time and stops at a failure; a failed load says why', async (t) => {
  const h = await mailPage({ friend_list: CENTRE });
  t.after(() => h.close());
  const { page } = h;
  await failCommand(page, 'friend_message_delete', { m2: null, m1: '找不到這封信' });
  await openCentre(page);
  await click(page, '#friends-body .f-sec button');
  assert.equal(await page.$eval('#friends-body .f-sec button', (e) => e.textContent), '⚠️ 確定？再按一次');
  await click(page, '#friends-body .f-sec button');
  await page.waitForFunction(() => document.querySelector('#friends-body .f-sec button').textContent === '刪除失敗（再按重試）', null, { timeout: 3000 });
  assert.deepEqual(await calls(page, 'friend_message_delete'), [{ id: 'm2' }, { id: 'm1' }]);
  assert.deepEqual(await page.evaluate(() => friendData.messages.map((m) => m.id || null)), ['m1', null]);

  await page.evaluate(() => { delete window.__bridge.answers.friend_list; });
  await click(page, '#friends-close');
  await page.evaluate(() => openFriendsPanel());
  await page.waitForFunction(() => /^讀取失敗：/.test(document.getElementById('friends-body').textContent), null, { timeout: 3000 });
  assert.equal(await page.$eval('#friends-body', (e) => e.textContent), '讀取失敗：friend_list');
});

test('writing to a friend: an empty text keeps the box, cancel removes it, a text leaves with this window\'s pet', async (t) => {
  const h = await mailPage({ friend_list: CENTRE });
  t.after(() => h.close());
  const { page } = h;
  await openCentre(page);
  await click(page, '#friends-body .f-friend .n-head');
  assert.equal(await page.$eval('#friends-body .f-friend .n-reply textarea', (e) => e.placeholder), '寫點什麼傳給 阿布…（最多 200 字）');
  await click(page, '#friends-body .n-reply button.primary');
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#friends-body .n-reply').length, state.panelOpen]), [1, true]);
  await click(page, '#friends-body .n-reply .friend-cancel');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#friends-body .n-reply').length), 0);

  await click(page, '#friends-body .f-friend .n-head');
  await page.fill('#friends-body .n-reply textarea', ' 週末見 ');
  await click(page, '#friends-body .n-reply button.primary');
  assert.equal(await shown(page, '#friends-overlay'), false);
  assert.deepEqual(await calls(page, 'friend_send'), [{ to: 'U2', text: '週末見', species: 'cat_orange' }]);
  assert.equal(await page.evaluate(() => fmail.away), true, 'the pet carries it');
});

test('Ctrl+Shift+M brings a demo letter from another character; it is read and answered without the service', async (t) => {
  const h = await mailPage();
  t.after(() => h.close());
  const { page } = h;
  await page.keyboard.press('Control+Shift+M');
  await until(page, arrived);
  assert.deepEqual(await page.evaluate(() => [fmail.active.demo, fmail.active.name, fmail.active.species !== currentPetId()]), [true, '小明', true]);
  await click(page, '#visitor');
  assert.equal(await page.$eval('#mail-panel .n-body', (e) => e.textContent), '嗨！這是一封來自好友的測試信 🐾 收到記得回我喔～');
  await click(page, '#mail-panel .n-actions button.primary');
  await page.fill('#mail-panel textarea', '收到');
  await click(page, '#mail-panel .n-reply button');
  await until(page, () => fmail.picking);
  await click(page, '#mail-pick-btn');
  assert.equal(await page.evaluate(() => fmail.away), true, 'the pet carries it');
  assert.deepEqual([await calls(page, 'friend_send'), await calls(page, 'friend_messages_read')], [[], []]);
});
