'use strict';
// Pets of other windows: contact distance, which window starts which rule,
// cooldowns, holds, commands and the heartbeat, on the pet page's scripts as
// they stand.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

const act = (extra = {}) => Object.assign({ file: 'a.webp', n: 8, fps: 8, loop: false }, extra);

function catManifest(id = 'cat_orange') {
  return {
    manifest_version: 2, character_id: id, canvas: { w: 512, h: 288 },
    actions: {
      walk: act({ loop: true }), sit: act({ loop: true }), turn: act({ duration_ms: 800 }),
      happy: act({ duration_ms: 2667, lines: ['喵！'] }),
      sleep: act({ loop: true }),
      wave: act({ duration_ms: 1500 }),
    },
  };
}

function birdManifest() {
  return {
    manifest_version: 2, character_id: 'sparrow', locomotion: { mode: 'flyer' },
    actions: { walk: act({ loop: true }), sit: act({ loop: true }), happy: act({ duration_ms: 1000 }), fly: act({ loop: true }) },
  };
}

// One 1920 x 1080 monitor at 100 %, taskbar 40 px; a second one right of it
// at 150 %.
const A = { mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 };
const B = { mx: 1920, my: 0, mw: 2880, mh: 1620, wx: 1920, wy: 0, ww: 2880, wh: 1560, scale: 1.5 };

const FACTORY = [
  { id: 'greet', name: '打招呼', actor: '*', target: '*', trigger: 'contact', distance: 60, chance: 0.3,
    actorAction: 'happy', actorLine: '', cooldownMs: 45000, command: { action: 'happy', line: '' } },
  { id: 'nap', name: '作伴睡', actor: '*', target: '*', trigger: 'contact', distance: 60, chance: 0.35,
    actorAction: 'sleep', actorLine: '', cooldownMs: 90000, command: { action: 'sleep', line: '' } },
];

// A pet page in slot `slot` showing `manifest`, booted far enough for the
// encounter code: monitors, its work area, the engine, ready.
async function petPage({ slot = 'a', manifest = catManifest(), rules = FACTORY, monitors = [A], home = 0, x = 800 } = {}) {
  const p = await loadPetPage({ search: `?slot=${slot}&pet=${manifest.character_id}`, stubs: ['say', 'applySprite'] });
  const { ctx } = p;
  const chars = ctx.get('PetCharacters');
  const state = ctx.get('state');
  state.profile = new chars.ManifestProfile(manifest.character_id, manifest, null, false);
  await p.setConfig({ version: 2, interactions: rules });
  state.monitors = monitors.map((m) => Object.assign({}, m));
  state.home = home;
  const m = state.monitors[home];
  state.workArea = { x: m.wx, y: m.wy, width: m.ww, height: m.wh };
  const mode = manifest.locomotion ? manifest.locomotion.mode : 'ground';
  if (mode !== 'ground') {
    state.engine = ctx.get('ENGINES')[mode];
    state.y = 300;
  }
  state.x = x;
  state.ready = true;
  const fsm = ctx.get('fsm');
  fsm.set('idle');
  const said = [];
  const say = ctx.get('say');
  ctx.say = (text, ms) => { said.push(text); say(text, ms); };
  const rolls = [];
  ctx.run('Math').random = () => (rolls.length ? rolls.shift() : 0.99);
  const fn = (name) => ctx.get(name);
  return {
    ...p, state, fsm, said, rolls, fn,
    status: () => fn('peerStatusNow')(),
    hear: (payload) => p.bridge.fire('peer-status', payload),
    commands: () => p.bridge.emitted.filter((e) => e.name === 'peer-command').map((e) => e.payload),
    tick: () => fn('scenarioContactTick')(),
  };
}

// A peer status as another window would send it.
function peer(slot, pet, gx, extra = {}) {
  return Object.assign({ slot, pet, gx, home: 0, st: 'idle', dir: 1, gy: 960, loco: 'ground', floor: true }, extra);
}

