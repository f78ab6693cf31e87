'use strict';
// The console's action editor and encounter-rule editor in a real browser,
// over the console's test bridge: what each control stores in the settings,
// what merely opening and drawing leaves alone, and the rule exchange text.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openWebPages } = require('./lib/harness.js');
const { consoleBridge } = require('./lib/console-bridge.js');

let web;
before(async () => { web = await openWebPages(); });
after(() => web.close());

const settle = (page, ms = 50) => page.evaluate((d) => new Promise((r) => setTimeout(r, d)), ms);
const saveCount = (page) => page.textContent('#save-count');
const t_ = (page, key, values) => page.evaluate(([k, v]) => I18n.t(k, v), [key, values]);
const petSettings = (page, id) => page.evaluate((i) => JSON.parse(JSON.stringify((cfg.pets || {})[i] || null)), id);

async function openConsole(t, { query = '', ...arg } = {}) {
  const h = await web.open('console.html' + query, { bridge: consoleBridge, bridgeArg: arg });
  t.after(() => h.close());
  await h.page.waitForFunction(() => document.documentElement.dataset.booted === '1', null, { timeout: 15000 });
  await settle(h.page);
  return h;
}

// Shows one character's detail and waits until the editor has drawn it.
async function pick(page, id) {
  await page.evaluate((i) => selectPet(i), id);
  await page.waitForFunction((i) => selected === i && !document.getElementById('pet-detail').hidden
    && document.querySelector('#actions tbody tr.act-row'), id, { polling: 100 });
  await settle(page);
}

// Sets a field's value as a user would leave it, then fires its events.
async function enter(page, selector, value, events = ['input', 'change']) {
  await page.evaluate(([sel, v, evs]) => {
    const f = document.querySelector(sel);
    f.value = v;
    for (const e of evs) f.dispatchEvent(new Event(e, { bubbles: true }));
  }, [selector, value, events]);
  await settle(page);
}

const rowIds = (page) => page.$$eval('#actions tr.act-row', (els) => els.map((e) => e.dataset.act));
const weightOf = (page, act) => page.$eval(`#actions tr.act-row[data-act="${act}"] .act-weight`,
  (td) => (td.querySelector('input') ? td.querySelector('input').value : td.textContent));
const advChips = (page, act) => page.$$eval(`#actions tr.adv-row[data-act="${act}"] .adv-chip`, (els) => els.map((e) => e.textContent));

// ------------------------------------------------------------ action editor

test('opening and closing the phrase editor on package lines stores nothing; renaming a group stores every group', async (t) => {
  const { page, errors } = await openConsole(t);
  await pick(page, 'arowana_silver');
  const row = '#actions tr.act-row[data-act="swim"]';
  assert.equal(await page.textContent(row + ' .act-lines'), await t_(page, 'act.groupsSummary', { groups: 1, lines: 3 }));
  await page.click(row + ' .pen');
  assert.match(await page.textContent('.phrase-row .phrase-src'), new RegExp(await t_(page, 'act.src.injected')));
  assert.equal(await page.inputValue('.phrase-row .group-name'), await t_(page, 'act.group.backend'));
  await page.click(row + ' .pen');
  await settle(page);
  assert.equal(await page.$$eval('.phrase-row', (els) => els.length), 0);
  assert.equal(await petSettings(page, 'arowana_silver'), null, 'nothing was written');
  assert.equal(await saveCount(page), '');

  await page.click(row + ' .pen');
  await enter(page, '.phrase-row .group-name', '  水裡  ', ['change']);
  const stored = (await petSettings(page, 'arowana_silver')).actions.swim.phraseGroups;
  assert.deepEqual(stored, [{ name: '水裡', weight: 1, lines: ['悠游自在～', '水裡好舒服', '看看我的銀色鱗片！'] }]);
  assert.equal(await saveCount(page), ' (1)');

  // Adding, then emptying a name and deleting, all on the stored array.
  await page.click('.phrase-row .group-add');
  await enter(page, '.phrase-row .phrase-group:nth-child(2) .group-lines', ' a \n\n b ', ['change']);
  await enter(page, '.phrase-row .phrase-group:nth-child(2) .group-weight', '', ['change']);
  await enter(page, '.phrase-row .phrase-group:nth-child(1) .group-name', '   ', ['change']);
  let groups = (await petSettings(page, 'arowana_silver')).actions.swim.phraseGroups;
  assert.deepEqual(groups.map((g) => [g.name, g.weight, g.lines.length]),
    [[await t_(page, 'act.group.n', { n: 1 }), 1, 3], [await t_(page, 'act.group.n', { n: 2 }), 0, 2]]);
  assert.deepEqual(groups[1].lines, ['a', 'b']);
  await page.click('.phrase-row .phrase-group:nth-child(1) .group-del');
  groups = (await petSettings(page, 'arowana_silver')).actions.swim.phraseGroups;
  assert.deepEqual(groups.map((g) => g.lines), [['a', 'b']]);
  // Back to the package's lines.
  await page.click('.phrase-row .phrase-reset');
  assert.equal((await petSettings(page, 'arowana_silver')).actions.swim.phraseGroups, undefined);
  assert.equal(await saveCount(page), '');
  assert.deepEqual(errors, []);
});

