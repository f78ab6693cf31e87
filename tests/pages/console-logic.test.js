'use strict';
// The console's rules that need no drawing: what counts as an unsaved change,
// the roster's order and sections, the status and actions of a card, the
// per-character values and the answers the host may fail to give.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, pageScripts } = require('./lib/load.js');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// The console page's own scripts over a document that only has the two
// behaviour fields, and a bridge answering from `answers` (a function value
// is called with the arguments; a missing command fails as the host does).
function consoleCtx({ answers = {}, fields = {} } = {}) {
  const inputs = { 'b-act': { value: '0.72' }, 'b-tick': { value: '5000' }, ...fields };
  const calls = [];
  const bridge = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        if (!Object.prototype.hasOwnProperty.call(answers, cmd)) return Promise.reject('UNKNOWN_COMMAND|' + cmd);
        const a = answers[cmd];
        try {
          return Promise.resolve(typeof a === 'function' ? a(args) : a);
        } catch (e) {
          return Promise.reject(String(e.message || e));
        }
      },
    },
    event: { listen: () => Promise.resolve(() => {}) },
  };
  const document = { getElementById: (id) => inputs[id] || null, addEventListener() {} };
  const ctx = loadScripts(pageScripts('console.html'), { __WOMBI__: bridge, document });
  ctx.calls = calls;
  ctx.inputs = inputs;
  return ctx;
}

// Installed characters as list_characters answers them.
const INSTALLED = [
  { id: 'cat_orange', displayName: 'Cat', emoji: '🐱', source: 'builtin', rev: 1 },
  { id: 'arowana_silver', displayName: 'Fish', emoji: '🐟', source: 'builtin', rev: 1 },
  { id: 'fox', displayName: 'Fox', emoji: '🦊', source: 'vault', rev: 3, downloaded: true },
];

function withState(ctx, { cfg = {}, installed = INSTALLED, removed = [], owned = [] } = {}) {
  ctx.__state = { cfg, installed, removed, owned };
  ctx.run('cfg = __state.cfg; installedChars = __state.installed; removedChars = __state.removed; ' +
    'ownedSpecies = __state.owned;');
  return ctx;
}

test('the unsaved-change count: edits count once each, edits undone and host-side writes count nothing', () => {
  const saved = {
    version: 2,
    behavior: { actChance: 0.72, idleTickMs: 5000 },
    pets: {
      cat_orange: { customName: 'Mochi', walkSpeed: 1.2 },
      fox: { sizeMul: 1.5, actions: { walk: { weight: 0.4 } } },
    },
    ui: { theme: 'dark' },
  };
  const cases = [
    ['nothing changed', () => {}, 0],
    ['a name typed and cleared again', (c) => {
      c.run("petCfg('fox').customName = 'Rex'; delete petCfg('fox').customName;");
    }, 0],
    ['a tray box unticked and ticked again', (c) => {
      c.run("petCfg('fox').enabled = false; petCfg('fox').enabled = true;");
    }, 0],
    ['a built-in character set to its default explicitly', (c) => { c.run("petCfg('arowana_silver').enabled = true;"); }, 0],
    ['the factory encounter rules written out by their page', (c) => {
      c.run('cfg.interactions = PetConfigSchema.normalizeInteractions(PET_INTERACTIONS_DEFAULT);');
    }, 0],
    ['a ui key changes (it has its own command)', (c) => { c.run("cfg.ui.theme = 'light'; cfg.ui.tagColor = 'red';"); }, 0],
    ['one phrase group added to an action', (c) => { c.run("actCfg('fox', 'walk').lines = ['hi'];"); }, 1],
    ['a name and a walk speed cleared: the whole entry goes, one change', (c) => {
      c.run("delete cfg.pets.cat_orange.customName; delete cfg.pets.cat_orange.walkSpeed;");
    }, 1],
    ['a tray box unticked', (c) => { c.run("petCfg('fox').enabled = false;"); }, 1],
    ['the two behaviour fields edited', (c) => { c.inputs['b-act'].value = '0.5'; c.inputs['b-tick'].value = '3000'; }, 2],
    ['a field left unparsable counts as its default', (c) => { c.inputs['b-tick'].value = 'abc'; }, 0],
    ['a size and a rule more', (c) => {
      c.run("petCfg('fox').sizeMul = 2; cfg.interactions = PetConfigSchema.normalizeInteractions(PET_INTERACTIONS_DEFAULT)" +
        ".concat([{ actor: 'fox', target: 'cat_orange', actorAction: 'wave' }]);");
    }, 2],
  ];
  for (const [name, edit, want] of cases) {
    const c = withState(consoleCtx(), { cfg: structuredClone(saved) });
    c.run('snapSaved()');
    edit(c);
    assert.equal(c.run('unsavedCount()'), want, name);
  }
});