test('contact distance: horizontal between ground pets, straight with a 2D pet, none across monitors', async () => {
  // The own pet: a ground cat whose centre is at (500, 1000) in a window at
  // (0, -480) on monitor A, so at global (500, 520).
  const own = { cx: 500, cy: 1000, ox: 0, oy: -480, scale: 1, mon: { mx: 0, my: 0, mw: 1920, mh: 1080 }, loco: 'ground' };
  const bird = { loco: 'flyer' };
  const cases = [
    ['a bird hovering 36 px aside and 48 px above', own, Object.assign({ gx: 536, gy: 472 }, bird), 60],
    ['a bird straight above, high up', own, Object.assign({ gx: 500, gy: 220 }, bird), 300],
    ['two ground pets count the horizontal gap only', own, { gx: 440, gy: 300, loco: 'ground' }, 60],
    ['a peer without an engine named counts as a ground pet', own, { gx: 560, gy: 100 }, 60],
    ['an own 2D pet measures the height too', Object.assign({}, own, { loco: 'fish' }), { gx: 530, gy: 480 }, 50],
    ['a peer just past the right edge of the own monitor', own, { gx: 1920, gy: 520 }, null],
    ['a peer on the monitor below', own, { gx: 500, gy: 1080 }, null],
    ['close coordinates with the own index, but on another monitor', Object.assign({}, own, { cx: 1890 }), { gx: 1925, gy: 520, home: 0 }, null],
    ['another index, but a point on the own monitor', own, { gx: 540, gy: 520, home: 3 }, 40],
    ['converted with the own scale and origin', { cx: 100, cy: 700, ox: 1920, oy: -720, scale: 1.5, mon: B, loco: 'ground' }, { gx: 2130, gy: 330 }, 40],
    ['no position yet', own, { gx: null, gy: 520 }, null],
    ['no height', own, { gx: 520, gy: null }, null],
    ['the own window does not know its work area', null, { gx: 520, gy: 520 }, null],
    ['no peer', own, null, null],
  ];
  const p = await petPage();
  const dist = p.fn('peerDistance');
  for (const [name, me, other, want] of cases) assert.equal(dist(me, other), want, name);
});

test('a status sent by one window is measured by another as its pet stands, across scales and headroom', async () => {
  // Both windows on monitor B (150 %), each with its own list order: a ground
  // cat with headroom and a sparrow without, its centre 45 CSS px right of
  // the cat's and 36 px above it.
  const cat = await petPage({ slot: 'a', monitors: [A, B], home: 1, x: 1000 });
  cat.state.headroomOn = true;
  const hp = cat.fn('headPx')(cat.state.monitors[1]);
  assert.equal(hp, 720);
  cat.state.workArea = { x: B.wx, y: B.wy - hp, width: B.ww, height: B.wh + hp };
  const catGy = B.wy - hp + (cat.fn('motionBoxPos')().top + 80) * 1.5;
  const bird = await petPage({ slot: 'b', manifest: birdManifest(), monitors: [B, A], home: 0 });
  bird.state.x = 1045;
  bird.state.y = (catGy - 36 * 1.5 - B.wy) / 1.5 - 80;
  cat.hear(bird.status());
  const d = cat.fn('peerDist')(cat.fn('peerBySlot')('b'));
  assert.ok(Math.abs(d - Math.hypot(45, 36)) < 1e-6, `cat measures ${d}`);
  bird.hear(cat.status());
  const back = bird.fn('peerDist')(bird.fn('peerBySlot')('a'));
  assert.ok(Math.abs(back - d) < 1e-6, `bird measures ${back}`);
});

