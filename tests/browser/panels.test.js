'use strict';
// The panel helpers in a real browser: copying without the web view's
// clipboard interface.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');

test('a copy button copies through the copy command where the web view has no clipboard interface', async (t) => {
  const h = await openPetPage();
  t.after(() => h.close());
  const { page } = h;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.evaluate(() => {
    window.__clip = navigator.clipboard;
    Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined, configurable: true });
    const btn = makeCopyBtn(() => '複製這段 text');
    btn.id = 'copy-under-test';
    btn.style.cssText = 'position: fixed; left: 20px; top: 20px; z-index: 99999';
    document.body.append(btn);
    state.panelOpen = true;
  });
  await page.click('#copy-under-test');
  await page.waitForFunction(() => document.getElementById('copy-under-test').textContent !== '📋 複製');
  assert.equal(await page.textContent('#copy-under-test'), '✅ 已複製');
  assert.equal(await page.evaluate(() => __clip.readText()), '複製這段 text');
  assert.equal(await page.evaluate(() => document.querySelectorAll('textarea').length), 0);
  assert.deepEqual(h.errors, []);
});
