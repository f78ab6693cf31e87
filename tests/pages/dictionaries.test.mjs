// Checks both page dictionaries against the agreed key list and the texts
// that are fixed word for word (fixtures/quoted-texts.json).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { dictionaryTables } from './lib/modules.mjs';
import { PET_CATALOG } from '../../web/pet/sprites.js';

const readJson = (rel) => JSON.parse(fs.readFileSync(new URL(rel, import.meta.url), 'utf8'));
const FAMILIES = readJson('./fixtures/dictionary-keys.json');
const QUOTED = readJson('./fixtures/quoted-texts.json');
const LANGS = ['zh-Hant', 'en'];

// Legacy still-image characters come from the sprite tables; each needs a
// name in both languages.
function legacyIds() {
  const catalog = PET_CATALOG;
  if (!catalog) return null;
  const entries = Array.isArray(catalog)
    ? catalog
    : Object.entries(catalog).map(([id, v]) => ({ id, ...v }));
  return entries.filter((e) => e && e.id && e.animated !== true)
    .map((e) => ({ id: String(e.id), name: e.name }));
}

// The raw tables exactly as each dictionary registers them.
const { tables, order } = await dictionaryTables();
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