test('which window starts which rule', async () => {
  const rule = (id, actor, target, extra = {}) => Object.assign({ id, actor, target, distance: 60, chance: 1, actorAction: 'happy' }, extra);
  const any = rule('any', '*', '*');
  const catAny = rule('catAny', 'cat_orange', '*');
  const near = (slot, pet, dist) => ({ peer: { slot, pet }, dist });
  // [name, me, candidates, rules, rolls, cooling, fired (rule@slot), missed]
  const cases = [
    ['"*" to "*" between a and b: a starts it', ['a', 'cat_orange'], [near('b', 'bunny', 30)], [any], [0], [], 'any@b', []],
    ['"*" to "*" between a and b: never b', ['b', 'bunny'], [near('a', 'cat_orange', 30)], [any], [], [], null, []],
    ['a cat rule between two cats: the lower slot', ['a', 'cat_orange'], [near('c', 'cat_orange', 30)], [catAny], [0], [], 'catAny@c', []],
    ['a cat rule between two cats: not the higher one', ['c', 'cat_orange'], [near('a', 'cat_orange', 30)], [catAny], [], [], null, []],
    ['a cat rule between a cat in b and a bunny in a: the cat starts it', ['b', 'cat_orange'], [near('a', 'bunny', 30)], [catAny], [0], [], 'catAny@a', []],
    ['a rule for another actor is not this pet\'s', ['a', 'bunny'], [near('b', 'cat_orange', 30)], [catAny], [], [], null, []],
    ['exactly the contact distance touches', ['a', 'cat_orange'], [near('b', 'bunny', 60)], [any], [0], [], 'any@b', []],
    ['a hair beyond it does not, and rolls nothing', ['a', 'cat_orange'], [near('b', 'bunny', 60.5)], [any], [], [], null, []],
    ['the rule\'s own distance counts', ['a', 'cat_orange'], [near('b', 'bunny', 90)], [rule('far', '*', '*', { distance: 100 })], [0], [], 'far@b', []],
    ['a roll at the chance misses', ['a', 'cat_orange'], [near('b', 'bunny', 30)], [rule('r', '*', '*', { chance: 0.3 })], [0.3], [], null, ['r']],
    ['a roll below the chance fires', ['a', 'cat_orange'], [near('b', 'bunny', 30)], [rule('r', '*', '*', { chance: 0.3 })], [0.29], [], 'r@b', []],
    ['without the art the rule misses', ['a', 'cat_orange'], [near('b', 'bunny', 30)], [rule('r', '*', '*', { actorAction: 'dance' })], [0], [], null, ['r']],
    ['a cooling rule is skipped for the next', ['a', 'cat_orange'], [near('b', 'bunny', 30)], [any, rule('two', '*', '*')], [0], ['any'], 'two@b', []],
    ['a missed rule is not tried with the next candidate', ['a', 'cat_orange'], [near('b', 'bunny', 20), near('c', 'hamster', 40)],
      [rule('r', '*', '*', { chance: 0.3 })], [0.5], [], null, ['r']],
    ['but the next rule still is, nearest first', ['a', 'cat_orange'], [near('b', 'bunny', 20), near('c', 'hamster', 40)],
      [rule('r1', '*', '*', { chance: 0.5 }), rule('r2', '*', 'hamster')], [0.7, 0], [], 'r2@c', ['r1']],
    ['at most one rule fires', ['a', 'cat_orange'], [near('b', 'bunny', 20), near('c', 'hamster', 40)], [any, rule('two', '*', '*')], [0], [], 'any@b', []],
  ];
  const p = await petPage();
  const choose = p.fn('chooseEncounter');
  for (const [name, [slot, pet], candidates, rules, rolls, cooling, fired, missed] of cases) {
    const left = rolls.slice();
    const r = choose({
      me: { slot, pet }, candidates, rules,
      cooling: (id) => cooling.includes(id),
      roll: () => { assert.ok(left.length, `${name}: rolled more than expected`); return left.shift(); },
      canPlay: (a) => a === 'happy',
    });
    assert.equal(r.fire ? `${r.fire.rule.id}@${r.fire.peer.slot}` : null, fired, name);
    assert.deepEqual(Array.from(r.missed), missed, name);
    assert.equal(left.length, 0, `${name}: rolls left over`);
  }
});

