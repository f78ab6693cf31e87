import test from 'node:test';
import assert from 'node:assert/strict';
import { PetConfigSchema as S } from '../../web/pet/config-schema.js';

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const near = (a, b) => Math.abs(a - b) < 1e-12;

function withRandom(values, fn) {
  const seq = [...values];
  const real = Math.random;
  Math.random = () => (seq.length ? seq.shift() : 0);
  try { return fn(); } finally { Math.random = real; }
}

const FRESH = { version: 2, behavior: { idleTickMs: 5000, actChance: 0.45 + 0.15 + 0.12 } };

test('migrateConfig brings every kind of input to version 2', () => {
  const v2 = { version: 2, behavior: { walkChance: 0.9 }, pets: { x: { lines: { doze: ['z'] } } } };
  const cases = [
    // [name, raw, ctx, check(result)]
    ['null', null, undefined, (r) => assert.deepEqual(r, FRESH)],
    ['a number', 42, undefined, (r) => assert.deepEqual(r, FRESH)],
    ['a text', '{"version":2}', undefined, (r) => assert.deepEqual(r, FRESH)],
    ['an array', [1, 2], undefined, (r) => assert.deepEqual(r, FRESH)],
    ['version 2 stays as it is', v2, undefined, (r) => assert.deepEqual(r, v2)],
    ['version 3 counts as version 1', { version: 3 }, undefined, (r) => assert.deepEqual(r, FRESH)],
    ['old chances fold into actChance and weights',
      { behavior: { walkChance: 0.5, dozeChance: 0.15, flavorChance: 0.12, idleTickMs: 3000, other: 1 },
        pets: { a: {}, b: { sizeMul: 2 } } },
      undefined,
      (r) => {
        assert.deepEqual(r.behavior, { idleTickMs: 3000, actChance: 0.5 + 0.15 + 0.12 });
        assert.ok(near(r.behavior.actChance, 0.77));
        assert.deepEqual(r.pets.a.actions, { walk: { weight: 0.5 }, sleep: { weight: 0.15 } });
        assert.deepEqual(r.pets.b, { sizeMul: 2, actions: { walk: { weight: 0.5 }, sleep: { weight: 0.15 } } });
      }],
    ['the sum is capped at 1', { behavior: { walkChance: 0.6, dozeChance: 0.3, flavorChance: 0.3 } }, undefined,
      (r) => assert.equal(r.behavior.actChance, 1)],
    ['non-numbers count as the factory chances',
      { behavior: { walkChance: '0.9', dozeChance: NaN, idleTickMs: 'fast' }, pets: { a: {} } }, undefined,
      (r) => {
        assert.deepEqual(r.behavior, FRESH.behavior);
        assert.deepEqual(r.pets.a, { actions: {} });
      }],
    ['phrase lists become one group each',
      { pets: { x: { lines: { doze: ['zzz'], feed: ['yum', 'more'], greet: 'hi' } } } }, undefined,
      (r) => {
        const g = (lines) => ({ phraseGroups: [{ name: '預設', weight: 1, lines }] });
        assert.deepEqual(r.pets.x, { actions: { sleep: g(['zzz']), eat: g(['yum', 'more']), greet: g([]) } });
      }],
    ['explicit flavours share the flavour chance',
      { pets: { x: { flavor: { stretch: 2 } } } }, { flavorSets: { x: ['stretch', 'yawn'] } },
      (r) => {
        const { stretch, yawn } = r.pets.x.actions;
        assert.equal(stretch.weight, 0.12 * (2 / 3));
        assert.equal(yawn.weight, 0.12 * (1 / 3));
        assert.equal(r.pets.x.flavor, undefined);
      }],
    ['customised chances split over the flavour set',
      { behavior: { flavorChance: 0.3 }, pets: { x: {}, y: {} } }, { flavorSets: { x: ['a', 'b', 'c'] } },
      (r) => {
        assert.deepEqual(Object.keys(r.pets.x.actions).sort(), ['a', 'b', 'c', 'sleep', 'walk']);
        for (const k of ['a', 'b', 'c']) assert.equal(r.pets.x.actions[k].weight, 0.3 * (1 / 3));
        assert.deepEqual(Object.keys(r.pets.y.actions).sort(), ['sleep', 'walk']);
      }],
    ['default chances leave an empty flavour map alone',
      { pets: { x: { flavor: {} } } }, { flavorSets: { x: ['a'] } },
      (r) => assert.deepEqual(r.pets.x, { actions: {} })],
    ['zero flavour weights give 0, not NaN',
      { pets: { x: { flavor: { a: 0, b: -1 } } } }, undefined,
      (r) => assert.deepEqual(r.pets.x.actions, { a: { weight: 0 }, b: { weight: 0 } })],
    ['existing actions replace migrated entries whole',
      { behavior: { walkChance: 0.2 }, pets: { x: { lines: { walk: ['go'] }, actions: { walk: { weight: 0.9 } } } } },
      undefined,
      (r) => assert.deepEqual(r.pets.x.actions, { walk: { weight: 0.9 }, sleep: { weight: 0.15 } })],
    ['non-object characters and unknown members pass through',
      { ui: { locale: 'en' }, interactions: [], pets: { n: null, k: 3, s: 'x' }, extra: { a: 1 } }, undefined,
      (r) => {
        assert.deepEqual(r.pets, { n: null, k: 3, s: 'x' });
        assert.deepEqual(r.ui, { locale: 'en' });
        assert.deepEqual(r.interactions, []);
        assert.deepEqual(r.extra, { a: 1 });
        assert.equal(r.version, 2);
      }],
  ];
  for (const [name, raw, c, check] of cases) {
    const before = JSON.stringify(raw);
    const result = S.migrateConfig(raw, c);
    check(plain(result), name);
    assert.equal(JSON.stringify(raw), before, `${name}: input untouched`);
    if (raw && typeof raw === 'object') assert.notEqual(result, raw, `${name}: a new object`);
  }
});

