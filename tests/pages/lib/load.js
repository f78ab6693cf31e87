'use strict';
// Loads page scripts as they stand, in page order, into one vm context.
// Top-level declarations of earlier scripts are visible to later ones, as in
// the browser, because all scripts run in the same realm.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB_ROOT = path.resolve(__dirname, '../../../web');

function makeStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(String(k)) ? m.get(String(k)) : null),
    setItem: (k, v) => { m.set(String(k), String(v)); },
    removeItem: (k) => { m.delete(String(k)); },
    clear: () => m.clear(),
    key: (i) => Array.from(m.keys())[i] ?? null,
    get length() { return m.size; },
  };
}

// scripts: page-relative paths such as 'pet/errors.js'.
// globals: extra page-wide values (fake bridge, fake clock, ...).
function loadScripts(scripts, globals = {}) {
  const sandbox = {
    console,
    setTimeout, clearTimeout, setInterval, clearInterval,
    queueMicrotask, structuredClone, TextEncoder, TextDecoder, URL, URLSearchParams,
    localStorage: makeStorage(),
    ...globals,
  };
  sandbox.window = sandbox;
  sandbox.globalThis = sandbox;
  const ctx = vm.createContext(sandbox);
  for (const rel of scripts) {
    const file = path.join(WEB_ROOT, rel);
    const code = fs.readFileSync(file, 'utf8');
    vm.runInContext(code, ctx, { filename: file });
  }
  // Reads a top-level binding (const/let/function/var) by name.
  ctx.get = (name) => vm.runInContext(name, ctx);
  ctx.run = (code) => vm.runInContext(code, ctx);
  return ctx;
}

// The scripts a page loads, in its order, as its HTML names them
// (page-relative paths such as 'pet-window/core.js').
function pageScripts(page = 'index.html') {
  const html = fs.readFileSync(path.join(WEB_ROOT, page), 'utf8');
  return Array.from(html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g), (m) => m[1]);
}

// The shared modules both pages load first, in this order.
const SHARED = [
  'pet/errors.js', 'i18n/index.js', 'i18n/zh-Hant.js', 'i18n/en.js',
  'pet/sprites.js', 'pet/characters.js', 'pet/config-schema.js', 'pet/media.js',
];

module.exports = { loadScripts, pageScripts, WEB_ROOT, SHARED, makeStorage };