test('the table of a still-image character and of a cat with jump parts', async (t) => {
  const { page, errors } = await openConsole(t);
  await page.evaluate(() => document.getElementById('actions').classList.add('adv'));

  await pick(page, 'shiba');
  assert.deepEqual(await rowIds(page), ['walk', 'sleep', 'sit', 'happy', 'eat']);
  const weights = {};
  for (const a of await rowIds(page)) weights[a] = await weightOf(page, a);
  assert.deepEqual(weights, { walk: '0.45', sleep: '0.15', sit: '—', happy: '—', eat: '—' });
  const file = 'file ' + await t_(page, 'act.legacyFile');
  assert.deepEqual(await advChips(page, 'walk'), [file]);
  assert.deepEqual(await advChips(page, 'eat'), [file, await t_(page, 'act.note.feedLines')]);
  assert.deepEqual(await page.$$eval('#quick-buttons .chip-row', (els) => els.map((e) => e.dataset.act)),
    ['walk', 'sit', 'sleep', 'happy', 'eat']);

  await pick(page, 'cat_orange');
  const ids = await rowIds(page);
  assert.equal(ids.includes('jump_up') || ids.includes('jump_down'), false);
  assert.equal(ids[ids.length - 1], 'jump');
  assert.deepEqual(ids.slice(0, 5), ['walk', 'eat', 'sit', 'happy', 'sleep']);
  // Defaults as the pet page uses them: two flavour actions share 0.12.
  const shown = {};
  for (const a of ['walk', 'sleep', 'stretch', 'yawn', 'chase', 'jump']) shown[a] = await weightOf(page, a);
  assert.deepEqual(shown, { walk: '0.45', sleep: '0.15', stretch: '0.06', yawn: '0.06', chase: '0', jump: '0.14' });
  const jump = await advChips(page, 'jump');
  assert.equal(jump[0], 'file jump_up.webm / jump_down.webm');
  assert.ok(jump.includes(await t_(page, 'act.note.jumpParts', { parts: 'jump_up / jump_down' })));
  const sleep = await advChips(page, 'sleep');
  assert.deepEqual(sleep.slice(0, 4), ['file sleep.webp', 'frames 11', 'fps 8', 'secs 1.38s']);
  assert.ok(sleep.includes(await t_(page, 'act.note.transition', { role: await t_(page, 'act.role.exit'), file: 'wake_up.webp', ms: 2667 })));

  // "jump" is a quick button without a lock select; the reactions never offer it.
  const jumpChip = '#quick-buttons .chip-row[data-act="jump"]';
  assert.equal(await page.isChecked(jumpChip + ' input[type="checkbox"]'), true, 'in the factory list');
  assert.equal(await page.$$eval(jumpChip + ' .lock-mode', (els) => els.length), 0);
  assert.equal(await page.textContent(jumpChip + ' .chip-note'), await t_(page, 'act.noLockJump'));
  assert.equal(await page.$$eval('#click-action option[value="jump"]', (els) => els.length), 0);
  assert.deepEqual(errors, []);
});

