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

// The modules an entry module reaches through its imports, itself first.
function moduleGraph(entry) {
  const seen = [];
  const visit = (rel) => {
    if (seen.includes(rel)) return;
    seen.push(rel);
    const code = fs.readFileSync(path.join(WEB_ROOT, rel), 'utf8');
    for (const m of code.matchAll(/^import\b[^;]*?from\s*'([^']+)';/gm)) {
      visit(path.posix.normalize(path.posix.join(path.posix.dirname(rel), m[1])));
    }
  };
  visit(entry);
  return seen;
}

const ownScripts = {
  'index.html': () => pageScripts('index.html').filter((s) => /^(pet-window\/|main\.js$)/.test(s)),
  'console.html': () => moduleGraph('console/main.js'),
};

test('the console loads its modules from one entry module, and every console module is reached from it', () => {
  const html = fs.readFileSync(path.join(WEB_ROOT, 'console.html'), 'utf8');
  const modules = [...html.matchAll(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(modules, ['console/main.js']);
  assert.deepEqual(pageScripts('console.html').filter((s) => s.startsWith('console/')), ['console/main.js']);
  const onDisk = (dir) => fs.readdirSync(path.join(WEB_ROOT, dir), { withFileTypes: true }).flatMap((d) =>
    (d.isDirectory() ? onDisk(dir + '/' + d.name) : d.name.endsWith('.js') ? [dir + '/' + d.name] : []));
  assert.deepEqual(moduleGraph('console/main.js').slice().sort(), onDisk('console').sort());
});

test('the console\'s modules import one way: no module reaches itself through its imports', () => {
  const loops = [];
  const walk = (rel, trail) => {
    if (trail.includes(rel)) {
      loops.push(trail.slice(trail.indexOf(rel)).concat(rel).join(' -> '));
      return;
    }
    const code = fs.readFileSync(path.join(WEB_ROOT, rel), 'utf8');
    for (const m of code.matchAll(/^import\b[^;]*?from\s*'([^']+)';/gm)) {
      walk(path.posix.normalize(path.posix.join(path.posix.dirname(rel), m[1])), trail.concat(rel));
    }
  };
  walk('console/main.js', []);
  assert.deepEqual([...new Set(loops)], []);
});

for (const page of ['index.html', 'console.html']) {
  test(`${page}: no top-level name is declared by two of its own scripts`, () => {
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
