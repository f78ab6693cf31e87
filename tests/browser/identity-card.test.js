'use strict';
// The identity card on the console's link page in a real browser, over the
// console's test bridge with a host side for the identity commands that
// keeps the stored identity as the host does.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openWebPages } = require('./lib/harness.js');
const { consoleBridge } = require('./lib/console-bridge.js');

// Runs in the page after the console bridge: the identity commands, with a
// status that registration, redemption and unlinking change. __vault.hold(cmd)
// makes the next call of cmd wait for the returned function.
function identityHost(arg) {
  const OFF = { loggedIn: false, kind: '', displayName: '', exp: 0 };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const vault = { status: clone(arg.identity || OFF), holds: {}, fails: {} };
  const commands = {
    vault_identity_status: () => vault.status,
    vault_device_register: () => {
      vault.status = { loggedIn: true, kind: 'device', displayName: '本機裝置', exp: arg.exp };
      return vault.status;
    },
    vault_login_start: ({ provider }) => 'http://127.0.0.1:9/api/v1/auth/' + provider + '/start',
    vault_login_redeem: ({ code }) => {
      if (!code) throw new Error('BAD_INPUT|請輸入配對碼');
      const who = arg.redeemed || { kind: 'google', displayName: 'Ann' };
      vault.status = { loggedIn: true, kind: who.kind, displayName: who.displayName, exp: arg.exp };
      return who;
    },
    vault_identity_logout: () => { vault.status = OFF; return null; },
  };
  window.__vault = {
    state: vault,
    hold(cmd) {
      let release;
      vault.holds[cmd] = new Promise((r) => { release = r; });
      return () => release();
    },
    failNext(cmd, text) { vault.fails[cmd] = text; },
  };
  const inner = window.__WOMBI__.core.invoke;
  window.__WOMBI__.core.invoke = (cmd, args) => {
    if (!Object.prototype.hasOwnProperty.call(commands, cmd)) return inner(cmd, args);
    const a = args === undefined ? {} : clone(args);
    window.__con.calls.push({ cmd, args: a });
    const gate = vault.holds[cmd];
    delete vault.holds[cmd];
    const answer = () => {
      if (vault.fails[cmd] !== undefined) {
        const f = vault.fails[cmd];
        delete vault.fails[cmd];
        return Promise.reject(f);
      }
      try {
        return Promise.resolve(clone(commands[cmd](a)));
      } catch (e) {
        return Promise.reject(e.message);
      }
    };
    // The answer is worked out when the call goes through, as a held host call would be.
    return gate ? gate.then(answer) : answer();
  };
}

// The console bridge, then the identity commands over it.
const bridge = new Function('arg', `(${consoleBridge})(arg); (${identityHost})(arg);`);

// Noon on a mid-month day: the same date in every time zone the machine may have.
const EXP = Date.UTC(2100, 0, 15, 12);

let web;
before(async () => { web = await openWebPages(); });
after(() => web.close());

async function openLinkPage(t, arg = {}) {
  const h = await web.open('console.html?page=link', { bridge, bridgeArg: { exp: EXP, ...arg } });
  t.after(() => h.close());
  await h.page.waitForFunction(() => document.documentElement.dataset.booted === '1', null, { timeout: 15000 });
  await h.page.waitForSelector('#page-root #identity-box .id-card');
  await settle(h.page);
  return h;
}