test('number fields store what they should', async (t) => {
  const { page } = await openConsole(t);
  await pick(page, 'cat_orange');
  const speedCases = [['1', undefined, '100%'], ['0.95', 0.95, '95%'], ['1.5', 1.5, '150%'], ['1.0004', undefined, '100%']];
  for (const [v, stored, shown] of speedCases) {
    await enter(page, '#walk-speed-slider', v, ['input']);
    assert.equal((await petSettings(page, 'cat_orange') || {}).walkSpeed, stored, 'speed ' + v);
    assert.equal(await page.textContent('#walk-speed-val'), shown);
  }

  const row = '#actions tr.act-row[data-act="walk"]';
  const barCases = [['0.6', '100%', 0.6], ['0.15', '50%', 0.15], ['', '0%', 0], ['-2', '0%', 0], ['0.3', '100%', 0.3]];
  for (const [typed, fill, stored] of barCases) {
    await enter(page, row + ' .weight-num', typed, ['input']);
    assert.equal(await page.$eval(row + ' .wfill', (e) => e.style.width), fill, 'bar while typing ' + typed);
    await enter(page, row + ' .weight-num', typed, ['change']);
    assert.equal((await petSettings(page, 'cat_orange')).actions.walk.weight, stored, 'stored for ' + JSON.stringify(typed));
  }
});

test('quick buttons: five count at most, entries for missing actions stay, lock shapes', async (t) => {
  const stale = { action: 'swim', lock: { mode: 'timed', minutes: 4 } };
  const { page } = await openConsole(t, {
    config: JSON.stringify({ version: 2, pets: { cat_orange: { quickButtons: [stale, { action: 'happy', lock: { mode: 'none' } }] } } }),
  });
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await pick(page, 'cat_orange');
  const box = (a) => `#quick-buttons .chip-row[data-act="${a}"] input[type="checkbox"]`;
  for (const a of ['sit', 'sleep', 'walk', 'stretch']) await page.click(box(a));
  assert.deepEqual(dialogs, []);
  await page.click(box('yawn'));
  await settle(page);
  assert.deepEqual(dialogs, [await t_(page, 'act.chipsMax', { n: 5 })]);
  assert.equal(await page.isChecked(box('yawn')), false);
  let list = (await petSettings(page, 'cat_orange')).quickButtons;
  assert.deepEqual(list.map((b) => b.action), ['swim', 'happy', 'sit', 'sleep', 'walk', 'stretch']);
  assert.deepEqual(list[0], stale, 'untouched');

  // An old mode reads as persistent; timed brings minutes, which stay whole and at least 1.
  const lock = '#quick-buttons .chip-row[data-act="happy"]';
  assert.equal(await page.inputValue(lock + ' .lock-mode'), 'persistent');
  await page.selectOption(lock + ' .lock-mode', 'timed');
  list = (await petSettings(page, 'cat_orange')).quickButtons;
  assert.deepEqual(list[1].lock, { mode: 'timed', minutes: 10 });
  for (const [typed, want] of [['0', 1], ['2.7', 2], ['', 10], ['30', 30]]) {
    await enter(page, lock + ' .lock-minutes', typed, ['change']);
    assert.equal((await petSettings(page, 'cat_orange')).quickButtons[1].lock.minutes, want, typed);
    assert.equal(await page.inputValue(lock + ' .lock-minutes'), String(want));
  }
  await page.selectOption(lock + ' .lock-mode', 'persistent');
  assert.deepEqual((await petSettings(page, 'cat_orange')).quickButtons[1].lock, { mode: 'persistent' });
  await page.click(box('sit'));
  assert.deepEqual((await petSettings(page, 'cat_orange')).quickButtons.map((b) => b.action), ['swim', 'happy', 'sleep', 'walk', 'stretch']);
});

test('turn gets no lock select, and its stored lock is kept', async (t) => {
  const turn = { action: 'turn', lock: { mode: 'timed', minutes: 3 } };
  const { page } = await openConsole(t, { config: JSON.stringify({ version: 2, pets: { arowana_silver: { quickButtons: [turn] } } }) });
  await pick(page, 'arowana_silver');
  const row = '#quick-buttons .chip-row[data-act="turn"]';
  assert.equal(await page.isChecked(row + ' input[type="checkbox"]'), true);
  assert.equal(await page.$$eval(row + ' .lock-mode', (els) => els.length), 0);
  await page.click('#quick-buttons .chip-row[data-act="sprint"] input[type="checkbox"]');
  const list = (await petSettings(page, 'arowana_silver')).quickButtons;
  assert.deepEqual(list, [turn, { action: 'sprint', lock: { mode: 'persistent' } }]);
});

