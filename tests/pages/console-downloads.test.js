'use strict';
// The console's downloads module under node: what the roster reads from the
// service's character list, and a list that cannot be renewed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, pageScripts } = require('./lib/load.js');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

function downloadsCtx(answers) {
  const bridge = {
    core: {
      invoke(cmd) {
        const a = answers[cmd];
        if (a === undefined) return Promise.reject('UNKNOWN_COMMAND|' + cmd);
        return typeof a === 'function' ? Promise.resolve().then(a) : Promise.resolve(a);
      },
    },
    event: { listen: () => Promise.resolve(() => {}) },
  };
  const document = { getElementById: () => null, addEventListener() {} };
  return loadScripts(pageScripts('console.html'), { __WOMBI__: bridge, document });
}

const LIST = [
  { character_id: 'fox', display_name: 'Fox', emoji: '🦊', rev: 4, actions: { base: ['walk', 7, 'sit'], extra: ['dance'] } },
  { character_id: 'wolf', display_name: 'Wolf', emoji: '🐺', rev: 2.5, actions: { base: 'walk' } },
  { character_id: 'fox', display_name: 'Fox again', rev: 9 },   // the first record of an id counts
  { display_name: 'no id' },
  'owl',
  { character_id: 'bat', actions: null },
];

test('the downloads are members of ConsoleAccount, and its refresh renews the service\'s list', async () => {
  const c = downloadsCtx({ vault_list_characters: LIST });
  const kinds = plain(c.run(`Object.fromEntries(['download', 'remove', 'statusFor', 'metaFor', 'refresh', 'redownloadAll']
    .map((m) => [m, typeof ConsoleAccount[m]]))`));
  assert.deepEqual(kinds, { download: 'function', remove: 'function', statusFor: 'function', metaFor: 'function', refresh: 'function', redownloadAll: 'function' });
  assert.deepEqual(plain(c.run('ConsoleAccount.offeredIds')), []);
  await c.run('ConsoleAccount.refresh()');
  assert.deepEqual(plain(c.run('ConsoleAccount.offeredIds')), ['fox', 'wolf', 'bat']);
});

test('statusFor, offeredIds and metaFor read the service\'s list as it came', async () => {
  const c = downloadsCtx({ vault_list_characters: LIST });
  await c.run('ConsoleAccount.refresh()');
  assert.deepEqual(plain(c.run('ConsoleAccount.offeredIds')), ['fox', 'wolf', 'bat']);
  const cases = [
    ['fox', { offered: true, availRev: 4, extra: ['dance'], offeredActions: ['walk', 'sit', 'dance'], progress: null }],
    ['wolf', { offered: true, availRev: 0, extra: [], offeredActions: [], progress: null }],  // not an integer revision
    ['bat', { offered: true, availRev: 0, extra: [], offeredActions: [], progress: null }],
    ['owl', { offered: false, availRev: 0, extra: [], offeredActions: [], progress: null }],
  ];
  for (const [id, want] of cases) assert.deepEqual(plain(c.run(`ConsoleAccount.statusFor(${JSON.stringify(id)})`)), want, id);
  assert.deepEqual(plain(c.run("ConsoleAccount.metaFor('fox')")), { display_name: 'Fox', emoji: '🦊' });
  assert.equal(c.run("ConsoleAccount.metaFor('owl')"), null);
  // The roster lists the offered characters after the installed ones.
  c.run("installedChars = [{ id: 'cat_orange', source: 'builtin' }, { id: 'fox', source: 'vault' }]; removedChars = ['bat']");
  assert.deepEqual(plain(c.run('listOrder()')), ['cat_orange', 'fox', 'wolf']);
});

test('a list that cannot be renewed leaves the last one offered', async () => {
  let answer = () => LIST.slice(0, 2);
  const c = downloadsCtx({ vault_list_characters: () => answer() });
  await c.run('ConsoleAccount.refresh()');
  for (const next of [() => { throw new Error('NETWORK|連線失敗：offline'); }, () => ({ not: 'a list' }), () => null]) {
    answer = next;
    await c.run('ConsoleAccount.refresh()');
    assert.deepEqual(plain(c.run('ConsoleAccount.offeredIds')), ['fox', 'wolf']);
  }
  answer = () => [];
  await c.run('ConsoleAccount.refresh()');
  assert.deepEqual(plain(c.run('ConsoleAccount.offeredIds')), [], 'an empty list is a list');
});
