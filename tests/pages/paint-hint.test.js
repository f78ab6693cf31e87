'use strict';
// Where the pet window says it draws: every shown element's box, grown by a
// margin, overlapping boxes merged, the stage container left out.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModules } = require('./lib/page-realm.js');

// The page's lists, as lists of this realm.
const inPage = loadModules(['pet-window/paint-hint.js']).then((ctx) => ctx.get('paintHintRects'));
const paintHintRects = async (...args) => JSON.parse(JSON.stringify((await inPage)(...args)));

function el(id, left, top, width, height, tagName = 'DIV') {
  return { id, tagName, getBoundingClientRect: () => ({ left, top, width, height, right: left + width, bottom: top + height }) };
}
const root = (...els) => ({ querySelectorAll: () => els });

test('shown elements give their boxes grown by the margin; hidden ones and the stage give nothing', async () => {
  const rects = await paintHintRects(root(
    el('stage', 0, 0, 1920, 1560),
    el('pet', 100, 1400, 160, 160),
    el('bubble', 0, 0, 0, 0), // display: none
    el('', 0, 0, 1920, 1560, 'SCRIPT'),
  ), 1920, 1560, 16);
  assert.deepEqual(rects, [[84, 1384, 192, 176]]); // clipped at the window's bottom edge
});

test('overlapping boxes merge, even through a box merged later; apart ones stay apart', async () => {
  const rects = await paintHintRects(root(
    el('a', 100, 100, 50, 50),
    el('far', 1000, 100, 50, 50),
    el('b', 300, 100, 50, 50),
    el('bridge', 140, 100, 170, 20), // touches a and b
  ), 1920, 1080, 0);
  assert.deepEqual(rects.sort((p, q) => p[0] - q[0]), [[100, 100, 250, 50], [1000, 100, 50, 50]]);
});

test('many scattered boxes become one bounding box; fractions round outwards', async () => {
  const els = [];
  for (let i = 0; i < 9; i++) els.push(el('p' + i, i * 200 + 0.5, 10.4, 10, 10));
  assert.deepEqual(await paintHintRects(root(...els), 1920, 1080, 0), [[0, 10, 1611, 11]]);
});
