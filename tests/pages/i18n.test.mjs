import test from 'node:test';
import assert from 'node:assert/strict';
import { dictionaryTables, fresh, setPageGlobals } from './lib/modules.mjs';

const { tables: TABLES } = await dictionaryTables();

// Just enough of a document for applyDom and setLocale.
function fakeDocument(elements) {
  const documentElement = { attrs: {}, setAttribute(k, v) { this.attrs[k] = v; } };
  const has = (el, sel) => el.attrs[sel.slice(1, -1)] !== undefined;
  return {
    documentElement,
    querySelectorAll: (sel) => elements.filter((el) => has(el, sel)),
  };
}
function fakeElement(attrs) {
  return {
    attrs: { ...attrs },
    textContent: '(old)',
    getAttribute(k) { return this.attrs[k] === undefined ? null : this.attrs[k]; },
    setAttribute(k, v) { this.attrs[k] = String(v); },
  };
}

const plain = (v) => JSON.parse(JSON.stringify(v));

// An I18n of the test's own with both dictionaries, the page's bridge and
// document as given, and the warnings it writes from now on.
async function load({ bridge, document } = {}) {
  const warnings = [];
  console.warn = (...a) => warnings.push(a.join(' '));
  setPageGlobals({ bridge });
  if (document) globalThis.document = document; else delete globalThis.document;
  const { I18n } = await fresh('i18n/index.js');
  for (const [lang, table] of Object.entries(TABLES)) I18n.register(lang, table);
  return { I18n, warnings };
}

test('t fills named placeholders, including 0 and the empty text', async () => {
  const { I18n } = await load();
  I18n.register('zh-Hant', { 'x.ph': '{a}|{b}|{c}|{d}|{e f}|{toString}' });
  assert.equal(I18n.t('x.ph', { a: 0, b: '', c: null, e: 'no' }), '0||{c}|{d}|{e f}|{toString}');
  assert.equal(I18n.t('x.ph'), '{a}|{b}|{c}|{d}|{e f}|{toString}');
  assert.equal(I18n.t('console.saveFailed'), '儲存失敗：{msg}');
  I18n.setLocale('en');
  assert.equal(I18n.t('console.saveFailed', { msg: 'x' }), "Couldn't save: x");
  assert.equal(I18n.t('pomo.runFocus', { t: '<b>' }), 'Focusing, <b> left', 't inserts values as they are');
});

test('a missing key answers the key itself and warns only once', async () => {
  const { I18n, warnings } = await load();
  assert.equal(I18n.t('no.such.key'), 'no.such.key');
  assert.equal(I18n.t('no.such.key', { n: 1 }), 'no.such.key');
  assert.equal(I18n.has('no.such.key'), false);
  assert.equal(warnings.filter((w) => w.includes('no.such.key')).length, 1);
  assert.equal(I18n.t('other.missing'), 'other.missing');
  assert.equal(warnings.length, 2);
});

test('a key only the Chinese table holds is found in English without a warning', async () => {
  const { I18n, warnings } = await load();
  I18n.register('zh-Hant', { 'x.onlyZh': '只有中文' });
  I18n.register('en', { 'x.nullEn': null });
  I18n.register('zh-Hant', { 'x.nullEn': '中文補上' });
  I18n.setLocale('en');
  assert.equal(I18n.has('x.onlyZh'), true);
  assert.equal(I18n.t('x.onlyZh'), '只有中文');
  assert.equal(I18n.t('x.nullEn'), '中文補上');
  assert.equal(I18n.has('x.onlyEn'), false);
  assert.deepEqual(warnings, []);
});

test('setLocale falls back to Chinese for an unregistered language', async () => {
  const { I18n } = await load();
  assert.deepEqual(plain(I18n.locales()), ['zh-Hant', 'en']);
  assert.equal(I18n.locale, 'zh-Hant');
  assert.equal(I18n.setLocale('en'), 'en');
  assert.equal(I18n.t('ui.cancel'), 'Cancel');
  assert.equal(I18n.setLocale('fr'), 'zh-Hant');
  assert.equal(I18n.locale, 'zh-Hant');
  assert.equal(I18n.t('ui.cancel'), '取消');
  assert.equal(I18n.setLocale(undefined), 'zh-Hant');
});

test('html escapes inserted values and keeps the dictionary markup', async () => {
  const { I18n } = await load();
  const hostile = '<img src=x onerror="alert(1)">&\'';
  assert.equal(I18n.html('fortune.luckyColor', { v: hostile }),
    '幸運色 <b>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;</b>');
  assert.equal(I18n.html('fortune.luckyNumber', { v: 0 }), '幸運數 <b>0</b>');
  assert.equal(I18n.html('fortune.luckyNumber'), '幸運數 <b>{v}</b>');
});

test('setLocale re-texts marked elements and sets the document language', async () => {
  const marked = fakeElement({ 'data-i18n': 'ui.close' });
  const attrs = fakeElement({ 'data-i18n-attr': ' title : ui.dragTip , placeholder:ui.loading, :ui.on, aria-label: ' });
  const document = fakeDocument([marked, attrs]);
  const { I18n } = await load({ document });
  assert.equal(I18n.setLocale('en'), 'en');
  assert.equal(document.documentElement.attrs.lang, 'en');
  assert.equal(marked.textContent, 'Close');
  assert.equal(attrs.attrs.title, 'Hold to drag this window');
  assert.equal(attrs.attrs.placeholder, 'Loading…');
  assert.equal(attrs.attrs[''], undefined);
  assert.equal(attrs.attrs['aria-label'], undefined);
  assert.equal(attrs.textContent, '(old)', 'attribute marks leave the content alone');
  I18n.setLocale('zh-Hant');
  assert.equal(marked.textContent, '關閉');
});

test('ready takes the host report, or stays Chinese when the host fails or is absent', async () => {
  const english = { locale: 'en', source: 'system', system: 'en' };
  const calls = [];
  const host = { core: { invoke: async (cmd, args) => { calls.push([cmd, args]); return english; } } };
  const ok = await load({ bridge: host });
  assert.deepEqual(await ok.I18n.ready(), english);
  assert.deepEqual(calls.map((c) => c[0]), ['app_locale']);
  assert.equal(ok.I18n.locale, 'en');
  assert.deepEqual(ok.I18n.info, english);

  const fallback = { locale: 'zh-Hant', source: 'fallback', system: 'zh-Hant' };
  const broken = { core: { invoke: async () => { throw 'NO_HOST|不在主程式中'; } } };
  const failed = await load({ bridge: broken });
  assert.deepEqual(plain(await failed.I18n.ready()), fallback);
  assert.equal(failed.I18n.locale, 'zh-Hant');
  assert.equal(failed.warnings.length, 1);

  const outside = await load();
  assert.deepEqual(plain(await outside.I18n.ready()), fallback);
  assert.deepEqual(outside.warnings, []);
});
