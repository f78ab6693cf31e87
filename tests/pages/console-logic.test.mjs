// The console's rules that need no drawing: what counts as an unsaved change,
// the roster's order and sections, the status and actions of a card, the
// per-character values and the answers the host may fail to give.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setPageGlobals } from './lib/modules.mjs';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// One bridge for the whole file, answering from the current `answers` (a
// function value is called with the arguments; a missing command fails as
// the host does), and a document that only has the two behaviour fields.
let answers = {};
let inputs = {};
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
setPageGlobals({
  bridge: bridge,
  document: { getElementById: (id) => inputs[id] || null, addEventListener() {} },
});
const { I18n } = await import('../../web/i18n/index.js');
await import('../../web/i18n/zh-Hant.js');
await import('../../web/i18n/en.js');
const { PET_BEHAVIOR_DEFAULT, PET_CATALOG, PET_INTERACTIONS_DEFAULT } = await import('../../web/pet/sprites.js');
const { PetCharacters } = await import('../../web/pet/characters.js');
const { PetConfigSchema } = await import('../../web/pet/config-schema.js');
const core = await import('../../web/console/console.js');
const roster = await import('../../web/console/roster.js');
const {
  state, caps, plugParts, petCfg, actCfg, snapSaved, unsavedCount, countDiff, pruneValue, storeStatus,
  effWalkSpeed, effSizeMul, effEnabled, customNameOf, onPetSizeChanged, readCaps, loadCfg, refreshInstalled,
} = core;
const { listOrder, takeTraySnap, rosterSections, cardActions, statusChip } = roster;

// A console as it stands before the boot, without the account module, with
// the host answering from `given` and the two behaviour fields.
function consoleCtx({ answers: given = {}, fields = {} } = {}) {
  answers = given;
  inputs = { 'b-act': { value: '0.72' }, 'b-tick': { value: '5000' }, ...fields };
  calls.length = 0;
  Object.assign(state, {
    cfg: {}, selected: null, installedChars: [], removedChars: [], ownedSpecies: [], slotPicks: {}, savedSnap: {}, booted: false,
  });
  Object.assign(caps, { furlow: true, selfUpdate: true });
  plugParts({ account: null, detail: null });
}

// Installed characters as list_characters answers them.
const INSTALLED = [
  { id: 'cat_orange', displayName: 'Cat', emoji: '🐱', source: 'builtin', rev: 1 },
  { id: 'arowana_silver', displayName: 'Fish', emoji: '🐟', source: 'builtin', rev: 1 },
  { id: 'fox', displayName: 'Fox', emoji: '🦊', source: 'vault', rev: 3, downloaded: true },
];

function withState({ cfg = {}, installed = INSTALLED, removed = [], owned = [] } = {}) {
  Object.assign(state, { cfg, installedChars: installed, removedChars: removed, ownedSpecies: owned });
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
    ['a name typed and cleared again', () => {
      petCfg('fox').customName = 'Rex'; delete petCfg('fox').customName;
    }, 0],
    ['a tray box unticked and ticked again', () => {
      petCfg('fox').enabled = false; petCfg('fox').enabled = true;
    }, 0],
    ['a built-in character set to its default explicitly', () => { petCfg('arowana_silver').enabled = true; }, 0],
    ['the factory encounter rules written out by their page', () => {
      state.cfg.interactions = PetConfigSchema.normalizeInteractions(PET_INTERACTIONS_DEFAULT);
    }, 0],
    ['a ui key changes (it has its own command)', () => { state.cfg.ui.theme = 'light'; state.cfg.ui.tagColor = 'red'; }, 0],
    ['one phrase group added to an action', () => { actCfg('fox', 'walk').lines = ['hi']; }, 1],
    ['a name and a walk speed cleared: the whole entry goes, one change', () => {
      delete state.cfg.pets.cat_orange.customName; delete state.cfg.pets.cat_orange.walkSpeed;
    }, 1],
    ['a tray box unticked', () => { petCfg('fox').enabled = false; }, 1],
    ['the two behaviour fields edited', () => { inputs['b-act'].value = '0.5'; inputs['b-tick'].value = '3000'; }, 2],
    ['a field left unparsable counts as its default', () => { inputs['b-tick'].value = 'abc'; }, 0],
    ['a size and a rule more', () => {
      petCfg('fox').sizeMul = 2;
      state.cfg.interactions = PetConfigSchema.normalizeInteractions(PET_INTERACTIONS_DEFAULT)
        .concat([{ actor: 'fox', target: 'cat_orange', actorAction: 'wave' }]);
    }, 2],
  ];
  for (const [name, edit, want] of cases) {
    consoleCtx();
    withState({ cfg: structuredClone(saved) });
    snapSaved();
    edit();
    assert.equal(unsavedCount(), want, name);
  }
});

test('countDiff and pruning: arrays by length then members, a missing key is one change', () => {
  consoleCtx();
  const cases = [
    [[1, 2], [1, 2, 3], 1],
    [[{ a: 1 }, { a: 2 }], [{ a: 1 }, { a: 3 }], 1],
    [{ a: 1, b: { c: 1, d: 2 } }, { a: 2, b: { c: 1 } }, 2],
    [{ a: 'x' }, {}, 1],
    [{ a: [1] }, { a: { 0: 1 } }, 1],
    [3, '3', 1],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(countDiff(a, b), want, JSON.stringify([a, b]));
  }
  const v = { a: { b: {}, c: undefined }, list: [{ x: {} }, 1], keep: 0 };
  assert.deepEqual(plain(pruneValue(v)), { list: [{}, 1], keep: 0 });
});