test('reactions: the package default is the empty choice, a stored action is shown and can be cleared', async (t) => {
  const { page } = await openConsole(t, { config: JSON.stringify({ version: 2, pets: { cat_orange: { holdAction: 'sleep' } } }) });
  await pick(page, 'cat_orange');
  assert.equal(await page.inputValue('#click-action'), '');
  assert.equal(await page.inputValue('#hold-action'), 'sleep');
  const happy = await page.evaluate(() => actionDisplayLabel('happy'));
  assert.equal(await page.textContent('#click-action option[value=""]'), await t_(page, 'act.packDefault', { name: happy }));
  assert.equal(await page.textContent('#click-action-hint'), await t_(page, 'act.reactHint', { name: happy }));
  await page.selectOption('#click-action', 'sit');
  await page.selectOption('#hold-action', '');
  const p = await petSettings(page, 'cat_orange');
  assert.equal(p.clickAction, 'sit');
  assert.equal('holdAction' in p, false);
});

test('the preview width follows the size multiplier, the tray size and the view scale', async (t) => {
  const cases = [
    // [character, stored size, wombi_size, width]
    ['shiba', 1.5, '0.7', 168],
    ['shiba', undefined, 'junk', 160],
    ['cat_orange', undefined, '1', 288],
    ['cat_orange', 0.5, '0.7', 101],
  ];
  for (const [id, sizeMul, tray, want] of cases) {
    const pets = sizeMul ? { [id]: { sizeMul } } : {};
    const { page } = await openConsole(t, { config: JSON.stringify({ version: 2, pets }), storage: { wombi_size: tray } });
    await pick(page, id);
    assert.equal(await page.$eval('#preview .preview-fig > *', (m) => m.style.width), want + 'px', `${id} ${sizeMul} ${tray}`);
    assert.match(await page.textContent('#preview figcaption'), new RegExp(String(want)));
  }
  // The typed number counts before it is stored; picking an action shows its file.
  const { page } = await openConsole(t);
  await pick(page, 'cat_orange');
  await enter(page, '#size-num', '2', ['change']);
  assert.equal(await page.$eval('#preview .preview-fig > *', (m) => m.style.width), '576px');
  await page.click('#actions tr.act-row[data-act="jump"] .act-name');
  // The clip is handed to the video as an object address holding the file.
  await page.waitForFunction(() => /^blob:/.test(document.querySelector('#preview .preview-fig > video').src));
  assert.deepEqual(await page.$eval('#preview .preview-fig > *', async (m) => {
    const bytes = async (u) => (await (await fetch(u)).arrayBuffer()).byteLength;
    return [m.tagName, await bytes(m.src) === await bytes('assets/pets/cat_orange/jump_up.webm')];
  }), ['VIDEO', true]);
  assert.equal(await page.$$eval('#actions tr.act-row.picked', (els) => els.map((e) => e.dataset.act).join()), 'jump');
  await page.click('#actions tr.act-row[data-act="jump"] .act-name');
  assert.equal(await page.$eval('#preview .preview-fig > *', (m) => m.getAttribute('src')), 'assets/pets/cat_orange/walk.webp');
});

test('previewMedia: video data becomes one object address per source', async (t) => {
  const { page } = await openConsole(t);
  const got = await page.evaluate(() => {
    const a = 'data:video/webm;base64,GkXfo0AgQoaBAUL3gQFC8oEEQvOBCEKCQAR3ZWJtQoeBAkKFgQIYU4BnQI0VSalmQCgq17FAAw9CQE2AQAZ3aGFtbXlXQUAGd2hhbW15RIlACECPQAAAAAAAFlSua0AxrkAu14EBY8WBAZyBACK1nEADdW5khkAFVl9WUDglhohAA1ZQOIOBAeBABrCBCLqBCB9DtnVAIueBAKNAHIEAAIAwAQCdASoIAAgAAUAmJaQAA3AA/vz0AAA=';
    const b = 'data:video/;base64,AAAA';
    const m1 = ConsoleDetail.previewMedia(a, 50);
    const m2 = ConsoleDetail.previewMedia(a);
    const m3 = ConsoleDetail.previewMedia(b);
    const kind = (s) => ConsoleDetail.previewMedia(s).tagName;
    return {
      tag: m1.tagName, blob: m1.src.startsWith('blob:'), same: m1.src === m2.src, other: m3.src !== m1.src,
      muted: m1.muted, loop: m1.loop, autoplay: m1.autoplay, pip: m1.hasAttribute('disablepictureinpicture'), width: m1.style.width,
      kinds: [kind('a/b.webm'), kind('a/b.webm?v=2'), kind('blob:http://x/y'), kind('a/b.webp'), kind('data:image/webp;base64,AAAA')],
    };
  });
  assert.deepEqual(got, {
    tag: 'VIDEO', blob: true, same: true, other: true, muted: true, loop: true, autoplay: true, pip: true, width: '50px',
    kinds: ['VIDEO', 'VIDEO', 'VIDEO', 'IMG', 'IMG'],
  });
});

