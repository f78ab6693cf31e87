'use strict';
// One page's modules in node, linked as written (each sees another's names
// only through its imports, as on the page), in a realm of their own whose
// window holds the test's fakes: each page of a test (the desktop simulation
// runs several) has its own document, clock, storage and module instances,
// which a plain `import` cannot give.
//   alias: stands a module in for a page module, for every module that
//     imports it: { 'pet/characters.js': { PetCharacters } } (its names) or
//     { 'pet-window/core.js': '/abs/path/stand-in.mjs' } (another file).
//   stubs: exported functions a test may replace (`ctx.say = fn`); `get`
//     still answers the page's own.
// Needs node's --experimental-vm-modules.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { pathToFileURL, fileURLToPath } = require('node:url');
const { makeStorage } = require('./storage.js');

const WEB_ROOT = path.resolve(__dirname, '../../../web');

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

// A module whose exported functions a test may replace: each named
// declaration gets a front, on the same line, that calls the test's
// function when one is given (so calls from inside the module are replaced
// too); the page's own stays exported as NAME__page.
const stubPattern = (n) => new RegExp(`^export (async )?function ${n}\\(`, 'm');
function withStubs(text, names) {
  let out = text;
  for (const n of names) {
    out = out.replace(stubPattern(n), (m, isAsync) =>
      `export function ${n}(...a) { return (globalThis.__pageStubs.${n} || ${n}__page).apply(this, a); } ` +
      `${isAsync || ''}function ${n}__page(`);
  }
  return out + `\nexport { ${names.map((n) => n + '__page').join(', ')} };\n`;
}

// Loads `entries` (page-relative, e.g. 'pet-window/core.js', or absolute)
// and what they import, one entry after the other. Answers the realm with
// `mod(rel)` (a module's names), `get(name)` (an exported name of any
// module, live; a stubbed one the page's own), `run(code)` and
// `load(entries)` (more modules, later).
async function loadModules(entries, { globals = {}, alias = {}, stubs = [] } = {}) {
  if (typeof vm.SourceTextModule !== 'function') throw new Error('page modules need node --experimental-vm-modules');
  const ctx = realm(globals);
  const stubbed = {};
  Object.defineProperty(ctx, '__pageStubs', { value: stubbed });
  const aliases = new Map(Object.entries(alias).map(([rel, v]) => [fileOf(rel), v]));
  const modules = new Map(); // file → its module (an alias's for an aliased file)
  const own = new Map(); // file → the module that holds its names

  const compile = (file) => {
    const src = sourceOf(file);
    const names = stubs.filter((n) => stubPattern(n).test(src.text));
    const m = new vm.SourceTextModule(names.length ? withStubs(src.text, names) : src.text, {
      context: ctx, identifier: pathToFileURL(file).href, cachedData: names.length ? undefined : src.cache,
    });
    if (!names.length && !src.cache) src.cache = m.createCachedData();
    return m;
  };
  const moduleOf = (file) => {
    if (modules.has(file)) return modules.get(file);
    const given = aliases.get(file);
    let m;
    if (typeof given === 'string') {
      m = moduleOf(fileOf(given));
    } else if (given) {
      m = new vm.SyntheticModule(Object.keys(given), function () {
        for (const [k, v] of Object.entries(given)) this.setExport(k, v);
      }, { context: ctx, identifier: pathToFileURL(file).href });
      own.set(file, m);
    } else {
      m = compile(file);
      own.set(file, m);
    }
    modules.set(file, m);
    return m;
  };
  const linker = (specifier, from) => moduleOf(fileURLToPath(new URL(specifier, from.identifier).href));
  // Each exported name reads live from the first module that offers it,
  // as a page-wide name too; a stubbed one can also be set.
  const owners = new Map();
  // What a name reads in a namespace: a stubbed function's page's own.
  const ownName = (ns, name) => (stubs.includes(name) && (name + '__page') in ns ? name + '__page' : name);
  const publish = () => {
    for (const m of own.values()) {
      for (const name of Object.keys(m.namespace)) {
        if (owners.has(name) || name.endsWith('__page')) continue;
        owners.set(name, m);
        if (name in ctx) continue;
        const read = ownName(m.namespace, name);
        const desc = { get: () => m.namespace[read], configurable: true };
        if (read !== name) desc.set = (fn) => { stubbed[name] = fn; };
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
  ctx.mod = (rel) => own.get(fileOf(rel)).namespace;
  ctx.get = (name) => {
    if (!owners.has(name)) return vm.runInContext(name, ctx);
    const ns = owners.get(name).namespace;
    return ns[ownName(ns, name)];
  };
  ctx.run = (code) => vm.runInContext(code, ctx);
  // The same as setting a stubbed name, for a name another module also offers.
  ctx.stub = (name, fn) => { stubbed[name] = fn; };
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
