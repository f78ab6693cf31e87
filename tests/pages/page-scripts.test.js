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
// same name silently replaces the first for every caller.
const TOP_LEVEL = /^(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)|^(?:const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;

for (const [page, own] of [['index.html', /^(pet-window\/|main\.js$)/], ['console.html', /^console\//]]) {
  test(`${page}: no top-level name is declared by two of its own scripts`, () => {
    const where = new Map();
    const twice = [];
    for (const rel of pageScripts(page).filter((s) => own.test(s))) {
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
