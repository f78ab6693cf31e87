'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./lib/load.js');

const SCRIPTS = ['pet/errors.js', 'i18n/index.js', 'i18n/zh-Hant.js', 'i18n/en.js'];

function recordingConsole() {
  const warnings = [];
  return { warnings, console: { ...console, warn: (...a) => warnings.push(a.join(' ')) } };
}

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

// Values made inside the page realm carry its own prototypes.
const plain = (v) => JSON.parse(JSON.stringify(v));

function load(globals = {}) {
  const rec = recordingConsole();
  const ctx = loadScripts(SCRIPTS, { console: rec.console, ...globals });
  return { I18n: ctx.get('I18n'), warnings: rec.warnings };
}

test('t fills named placeholders, including 0 and the empty text', () => {
  const { I18n } = load();
  I18n.register('zh-Hant', { 'x.ph': '{a}|{b}|{c}|{d}|{e f}|{toString}' });
  assert.equal(I18n.t('x.ph', { a: 0, b: '', c: null, e: 'no' }), '0||{c}|{d}|{e f}|{toString}');
  assert.equal(I18n.t('x.ph'), '{a}|{b}|{c}|{d}|{e f}|{toString}');
  assert.equal(I18n.t('console.saveFailed'), '儲存失敗：{msg}');
  I18n.setLocale('en');
  assert.equal(I18n.t('console.saveFailed', { msg: 'x' }), "Couldn't save: x");
  assert.equal(I18n.t('pomo.runFocus', { t: '<b>' }), 'Focusing, <b> left', 't inserts values as they are');
});

test('a missing key answers the key itself and warns only once', () => {
  const { I18n, warnings } = load();
  assert.equal(I18n.t('no.such.key'), 'no.such.key');
  assert.equal(I18n.t('no.such.key', { n: 1 }), 'no.such.key');
  assert.equal(I18n.has('no.such.key'), false);
  assert.equal(warnings.filter((w) => w.includes('no.such.key')).length, 1);
  assert.equal(I18n.t('other.missing'), 'other.missing');
  assert.equal(warnings.length, 2);
});

test('a key only the Chinese table holds is found in English without a warning', () => {
  const { I18n, warnings } = load();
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

test('setLocale falls back to Chinese for an unregistered language', () => {
  const { I18n } = load();
  assert.deepEqual(plain(I18n.locales()), ['zh-Hant', 'en']);
  assert.equal(I18n.locale, 'zh-Hant');
  assert.equal(I18n.setLocale('en'), 'en');
  assert.equal(I18n.t('ui.cancel'), 'Cancel');
  assert.equal(I18n.setLocale('fr'), 'zh-Hant');
  assert.equal(I18n.locale, 'zh-Hant');
  assert.equal(I18n.t('ui.cancel'), '取消');
  assert.equal(I18n.setLocale(undefined), 'zh-Hant');
});

test('html escapes inserted values and keeps the dictionary markup', () => {
  const { I18n } = load();
  const hostile = '<img src=x onerror="alert(1)">&\'';
  assert.equal(I18n.html('fortune.luckyColor', { v: hostile }),
    '幸運色 <b>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;</b>');
  assert.equal(I18n.html('fortune.luckyNumber', { v: 0 }), '幸運數 <b>0</b>');
  assert.equal(I18n.html('fortune.luckyNumber'), '幸運數 <b>{v}</b>');
});

test('setLocale re-texts marked elements and sets the document language', () => {
  const marked = fakeElement({ 'data-i18n': 'ui.close' });
  const attrs = fakeElement({ 'data-i18n-attr': ' title : ui.dragTip , placeholder:ui.loading, :ui.on, aria-label: ' });
  const document = fakeDocument([marked, attrs]);
  const { I18n } = load({ document });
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
  const ok = load({ __WOMBI__: host });
  assert.deepEqual(await ok.I18n.ready(), english);
  assert.deepEqual(calls.map((c) => c[0]), ['app_locale']);
  assert.equal(ok.I18n.locale, 'en');
  assert.deepEqual(ok.I18n.info, english);

  const fallback = { locale: 'zh-Hant', source: 'fallback', system: 'zh-Hant' };
  const broken = { core: { invoke: async () => { throw 'NO_HOST|不在主程式中'; } } };
  const failed = load({ __WOMBI__: broken });
  assert.deepEqual(plain(await failed.I18n.ready()), fallback);
  assert.equal(failed.I18n.locale, 'zh-Hant');
  assert.equal(failed.warnings.length, 1);

  const outside = load();
  assert.deepEqual(plain(await outside.I18n.ready()), fallback);
  assert.deepEqual(outside.warnings, []);
});
