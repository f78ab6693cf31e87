'use strict';
// What the pages name must be there: a script or style sheet that is missing
// fails silently in the web view.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WEB_ROOT, importsOf } = require('./lib/page-realm.js');

for (const page of ['index.html', 'console.html']) {
  test(`${page} names only files that exist`, () => {
    const html = fs.readFileSync(path.join(WEB_ROOT, page), 'utf8');
    const named = [...html.matchAll(/<(?:script|link)\b[^>]*\b(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(named.filter((f) => !fs.existsSync(path.join(WEB_ROOT, f))), []);
  });
}

test('the pet page loads its modules from one entry module, and every pet-window module is reached from it', () => {
  const html = fs.readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8');
  assert.deepEqual([...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]), ['main.js']);
  assert.deepEqual(pageModules('index.html'), ['main.js']);
  assert.deepEqual(moduleGraph('main.js').filter((f) => f.startsWith('pet-window/')).sort(), onDisk('pet-window').sort());
  const scripts = pageScripts('index.html');
  assert.equal(scripts[scripts.length - 1], 'main.js');
  assert.equal(new Set(scripts).size, scripts.length);
});

// A page's names are read page-wide by name (the test names, the page
// tests): a second top-level declaration of one name would answer for the
// first. On the console two modules declaring one name is as misleading
// to a reader.
const TOP_LEVEL = /^(?:export\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)|^(?:export\s+)?(?:const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;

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

// The modules a page runs, in the order they run: each import's own
// imports first, each module once, the entry last.
function pageScripts(page) {
  const seen = new Set();
  const out = [];
  const walk = (rel) => {
    if (seen.has(rel)) return;
    seen.add(rel);
    importsOf(rel).forEach(walk);
    out.push(rel);
  };
  pageModules(page).forEach(walk);
  return out;
}

// Every module either page reaches.
const allModules = () => [...new Set(['index.html', 'console.html'].flatMap((p) => pageModules(p))
  .reduce((seen, entry) => moduleGraph(entry, seen), []))];

const onDisk = (dir) => fs.readdirSync(path.join(WEB_ROOT, dir), { withFileTypes: true }).flatMap((d) =>
  (d.isDirectory() ? onDisk(dir + '/' + d.name) : d.name.endsWith('.js') ? [dir + '/' + d.name] : []));

// A page's own scripts with the shared modules it loads: a shared module's
// name that a page script declares again is one name for two things.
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
  ['pet-window core', /^pet-window\/(rehearsal|core|window-model|motion-state|picture|host-picture|host-steps|view-part|paint-hint)\.js$/, ['shared', 'pet-window core']],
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

// The code a reader sees as names: comments, string and template text and
// regular expressions become a space, and a property name (after a dot, or
// a key before a colon in an object) is dropped. Returns the code with
// those parts blanked, so an index in it is an index in the file.
function codeOnly(code) {
  let out = '';
  let i = 0;
  let last = ''; // the last significant character written
  const n = code.length;
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  const regexMayStart = () => !last || /[(,=:[!&|?{};+\-*%<>~^]/.test(last) || /\b(?:return|typeof|case|do|else|in|of|void|yield|await)$/.test(out.trimEnd());
  const stack = []; // '{' of code, or '`' for the text of a template
  while (i < n) {
    const c = code[i];
    const d = code[i + 1];
    if (stack[stack.length - 1] === '`') {
      let j = i;
      while (j < n && code[j] !== '`' && !(code[j] === '$' && code[j + 1] === '{')) j += code[j] === '\\' ? 2 : 1;
      out += blank(code.slice(i, j));
      if (code[j] === '`') { out += ' '; stack.pop(); last = '0'; i = j + 1; } else { out += '  '; stack.push('{'); last = '{'; i = j + 2; }
      continue;
    }
    if (c === '/' && d === '/') { const j = code.indexOf('\n', i); i = j < 0 ? n : j; continue; }
    if (c === '/' && d === '*') { const j = code.indexOf('*/', i + 2) + 2; out += blank(code.slice(i, j)); i = j; continue; }
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && code[j] !== c) j += code[j] === '\\' ? 2 : 1;
      out += blank(code.slice(i, j + 1)); last = '0'; i = j + 1;
      continue;
    }
    if (c === '`') { out += ' '; stack.push('`'); i++; continue; }
    if (c === '/' && regexMayStart()) {
      let j = i + 1;
      let inClass = false;
      while (j < n && (inClass || code[j] !== '/')) {
        if (code[j] === '\\') j++;
        else if (code[j] === '[') inClass = true;
        else if (code[j] === ']') inClass = false;
        j++;
      }
      j++;
      while (/[a-z]/.test(code[j] || '')) j++;
      out += blank(code.slice(i, j)); last = '0'; i = j;
      continue;
    }
    if (c === '{') stack.push('{');
    if (c === '}') { stack.pop(); if (stack[stack.length - 1] === '`') { out += ' '; i++; continue; } }
    out += c;
    if (!/\s/.test(c)) last = c;
    i++;
  }
  // A property after a dot, a key before a colon ('? a : b' keeps its names:
  // a key follows '{' or ',').
  return out.replace(/(\.\s*)([A-Za-z_$][\w$]*)/g, (m, dot, name) => dot + ' '.repeat(name.length))
    .replace(/([{,]\s*)([A-Za-z_$][\w$]*)(\s*:)/g, (m, lead, name, colon) => lead + ' '.repeat(name.length) + colon);
}

// A module that uses another's name without importing it fails only when
// that line runs; one that assigns an imported let fails the same way. Both
// are read here from the code, as a reader sees it.
// Each script's top-level names, and which of them are lets (or vars).
function declarations(scripts) {
  const owner = new Map();
  const lets = new Map();
  for (const rel of scripts) {
    const code = fs.readFileSync(path.join(WEB_ROOT, rel), 'utf8');
    for (const m of code.matchAll(TOP_LEVEL)) {
      owner.set(m[1] || m[2], rel);
      if (/^(?:export\s+)?(?:let|var)\b/.test(m[0])) lets.set(m[2], rel);
    }
  }
  return { owner, lets };
}

// The names a module imports, by the module they come from.
function importedNames(rel) {
  const code = fs.readFileSync(path.join(WEB_ROOT, rel), 'utf8');
  const names = new Map();
  for (const m of code.matchAll(/^import\s*\{([^}]*)\}\s*from\s*'([^']+)';/gm)) {
    const from = path.posix.normalize(path.posix.join(path.posix.dirname(rel), m[2]));
    for (const n of m[1].split(',').map((x) => x.trim()).filter(Boolean)) names.set(n, from);
  }
  return names;
}

// What a module reads from the others without importing it, and which of
// their lets it writes.
function crossings(rel, { owner, lets }) {
  const code = codeOnly(fs.readFileSync(path.join(WEB_ROOT, rel), 'utf8').replace(/^import\b[^;]*;/gm, (m) => m.replace(/[^\n]/g, ' ')));
  const imported = importedNames(rel);
  const wrong = new Set();
  for (const m of code.matchAll(/(?<![\w$])[A-Za-z_$][\w$]*/g)) {
    const from = owner.get(m[0]);
    if (!from || from === rel) continue;
    if (imported.get(m[0]) !== from) wrong.add(`${rel} uses ${m[0]} of ${from} without importing it`);
  }
  const WRITE = /(?<![\w$])([A-Za-z_$][\w$]*)\s*(?:[-+*/%&|^]|\*\*|<<|>>>?|&&|\|\||\?\?)?=(?![=>])|(?<![\w$])([A-Za-z_$][\w$]*)\s*(?:\+\+|--)|(?:\+\+|--)\s*([A-Za-z_$][\w$]*)/g;
  for (const m of code.matchAll(WRITE)) {
    const name = m[1] || m[2] || m[3];
    if (lets.has(name) && lets.get(name) !== rel) wrong.add(`${rel} assigns ${name}, a let of ${lets.get(name)}`);
  }
  return [...wrong];
}

test('codeOnly keeps the names code uses and drops text and property names', () => {
  const cases = [
    ['a.b + c', ['a', 'c']],
    ["say('x y') // z w", ['say']],
    ['f(`t ${g(h)} u ${`v ${k}`}`)', ['f', 'g', 'h', 'k']],
    ['const r = /a[/]b/g.test(s) / 2', ['const', 'r', 's']],
    ['({ key: val, short, [calc]: 1 })', ['val', 'short', 'calc']],
    ['x ? y : z', ['x', 'y', 'z']],
    ['/* p q */ return /m/.test(n)', ['return', 'n']],
  ];
  for (const [src, names] of cases) assert.deepEqual(codeOnly(src).match(/[A-Za-z_$][\w$]*/g), names, src);
});

test('the pet page\'s modules import every name they use from another and assign none of its lets', () => {
  const scripts = pageScripts('index.html');
  const decl = declarations(scripts);
  assert.ok(decl.owner.size > 500, 'the modules were read');
  const own = scripts.filter((rel) => !/^(pet|i18n|calendar)\//.test(rel));
  assert.deepEqual(own.flatMap((rel) => crossings(rel, decl)), []);
});