test('pickWeighted follows the weights and ignores what cannot weigh', () => {
  assert.equal(S.pickWeighted([['a', 0], ['b', -1]]), null);
  assert.equal(S.pickWeighted([]), null);
  assert.equal(S.pickWeighted(null), null);
  for (let i = 0; i < 20; i++) assert.equal(S.pickWeighted([['a', 1]]), 'a');
  const entries = [['a', 1], ['skip', 0], ['b', 2]];
  const rolls = [[0, 'a'], [0.3, 'a'], [1 / 3, 'a'], [0.5, 'b'], [0.999999, 'b']];
  for (const [r, want] of rolls) assert.equal(withRandom([r], () => S.pickWeighted(entries)), want, `roll ${r}`);
  // A weight that is no finite number never wins.
  assert.equal(S.pickWeighted([['inf', Infinity], ['nan', NaN], ['txt', '5'], ['ok', 1]]), 'ok');
});

test('pickPhrase chooses a group by weight, then a line', () => {
  assert.equal(S.pickPhrase('nope'), null);
  assert.equal(S.pickPhrase([{ lines: [] }, { name: 'x' }, null, 'y']), null);
  assert.equal(S.pickPhrase([{ weight: 0, lines: ['never'] }]), null);
  const groups = [{ weight: 0, lines: ['never'] }, { lines: ['one', 'two'] }, { weight: 3, lines: ['three'] }];
  assert.equal(withRandom([0.1, 0.9], () => S.pickPhrase(groups)), 'two');
  assert.equal(withRandom([0.9, 0], () => S.pickPhrase(groups)), 'three');
  assert.equal(S.pickPhrase([{ lines: [''] }]), null);
});

test('genRuleId makes distinct ids from the clock and a random tail', () => {
  const before = Date.now().toString(36);
  const ids = new Set(Array.from({ length: 50 }, () => S.genRuleId()));
  assert.equal(ids.size, 50);
  for (const id of ids) assert.match(id, /^r[0-9a-z]+[0-9a-z]{4}$/);
  const id = withRandom([0.5], () => S.genRuleId());
  assert.ok(id.startsWith('r') && id.slice(1, -4) >= before, id);
  assert.equal(id.slice(-4), 'i000', 'a short fraction (0.5 is 0.i) still gives four characters');
});

test('normalizeInteraction builds the rule member by member', () => {
  const full = S.normalizeInteraction({
    id: ' r1 ', name: ' 打招呼 ', actor: ' cat_orange ', target: '*', trigger: 'click', distance: 80,
    chance: 0.5, actorAction: ' happy ', actorLine: ' 嗨 ', durationMs: 1500, cooldownMs: 4000,
    command: { action: ' sit ', line: 7 }, junk: true,
  });
  assert.deepEqual(Object.keys(full), ['id', 'name', 'actor', 'target', 'trigger', 'distance', 'chance',
    'actorAction', 'actorLine', 'durationMs', 'cooldownMs', 'command']);
  assert.deepEqual(plain(full), {
    id: 'r1', name: '打招呼', actor: 'cat_orange', target: '*', trigger: 'contact', distance: 80, chance: 0.5,
    actorAction: 'happy', actorLine: '嗨', durationMs: 1500, cooldownMs: 4000, command: { action: 'sit', line: '' },
  });

  const base = { actor: 'a', target: 'b', actorAction: 'happy' };
  const cases = [
    [{ distance: 0 }, (r) => assert.equal(r.distance, 60)],
    [{ distance: 'far' }, (r) => assert.equal(r.distance, 60)],
    [{ chance: 5 }, (r) => assert.equal(r.chance, 1)],
    [{ chance: -2 }, (r) => assert.equal(r.chance, 0)],
    [{ chance: 'x' }, (r) => assert.equal(r.chance, 1)],
    [{ hold: true, durationMs: 900 }, (r) => { assert.equal(r.hold, true); assert.equal('durationMs' in r, false); }],
    [{ hold: 'yes', durationMs: 900 }, (r) => { assert.equal('hold' in r, false); assert.equal(r.durationMs, 900); }],
    [{ durationMs: 0, cooldownMs: -5 }, (r) => { assert.equal('durationMs' in r, false); assert.equal('cooldownMs' in r, false); }],
    [{ command: { action: '  ' } }, (r) => assert.equal('command' in r, false)],
    [{ command: 'sit' }, (r) => assert.equal('command' in r, false)],
    [{ id: '  ' }, (r) => assert.match(r.id, /^r[0-9a-z]{5,}$/)],
  ];
  for (const [extra, check] of cases) check(S.normalizeInteraction({ ...base, ...extra }));

  for (const bad of [null, 'rule', [], { actor: 'a', target: 'b' }, { ...base, actor: '  ' }, { ...base, target: 5 }]) {
    assert.equal(S.normalizeInteraction(bad), null, JSON.stringify(bad));
  }
  assert.deepEqual(plain(S.normalizeInteractions([base, null, { actor: 'x' }]).map((r) => r.actor)), ['a']);
  assert.deepEqual(plain(S.normalizeInteractions({ interactions: [base] })), []);
});

