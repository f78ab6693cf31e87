'use strict';
// The linked chat-game pet in a real browser over the test bridge: what the
// poll's answers do to the window and an open card, and the fortune panel
// with markup in the service's texts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');

const LINKED = { loggedIn: true, displayName: '小米', exp: 4102444800000 };
const PET = { species: 'cat_orange', name: '小米', level: 3, exp: 40, expToNext: 100, satiety: 60, energy: 80, gold: 1200 };

const visible = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
}, sel);

// Makes a command fail with `text` from now on (null: answer again).
const failWith = (page, cmd, text) => page.evaluate(([c, t]) => {
  if (!window.__fails) {
    window.__fails = {};
    const core = window.__WOMBI__.core;
    const orig = core.invoke;
    core.invoke = (name, args) => (window.__fails[name] ? Promise.reject(window.__fails[name]) : orig(name, args));
  }
  window.__fails[c] = t;
}, [cmd, text]);

async function linkedPage(answers = {}) {
  const h = await openPetPage({ answers: { pet_status: LINKED, fetch_pet_me: { pet: PET }, ...answers } });
  await h.page.waitForFunction(() => state.synced === true && !!state.petMeta, null, { timeout: 5000, polling: 100 });
  return h;
}

test('poll answers: a network failure changes nothing; an expired link ends the mirror with a bubble; a linked user without a pet sees the hint', async (t) => {
  const h = await linkedPage();
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => openHud());
  assert.equal(await visible(page, '.hud-row'), true);
  assert.equal(await page.$eval('#hud-satiety-num', (e) => e.textContent), '60');
  assert.equal(await visible(page, '#hud-hint'), false);

  await failWith(page, 'fetch_pet_me', 'NETWORK|連線失敗：Connection refused');
  await page.evaluate(() => syncOnce(false));
  assert.deepEqual(await page.evaluate(() => [state.synced, state.petMeta.name, syncTimer !== null]), [true, '小米', true]);
  assert.equal(await visible(page, '#hud-train'), true);

  await failWith(page, 'fetch_pet_me', 'SESSION_EXPIRED|連動已過期，請重新連結');
  await page.evaluate(() => syncOnce(false));
  assert.deepEqual(await page.evaluate(() => [state.synced, state.petMeta, syncTimer]), [false, null, null]);
  assert.equal(await page.$eval('#bubble', (e) => e.textContent), await page.evaluate(() => I18n.t('pet.syncExpired')));
  assert.equal(await visible(page, '#bubble'), true);
  for (const sel of ['.hud-row', '#hud-train', '#hud-fortune-full', '#hud-gold']) {
    assert.equal(await visible(page, sel), false, sel + ' hides on the open card');
  }

  await failWith(page, 'fetch_pet_me', null);
  await page.evaluate(() => { window.__bridge.answers.fetch_pet_me = { pet: null }; });
  await page.evaluate(() => syncOnce(false));
  await page.evaluate(() => { closeHud(); return openHud(); });
  assert.deepEqual(await page.evaluate(() => [state.synced, state.petMeta]), [true, null]);
  assert.equal(await visible(page, '#hud-hint'), true, 'the not-linked hint');
  assert.equal(await page.$eval('#hud-hint', (e) => e.textContent), await page.evaluate(() => I18n.t('hud.notLinked')));
  assert.deepEqual(await page.$$eval('.hud-num', (els) => els.map((e) => e.textContent)), ['–', '–', '–']);
  assert.equal(await page.$eval('#hud-gold-num', (e) => e.textContent), '–');
});

test('a fortune whose texts hold markup shows them as text and makes no element or attribute', async (t) => {
  const img = '<img src=x onerror="window.__ran=1">';
  const h = await linkedPage({
    fetch_fortune: {
      hasBirth: true, signZh: img, date: img,
      placements: { sun_zh: img },
      free: { short_summary: img, lucky_color: '" onmouseover="window.__ran=2' },
      scores: { overall: 80 },
      cats: { overall: { text: img } },
    },
  });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => openHud());
  await page.click('#hud-fortune-full');
  await page.waitForFunction(() => !document.getElementById('fortune-overlay').classList.contains('hidden'), null, { timeout: 3000, polling: 100 });
  assert.equal(await visible(page, '#hud'), false, 'the card closed');
  assert.equal(await page.evaluate(() => state.panelOpen), true);

  const tags = await page.$$eval('#fortune-body *', (els) => [...new Set(els.map((e) => e.tagName))].sort());
  assert.deepEqual(tags, ['B', 'BR', 'DIV', 'SPAN']);
  assert.equal(await page.$$eval('#fortune-body [onerror], #fortune-body [onmouseover], #fortune-body img', (els) => els.length), 0);
  assert.equal(await page.$eval('#fortune-body .f-cat-text', (e) => e.textContent), img);
  assert.equal(await page.$eval('#fortune-body .f-free b', (e) => e.textContent), '" onmouseover="window.__ran=2');
  assert.equal(await page.$eval('#fortune-body .f-stars', (e) => e.textContent), '★★★★☆');
  await page.hover('#fortune-body .f-free b');
  assert.equal(await page.evaluate(() => window.__ran), undefined);

  await page.click('#fortune-close');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('fortune-overlay').classList.contains('hidden'), state.panelOpen]), [true, false]);
  // A click on the overlay beside the panel closes it too.
  await page.evaluate(() => { openHud(); return hudFortuneFull(); });
  assert.equal(await visible(page, '#fortune-panel'), true);
  const o = await page.$eval('#fortune-overlay', (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.click(o.left + 5, o.bottom - 5);
  assert.equal(await page.evaluate(() => document.getElementById('fortune-overlay').classList.contains('hidden')), true);
});