test('the contact tick: who is a candidate, what a fire and a miss leave behind', async () => {
  const own = 800 + 80; // the own pet's centre
  const cases = [
    { name: 'a fire greets, tells the other pet and rests for the rule\'s cooldown',
      peers: [peer('b', 'bunny', own + 30)], rolls: [0.1],
      want: { st: 'happy', cool: { greet: 45000 }, cmds: [{ fromSlot: 'a', targetPet: 'bunny', action: 'happy', line: '', durationMs: 0 }] } },
    { name: 'a miss rests 4 s and says nothing to the other pet; the next rule rolls',
      peers: [peer('b', 'bunny', own + 30)], rolls: [0.5, 0.5],
      want: { st: 'idle', cool: { greet: 4000, nap: 4000 }, cmds: [] } },
    { name: 'a rule without a cooldown rests 6 s after firing',
      rules: [{ id: 'x', actor: '*', target: '*', distance: 60, chance: 1, actorAction: 'wave' }],
      peers: [peer('b', 'bunny', own + 30)], rolls: [0],
      want: { st: 'wave', cool: { x: 6000 }, cmds: [] } },
    { name: 'a perched peer is never a candidate',
      peers: [peer('b', 'bunny', own + 10, { floor: false })], rolls: [0], want: { st: 'idle', cool: {}, cmds: [] } },
    { name: 'a peer on another monitor is never in contact, whatever its index',
      monitors: [A, B], x: 1760, peers: [peer('b', 'bunny', 1925, { home: 0 })], rolls: [0], want: { st: 'idle', cool: {}, cmds: [] } },
    { name: 'a stale peer is gone',
      peers: [peer('b', 'bunny', own + 10)], age: 2600, rolls: [0], want: { st: 'idle', cool: {}, cmds: [] } },
    { name: 'the nearest peer is tried first',
      peers: [peer('c', 'hamster', own + 50), peer('b', 'bunny', own - 20)], rolls: [0],
      want: { st: 'happy', cool: { greet: 45000 }, cmds: [{ fromSlot: 'a', targetPet: 'bunny', action: 'happy', line: '', durationMs: 0 }] } },
    { name: 'a pet on a window top starts nothing', own: { perch: { leftCss: 0, rightCss: 1900 } },
      peers: [peer('b', 'bunny', own + 10)], rolls: [0], want: { st: 'idle', cool: {}, cmds: [] } },
    { name: 'a pet under an action lock starts nothing', own: { lock: { action: 'sit', mode: 'persistent', until: Infinity } },
      peers: [peer('b', 'bunny', own + 10)], rolls: [0], want: { st: 'idle', cool: {}, cmds: [] } },
    { name: 'a sitting pet starts nothing', fsm: 'sit',
      peers: [peer('b', 'bunny', own + 10)], rolls: [0], want: { st: 'sit', cool: {}, cmds: [] } },
    { name: 'a walking pet does', fsm: 'walk',
      peers: [peer('b', 'bunny', own + 10)], rolls: [0], want: { st: 'happy', cool: { greet: 45000 }, cmds: [{ fromSlot: 'a', targetPet: 'bunny', action: 'happy', line: '', durationMs: 0 }] } },
  ];
  for (const c of cases) {
    const p = await petPage({ rules: c.rules || FACTORY, monitors: c.monitors || [A], x: c.x || 800 });
    Object.assign(p.state, c.own || {});
    if (c.fsm) p.fsm.set(c.fsm);
    for (const s of c.peers) p.hear(s);
    if (c.age) p.clock.t += c.age;
    p.rolls.push(...c.rolls);
    const t0 = p.clock.now();
    p.tick();
    const cool = {};
    for (const [id, until] of Object.entries(p.state.scenarioCooldowns)) cool[id] = until - t0;
    assert.equal(p.fsm.current, c.want.st, c.name);
    assert.deepEqual(cool, c.want.cool, c.name);
    assert.deepEqual(p.commands(), c.want.cmds, c.name);
  }
});