test('countDiff and pruning: arrays by length then members, a missing key is one change', () => {
  const c = consoleCtx();
  const cases = [
    [[1, 2], [1, 2, 3], 1],
    [[{ a: 1 }, { a: 2 }], [{ a: 1 }, { a: 3 }], 1],
    [{ a: 1, b: { c: 1, d: 2 } }, { a: 2, b: { c: 1 } }, 2],
    [{ a: 'x' }, {}, 1],
    [{ a: [1] }, { a: { 0: 1 } }, 1],
    [3, '3', 1],
  ];
  for (const [a, b, want] of cases) {
    c.__a = a;
    c.__b = b;
    assert.equal(c.run('countDiff(__a, __b)'), want, JSON.stringify([a, b]));
  }
  c.__v = { a: { b: {}, c: undefined }, list: [{ x: {} }, 1], keep: 0 };
  assert.deepEqual(plain(c.run('pruneValue(__v)')), { list: [{}, 1], keep: 0 });
});

test('the roster order, the tray-visibility snapshot and the two sections', () => {
  const c = withState(consoleCtx(), {
    cfg: { pets: { arowana_silver: { enabled: false } } },
    removed: ['hamster'],
    owned: ['hamster', 'bunny', 'cat_orange'],
  });
  c.window.ConsoleAccount = { offeredIds: ['wolf', 'fox'], statusFor: () => ({}), metaFor: () => null };
  assert.deepEqual(plain(c.run('listOrder()')), ['cat_orange', 'arowana_silver', 'fox', 'wolf', 'bunny']);
  c.run('takeTraySnap()');
  assert.deepEqual(plain(c.run('rosterSections()')),
    { main: ['cat_orange', 'fox'], rest: ['arowana_silver', 'wolf', 'bunny'] });
  // Unticking does not move the card until the snapshot is taken again (at a save).
  c.run("petCfg('fox').enabled = false");
  assert.deepEqual(plain(c.run('rosterSections()')).main, ['cat_orange', 'fox']);
  c.run('takeTraySnap()');
  assert.deepEqual(plain(c.run('rosterSections()')),
    { main: ['cat_orange'], rest: ['arowana_silver', 'fox', 'wolf', 'bunny'] });
});

test('a card\'s status chip and actions follow what is installed and what the service lists', () => {
  const c = withState(consoleCtx());
  const listed = {
    cat_orange: { offered: true, availRev: 2, offeredActions: [] },       // built-in, newer revision listed
    arowana_silver: { offered: true, availRev: 1, offeredActions: [] },   // built-in, same revision
    fox: { offered: true, availRev: 3, offeredActions: ['walk'] },        // downloaded, up to date
    wolf: { offered: true, availRev: 1, offeredActions: [] },             // listed, not installed
  };
  c.window.ConsoleAccount = {
    offeredIds: ['wolf'],
    statusFor: (id) => listed[id] || { offered: false, availRev: 0, offeredActions: [] },
    metaFor: () => ({ display_name: 'Wolf', emoji: '🐺' }),
  };
  const labels = (id) => {
    c.__id = id;
    const st = c.run('storeStatus(__id)');
    c.__st = st;
    const a = c.run('cardActions(__id, __st)');
    return {
      chip: c.run('statusChip(__id, __st)')[0],
      main: a.main ? a.main.label : null,
      menu: plain(a.menu.map((m) => m.label)),
    };
  };
  const T = (k) => c.run(`I18n.t(${JSON.stringify(k)})`);
  const cases = [
    ['cat_orange', { chip: 'update', main: T('console.act.update'), menu: [] }],
    ['arowana_silver', { chip: 'builtin', main: null, menu: [] }],      // never downloaded: no re-download
    ['fox', { chip: 'installed', main: null, menu: [T('console.act.redownload'), T('console.act.delete')] }],
    ['wolf', { chip: 'none', main: T('console.act.download'), menu: [] }],
    ['bunny', { chip: 'furlow', main: null, menu: [] }],
  ];
  for (const [id, want] of cases) assert.deepEqual(labels(id), want, id);

  // A listed action the installed manifest lacks is an update too.
  listed.fox.offeredActions = ['walk', 'dance'];
  c.run("PetCharacters.register('fox', new PetCharacters.ManifestProfile('fox', { manifest_version: 2, actions: { walk: {} } }))");
  assert.equal(labels('fox').chip, 'update');
  assert.equal(labels('fox').main, T('console.act.update'));
  // A built-in downloaded at the listed revision may be fetched again.
  c.run("installedChars[1].downloaded = true");
  assert.deepEqual(labels('arowana_silver').menu, [T('console.act.redownload')]);
  // Without the downloads module no card offers an action.
  c.run('delete window.ConsoleAccount');  // the module's own script set it inside the page
  assert.deepEqual(labels('fox'), { chip: 'installed', main: null, menu: [] });
});