// ----------------------------------------------------------- encounter rules

async function openRules(t, arg = {}) {
  const h = await openConsole(t, { query: '?page=scenario', ...arg });
  await h.page.waitForSelector('#scenario-editor .scn-list');
  return h;
}
const rules = (page) => page.evaluate(() => JSON.parse(JSON.stringify(cfg.interactions)));
const ioMsg = (page) => page.textContent('#scenario-editor .scn-io-msg');

test('the exchange box: export then merge changes nothing; ids replace in place; replace with [] empties; bad JSON changes nothing', async (t) => {
  const { page, errors } = await openRules(t);
  const factory = await rules(page);
  assert.deepEqual(factory.map((r) => r.id), ['greet', 'nap']);
  assert.equal(await saveCount(page), '', 'opening writes the factory rules but counts no change');

  await page.click('.scn-export');
  const text = await page.inputValue('.scn-io-text');
  assert.deepEqual(JSON.parse(text), { version: 1, kind: 'wombi-scenarios', interactions: factory });
  assert.equal(text, JSON.stringify(JSON.parse(text), null, 2));
  assert.equal(await ioMsg(page), await t_(page, 'scn.io.exported'));
  await page.click('.scn-merge');
  assert.deepEqual(await rules(page), factory);
  assert.equal(await ioMsg(page), await t_(page, 'scn.io.imported', { mode: await t_(page, 'scn.io.mergeWord'), n: 2 }));
  assert.equal(await saveCount(page), '');
  assert.equal(await page.inputValue('.scn-io-text'), text, 'the text stays when the list redraws');

  await page.fill('.scn-io-text', JSON.stringify([
    { id: 'greet', actor: 'cat_orange', target: '*', actorAction: 'sit', chance: 5 },
    { actor: '*', target: '*', actorAction: 'eat', name: ' snack ' },
    { actor: '*', target: '', actorAction: 'eat' },
  ]));
  await page.click('.scn-merge');
  const merged = await rules(page);
  assert.deepEqual(merged.map((r) => r.id).slice(0, 2), ['greet', 'nap']);
  assert.equal(merged.length, 3, 'the invalid rule is dropped');
  assert.deepEqual([merged[0].actor, merged[0].actorAction, merged[0].chance], ['cat_orange', 'sit', 1]);
  assert.match(merged[2].id, /^r[0-9a-z]+$/);
  assert.equal(merged[2].name, 'snack');
  assert.equal(await page.$$eval('.scn-card', (els) => els.length), 3);

  await page.fill('.scn-io-text', '{"interactions": [');
  await page.click('.scn-replace');
  assert.equal(await ioMsg(page), await t_(page, 'scn.io.badJson'));
  assert.deepEqual(await rules(page), merged);
  await page.fill('.scn-io-text', '{"interactions": "nope"}');
  await page.click('.scn-merge');
  assert.deepEqual(await rules(page), merged, 'nothing usable merges as nothing');

  await page.fill('.scn-io-text', '[]');
  await page.click('.scn-replace');
  assert.deepEqual(await rules(page), []);
  assert.equal(await page.textContent('.scn-list'), await t_(page, 'scn.empty'));
  assert.equal(await ioMsg(page), await t_(page, 'scn.io.imported', { mode: await t_(page, 'scn.io.replaceWord'), n: 0 }));
  await page.click('#save');
  await page.waitForFunction(() => __con.store.saves === 1);
  assert.deepEqual(JSON.parse(await page.evaluate(() => __con.store.config)).interactions, []);
  assert.deepEqual(errors, []);
});