test('the roster order, the tray-visibility snapshot and the two sections', () => {
  consoleCtx();
  withState({
    cfg: { pets: { arowana_silver: { enabled: false } } },
    removed: ['hamster'],
    owned: ['hamster', 'bunny', 'cat_orange'],
  });
  plugParts({ account: { offeredIds: ['wolf', 'fox'], statusFor: () => ({}), metaFor: () => null } });
  assert.deepEqual(plain(listOrder()), ['cat_orange', 'arowana_silver', 'fox', 'wolf', 'bunny']);
  takeTraySnap();
  assert.deepEqual(plain(rosterSections()),
    { main: ['cat_orange', 'fox'], rest: ['arowana_silver', 'wolf', 'bunny'] });
  // Unticking does not move the card until the snapshot is taken again (at a save).
  petCfg('fox').enabled = false;
  assert.deepEqual(plain(rosterSections()).main, ['cat_orange', 'fox']);
  takeTraySnap();
  assert.deepEqual(plain(rosterSections()),
    { main: ['cat_orange'], rest: ['arowana_silver', 'fox', 'wolf', 'bunny'] });
});

test('a card\'s status chip and actions follow what is installed and what the service lists', () => {
  consoleCtx();
  withState();
  const listed = {
    cat_orange: { offered: true, availRev: 2, offeredActions: [] },       // built-in, newer revision listed
    arowana_silver: { offered: true, availRev: 1, offeredActions: [] },   // built-in, same revision
    fox: { offered: true, availRev: 3, offeredActions: ['walk'] },        // downloaded, up to date
    wolf: { offered: true, availRev: 1, offeredActions: [] },             // listed, not installed
  };
  plugParts({ account: {
    offeredIds: ['wolf'],
    statusFor: (id) => listed[id] || { offered: false, availRev: 0, offeredActions: [] },
    metaFor: () => ({ display_name: 'Wolf', emoji: '🐺' }),
  } });
  const labels = (id) => {
    const st = storeStatus(id);
    const a = cardActions(id, st);
    return {
      chip: statusChip(id, st)[0],
      main: a.main ? a.main.label : null,
      menu: plain(a.menu.map((m) => m.label)),
    };
  };
  const T = (k) => I18n.t(k);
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
  PetCharacters.register('fox', new PetCharacters.ManifestProfile('fox', { manifest_version: 2, actions: { walk: {} } }));
  assert.equal(labels('fox').chip, 'update');
  assert.equal(labels('fox').main, T('console.act.update'));
  // A built-in downloaded at the listed revision may be fetched again.
  state.installedChars[1].downloaded = true;
  assert.deepEqual(labels('arowana_silver').menu, [T('console.act.redownload')]);
  // Without the downloads module no card offers an action.
  plugParts({ account: null });  // the page hands it in before the boot
  assert.deepEqual(labels('fox'), { chip: 'installed', main: null, menu: [] });
});

test('per-character values fall back as the settings leave them', () => {
  consoleCtx();
  withState({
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
  const FNS = { effWalkSpeed, effSizeMul, effEnabled };
  for (const [fn, id, want] of cases) assert.equal(FNS[fn](id), want, fn + ' ' + id);
  // Reading never creates entries in the settings.
  effEnabled('zzz'); customNameOf('zzz'); effSizeMul('zzz');
  assert.equal('zzz' in state.cfg.pets, false);
});

test('a size set from a pet window is taken in without counting or touching other edits', () => {
  consoleCtx();
  withState({ cfg: { pets: { fox: { sizeMul: 1 } } } });
  snapSaved();
  petCfg('cat_orange').customName = 'Mochi';
  const cases = [
    [{ pet: 'fox', size: 1.8 }, 1.8],
    [{ pet: 'fox', size: 0 }, 1.8],
    [{ size: 2 }, 1.8],
    [null, 1.8],
  ];
  for (const [payload, want] of cases) {
    onPetSizeChanged(payload);
    assert.equal(state.cfg.pets.fox.sizeMul, want, JSON.stringify(payload));
  }
  assert.equal(unsavedCount(), 1, 'only the name is unsaved');
  assert.equal(state.cfg.pets.cat_orange.customName, 'Mochi');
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
    consoleCtx({ answers });
    await readCaps();
    assert.deepEqual(plain({ ...caps }), want, JSON.stringify(answers));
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
    consoleCtx({ answers });
    const got = plain(await loadCfg());
    assert.equal(got.version, 2, name);
    assert.deepEqual(got.behavior, plain(PET_BEHAVIOR_DEFAULT), name);
  }
  consoleCtx({ answers: { load_config: '{"version":2,"mine":{"x":1},"pets":{"fox":{"customName":"R"}}}' } });
  const got = plain(await loadCfg());
  assert.deepEqual([got.mine, got.pets.fox.customName], [{ x: 1 }, 'R'], 'keys it does not know survive');
});

test('a failing character list falls back to the animated built-ins and keeps the removed list', async () => {
  consoleCtx({ answers: { vault_removed_characters: ['fox'] } });
  await refreshInstalled();
  const list = plain(state.installedChars);
  assert.ok(list.length > 0 && list.every((x) => x.source === 'builtin'));
  assert.deepEqual(list.map((x) => x.id), Object.keys(plain(PET_CATALOG)).filter((id) => PET_CATALOG[id].animated));
  assert.deepEqual(plain(state.removedChars), ['fox']);
});
