'use strict';
// Loads page scripts as they stand, in page order, into one vm context.
// Top-level declarations of earlier scripts are visible to later ones, as in
// the browser, because all scripts run in the same realm.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { makeStorage } = require('./storage.js');

const WEB_ROOT = path.resolve(__dirname, '../../../web');

// scripts: page-relative paths such as 'pet/errors.js'.
// globals: extra page-wide values (fake bridge, fake clock, ...).
// A module's text as a script of the shared context: its imports are the
// names earlier scripts declared there, so they and the export keywords go
// (blank lines keep the line numbers), and it stays strict as a module is.
const IMPORT = /^import\b[^;]*;/gm;
const EXPORT = /^export (?=(?:const|let|var|function|async|class)\b)/gm;
function isModule(code) {
  return /^(?:import|export)\b/m.test(code);
}
function asClassic(code) {
  if (!isModule(code)) return code;
  return "'use strict'; " + code.replace(IMPORT, (m) => m.replace(/[^\n]/g, '')).replace(EXPORT, '');
}

// The files a module brings in, in the order they run (each import's own
// imports first, each file once), the module itself last.
function moduleOrder(rel, seen = new Set()) {
  if (seen.has(rel)) return [];
  seen.add(rel);
  const code = fs.readFileSync(path.join(WEB_ROOT, rel), 'utf8');
  const out = [];
  for (const m of code.matchAll(/^import\b[^;]*?'([^']+)';/gm)) {
    out.push(...moduleOrder(path.posix.normalize(path.posix.join(path.posix.dirname(rel), m[1])), seen));
  }
  out.push(rel);
  return out;
}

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
    const code = asClassic(fs.readFileSync(file, 'utf8'));
    vm.runInContext(code, ctx, { filename: file });
  }
  // Reads a top-level binding (const/let/function/var) by name.
  ctx.get = (name) => vm.runInContext(name, ctx);
  ctx.run = (code) => vm.runInContext(code, ctx);
  return ctx;
}

// The scripts a page loads, in its order, as its HTML names them
// (page-relative paths such as 'pet-window/core.js'); a module stands for
// the files it imports and itself, in the order they run.
function pageScripts(page = 'index.html') {
  const html = fs.readFileSync(path.join(WEB_ROOT, page), 'utf8');
  const seen = new Set();
  return Array.from(html.matchAll(/<script\b([^>]*)\bsrc="([^"]+)"/g), (m) =>
    (/\btype="module"/.test(m[1]) ? moduleOrder(m[2], seen) : [m[2]])).flat();
}

module.exports = { loadScripts, pageScripts, moduleOrder, asClassic, WEB_ROOT, makeStorage };