test('per-character values fall back as the settings leave them', () => {
  const c = withState(consoleCtx(), {
    cfg: { pets: { a: { walkSpeed: 3, sizeMul: -1, enabled: 'yes' }, b: { walkSpeed: 0.1, sizeMul: 1.4 },
      c: { walkSpeed: 'fast', sizeMul: 1e308 }, d: { walkSpeed: 0, sizeMul: 0.1 } } },
  });
  const cases = [
    ['effWalkSpeed', 'a', 1.5], ['effWalkSpeed', 'b', 0.5], ['effWalkSpeed', 'c', 1], ['effWalkSpeed', 'd', 1],
    ['effSizeMul', 'a', 1], ['effSizeMul', 'b', 1.4], ['effSizeMul', 'c', 3], ['effSizeMul', 'd', 0.25],
    ['effEnabled', 'a', false],           // not a boolean: the default, false for an unknown id
    ['effEnabled', 'cat_orange', true],   // installed
    ['effEnabled', 'arowana_silver', true],
  ];
  for (const [fn, id, want] of cases) assert.equal(c.run(`${fn}(${JSON.stringify(id)})`), want, fn + ' ' + id);
  // Reading never creates entries in the settings.
  c.run("effEnabled('zzz'); customNameOf('zzz'); effSizeMul('zzz')");
  assert.equal(c.run("'zzz' in cfg.pets"), false);
});

test('a size set from a pet window is taken in without counting or touching other edits', () => {
  const c = withState(consoleCtx(), { cfg: { pets: { fox: { sizeMul: 1 } } } });
  c.run('snapSaved()');
  c.run("petCfg('cat_orange').customName = 'Mochi'");
  const cases = [
    [{ pet: 'fox', size: 1.8 }, 1.8],
    [{ pet: 'fox', size: 0 }, 1.8],
    [{ size: 2 }, 1.8],
    [null, 1.8],
  ];
  for (const [payload, want] of cases) {
    c.__p = payload;
    c.run('onPetSizeChanged(__p)');
    assert.equal(c.run("cfg.pets.fox.sizeMul"), want, JSON.stringify(payload));
  }
  assert.equal(c.run('unsavedCount()'), 1, 'only the name is unsaved');
  assert.equal(c.run("cfg.pets.cat_orange.customName"), 'Mochi');
});

test('the capability switches when the edition and self-update answers fail', async () => {
  const cases = [
    [{ app_edition: 'retail', self_update_enabled: false }, { furlow: false, selfUpdate: false }],
    [{ app_edition: 'internal', self_update_enabled: true }, { furlow: true, selfUpdate: true }],
    [{}, { furlow: true, selfUpdate: true }],
    [{ app_edition: 'retail' }, { furlow: false, selfUpdate: true }],
    [{ self_update_enabled: false }, { furlow: true, selfUpdate: true }],
  ];
  for (const [answers, want] of cases) {
    const c = consoleCtx({ answers });
    await c.run('readCaps()');
    assert.deepEqual(plain(c.run('({ ...caps })')), want, JSON.stringify(answers));
  }
});

test('settings that fail to load or parse start from the migrated empty record', async () => {
  const cases = [
    [{}, 'the command is missing'],
    [{ load_config: 'null' }, 'null'],
    [{ load_config: '{not json' }, 'not JSON'],
    [{ load_config: 17 }, 'not a text'],
  ];
  for (const [answers, name] of cases) {
    const c = consoleCtx({ answers });
    const got = plain(await c.run('loadCfg()'));
    assert.equal(got.version, 2, name);
    assert.deepEqual(got.behavior, plain(c.run('PET_BEHAVIOR_DEFAULT')), name);
  }
  const c = consoleCtx({ answers: { load_config: '{"version":2,"mine":{"x":1},"pets":{"fox":{"customName":"R"}}}' } });
  const got = plain(await c.run('loadCfg()'));
  assert.deepEqual([got.mine, got.pets.fox.customName], [{ x: 1 }, 'R'], 'keys it does not know survive');
});

test('a failing character list falls back to the animated built-ins and keeps the removed list', async () => {
  const c = consoleCtx({ answers: { vault_removed_characters: ['fox'] } });
  c.run("PetCharacters.adopt = () => Promise.resolve()");
  await c.run('refreshInstalled()');
  const list = plain(c.run('installedChars'));
  assert.ok(list.length > 0 && list.every((x) => x.source === 'builtin'));
  assert.deepEqual(list.map((x) => x.id), Object.keys(plain(c.run('PET_CATALOG'))).filter((id) => c.run('PET_CATALOG')[id].animated));
  assert.deepEqual(plain(c.run('removedChars')), ['fox']);
});
