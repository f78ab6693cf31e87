// The console's downloads module under node: what the roster reads from the
// service's character list, and a list that cannot be renewed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setPageGlobals } from './lib/modules.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// The host's answers of the running test.
let answers = {};
setPageGlobals({
  bridge: {
    core: {
      invoke(cmd) {
        const a = answers[cmd];
        if (a === undefined) return Promise.reject('UNKNOWN_COMMAND|' + cmd);
        return typeof a === 'function' ? Promise.resolve().then(a) : Promise.resolve(a);
      },
    },
    event: { listen: () => Promise.resolve(() => {}) },
  },
  document: { getElementById: () => null, addEventListener() {} },
});
// The entry module, for the parts it hands the core.
await import('../../web/console/main.js');
const { ConsoleAccount } = await import('../../web/console/account/account.js');
const { state } = await import('../../web/console/console.js');
const { listOrder } = await import('../../web/console/roster.js');

function downloadsCtx(given) {
  answers = given;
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
  downloadsCtx({ vault_list_characters: LIST });
  const kinds = plain(Object.fromEntries(['download', 'remove', 'statusFor', 'metaFor', 'refresh', 'redownloadAll']
    .map((m) => [m, typeof ConsoleAccount[m]])));
  assert.deepEqual(kinds, { download: 'function', remove: 'function', statusFor: 'function', metaFor: 'function', refresh: 'function', redownloadAll: 'function' });
  assert.deepEqual(plain(ConsoleAccount.offeredIds), []);
  await ConsoleAccount.refresh();
  assert.deepEqual(plain(ConsoleAccount.offeredIds), ['fox', 'wolf', 'bat']);
});

test('statusFor, offeredIds and metaFor read the service\'s list as it came', async () => {
  downloadsCtx({ vault_list_characters: LIST });
  await ConsoleAccount.refresh();
  assert.deepEqual(plain(ConsoleAccount.offeredIds), ['fox', 'wolf', 'bat']);
  const cases = [
    ['fox', { offered: true, availRev: 4, extra: ['dance'], offeredActions: ['walk', 'sit', 'dance'], progress: null }],
    ['wolf', { offered: true, availRev: 0, extra: [], offeredActions: [], progress: null }],  // not an integer revision
    ['bat', { offered: true, availRev: 0, extra: [], offeredActions: [], progress: null }],
    ['owl', { offered: false, availRev: 0, extra: [], offeredActions: [], progress: null }],
  ];
  for (const [id, want] of cases) assert.deepEqual(plain(ConsoleAccount.statusFor(id)), want, id);
  assert.deepEqual(plain(ConsoleAccount.metaFor('fox')), { display_name: 'Fox', emoji: '🦊' });
  assert.equal(ConsoleAccount.metaFor('owl'), null);
  // The roster lists the offered characters after the installed ones.
  Object.assign(state, { installedChars: [{ id: 'cat_orange', source: 'builtin' }, { id: 'fox', source: 'vault' }], removedChars: ['bat'] });
  assert.deepEqual(plain(listOrder()), ['cat_orange', 'fox', 'wolf']);
});

test('a list that cannot be renewed leaves the last one offered', async () => {
  let answer = () => LIST.slice(0, 2);
  downloadsCtx({ vault_list_characters: () => answer() });
  await ConsoleAccount.refresh();
  for (const next of [() => { throw new Error('NETWORK|連線失敗：offline'); }, () => ({ not: 'a list' }), () => null]) {
    answer = next;
    await ConsoleAccount.refresh();
    assert.deepEqual(plain(ConsoleAccount.offeredIds), ['fox', 'wolf']);
  }
  answer = () => [];
  await ConsoleAccount.refresh();
  assert.deepEqual(plain(ConsoleAccount.offeredIds), [], 'an empty list is a list');
});
