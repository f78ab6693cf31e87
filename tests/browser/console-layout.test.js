'use strict';
// The console at its minimum size (900 x 640) in both languages: no label,
// button or choice wraps onto a second line, no card or page is wider than
// its place, and every action of the cat has a word. With WOMBI_SHOT_DIR set,
// each page is also written there as a screenshot to look at.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openWebPages } = require('./lib/harness.js');
const { consoleBridge } = require('./lib/console-bridge.js');

const SHOTS = process.env.WOMBI_SHOT_DIR || null;

let web;
before(async () => { web = await openWebPages({ viewport: { width: 900, height: 640 } }); });
after(() => web.close());

// Runs in the page: what wraps or does not fit among the visible texts and boxes.
function layoutFaults() {
  const shown = (e) => e.offsetParent !== null && getComputedStyle(e).visibility !== 'hidden';
  const label = (e) => (e.id ? '#' + e.id : e.className ? '.' + String(e.className).split(' ')[0] : e.tagName) + ' "' + e.textContent.trim().slice(0, 30) + '"';
  // How many lines the element's own text runs over (icons and pictures aside).
  const lines = (e) => {
    const boxes = [];
    const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.nodeValue.trim()) continue;
      const r = document.createRange();
      r.selectNodeContents(n);
      for (const b of r.getClientRects()) if (b.width > 1) boxes.push(b);
    }
    boxes.sort((a, b) => a.top - b.top);
    let n = 0;
    let last = null;
    for (const b of boxes) {
      if (!last || b.top >= last.bottom - Math.min(b.height, last.height) / 2) { n++; last = b; }
    }
    return n;
  };
  const faults = [];
  const oneLine = ['button', '.pill', '.nav-item', '#page-title', '#page-sub', '.card-title', '.card-sub', '.set-label',
    'label.toggle', '.upd-current', '.upd-result', '.act-label', '.chip-pick', '.group-head', '.filter-chip', '.scn-title',
    '.desk-head', '.fld-label', '#actions th'];
  for (const e of document.querySelectorAll(oneLine.join(','))) {
    if (shown(e) && e.textContent.trim() && lines(e) > 1) faults.push('wraps: ' + label(e));
  }
  for (const e of document.querySelectorAll('#page-root, #page-head, #side, .card, .pills, .chip-row, .react-row, .upd-row')) {
    if (shown(e) && e.scrollWidth > e.clientWidth + 1) faults.push('too wide: ' + label(e) + ' ' + e.scrollWidth + ' > ' + e.clientWidth);
  }
  // A row of choices stays one row.
  for (const e of document.querySelectorAll('.pills, .filter-row')) {
    const tops = new Set([...e.children].filter(shown).map((c) => c.offsetTop));
    if (shown(e) && tops.size > 1) faults.push('two rows: ' + label(e));
  }
  // A select shows its longest choice whole.
  const ctx = document.createElement('canvas').getContext('2d');
  for (const s of document.querySelectorAll('select')) {
    if (!shown(s)) continue;
    const cs = getComputedStyle(s);
    ctx.font = cs.font;
    const widest = Math.max(...[...s.options].map((o) => ctx.measureText(o.textContent).width));
    const room = s.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 18;
    if (widest > room) faults.push('choice cut: ' + label(s) + ' ' + Math.round(widest) + ' > ' + Math.round(room));
  }
  return faults;
}

async function check(page, name) {
  await page.evaluate(() => new Promise((r) => setTimeout(r, 150)));
  if (SHOTS) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, name + '.png') });
  }
  assert.deepEqual(await page.evaluate(layoutFaults), [], name);
}

for (const locale of ['zh-Hant', 'en']) {
  test(`at 900 x 640 in ${locale} nothing wraps or is cut`, async (t) => {
    const h = await web.open('console.html', {
      bridge: consoleBridge,
      bridgeArg: { locale, identity: null, extra: { app_version: '1.4.1', check_update: null, cache_usage: 123456789, autostart_status: false } },
    });
    t.after(() => h.close());
    const { page, errors } = h;
    await page.waitForFunction(() => document.documentElement.dataset.booted === '1', null, { timeout: 15000 });
    for (const id of ['gen', 'desktop', 'link', 'scenario', 'cal']) {
      await page.click(`.nav-item[data-page="${id}"]`);
      await check(page, `${locale}-${id}`);
    }
    await page.click('.nav-item[data-page="char"]');
    await page.click('.pet-card[data-id="cat_orange"]');
    await page.waitForSelector('#actions tr.act-row[data-act="mail_hold"]');
    await check(page, `${locale}-char`);
    await page.evaluate(() => document.querySelector('#actions tr.act-row[data-act="mail_carry"]').scrollIntoView());
    await check(page, `${locale}-char-table`);
    await page.click('#help-btn');
    await check(page, `${locale}-char-help`);
    await page.click('#help-btn');
    await page.evaluate(() => document.querySelector('#quick-buttons').scrollIntoView());
    await check(page, `${locale}-char-buttons`);

    // The letter scene's poses have words like every other action.
    const rows = await page.$$eval('#actions tr.act-row', (trs) => trs.map((tr) => [tr.dataset.act, tr.querySelector('.act-label').textContent]));
    const want = await page.evaluate(() => ['mail_carry', 'mail_hold'].map((a) => [a, actionDisplayLabel(a)]));
    for (const [act, word] of want) {
      assert.deepEqual(rows.find(([a]) => a === act), [act, word]);
      assert.notEqual(word, act, act + ' has a word');
      assert.equal(word, await page.evaluate((a) => PET_ACTION_EMOJI[a] + ' ' + I18n.t('action.' + a), act));
    }
    assert.deepEqual(errors, []);
  });
}