test('an import draws its cards from one set of choices, and one past 500 rules is refused', async (t) => {
  const { page, errors } = await openRules(t);
  // Many rules, most naming characters that are not installed.
  const many = (n, from = 0) => Array.from({ length: n }, (_, i) => ({
    id: 'm' + (from + i), actor: i % 2 ? 'cat_orange' : 'ghost' + (i % 7), target: '*', actorAction: 'happy',
  }));
  // Counted through the one dictionary lookup each character's meta makes
  // once here, for the character's name (no character of this page is
  // offered by the service).
  await page.evaluate(() => {
    window.__metaCalls = 0;
    const real = I18n.has;
    I18n.has = (key) => { if (String(key).startsWith('pet.name.')) window.__metaCalls++; return real.call(I18n, key); };
  });
  await page.fill('.scn-io-text', JSON.stringify(many(400)));
  await page.click('.scn-replace');
  assert.equal((await rules(page)).length, 400);
  assert.equal(await page.$$eval('.scn-card', (els) => els.length), 400);
  // The roster's two and the seven characters the rules name, once per drawing.
  const metaCalls = await page.evaluate(() => window.__metaCalls);
  assert.ok(metaCalls > 0, 'the count reaches the drawing');
  assert.ok(metaCalls <= 9 * 2, String(metaCalls));

  const before = await rules(page);
  for (const [text, mode] of [[JSON.stringify(many(501)), 'replace'], [JSON.stringify({ interactions: many(200, 1000) }), 'merge']]) {
    await page.fill('.scn-io-text', text);
    await page.click(mode === 'replace' ? '.scn-replace' : '.scn-merge');
    assert.equal(await ioMsg(page), await t_(page, 'scn.io.badJson'), mode);
    assert.deepEqual(await rules(page), before, 'nothing changes: ' + mode);
  }
  // Up to the limit is taken.
  await page.fill('.scn-io-text', JSON.stringify({ interactions: many(100, 1000) }));
  await page.click('.scn-merge');
  assert.equal((await rules(page)).length, 500);
  assert.deepEqual(errors, []);
});

test('rule number fields store what they should', async (t) => {
  const { page } = await openRules(t);
  const card = '.scn-card:first-child ';
  const cases = [
    ['.scn-chance', '1.7', 'chance', 1, '1'],
    ['.scn-chance', '-0.2', 'chance', 0, '0'],
    ['.scn-chance', '', 'chance', 0, '0'],
    ['.scn-chance', '0.45', 'chance', 0.45, '0.45'],
    ['.scn-distance', '0', 'distance', 60, '60'],
    ['.scn-distance', '', 'distance', 60, '60'],
    ['.scn-distance', '135', 'distance', 135, '135'],
  ];
  for (const [sel, typed, key, want, shown] of cases) {
    await enter(page, card + sel, typed, ['change']);
    assert.equal((await rules(page))[0][key], want, `${key} ${JSON.stringify(typed)}`);
    assert.equal(await page.inputValue(card + sel), shown);
  }

  await page.selectOption(card + '.scn-mode', 'fixed');
  assert.equal((await rules(page))[0].durationMs, 3000);
  for (const [typed, ms] of [['0.2', 500], ['', 3000], ['7.5', 7500], ['-4', 3000]]) {
    await enter(page, card + '.scn-seconds', typed, ['change']);
    assert.equal((await rules(page))[0].durationMs, ms, 'seconds ' + JSON.stringify(typed));
  }
  await page.selectOption(card + '.scn-mode', 'hold');
  let r = (await rules(page))[0];
  assert.equal(r.hold, true);
  assert.equal('durationMs' in r, false);
  await page.selectOption(card + '.scn-mode', 'clip');
  r = (await rules(page))[0];
  assert.equal('hold' in r || 'durationMs' in r, false);
  assert.equal(r.cooldownMs, 45000, 'the pause is kept');
});

test('a rule for a character that is not installed survives drawing and saving byte for byte', async (t) => {
  const far = {
    id: 'far1', name: '遠方', actor: 'dragon', target: 'cat_orange', trigger: 'contact', distance: 85, chance: 0.5,
    actorAction: 'roar', actorLine: '吼', durationMs: 4000, cooldownMs: 9000, command: { action: 'faint', line: '哎' },
  };
  const config = JSON.stringify({ version: 2, interactions: [far] });
  const { page } = await openRules(t, { config });
  const card = '.scn-card[data-id="far1"] ';
  assert.equal(await page.inputValue(card + '.scn-actor'), 'dragon');
  assert.equal(await page.textContent(card + '.scn-actor option[value="dragon"]'), '🐾 dragon', 'offered like any other');
  assert.equal(await page.inputValue(card + '.scn-actor-action'), 'roar');
  assert.equal(await page.textContent(card + '.scn-actor-action option[value="roar"]'), await t_(page, 'scn.missAct', { v: 'roar' }));
  assert.equal(await page.inputValue(card + '.scn-target-action'), 'faint');
  assert.equal(await page.inputValue(card + '.scn-seconds'), '4');
  await page.click('#save');
  await page.waitForFunction(() => __con.store.saves === 1);
  const saved = JSON.parse(await page.evaluate(() => __con.store.config));
  assert.equal(JSON.stringify(saved.interactions), JSON.stringify([far]));
});

