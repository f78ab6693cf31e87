'use strict';
// The console's chat-game card in a real browser: linking by pairing code,
// its refusal, unlinking after a confirmation, the page events it sends, and
// nothing at all where the edition has no chat game.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openWebPages } = require('./lib/harness.js');
const { consoleBridge } = require('./lib/console-bridge.js');

let web;
before(async () => { web = await openWebPages(); });
after(() => web.close());

const NAME = '<b>小米</b>';

// A link the page can make and end, and a record of the page events sent.
function chatGameHost(name) {
  const core = window.__WOMBI__.core;
  const orig = core.invoke;
  const fur = { linked: false, emits: [], codes: [], calls: [] };
  window.__fur = fur;
  const linked = () => ({ loggedIn: true, displayName: name, exp: 4102444800000 });
  core.invoke = (cmd, args) => {
    fur.calls.push(cmd);
    if (cmd === 'pet_status') return Promise.resolve(fur.linked ? linked() : { loggedIn: false, displayName: '', exp: 0 });
    if (cmd === 'pet_link') {
      fur.codes.push(args.code);
      if (args.code.toUpperCase() !== 'MOCHI-7Q') return Promise.reject('配對碼無效或已過期');
      fur.linked = true;
      return Promise.resolve(linked());
    }
    if (cmd === 'pet_logout') {
      fur.linked = false;
      return Promise.resolve(null);
    }
    if (cmd === 'fetch_pet_roster') return Promise.resolve({ pets: [] });
    return orig(cmd, args);
  };
  window.__WOMBI__.event.emit = (n, p) => { fur.emits.push([n, p]); return Promise.resolve(); };
}

const settle = (page, ms = 80) => page.evaluate((d) => new Promise((r) => setTimeout(r, d)), ms);
const msg = (page) => page.evaluate(() => {
  const line = document.getElementById('redeem-msg') || document.querySelector('#furlow-box .furlow-msg');
  return line ? [line.textContent, getComputedStyle(line).color] : null;
});

async function linkPage(t, arg = {}) {
  const h = await web.open('console.html', { bridge: consoleBridge, bridgeArg: arg });
  t.after(() => h.close());
  await h.page.waitForFunction(() => document.documentElement.dataset.booted === '1', null, { timeout: 15000 });
  await h.page.evaluate(chatGameHost, NAME);
  await h.page.evaluate(() => ConsolePages.go('link'));
  await settle(h.page);
  return h;
}

test('a refused code says why and lets the user try again; a good one links, tells the pets and shows the name as text', async (t) => {
  const { page, errors } = await linkPage(t);
  assert.equal(await page.$$eval('#furlow-box .id-card', (els) => els.length), 1);
  assert.equal(await page.textContent('#furlow-box .id-badge.off'), await page.evaluate(() => I18n.t('link.furlowNone')));
  assert.deepEqual(await page.$eval('#furlow-box .pair-input', (e) => [e.type, e.maxLength, e.placeholder === I18n.t('link.pairPlaceholder')]),
    ['text', 12, true]);

  await page.fill('#furlow-box .pair-input', 'nope');
  await page.press('#furlow-box .pair-input', 'Enter');
  await settle(page);
  assert.deepEqual(await msg(page), ['配對碼無效或已過期', 'rgb(238, 136, 136)']);
  assert.equal(await page.$eval('#furlow-box .pair-go', (e) => e.disabled), false, 'the button is back');
  assert.deepEqual(await page.evaluate(() => __fur.emits), []);

  await page.fill('#furlow-box .pair-input', ' mochi-7q ');
  await page.click('#furlow-box .pair-go');
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [__fur.codes, __fur.emits]), [['nope', 'mochi-7q'], [['furlow-linked', {}]]]);
  assert.deepEqual(await msg(page), [await page.evaluate((n) => I18n.t('link.furlowLinked', { name: n }), NAME), 'rgb(119, 204, 119)']);
  assert.equal(await page.$$eval('#furlow-box .id-card', (els) => els.length), 1, 'one card after the redraw');
  assert.ok(await page.$('#furlow-box .id-badge.line'));
  assert.ok((await page.textContent('#furlow-box .id-card')).includes(NAME));
  assert.equal(await page.$$eval('#furlow-box b', (els) => els.map((e) => e.textContent).join('|')), await page.evaluate(() => I18n.t('link.furlow')),
    'only the title is bold: the name is text');
  assert.deepEqual(errors, []);
});

test('unlinking asks first; once confirmed it logs out, tells the pets and draws the pairing card', async (t) => {
  const { page } = await linkPage(t);
  await page.evaluate(() => { __fur.linked = true; return ConsoleFurlow.renderFurlow(); });
  const answers = [false, true];
  const asked = [];
  page.on('dialog', (d) => {
    asked.push(d.message());
    return answers.shift() ? d.accept() : d.dismiss();
  });
  await page.click('#furlow-box .id-actions .danger');
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [__fur.linked, __fur.emits]), [true, []], 'declined: nothing happens');
  await page.click('#furlow-box .id-actions .danger');
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [__fur.linked, __fur.emits]), [false, [['furlow-unlinked', {}]]]);
  assert.equal(asked.length, 2);
  assert.equal(asked[0], await page.evaluate(() => I18n.t('link.furlowOffConfirm')));
  assert.ok(await page.$('#furlow-box .id-badge.off'));
});

test('without the chat game the card is empty and asks the host nothing', async (t) => {
  const { page } = await linkPage(t);
  const asked = await page.evaluate(async () => {
    caps.furlow = false;
    const before = __fur.calls.length;
    await ConsoleFurlow.renderFurlow();
    return [__fur.calls.length - before, document.getElementById('furlow-box').children.length];
  });
  assert.deepEqual(asked, [0, 0]);
});
