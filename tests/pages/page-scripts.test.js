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