test('adding, deleting, the target command and outside text as values only', async (t) => {
  const { page, errors } = await openRules(t, { config: JSON.stringify({ version: 2, interactions: [] }) });
  await page.evaluate(() => {
    PetCharacters.register('owl', new PetCharacters.ManifestProfile('owl', {
      manifest_version: 2, actions: { sit: { file: 's.webp' }, hurt: { file: 'h.webp' }, beat_a: { file: 'b.webp' }, jump_up: { file: 'j.webp' } },
    }));
  });
  await page.click('.scn-add');
  let r = (await rules(page))[0];
  assert.deepEqual([r.actor, r.target, r.actorAction, r.chance, r.distance], ['cat_orange', 'arowana_silver', 'happy', 1, 60]);

  await page.evaluate(() => { cfg.interactions[0].target = 'owl'; ScenarioEditor.render(); });
  await page.check('.scn-card:first-child .scn-cmd-tick');
  assert.deepEqual((await rules(page))[0].command, { action: 'hurt', line: '' });
  assert.deepEqual(await page.$$eval('.scn-card:first-child .scn-target-action option', (els) => els.map((o) => o.value)), ['sit', 'hurt']);
  await page.uncheck('.scn-card:first-child .scn-cmd-tick');
  assert.equal('command' in (await rules(page))[0], false);

  const evil = '<img src=x onerror="window.__pwned=1">';
  await page.fill('.scn-io-text', JSON.stringify({ interactions: [{ id: evil, name: evil, actor: evil, target: '*', actorAction: evil, actorLine: evil }] }));
  await page.click('.scn-merge');
  const card = '.scn-card:nth-child(2) ';
  assert.equal(await page.inputValue(card + '.scn-name'), evil);
  assert.equal(await page.inputValue(card + '.scn-actor-line'), evil);
  assert.equal(await page.$$eval('#scenario-editor img', (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  await page.click('.scn-card:first-child .scn-delete');
  assert.deepEqual((await rules(page)).map((x) => x.name), [evil]);
  assert.deepEqual(errors, []);
});

test('terse help hides the hints only: units, notes, the empty rule list and fixed lines stay', async (t) => {
  const { page } = await openConsole(t, {
    config: JSON.stringify({ version: 2, interactions: [], pets: { cat_orange: { quickButtons: [
      { action: 'walk' }, { action: 'sit', lock: { mode: 'timed', minutes: 5 } }] } } }),
    storage: { wombi_console_nohint: '1' },
  });
  assert.equal(await page.evaluate(() => document.body.classList.contains('no-hint')), true);
  await pick(page, 'cat_orange');
  const shown = (sel) => page.isVisible(sel);
  assert.equal(await shown('#pet-detail [data-i18n="console.actions.hint"]'), false, 'a hint is hidden');
  assert.equal(await shown('#pet-detail [data-i18n="console.react.sulk"]'), true, 'the fixed sulk line');
  assert.equal(await shown('#quick-buttons .chip-row[data-act="walk"] .chip-note'), true, 'the no-lock note');
  assert.equal(await shown('#quick-buttons .chip-row[data-act="sit"] .lock-minutes + span'), true, 'the minutes unit');

  await page.click('.nav-item[data-page="scenario"]');
  await page.waitForSelector('#scenario-editor .scn-list');
  assert.equal(await shown('#scenario-editor .scn-empty'), true, 'the empty list');
  assert.equal(await shown('#scenario-editor .scn-io-sub'), true, 'the exchange box\'s heading');
  await page.click('#scenario-editor .scn-add');
  await page.selectOption('#scenario-editor .scn-card select.scn-mode', 'fixed');
  assert.equal(await shown('#scenario-editor .scn-seconds + span'), true, 'the seconds unit');
});