test('a missed greeting rolls again after 4 s, a fired one after 45 s', async () => {
  const p = await petPage({ rules: [FACTORY[0]] });
  p.hear(peer('b', 'bunny', 900));
  p.rolls.push(0.9);
  p.tick();
  assert.equal(p.fsm.current, 'idle');
  for (const wait of [400, 3200]) {
    await p.clock.advance(wait);
    p.hear(peer('b', 'bunny', 900));
    p.tick();
    assert.equal(p.rolls.length, 0);
    assert.equal(p.fsm.current, 'idle', 'still resting after ' + wait);
  }
  await p.clock.advance(400);
  p.hear(peer('b', 'bunny', 900));
  p.rolls.push(0.1);
  p.tick();
  assert.equal(p.fsm.current, 'happy', 'rolls again after 4 s');
  await p.clock.advance(3000);
  assert.equal(p.fsm.current, 'idle', 'back to idle after the action');
  await p.clock.advance(41000);
  p.hear(peer('b', 'bunny', 900));
  p.rolls.push(0);
  p.tick();
  assert.equal(p.fsm.current, 'idle', 'still cooling 44 s after the greeting');
  await p.clock.advance(1000);
  p.hear(peer('b', 'bunny', 900));
  p.rolls.push(0);
  p.tick();
  assert.equal(p.fsm.current, 'happy', 'greets again after 45 s');
});

test('a specific rule is tried before a general one, whatever their stored order', async () => {
  const stored = [
    { id: 'any', actor: '*', target: '*', chance: 1, actorAction: 'happy' },
    { id: 'catBunny', actor: 'cat_orange', target: 'bunny', chance: 1, actorAction: 'wave' },
    { id: 'cat', actor: 'cat_orange', target: '*', chance: 1, actorAction: 'sit' },
  ];
  const p = await petPage();
  p.bridge.core.invoke = (cmd) => (cmd === 'load_config' ? Promise.resolve(JSON.stringify({ version: 2, interactions: stored })) : Promise.reject('NO'));
  await p.fn('loadConfig')();
  p.hear(peer('b', 'bunny', 900));
  p.rolls.push(0);
  p.tick();
  assert.equal(p.fsm.current, 'wave');
  assert.deepEqual(Array.from(p.ctx.get('PET_CONFIG').interactions, (r) => r.id), ['catBunny', 'cat', 'any']);
});

test('a hold lasts while the two touch, at most 30 s, and ends on a drag or when they part', async () => {
  const HOLD = [{ id: 'nap', actor: '*', target: '*', distance: 60, chance: 1, actorAction: 'sleep', hold: true, cooldownMs: 20000 }];
  const bunny = (gx, extra) => peer('b', 'bunny', gx, extra);
  const bird = (gx, gy) => peer('b', 'sparrow', gx, { loco: 'flyer', gy });
  const drag = (p) => { p.state.dragging = true; };
  const takeOver = (p) => { p.fsm.set('happy'); };
  // The own cat's centre is at (880, 960); the hold radius is 1.6 x 60 = 96.
  // [name, the partner's first status, from `at` ms on: what is heard before
  //  each tick and what changes, run until, ends at]
  const cases = [
    ['still together at 29.6 s', bunny(900), 0, [bunny(970)], null, 29600, null],
    ['30 s is the limit', bunny(900), 0, [bunny(970)], null, 31000, 30000],
    ['picked up', bunny(900), 2000, [bunny(900)], drag, 4000, 2000],
    ['the other walks 100 px away', bunny(900), 2000, [bunny(980)], null, 4000, 2000],
    ['the other is taken onto a window top', bunny(900), 2000, [bunny(900, { floor: false })], null, 4000, 2000],
    ['the other became another character', bunny(900), 2000, [peer('b', 'hamster', 900)], null, 4000, 2000],
    ['the other went silent: a third pet of its kind nearby does not keep it', bunny(900), 400, [peer('c', 'bunny', 900)], null, 4000, 2800],
    ['something else took over the pet', bunny(900), 2000, [bunny(900)], takeOver, 4000, 2000],
    ['a bird close above keeps it', bird(880, 900), 2000, [bird(880, 890)], null, 4000, null],
    ['a bird straight above, beyond the radius, ends it', bird(880, 900), 2000, [bird(880, 850)], null, 4000, 2000],
  ];
  for (const [name, first, at, later, change, until, endsAt] of cases) {
    const p = await petPage({ rules: HOLD });
    p.hear(first);
    p.rolls.push(0);
    p.tick();
    assert.equal(p.fsm.current, 'doze', name);
    const hold = p.state.scenarioHold;
    assert.ok(hold && hold.dist === 96 && hold.slot === 'b' && hold.target === first.pet, name);
    const t0 = p.clock.now();
    let ended = null;
    while (p.clock.now() - t0 < until && ended == null) {
      await p.clock.advance(400);
      const t = p.clock.now() - t0;
      if (t === at && change) change(p);
      for (const s of t < at ? [first] : later) p.hear(s);
      p.tick();
      if (!p.state.scenarioHold) ended = t;
    }
    assert.equal(ended, endsAt, name);
    if (endsAt != null) {
      assert.notEqual(p.fsm.current, 'doze', name + ': the pet left the hold\'s state');
      assert.equal(p.state.scenarioCooldowns.nap - p.clock.now(), 20000, name + ': cooling from the end');
    }
  }
});

