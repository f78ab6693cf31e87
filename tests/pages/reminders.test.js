'use strict';
// reminders.json as the main pet reads it: whatever was stored becomes a
// version-2 document, and items the scan cannot use are dropped.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

let ctx;
test.before(async () => { ({ ctx } = await loadPetPage()); });
const normalize = (v) => JSON.parse(JSON.stringify(ctx.get('remindNormalize')(v)));
const EMPTY = { version: 2, notifications: [], cal: { fired: {}, lastScan: 0, snoozes: [] }, reminders: [] };

test('what cannot be a document reads as an empty one', () => {
  for (const v of [null, 42, 'not json', '[1,2]', [], '"text"', '{']) {
    assert.deepEqual(normalize(v), EMPTY, JSON.stringify(v));
  }
});

test('each list keeps only the items the scan can use', () => {
  const doc = normalize(JSON.stringify({
    version: 1,
    reminders: [{ id: 'a', time: '09:00' }, { id: 'b' }, { time: '10:00' }, 'x', { id: '', time: '1:00' }],
    notifications: [{ id: 'rn_1', title: 't' }, { title: 'no id' }, null],
    cal: {
      fired: { 'k|2026-01-01|at|09:00': 5 },
      lastScan: 123,
      snoozes: [{ id: 's1', evId: 'e', at: 9 }, { id: 's2', evId: 'e' }, { id: 's3', at: 9 }, { id: 's4', evId: 'e', at: '9' }],
    },
  }));
  assert.equal(doc.version, 2);
  assert.deepEqual(doc.reminders.map((r) => r.id), ['a']);
  assert.deepEqual(doc.notifications.map((n) => n.id), ['rn_1']);
  assert.deepEqual(doc.cal.fired, { 'k|2026-01-01|at|09:00': 5 });
  assert.equal(doc.cal.lastScan, 123);
  assert.deepEqual(doc.cal.snoozes.map((s) => s.id), ['s1']);
});

test('scan state of the wrong shape is reset field by field', () => {
  for (const cal of [null, [], { fired: [], lastScan: '5', snoozes: {} }, { fired: 'x', lastScan: Infinity }]) {
    assert.deepEqual(normalize({ cal }).cal, EMPTY.cal, JSON.stringify(cal));
  }
});