test('mergeInteractions replaces by id in place and appends new ids', () => {
  const rule = (id, actorAction = 'happy') => ({ id, actor: '*', target: '*', actorAction });
  const existing = [rule('a'), rule('b'), rule('a', 'sit'), { actor: '' }];
  const merged = S.mergeInteractions(existing, { interactions: [rule('c'), rule('b', 'sleep')] }, 'merge');
  assert.deepEqual(plain(merged.map((r) => [r.id, r.actorAction])), [['a', 'sit'], ['b', 'sleep'], ['c', 'happy']]);

  const replaced = S.mergeInteractions(existing, [rule('z')], 'replace');
  assert.deepEqual(plain(replaced.map((r) => r.id)), ['z']);
  assert.deepEqual(plain(S.mergeInteractions(existing, 'junk', 'replace')), []);
  assert.deepEqual(plain(S.mergeInteractions(null, [rule('q')])).map((r) => r.id), ['q']);
  assert.deepEqual(plain(S.mergeInteractions(existing, null, 'merge').map((r) => r.id)), ['a', 'b']);
});

test('a made-up id never takes one already in the list, nor one of the rules merged into', () => {
  const realNow = Date.now;
  Date.now = () => 1;
  try {
    withRandom([], () => {   // every draw the same id
      const bare = { actor: '*', target: '*', actorAction: 'happy' };
      const drawn = S.genRuleId();
      const list = S.normalizeInteractions([bare, bare, bare]);
      assert.equal(new Set(list.map((r) => r.id)).size, 3);
      const merged = S.mergeInteractions([{ ...bare, id: drawn, actorAction: 'sit' }], [bare, bare], 'merge');
      assert.deepEqual(plain(merged.map((r) => r.actorAction)), ['sit', 'happy', 'happy']);
      assert.equal(new Set(merged.map((r) => r.id)).size, 3);
    });
  } finally {
    Date.now = realNow;
  }
});

test('published constants', () => {
  assert.equal(S.CONFIG_VERSION, 2);
  assert.equal(S.CONTACT_DIST_DEFAULT, 60);
  assert.deepEqual(plain(S.DEFAULT_WEIGHTS), { walk: 0.45, sleep: 0.15, flavorTotal: 0.12, fly: 0.16, jump: 0.14 });
  assert.deepEqual(plain(S.KEY_TO_ACTION), { doze: 'sleep', feed: 'eat' });
  assert.deepEqual(plain(S.DEFAULT_ACTIONS), { click: 'happy', hold: 'happy', sulk: 'sit' });
  assert.deepEqual(plain(S.UI_TAG_COLORS), ['white', 'green', 'blue', 'red', 'amber', 'purple']);
  assert.equal(S.isJumpPart('jump_up'), true);
  assert.equal(S.isJumpPart('jump'), false);
  const qb = S.DEFAULT_QUICK_BUTTONS;
  assert.deepEqual(plain(qb.map((b) => b.action)),
    ['happy', 'sit', 'sleep', 'swim', 'turn', 'sprint', 'glass', 'rest', 'fly', 'jump']);
  assert.deepEqual(plain(qb.slice(0, 8).map((b) => b.lock)), Array(8).fill({ mode: 'persistent' }));
  assert.equal('lock' in qb[8] || 'lock' in qb[9], false);
  // Editing a copy the settings now hold never changes the defaults.
  qb[0].lock.mode = 'timed';
  assert.equal(S.DEFAULT_QUICK_BUTTONS[0].lock.mode, 'persistent');
});
