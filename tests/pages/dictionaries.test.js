'use strict';
// Checks both page dictionaries against the agreed key list and the texts
// that are fixed word for word (fixtures/quoted-texts.json).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts, WEB_ROOT } = require('./lib/load.js');

const FAMILIES = require('./fixtures/dictionary-keys.json');
const QUOTED = require('./fixtures/quoted-texts.json');
const LANGS = ['zh-Hant', 'en'];

// The raw tables exactly as each dictionary script registers them.
function registeredTables() {
  const tables = {};
  const order = [];
  const fakeI18n = {
    register(lang, table) {
      order.push(lang);
      tables[lang] = Object.assign(tables[lang] || {}, table);
    },
  };
  loadScripts(['i18n/zh-Hant.js', 'i18n/en.js'], { I18n: fakeI18n });
  return { tables, order };
}

// Legacy still-image characters come from the sprite tables when that script
// exists; each needs a name in both languages.
function legacyIds() {
  if (!fs.existsSync(path.join(WEB_ROOT, 'pet/sprites.js'))) return null;
  const ctx = loadScripts(['pet/errors.js', 'i18n/index.js', 'pet/sprites.js']);
  const catalog = ctx.run('typeof PET_CATALOG === "undefined" ? null : PET_CATALOG');
  if (!catalog) return null;
  const entries = Array.isArray(catalog)
    ? catalog
    : Object.entries(catalog).map(([id, v]) => ({ id, ...v }));
  return entries.filter((e) => e && e.id && e.animated !== true)
    .map((e) => ({ id: String(e.id), name: e.name }));
}

const { tables, order } = registeredTables();
const listed = Object.values(FAMILIES).flat();
const legacy = legacyIds();
const expected = new Set([...listed, ...(legacy || []).map((e) => 'pet.name.' + e.id)]);

const placeholders = (s) => [...new Set([...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();

test('each dictionary registers once, Chinese first', () => {
  assert.ok(legacy === null || legacy.length > 0, 'the sprite tables list no legacy character');
  assert.deepEqual(order, LANGS);
});

test('the key list itself has the agreed family sizes', () => {
  const sizes = Object.fromEntries(Object.entries(FAMILIES).map(([f, ks]) => [f, ks.length]));
  // The agreed families, and the letter scene's two poses (mail_carry, mail_hold) among the actions.
  assert.equal(listed.length, 614);
  assert.equal(new Set(listed).size, listed.length, 'duplicate key in the list');
  assert.equal(sizes.console, 92);
  assert.equal(sizes.cal, 87);
  for (const [fam, keys] of Object.entries(FAMILIES)) {
    for (const k of keys) assert.ok(k.startsWith(fam + '.'), `${k} outside family ${fam}`);
  }
});

for (const lang of LANGS) {
  test(`${lang}: every listed key is present`, () => {
    const missing = [...expected].filter((k) => !Object.prototype.hasOwnProperty.call(tables[lang], k));
    assert.deepEqual(missing, []);
  });

  test(`${lang}: no key outside the list`, () => {
    const extra = Object.keys(tables[lang]).filter((k) => {
      if (expected.has(k)) return false;
      // Until the sprite tables exist, a legacy character's name is allowed.
      return !(legacy === null && k.startsWith('pet.name.'));
    });
    assert.deepEqual(extra, []);
  });

  test(`${lang}: no empty text, only <b> and <br> markup`, () => {
    const empty = [];
    const markup = [];
    for (const [k, v] of Object.entries(tables[lang])) {
      if (typeof v !== 'string' || v.trim() === '') empty.push(k);
      else if (/[<>]/.test(v.replace(/<\/?b>|<br>/g, ''))) markup.push(k);
    }
    assert.deepEqual(empty, []);
    assert.deepEqual(markup, []);
  });
}

test('both languages use the same placeholder names for every key', () => {
  const differing = [];
  for (const k of Object.keys(tables['zh-Hant'])) {
    const zh = placeholders(tables['zh-Hant'][k] || '');
    const en = placeholders(tables.en[k] || '');
    if (zh.join() !== en.join()) differing.push(`${k}: {${zh}} vs {${en}}`);
  }
  assert.deepEqual(differing, []);
});

test('every fixed text matches word for word', () => {
  const wrong = [];
  for (const [k, byLang] of Object.entries(QUOTED)) {
    for (const [lang, text] of Object.entries(byLang)) {
      if (tables[lang][k] !== text) wrong.push(`${lang} ${k}: ${JSON.stringify(tables[lang][k])}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('legacy characters carry their catalogue name in Chinese', { skip: legacy === null }, () => {
  for (const { id, name } of legacy) assert.equal(tables['zh-Hant']['pet.name.' + id], name, id);
});

test('the English never mentions Windows', () => {
  const hits = Object.entries(tables.en).filter(([, v]) => /windows/i.test(v)).map(([k]) => k);
  assert.deepEqual(hits, []);
});

test('the key order follows the list', () => {
  for (const lang of LANGS) {
    const keys = Object.keys(tables[lang]).filter((k) => listed.includes(k));
    assert.deepEqual(keys, listed, lang);
  }
});
