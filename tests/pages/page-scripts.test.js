'use strict';
// What the pages name must be there: a script or style sheet that is missing
// fails silently in the web view.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WEB_ROOT, pageScripts } = require('./lib/load.js');

for (const page of ['index.html', 'console.html']) {
  test(`${page} names only files that exist`, () => {
    const html = fs.readFileSync(path.join(WEB_ROOT, page), 'utf8');
    const named = [...html.matchAll(/<(?:script|link)\b[^>]*\b(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(named.filter((f) => !fs.existsSync(path.join(WEB_ROOT, f))), []);
  });
}

test('the pet page starts from its last script, after every other one has loaded', () => {
  const scripts = pageScripts('index.html');
  assert.equal(scripts[scripts.length - 1], 'main.js');
  assert.equal(new Set(scripts).size, scripts.length);
});

// A page's own scripts share one realm: a second top-level function of the
// same name silently replaces the first for every caller. The console's
// modules do not share one, but two of them declaring one name is as
// misleading to a reader.
const TOP_LEVEL = /^(?:export\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)|^(?:export\s+)?(?:const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;

// The files a module imports, as page-relative paths.
function importsOf(rel) {
  const code = fs.readFileSync(path.join(WEB_ROOT, rel), 'utf8');
  return [...code.matchAll(/^import\b[^;]*?'([^']+)';/gm)].map((m) =>
    path.posix.normalize(path.posix.join(path.posix.dirname(rel), m[1])));
}

// The modules an entry module reaches through its imports, itself first.
function moduleGraph(entry, seen = []) {
  if (seen.includes(entry)) return seen;
  seen.push(entry);
  for (const dep of importsOf(entry)) moduleGraph(dep, seen);
  return seen;
}

// The module scripts a page names.
function pageModules(page) {
  const html = fs.readFileSync(path.join(WEB_ROOT, page), 'utf8');
  return [...html.matchAll(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
}

// Every module either page reaches.
const allModules = () => [...new Set(['index.html', 'console.html'].flatMap((p) => pageModules(p))
  .reduce((seen, entry) => moduleGraph(entry, seen), []))];

const onDisk = (dir) => fs.readdirSync(path.join(WEB_ROOT, dir), { withFileTypes: true }).flatMap((d) =>
  (d.isDirectory() ? onDisk(dir + '/' + d.name) : d.name.endsWith('.js') ? [dir + '/' + d.name] : []));

// A page's own scripts with the shared modules it loads: a shared module's
// name that a page script declares again is one name for two things (in
// the page's one realm the later silently replaced the earlier).
const ownScripts = {
  'index.html': () => pageScripts('index.html'),
  'console.html': () => moduleGraph('console/main.js'),
};

test('the console loads its modules from one entry module, and every console module is reached from it', () => {
  assert.deepEqual(pageModules('console.html'), ['console/main.js']);
  const html = fs.readFileSync(path.join(WEB_ROOT, 'console.html'), 'utf8');
  assert.deepEqual([...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]), ['console/main.js']);
  assert.deepEqual(moduleGraph('console/main.js').filter((f) => f.startsWith('console/')).sort(), onDisk('console').sort());
});

test('the shared folders are modules that both pages reach', () => {
  const reached = allModules();
  const shared = ['pet', 'i18n', 'calendar'].flatMap(onDisk);
  assert.deepEqual(shared.filter((f) => !reached.includes(f)), []);
  for (const page of ['index.html', 'console.html']) {
    const mine = pageModules(page).reduce((seen, entry) => moduleGraph(entry, seen), []);
    assert.deepEqual(['i18n/zh-Hant.js', 'i18n/en.js', 'calendar/cal-ui.js'].filter((f) => !mine.includes(f)), [], page);
  }
});

test('no module reaches itself through its imports', () => {
  const loops = [];
  const walk = (rel, trail) => {
    if (trail.includes(rel)) {
      loops.push(trail.slice(trail.indexOf(rel)).concat(rel).join(' -> '));
      return;
    }
    for (const dep of importsOf(rel)) walk(dep, trail.concat(rel));
  };
  for (const entry of ['index.html', 'console.html'].flatMap(pageModules)) walk(entry, []);
  assert.deepEqual([...new Set(loops)], []);
});

// The pages' layers, lowest first, and what each may import: a lower layer
// never imports a higher one (it is handed a function at boot instead), and
// the two pages' own modules never import each other's.
const LAYERS = [
  ['shared', /^(pet|i18n|calendar)\//, ['shared']],
  ['pet-window core', /^pet-window\/(core|window-model|picture|host-picture|host-steps|view-part|paint-hint|shared-names)\.js$/, ['shared', 'pet-window core']],
  ['motion', /^pet-window\/engines\//, ['shared', 'pet-window core', 'motion']],
  ['behaviour', /^pet-window\//, ['shared', 'pet-window core', 'motion', 'behaviour']],
  ['pet boot', /^main\.js$/, ['shared', 'pet-window core', 'motion', 'behaviour']],
  ['console', /^console\//, ['shared', 'console']],
];
const layerOf = (rel) => LAYERS.find(([, re]) => re.test(rel));

test('each module imports only from its own layer or the ones below it', () => {
  assert.deepEqual(layerOf('pet/sprites.js')[0], 'shared');
  assert.deepEqual(layerOf('pet-window/engines/ground.js')[0], 'motion');
  assert.deepEqual(layerOf('pet-window/mail/inbox.js')[0], 'behaviour');
  const wrong = [];
  for (const rel of allModules()) {
    const [name, , may] = layerOf(rel) || ['none', null, []];
    for (const dep of importsOf(rel)) {
      const to = layerOf(dep);
      if (!to || !may.includes(to[0])) wrong.push(`${rel} (${name}) imports ${dep} (${to ? to[0] : 'no layer'})`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('no page file is longer than 800 lines, the dictionaries aside', () => {
  const long = onDisk('.').map((f) => f.replace(/^\.\//, ''))
    .filter((f) => !/^i18n\/(?!index\.js$)/.test(f))
    .map((f) => [f, fs.readFileSync(path.join(WEB_ROOT, f), 'utf8').split('\n').length - 1])
    .filter(([, n]) => n > 800);
  assert.deepEqual(long, []);
});

for (const page of ['index.html', 'console.html']) {
  test(`${page}: no top-level name is declared by two of its scripts`, () => {
    const where = new Map();
    const twice = [];
    for (const rel of ownScripts[page]()) {
      const code = fs.readFileSync(path.join(WEB_ROOT, rel), 'utf8');
      for (const m of code.matchAll(TOP_LEVEL)) {
        const name = m[1] || m[2];
        if (where.has(name) && where.get(name) !== rel) twice.push(`${name}: ${where.get(name)} and ${rel}`);
        else where.set(name, rel);
      }
    }
    assert.ok(where.size > 100, 'the scripts were read');
    assert.deepEqual(twice, []);
  });
}