test('a one-shot hold action is played again when it ends; a dropped hold lets the pet go', async () => {
  const HOLD = [{ id: 'h', actor: '*', target: '*', distance: 60, chance: 1, actorAction: 'wave', hold: true }];
  const p = await petPage({ rules: HOLD });
  const applied = [];
  const apply = p.ctx.get('applySprite');
  p.ctx.applySprite = (k, ph) => { applied.push(k); return apply(k, ph); };
  p.hear(peer('b', 'bunny', 900));
  p.rolls.push(0);
  p.tick();
  assert.equal(p.fsm.current, 'wave');
  applied.length = 0;
  for (let t = 0; t < 3200; t += 400) {
    await p.clock.advance(400);
    p.hear(peer('b', 'bunny', 900));
    p.tick();
  }
  assert.deepEqual(applied.filter((k) => k === 'wave').length, 2, 'the 1.5 s clip put on screen again twice in 3.2 s');
  // New settings drop the hold: the pet does not stay waving.
  p.state.scenarioHold = null;
  p.tick();
  assert.equal(p.fsm.current, 'idle');
});

test('a command plays on the pet it names, unless it cannot', async () => {
  const base = { fromSlot: 'b', targetPet: 'cat_orange', action: 'happy', line: '', durationMs: 0 };
  const cases = [
    ['greets back with its own line, facing the sender', {}, null, { st: 'happy', said: ['喵！'], dir: -1, idleAfter: 2667 }],
    ['says the command\'s line', { line: '嗨' }, null, { st: 'happy', said: ['嗨'], dir: -1, idleAfter: 2667 }],
    ['sleep is played as doze, for its fixed length', { action: 'sleep', durationMs: 1200 }, null, { st: 'doze', said: [], dir: -1, idleAfter: 1200 }],
    ['a command without a target pet is for anyone', { targetPet: undefined }, null, { st: 'happy', said: ['喵！'], dir: -1, idleAfter: 2667 }],
    ['for another character: ignored', { targetPet: 'bunny' }, null, null],
    ['from the own slot: ignored', { fromSlot: 'a' }, null, null],
    ['without the art: ignored silently', { action: 'dance' }, null, null],
    ['an action that is not a text: ignored', { action: 3 }, null, null],
    ['while dragged: dropped', {}, (p) => { p.state.dragging = true; }, null],
    ['in a letter scene: dropped', {}, (p) => { p.state.mailBusy = true; }, null],
    ['before the window is ready: dropped', {}, (p) => { p.state.ready = false; }, null],
  ];
  for (const [name, change, setup, want] of cases) {
    const p = await petPage();
    p.hear(peer('b', 'bunny', 500));
    if (setup) setup(p);
    p.bridge.fire('peer-command', Object.assign({}, base, change));
    await p.clock.advance(0);
    if (!want) {
      assert.equal(p.fsm.current, 'idle', name);
      assert.deepEqual(p.said, [], name);
      continue;
    }
    assert.equal(p.fsm.current, want.st, name);
    assert.deepEqual(p.said, want.said, name);
    assert.equal(p.state.dir, want.dir, name);
    await p.clock.advance(want.idleAfter - 1);
    assert.equal(p.fsm.current, want.st, name);
    await p.clock.advance(1);
    assert.equal(p.fsm.current, 'idle', name);
  }
});

