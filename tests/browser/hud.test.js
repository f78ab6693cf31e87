'use strict';
// The pet's controls in a real browser over the test bridge: the quick
// buttons a hover shows, a lock by a double press, and the status card a
// right click opens, with the style sheet's switch of the game rows and the
// size slider dragged by the mouse.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rectOf = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return el ? el.getBoundingClientRect().toJSON() : null;
}, sel);
const visible = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
}, sel);

const CARD_MODULES = ['openNotifPanel', 'openFriendsPanel', 'openCalPanel', 'openPomoPanel', 'sysToggle', 'hideThisPet'];

async function hoverPet(page) {
  const r = await rectOf(page, '#pet');
  await page.mouse.move(r.left + r.width / 2, r.top + r.height * 0.6, { steps: 3 });
  await page.waitForFunction(() => !document.getElementById('chips').classList.contains('hidden'), null, { timeout: 3000 });
  return r;
}

test('hovering shows the buttons over the pet; a double press on sit locks it; they go when the cursor leaves', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  const pet = await hoverPet(page);
  const row = await rectOf(page, '#chips');
  assert.ok(row.bottom <= pet.top && row.bottom >= pet.top - 4, `the row ${JSON.stringify(row)} sits on the box ${JSON.stringify(pet)}`);
  const labels = await page.$$eval('#chips .chip', (els) => els.map((e) => e.textContent));
  // The cat's buttons, then the meat bone the feeding module adds.
  assert.deepEqual(labels, ['🫳 拍拍', '🪑 坐下', '😴 睡覺', '🐾 跳躍', '🍖']);

  const sit = await rectOf(page, '#chips .chip[data-act="sit"]');
  await page.mouse.click(sit.left + sit.width / 2, sit.top + sit.height / 2);
  await page.mouse.click(sit.left + sit.width / 2, sit.top + sit.height / 2);
  assert.deepEqual(await page.evaluate(() => [fsm.current, state.lock && state.lock.action, localStorage.getItem('wombi_lock_a')]),
    ['sit', 'sit', '{"action":"sit","pet":"cat_orange"}']);
  assert.ok(await visible(page, '#lock-badge'), 'the lock badge shows');
  assert.ok(await page.$eval('#chips .chip[data-act="sit"]', (e) => e.classList.contains('locked')));

  await page.mouse.move(pet.left + 700, pet.top - 300, { steps: 3 });
  await page.waitForFunction(() => document.getElementById('chips').classList.contains('hidden'), null, { timeout: 3000 });
});

test('a right click opens the card above the pet with only the local rows; names stay text', async (t) => {
  const h = await openPetPage({
    answers: { load_config: JSON.stringify({ version: 2, behavior: { actChance: 0 }, pets: { cat_orange: { customName: '<img src=x onerror="window.__ran=1">' } } }) },
  });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate((names) => {
    for (const n of names) if (n === 'openFriendsPanel') connectHud({ openFriendsPanel: () => {} }); else window[n] = () => {};
  }, CARD_MODULES);
  await page.evaluate(() => window.addEventListener('contextmenu', (e) => { window.__menuPrevented = e.defaultPrevented; }));
  const pet = await hoverPet(page);
  await page.mouse.click(pet.left + pet.width / 2, pet.top + pet.height * 0.6, { button: 'right' });
  await page.waitForFunction(() => !document.getElementById('hud').classList.contains('hidden'));
  assert.equal(await page.evaluate(() => window.__menuPrevented), true, 'no system menu');
  assert.equal(await page.evaluate(() => state.panelOpen), true);
  assert.equal(await visible(page, '#chips'), false, 'the quick buttons hide');

  const card = await rectOf(page, '#hud-card');
  assert.ok(Math.abs(card.bottom + 10 - pet.top) <= 1, `above the pet: ${JSON.stringify(card)} ${JSON.stringify(pet)}`);
  assert.ok(Math.abs(card.width - 240) <= 1, 'the card is 240 px wide');

  const shown = ['#hud-emoji', '#hud-name', '#hud-notify', '#hud-remind', '#hud-focus', '#hud-sysmon', '#hud-hide', '#hud-size',
    '#hud-size-range', '#hud-msg'];
  const hidden = ['#hud-level', '#hud-evo', '#hud-hint', '.hud-row', '#hud-gold', '#hud-actions', '#hud-train', '#hud-fortune-full',
    '#hud-friends'];
  const seen = {};
  for (const s of shown.concat(hidden)) seen[s] = await visible(page, s);
  assert.deepEqual(seen, Object.fromEntries(shown.map((s) => [s, true]).concat(hidden.map((s) => [s, false]))));
  assert.equal(await page.$eval('#hud-name', (e) => e.textContent), '<img src=x onerror="window.__ran=1">');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#hud-card img').length + (window.__ran || 0)), 0);
  assert.equal(await page.$eval('#hud-size-num', (e) => e.textContent), '100%');

  // A click beside the card closes it; the mouse is the hit test's again.
  await page.mouse.click(card.left + 600, card.top + 20);
  assert.equal(await visible(page, '#hud'), false);
  assert.equal(await page.evaluate(() => state.panelOpen), false);
});

test('dragging the slider grows the pet at once and saves once, on release', async (t) => {
  const h = await openPetPage({ answers: { set_pet_size: null } });
  t.after(() => h.close());
  const { page } = h;
  const pet = await hoverPet(page);
  await page.mouse.click(pet.left + pet.width / 2, pet.top + pet.height * 0.6, { button: 'right' });
  await page.waitForFunction(() => !document.getElementById('hud').classList.contains('hidden'));
  const card = await rectOf(page, '#hud-card');
  const range = await rectOf(page, '#hud-size-range');
  const y = range.top + range.height / 2;
  const at = (v) => range.left + 8 + (range.width - 16) * (v - 0.25) / 2.75;
  await page.mouse.move(at(1), y);
  await page.mouse.down();
  await page.mouse.move(at(1.6), y, { steps: 4 });
  await page.mouse.move(at(2), y, { steps: 4 });
  const during = await page.evaluate(() => ({
    saves: __bridge.count('set_pet_size'), width: document.getElementById('pet').getBoundingClientRect().width,
    num: document.getElementById('hud-size-num').textContent,
  }));
  assert.equal(during.saves, 0, 'nothing saved while dragging');
  assert.ok(during.width > pet.width * 1.8, `the pet grew: ${during.width}`);
  assert.equal(during.num, '200%');
  await page.mouse.up();
  await sleep(100);
  const saves = await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === 'set_pet_size').map((c) => c.args));
  assert.deepEqual(saves, [{ pet: 'cat_orange', size: 2 }]);
  const after = await rectOf(page, '#hud-card');
  assert.deepEqual([after.left, after.top], [card.left, card.top], 'the card did not follow the pet');
});

test('a failing save is said in the card\'s message line', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  const pet = await hoverPet(page);
  await page.mouse.click(pet.left + pet.width / 2, pet.top + pet.height * 0.6, { button: 'right' });
  await page.waitForFunction(() => !document.getElementById('hud').classList.contains('hidden'));
  await page.$eval('#hud-size-range', (el) => { el.value = '0.5'; el.dispatchEvent(new Event('change', { bubbles: true })); });
  await page.waitForFunction(() => document.getElementById('hud-msg').textContent !== '');
  assert.deepEqual(await page.$eval('#hud-msg', (e) => [e.textContent, e.className, getComputedStyle(e).color]),
    ['set_pet_size', 'err', 'rgb(198, 40, 40)']);
});
