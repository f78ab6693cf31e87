'use strict';
// One page's modules in node, linked as written (each sees another's names
// only through its imports, as on the page), in a realm of their own whose
// window holds the test's fakes: each page of a test (the desktop simulation
// runs several) has its own document, clock, storage and module instances,
// which a plain `import` cannot give.
//   alias: stands a module in for a page module, for every module that
//     imports it: { 'pet/characters.js': { PetCharacters } } (its names) or
//     { 'pet-window/core.js': '/abs/path/stand-in.mjs' } (another file).
//   stubs: exported functions a test may replace (`ctx.say = fn`) for the
//     modules that import them; the module's own calls stay its own.
// Needs node's --experimental-vm-modules.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { pathToFileURL, fileURLToPath } = require('node:url');
const { makeStorage } = require('./storage.js');

const WEB_ROOT = path.resolve(__dirname, '../../../web');
const REAL = 'wombi-real:';

const fileOf = (rel) => (path.isAbsolute(rel) ? rel : path.join(WEB_ROOT, rel));

// Compiled once per file for every realm of the process.
const sources = new Map();
function sourceOf(file) {
  if (!sources.has(file)) sources.set(file, { text: fs.readFileSync(file, 'utf8'), cache: undefined });
  return sources.get(file);
}

function realm(globals) {
  const sandbox = {
    console,
    setTimeout, clearTimeout, setInterval, clearInterval,
    queueMicrotask, structuredClone, TextEncoder, TextDecoder, URL, URLSearchParams,
    localStorage: makeStorage(),
    ...globals,
  };
  sandbox.window = sandbox;
  sandbox.globalThis = sandbox;
  return vm.createContext(sandbox);
}

const declares = (text, name) => new RegExp(`^export (?:async )?function\\s*\\*?\\s*${name}\\b`, 'm').test(text);

// The module its importers see in place of `file` when it declares a
// stubbed function: every name of the real one, the stubbed ones calling
// the test's function when it has given one.
function wrapperText(file, names) {
  const real = JSON.stringify(REAL + file);
  const lines = [`export * from ${real};`, `import * as real from ${real};`];
  for (const n of names) lines.push(`export function ${n}(...a) { return (globalThis.__pageStubs.${n} || real.${n}).apply(this, a); }`);
  return lines.join('\n');
}

// Loads `entries` (page-relative, e.g. 'pet-window/core.js', or absolute)
// and what they import, one entry after the other. Answers the realm with
// `mod(rel)` (a module's names), `get(name)` (an exported name of any
// module, live), `run(code)` and `load(entries)` (more modules, later).
async function loadModules(entries, { globals = {}, alias = {}, stubs = [] } = {}) {
  if (typeof vm.SourceTextModule !== 'function') throw new Error('page modules need node --experimental-vm-modules');
  const ctx = realm(globals);
  const stubbed = {};
  Object.defineProperty(ctx, '__pageStubs', { value: stubbed });
  const aliases = new Map(Object.entries(alias).map(([rel, v]) => [fileOf(rel), v]));
  const modules = new Map(); // file (or REAL + file) → module
  const real = new Map(); // file → the module that holds its own names

  const compile = (file, text, identifier) => {
    const src = sourceOf(file);
    const m = new vm.SourceTextModule(text === undefined ? src.text : text, {
      context: ctx, identifier, cachedData: text === undefined ? src.cache : undefined,
    });
    if (text === undefined && !src.cache) src.cache = m.createCachedData();
    return m;
  };
  const moduleOf = (key) => {
    if (modules.has(key)) return modules.get(key);
    const isReal = key.startsWith(REAL);
    const file = isReal ? key.slice(REAL.length) : key;
    const url = pathToFileURL(file).href;
    let m;
    const given = aliases.get(file);
    if (!isReal && given && typeof given === 'object') {
      m = new vm.SyntheticModule(Object.keys(given), function () {
        for (const [k, v] of Object.entries(given)) this.setExport(k, v);
      }, { context: ctx, identifier: url });
      real.set(file, m);
    } else if (!isReal && typeof given === 'string') {
      m = moduleOf(given);
    } else {
      const names = isReal ? [] : stubs.filter((n) => declares(sourceOf(file).text, n));
      if (names.length) {
        m = compile(file, wrapperText(file, names), url + '#stubs');
      } else {
        m = compile(file, undefined, url);
        real.set(file, m);
      }
    }
    modules.set(key, m);
    return m;
  };
  const linker = (specifier, from) => {
    if (specifier.startsWith(REAL)) return moduleOf(specifier);
    return moduleOf(fileURLToPath(new URL(specifier, from.identifier.replace(/#stubs$/, '')).href));
  };
  // Each exported name reads live from the first module that offers it; a
  // stubbed name can also be set.
  const owners = new Map();
  const publish = () => {
    for (const m of real.values()) {
      for (const name of Object.keys(m.namespace)) {
        if (owners.has(name)) continue;
        owners.set(name, m);
        if (Object.prototype.hasOwnProperty.call(globals, name) || name in ctx) continue;
        const desc = { get: () => m.namespace[name], configurable: true };
        if (stubs.includes(name)) desc.set = (fn) => { stubbed[name] = fn; };
        Object.defineProperty(ctx, name, desc);
      }
    }
  };
  ctx.load = async (more) => {
    for (const rel of [].concat(more)) {
      const m = moduleOf(fileOf(rel));
      if (m.status === 'unlinked') await m.link(linker);
      if (m.status === 'linked') await m.evaluate();
    }
    publish();
    return ctx;
  };
  ctx.mod = (rel) => real.get(fileOf(rel)).namespace;
  ctx.get = (name) => (owners.has(name) ? owners.get(name).namespace[name] : vm.runInContext(name, ctx));
  ctx.run = (code) => vm.runInContext(code, ctx);
  await ctx.load(entries);
  return ctx;
}

// The modules an entry module imports, in its order (page-relative).
function importsOf(rel) {
  const text = sourceOf(fileOf(rel)).text;
  return Array.from(text.matchAll(/^import\b[^;]*?'([^']+)';/gm), (m) =>
    path.posix.normalize(path.posix.join(path.posix.dirname(rel), m[1])));
}

module.exports = { loadModules, importsOf, WEB_ROOT, makeStorage };