const settle = (page, ms = 50) => page.evaluate((d) => new Promise((r) => setTimeout(r, d)), ms);
const T = (page, key, values) => page.evaluate(([k, v]) => I18n.t(k, v), [key, values]);
const calls = (page, cmd) => page.evaluate((c) => __con.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

// What a person sees on the card, top to bottom.
function readCard(page) {
  return page.evaluate(() => {
    const card = document.querySelector('#identity-box .id-card');
    const badge = card.querySelector('.id-head .id-badge');
    const note = card.querySelector('.id-head .id-note');
    return {
      cards: document.querySelectorAll('#identity-box .id-card').length,
      head: card.querySelector('.id-head').textContent,
      badge: [badge.className.replace('id-badge', '').trim(), badge.textContent],
      note: note ? note.textContent : null,
      lines: Array.from(card.querySelectorAll(':scope > .muted'), (e) => [e.className, e.textContent]),
      actions: Array.from(card.querySelectorAll('.id-actions .id-upgrade, .id-actions button'),
        (e) => (e.matches('.id-upgrade') ? 'hint' : e.matches('.login-btn') ? e.dataset.kind : e.className + ':' + e.textContent)),
    };
  });
}

test('the card for every kind of identity: badge, note, lines and buttons in order', async (t) => {
  const { page, errors } = await openLinkPage(t);
  const unlink = 'mini danger:' + await T(page, 'link.unlink');
  const expLine = await T(page, 'link.expires', { when: '2100/01/15' });
  const renew = await T(page, 'link.renewNote');
  const cases = [
    ['no identity', { loggedIn: false, kind: '', displayName: '', exp: 0 }, {
      badge: ['off', await T(page, 'link.identityOff')], note: null,
      lines: [['muted', await T(page, 'link.identityHint')]],
      actions: ['device', 'msa', 'google', 'line'],
    }],
    ['device', { loggedIn: true, kind: 'device', displayName: '本機裝置', exp: EXP }, {
      badge: ['device', await T(page, 'link.kind.device')], note: await T(page, 'link.deviceNote'),
      lines: [['muted id-exp', expLine], ['muted warn', await T(page, 'link.deviceWarn')]],
      actions: ['hint', 'msa', 'google', 'line', unlink],
    }],
    ['msa', { loggedIn: true, kind: 'msa', displayName: 'Ann', exp: EXP }, {
      badge: ['line', await T(page, 'link.kind.msa')], note: await T(page, 'link.accountNote'),
      lines: [['muted id-exp', expLine + renew]], actions: [unlink],
    }],
    ['google without expiry', { loggedIn: true, kind: 'google', displayName: 'Ann', exp: 0 }, {
      badge: ['line', await T(page, 'link.kind.google')], note: await T(page, 'link.accountNote'), lines: [], actions: [unlink],
    }],
    ['line', { loggedIn: true, kind: 'line', displayName: 'Ann', exp: EXP }, {
      badge: ['line', await T(page, 'link.kind.line')], note: 'Ann', lines: [['muted id-exp', expLine + renew]], actions: [unlink],
    }],
    ['chat-game link', { loggedIn: true, kind: 'mossbell', displayName: '小米', exp: EXP }, {
      badge: ['line', await T(page, 'link.kind.mossbell')], note: '小米', lines: [['muted id-exp', expLine + renew]], actions: [],
    }],
    ['a kind the card does not know', { loggedIn: true, kind: 'weird', displayName: '', exp: 0 }, {
      badge: ['device', 'weird'], note: null, lines: [], actions: [unlink],
    }],
  ];
  for (const [what, status, want] of cases) {
    await page.evaluate((s) => { __vault.state.status = s; return ConsoleAccount.renderIdentity(); }, status);
    const got = await readCard(page);
    assert.equal(got.cards, 1, what);
    assert.ok(got.head.startsWith(await T(page, 'link.identity') + '\u3000'), what + ': the title, then an ideographic space');
    assert.deepEqual({ badge: got.badge, note: got.note, lines: got.lines, actions: got.actions }, want, what);
  }
  assert.equal(expLine + renew, '效期至 2100/01/15（到期重新連結即續）');
  assert.deepEqual(errors, []);
});

test('a status the host cannot give draws the card as not set up', async (t) => {
  const { page } = await openLinkPage(t, { identity: { loggedIn: true, kind: 'line', displayName: 'Ann', exp: EXP } });
  assert.equal((await readCard(page)).note, 'Ann');
  await page.evaluate(() => { __vault.failNext('vault_identity_status', 'IO|開啟憑證庫失敗：locked'); return ConsoleAccount.renderIdentity(); });
  const got = await readCard(page);
  assert.equal(got.badge[0], 'off');
  assert.deepEqual(got.actions, ['device', 'msa', 'google', 'line']);
});

test('outside text stays text: a display name, a redemption answer and a failure with markup', async (t) => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>Ann</b>';
  const { page } = await openLinkPage(t, {
    identity: { loggedIn: true, kind: 'line', displayName: evil, exp: EXP },
    redeemed: { kind: 'line', displayName: evil },
  });
  assert.equal((await readCard(page)).note, evil);
  await page.evaluate(() => ConsoleAccount.startLogin('line'));
  await page.fill('.pair-input', 'CODE1234');
  await page.click('.pair-go');
  await page.waitForFunction(() => document.getElementById('redeem-msg').textContent !== '');
  assert.equal(await page.textContent('#redeem-msg'), await T(page, 'link.linkedLine', { name: evil }));
  await page.evaluate((e) => ConsoleAccount.setMsg(e, false), evil);
  assert.equal(await page.textContent('#redeem-msg'), evil);
  assert.equal(await page.$$eval('#identity-box img, #redeem-msg *', (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('pairing: a provider button opens its sign-in page and the row, Enter sends the trimmed code once', async (t) => {
  const { page } = await openLinkPage(t, { redeemed: { kind: 'google', displayName: 'Ann' } });
  await page.click('.login-btn[data-kind="msa"]');
  await page.waitForSelector('#identity-pair .pair-row');
  assert.deepEqual(await calls(page, 'vault_login_start'), [{ provider: 'msa' }]);
  assert.deepEqual(await page.$eval('.pair-input', (i) => ({
    focused: document.activeElement === i, type: i.getAttribute('type'), max: i.maxLength, placeholder: i.placeholder,
    auto: i.autocomplete, spell: i.spellcheck, caps: i.getAttribute('autocapitalize'),
  })), { focused: true, type: 'text', max: 12, placeholder: await T(page, 'link.pairPlaceholder'), auto: 'off', spell: false, caps: 'characters' });
  assert.equal(await page.textContent('#identity-pair .muted'), await T(page, 'link.pairHint'));
  assert.deepEqual(await page.$eval('.pair-row button', (b) => b.className), 'mini primary pair-go');

  // Typing stops at twelve characters.
  await page.type('.pair-input', '1234567890ABC');
  assert.equal(await page.inputValue('.pair-input'), '1234567890AB');
  await page.fill('.pair-input', '  ab-CD 12 ');
  await page.evaluate(() => { window.__go = __vault.hold('vault_login_redeem'); });
  await page.press('.pair-input', 'Enter');
  await settle(page);
  assert.equal(await page.$eval('.pair-go', (b) => b.disabled), true, 'disabled while the code is on its way');
  await page.press('.pair-input', 'Enter');
  await page.$eval('.pair-go', (b) => b.click());
  await page.evaluate(() => window.__go());
  await page.waitForFunction(() => !document.querySelector('#identity-pair .pair-row'));
  await settle(page);
  assert.deepEqual(await calls(page, 'vault_login_redeem'), [{ code: 'ab-CD 12' }], 'trimmed, case and inner space kept, sent once');
  assert.equal(await page.textContent('#redeem-msg'), await T(page, 'link.linkedAccount', { kind: await T(page, 'link.kind.google') }));
  assert.equal(await page.$eval('#redeem-msg', (m) => getComputedStyle(m).color), 'rgb(119, 204, 119)');
  const card = await readCard(page);
  assert.deepEqual(card.badge, ['line', await T(page, 'link.kind.google')]);
  assert.equal(await page.textContent('#acct-name'), await T(page, 'link.kind.google'), 'the side bar follows');
});

test('pairing: a refused code shows the failure, keeps the card and lets the user try again', async (t) => {
  const { page } = await openLinkPage(t);
  await page.click('.login-btn[data-kind="line"]');
  await page.waitForSelector('.pair-input');
  await page.click('.pair-go');
  await page.waitForFunction(() => document.getElementById('redeem-msg').textContent !== '');
  assert.deepEqual(await calls(page, 'vault_login_redeem'), [{ code: '' }]);
  assert.equal(await page.textContent('#redeem-msg'), '請輸入配對碼');
  assert.equal(await page.$eval('#redeem-msg', (m) => getComputedStyle(m).color), 'rgb(238, 136, 136)');
  assert.equal(await page.$eval('.pair-go', (b) => b.disabled), false);
  assert.equal((await readCard(page)).badge[0], 'off');

  await page.evaluate(() => __vault.failNext('vault_login_redeem', '配對碼無效或已過期'));
  await page.fill('.pair-input', 'WRONG123');
  await page.press('.pair-input', 'Enter');
  await page.waitForFunction(() => document.getElementById('redeem-msg').textContent === '配對碼無效或已過期');
  assert.equal(await page.isVisible('.pair-row'), true);

  // A provider the host cannot open still offers the row.
  await page.evaluate(() => __vault.failNext('vault_login_start', 'BAD_INPUT|不支援的登入方式：x'));
  await page.click('.login-btn[data-kind="google"]');
  await page.waitForSelector('.pair-input');
  assert.equal(await page.textContent('#redeem-msg'), '配對碼無效或已過期', 'a failed start is not shown');
});

test('registering this device: the card and the side bar change; a failure is shown and the button comes back', async (t) => {
  const { page } = await openLinkPage(t);
  await page.evaluate(() => __vault.failNext('vault_device_register', 'NETWORK|連線失敗：Connection refused'));
  await page.click('.login-btn[data-kind="device"]');
  await page.waitForFunction(() => document.getElementById('redeem-msg').textContent !== '');
  assert.equal(await page.textContent('#redeem-msg'), '連線失敗：Connection refused');
  assert.equal(await page.$eval('.login-btn[data-kind="device"]', (b) => b.disabled), false);

  await page.click('.login-btn[data-kind="device"]');
  await page.waitForFunction(() => document.querySelector('#identity-box .id-badge.device'));
  assert.equal(await page.textContent('#redeem-msg'), await T(page, 'link.localDone'));
  assert.equal(await page.textContent('#acct-kind'), await T(page, 'link.acct.device'));
  assert.equal((await calls(page, 'vault_device_register')).length, 2);
});

test('unlinking asks first: declining sends nothing, accepting unlinks and redraws', async (t) => {
  const { page } = await openLinkPage(t, { identity: { loggedIn: true, kind: 'device', displayName: '本機裝置', exp: EXP } });
  const unlink = () => page.click('#identity-box .mini.danger');
  const asked = [];
  page.once('dialog', (d) => { asked.push([d.type(), d.message()]); d.dismiss(); });
  await unlink();
  await settle(page);
  assert.deepEqual(asked, [['confirm', await T(page, 'link.unlinkConfirm')]]);
  assert.deepEqual(await calls(page, 'vault_identity_logout'), []);
  assert.equal((await readCard(page)).badge[0], 'device');

  page.once('dialog', (d) => d.accept());
  await unlink();
  await page.waitForFunction(() => document.querySelector('#identity-box .id-badge.off'));
  assert.equal((await calls(page, 'vault_identity_logout')).length, 1);
  assert.equal(await page.textContent('#acct-name'), await T(page, 'console.acct.none'));
});

test('overlapping draws leave one card, the last answer\'s', async (t) => {
  const { page } = await openLinkPage(t, { identity: { loggedIn: true, kind: 'line', displayName: 'First', exp: EXP } });
  await page.evaluate(() => {
    window.__go = __vault.hold('vault_identity_status');
    window.__first = ConsoleAccount.renderIdentity();
    __vault.state.status = { loggedIn: true, kind: 'line', displayName: 'Second', exp: 0 };
    return ConsoleAccount.renderIdentity();
  });
  assert.equal((await readCard(page)).note, 'Second');
  await page.evaluate(() => { __vault.state.status = { loggedIn: true, kind: 'line', displayName: 'Third', exp: 0 }; window.__go(); return window.__first; });
  const got = await readCard(page);
  assert.equal(got.cards, 1);
  assert.equal(got.note, 'Third');
  assert.equal(await page.$$eval('#identity-box > *', (els) => els.length), 1);
  // Refreshes on "characters-changed" pile nothing up either.
  for (let i = 0; i < 3; i++) await page.evaluate(() => __con.fire('characters-changed'));
  await settle(page, 150);
  assert.equal(await page.$$eval('#identity-box > *', (els) => els.length), 1);
});
