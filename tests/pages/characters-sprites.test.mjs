// The fixed tables of pet/sprites and its two label helpers.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB_ROOT } from './lib/modules.mjs';
import '../../web/i18n/zh-Hant.js';
import '../../web/i18n/en.js';
import { I18n } from '../../web/i18n/index.js';
import { PetConfigSchema } from '../../web/pet/config-schema.js';
import * as sprites from '../../web/pet/sprites.js';

const plain = (v) => JSON.parse(JSON.stringify(v));
console.warn = () => {};

// The dictionaries in the given language.
const load = (locale = 'zh-Hant') => I18n.setLocale(locale);

test('the catalogue lists the two built-ins first, then the still-image characters with their art', () => {
  load();
  const cat = plain(sprites.PET_CATALOG);
  const ids = Object.keys(cat);
  assert.deepEqual(ids.slice(0, 2), ['cat_orange', 'arowana_silver']);
  assert.deepEqual(cat.cat_orange, { name: '小橘', emoji: '🐱', animated: true });
  assert.deepEqual(cat.arowana_silver, { name: '銀龍魚', emoji: '🐟', animated: true });
  const legacy = ids.slice(2);
  assert.equal(legacy.length, 3);
  const files = sprites.PET_SPRITES;
  const gaps = sprites.PET_FOOT_GAP;
  for (const id of legacy) {
    assert.equal(cat[id].animated, false, id);
    assert.ok(cat[id].name && cat[id].emoji, id);
    assert.match(id, /^[a-z0-9_]+$/);
    assert.deepEqual(Object.keys(gaps[id]).sort(), Object.keys(files).sort(), id);
    for (const file of Object.values(files)) {
      assert.ok(fs.existsSync(path.join(WEB_ROOT, 'assets/pets', id, file)), id + '/' + file);
    }
  }
});

test('both dictionaries name every character of the catalogue', () => {
  load();
  for (const file of ['zh-Hant.js', 'en.js']) {
    const text = fs.readFileSync(path.join(WEB_ROOT, 'i18n', file), 'utf8');
    for (const id of Object.keys(sprites.PET_CATALOG)) {
      assert.match(text, new RegExp('"pet\\.name\\.' + id + '":\\s*"[^"]+"'), file + ' ' + id);
    }
  }
});

test('factory values', () => {
  load();
  assert.equal(sprites.CURRENT_PET, 'cat_orange');
  assert.deepEqual(plain(sprites.PET_BEHAVIOR_DEFAULT), { idleTickMs: 5000, actChance: 0.72 });
  assert.deepEqual(plain(sprites.PET_ENABLED_DEFAULT), { cat_orange: true, arowana_silver: true });
  assert.deepEqual(plain(sprites.PET_INTERACTIONS_DEFAULT), [
    { id: 'greet', name: '打招呼', actor: '*', target: '*', chance: 0.30, actorAction: 'happy', cooldownMs: 45000, command: { action: 'happy' } },
    { id: 'nap', name: '作伴睡', actor: '*', target: '*', chance: 0.35, actorAction: 'sleep', cooldownMs: 90000, command: { action: 'sleep' } },
  ]);
  // every default rule survives the schema's own normaliser
  assert.equal(PetConfigSchema.normalizeInteractions(sprites.PET_INTERACTIONS_DEFAULT).length, 2);
});

test('the fallback words are the Traditional-Chinese dictionary words', () => {
  load('zh-Hant');
  const words = sprites.PET_ACTION_WORD;
  for (const [id, w] of Object.entries(words)) assert.equal(I18n.t('action.' + id), w, id);
  assert.deepEqual(Object.keys(words).sort(), Object.keys(sprites.PET_ACTION_EMOJI).sort());
});

test('actionDisplayLabel and petDisplayName', () => {
  const [zh, en] = ['zh-Hant', 'en'];
  const table = [
    // context, action, word, label
    [zh, 'turn', '轉身', '↩️ 轉身'],
    [zh, 'turn', '  ', '↩️ 轉身'],
    [en, 'turn', null, '↩️ Turn'],
    [zh, 'x', undefined, 'x'],
    [zh, 'x', ' 揮手 ', '揮手'],
    [en, 'head_turn', '', 'Head turn'],
    [zh, 'eat', '啄食', '🍖 啄食'],
    // A manifest word that is the dictionaries' own follows the language; the maker's own words stay.
    [en, 'swim', '游泳', '🐟 Swim'],
    [en, 'sprint', ' 衝刺 ', '💨 Sprint'],
    [zh, 'swim', 'Swim', '🐟 游泳'],
    [en, 'eat', '啄食', '🍖 啄食'],
    [en, 'swim', '轉身', '🐟 轉身'],
  ];
  for (const [lang, id, word, want] of table) {
    load(lang);
    assert.equal(sprites.actionDisplayLabel(id, word), want, id + ' ' + word);
  }
  load('en');
  assert.equal(sprites.petDisplayName('cat_orange'), 'Tangerine');
  load('zh-Hant');
  assert.equal(sprites.petDisplayName('cat_orange'), '小橘');
  assert.equal(sprites.petDisplayName('owl', 'Owl'), 'Owl');
  assert.equal(sprites.petDisplayName('owl'), 'owl');
});