test('an action that moves the pet walks it somewhere instead of on the spot', async () => {
  const p = await petPage({ rules: [{ id: 'w', actor: '*', target: '*', distance: 60, chance: 1, actorAction: 'walk', hold: true }] });
  p.bridge.fire('peer-command', { fromSlot: 'b', targetPet: 'cat_orange', action: 'walk', line: '', durationMs: 0 });
  assert.equal(p.fsm.current, 'walk');
  assert.equal(typeof p.state.target, 'number');
  const q = await petPage({ rules: [{ id: 'w', actor: '*', target: '*', distance: 60, chance: 1, actorAction: 'walk', hold: true }] });
  q.hear(peer('b', 'bunny', 900));
  q.rolls.push(0, 0.5, 0.5);
  q.tick();
  assert.equal(q.fsm.current, 'walk');
  assert.equal(typeof q.state.target, 'number');
  assert.equal(q.state.scenarioHold, null, 'a walk holds nothing');
});

test('every window beats on the clock\'s half seconds, whenever it started', async () => {
  for (const start of [0, 137, 380, 499]) {
    const p = await petPage({ slot: 'b', x: 300 });
    await p.clock.advance(start);
    p.fn('openScriptsGate')();
    const at = [];
    for (let t = 0; t < 2600; t += 1) {
      const n = p.bridge.emitted.filter((e) => e.name === 'peer-status').length;
      await p.clock.advance(1);
      if (p.bridge.emitted.filter((e) => e.name === 'peer-status').length > n) at.push(p.clock.now());
    }
    assert.ok(at.length >= 4, `${start}: beats at ${at}`);
    assert.ok(at.every((t, i) => t % 500 === 0 && (i === 0 || t - at[i - 1] === 500)), `${start}: beats at ${at}`);
  }
});

test('the heartbeat: twice a second once ready, with where the pet is; peers go stale after 2.5 s', async () => {
  const p = await petPage({ slot: 'c', x: 300 });
  p.state.ready = false;
  p.fn('openScriptsGate')();
  await p.clock.advance(1000);
  assert.equal(p.bridge.emitted.filter((e) => e.name === 'peer-status').length, 0, 'nothing before ready');
  p.state.ready = true;
  const t0 = p.clock.now();
  await p.clock.advance(5000);
  const beats = p.bridge.emitted.filter((e) => e.name === 'peer-status');
  assert.equal(beats.length, 10);
  assert.deepEqual(beats[0].payload, { slot: 'c', pet: 'cat_orange', gx: 380, home: 0, st: 'idle', dir: 1, gy: 960, loco: 'ground', floor: true });
  p.state.perch = { leftCss: 0, rightCss: 1000 };
  await p.clock.advance(500);
  assert.equal(p.bridge.emitted.filter((e) => e.name === 'peer-status').pop().payload.floor, false, 'on a window top');
  assert.ok(p.clock.now() - t0 >= 5500);

  p.hear(peer('a', 'bunny', 100));
  p.hear(peer('c', 'bunny', 100));
  p.hear({ slot: 'e', pet: 'x', gx: 1 });
  p.hear('nonsense');
  await p.clock.advance(2500);
  assert.deepEqual(Array.from(p.fn('livePeers')(), (s) => s.slot), ['a'], 'its own slot and malformed statuses are not peers');
  assert.equal(p.fn('freshPeer')().slot, 'a');
  await p.clock.advance(1);
  assert.equal(p.fn('livePeers')().length, 0);
  assert.equal(p.fn('peerBySlot')('a'), null);
});
