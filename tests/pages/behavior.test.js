'use strict';
// The pet's own life: the weighted choice, how long a chosen action stays,
// the autonomous tick, reactions to clicks (with the sulk), feeding and the
// speech bubble.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');
const { makeRng } = require('./sim/rng.js');

const act = (extra = {}) => Object.assign({ file: 'a.webp', n: 8, fps: 8, loop: false }, extra);

// A cat with jump art and two flavour actions.
function catManifest() {
  return {
    manifest_version: 2, character_id: 'cat_orange', canvas: { w: 512, h: 288 },
    actions: {
      walk: act({ loop: true }),
      sit: act({ loop: true }),
      happy: act({ duration_ms: 2667, lines: ['喵！'] }),
      eat: act({ duration_ms: 4000, lines: ['好吃'] }),
      sleep: act({ loop: true, transitions: { enter: { file: 'lie.webp', duration_ms: 4000 } } }),
      stretch: act({ flavor: true, duration_ms: 1800, lines: ['伸懶腰～'],
        transitions: { enter: { file: 's0.webp', duration_ms: 400 } } }),
      yawn: act({ flavor: true }),
      jump_up: act({ loop: true }),
      jump_down: act({ loop: true }),
      turn: act({ duration_ms: 800 }),
      bow: act({}),
      spin: act({ loop: true, transitions: { enter: { file: 'sp.webp', duration_ms: 250 } } }),
      still_sit: act({}),
    },
  };
}

// A ground bird that makes flight interludes.
function birdManifest() {
  return {
    manifest_version: 2, character_id: 'finch', locomotion: { mode: 'ground', perch: 'windows' },
    default_actions: { click: 'sit', sulk: 'turn' },
    actions: { walk: act({ loop: true }), sit: act({ loop: true }), happy: act({ duration_ms: 1000 }),
      turn: act({ duration_ms: 800 }), fly: act({ loop: true }) },
  };
}

// Loads the pet page with a character built from a manifest (null: a
// still-image character) and the character's settings entry.
async function petPage({ manifest = catManifest(), cfg = {}, behavior } = {}) {
  const p = await loadPetPage({ stubs: ['say', 'flyerLandFirst'] });
  const { ctx } = p;
  const chars = ctx.get('PetCharacters');
  const state = ctx.get('state');
  state.profile = manifest ? new chars.ManifestProfile(manifest.character_id, manifest, null, false)
    : new chars.LegacyProfile('shiba', { name: '小柴' });
  const id = ctx.get('currentPetId')();
  const record = { version: 2, pets: { [id]: cfg } };
  if (behavior) record.behavior = behavior;
  await p.setConfig(record);
  const fsm = ctx.get('fsm');
  const entered = [];
  const set = fsm.set.bind(fsm);
  fsm.set = (k) => { if (k !== fsm.current) entered.push(k); set(k); };
  const said = [];
  const say = ctx.get('say');
  ctx.say = (text, ms) => { said.push([text, ms]); say(text, ms); };
  state.ready = true;
  set('idle');
  return { ...p, state, fsm, entered, said, G: ctx.get('GroundEngine'), call: (name, ...a) => ctx.get(name)(...a) };
}

// Replaces engine members with recorders.
function spyEngine(G, names) {
  const calls = [];
  for (const n of names) G[n] = (...a) => { calls.push([n, ...a]); return n === 'jumpAround' ? Promise.resolve(false) : true; };
  return calls;
}

function seedRandom(p, seed) {
  p.ctx.run('Math').random = makeRng(seed);
}

const round = (list) => Array.from(list, ([k, w]) => [k, Math.round(w * 1e6) / 1e6]);

test('the weighted action list follows the character and its settings', async () => {
  const cases = [
    ['a cat with jump art and two flavours', {}, null,
      [['walk', 0.45], ['sleep', 0.15], ['stretch', 0.06], ['yawn', 0.06], ['jump', 0.14]]],
    ['weight 0 for walk removes it', { actions: { walk: { weight: 0 } } }, null,
      [['sleep', 0.15], ['stretch', 0.06], ['yawn', 0.06], ['jump', 0.14]]],
    ['a weight on a plain action adds it; a flavour weight replaces its share',
      { actions: { bow: { weight: 0.3 }, stretch: { weight: 0.5 } } }, null,
      [['walk', 0.45], ['sleep', 0.15], ['stretch', 0.5], ['yawn', 0.06], ['bow', 0.3], ['jump', 0.14]]],
    ['jump_up and jump_down are never offered, whatever their weight',
      { actions: { jump_up: { weight: 1 }, jump_down: { weight: 1 }, jump: { weight: 0.2 } } }, null,
      [['walk', 0.45], ['sleep', 0.15], ['stretch', 0.06], ['yawn', 0.06], ['jump', 0.2]]],
    ['a weight that is not a number keeps the default', { actions: { walk: { weight: 'lots' }, sit: { weight: null } } }, null,
      [['walk', 0.45], ['sleep', 0.15], ['stretch', 0.06], ['yawn', 0.06], ['jump', 0.14]]],
    ['a cat told not to jump offers no jump', {}, (m) => { m.locomotion = { mode: 'ground', jump: false }; },
      [['walk', 0.45], ['sleep', 0.15], ['stretch', 0.06], ['yawn', 0.06]]],
    ['a bird flies, and has no flavour share to give', {}, 'bird', [['walk', 0.45], ['sleep', 0.15], ['fly', 0.16]]],
    ['a bird with weight 0 for fly never flies on its own', { actions: { fly: { weight: 0 } } }, 'bird',
      [['walk', 0.45], ['sleep', 0.15]]],
    ['fly art without flight interludes gets no default weight', {}, (m) => {
      m.actions.fly = act({ loop: true });
      m.locomotion = { mode: 'ground', perch: false };
    }, [['walk', 0.45], ['sleep', 0.15], ['stretch', 0.06], ['yawn', 0.06], ['jump', 0.14]]],
    ['a still-image character walks and sleeps', {}, 'legacy', [['walk', 0.45], ['sleep', 0.15]]],
  ];
  for (const [name, cfg, shape, want] of cases) {
    let manifest = catManifest();
    if (shape === 'bird') manifest = birdManifest();
    else if (shape === 'legacy') manifest = null;
    else if (typeof shape === 'function') shape(manifest);
    const p = await petPage({ manifest, cfg });
    assert.deepEqual(round(p.call('actionWeights')), want, name);
  }
});

test('an action chosen once stays for its length before idle', async () => {
  const p = await petPage();
  const dur = p.ctx.get('autoDurationOf');
  const table = [
    ['sleep', 8000, 'always 8 s, its enter clip included'],
    ['doze', 8000, 'the state key of sleep'],
    ['stretch', 2200, 'a flavour: its length plus its enter clip'],
    ['yawn', 2500, 'a flavour without a length'],
    ['happy', 2667, 'its own length'],
    ['spin', 3250, 'a looping action: 3 s plus its enter clip'],
    ['sit', 3000, 'a looping sit dwells like any loop'],
    ['still_sit', 2500, 'a one-shot without a length'],
    ['missing', 2500, 'an action the character lacks'],
  ];
  for (const [key, ms, why] of table) assert.equal(dur(key), ms, key + ': ' + why);
  const legacy = await petPage({ manifest: null });
  assert.equal(legacy.call('autoDurationOf', 'sit'), 6000, 'a sit without manifest data stays 6 s');
  assert.equal(legacy.call('autoDurationOf', 'happy'), 2500);
});

test('the idle tick with actChance 0 never acts and with 1 acts at every idle tick', async () => {
  // Only the flavour "stretch" can be chosen; it lasts 2.2 s, well within a tick.
  const only = { actions: { walk: { weight: 0 }, sleep: { weight: 0 }, yawn: { weight: 0 }, jump: { weight: 0 } } };
  const run = async (actChance, seed = 9) => {
    const p = await petPage({ cfg: only, behavior: { idleTickMs: 5000, actChance } });
    seedRandom(p, seed);
    p.call('initBehavior');
    await p.clock.advance(5000 + 19 * 5000 + 2300);
    return { count: p.entered.filter((k) => k === 'stretch').length, p };
  };
  const never = await run(0);
  assert.equal(never.count, 0);
  assert.deepEqual(never.p.entered, []);
  const always = await run(1);
  assert.equal(always.count, 20, 'twenty ticks, twenty actions');
  assert.equal(always.p.fsm.current, 'idle');
  assert.deepEqual(always.p.said.filter(([t]) => t === '伸懶腰～').map(([, ms]) => ms), Array(20).fill(2200));

  // The same seed draws the same rolls: a chance that is no number is the factory 0.72.
  const factory = await run(0.72, 4);
  const broken = await run('often', 4);
  assert.ok(factory.count > 5 && factory.count < 20, String(factory.count));
  assert.equal(broken.count, factory.count);
});

test('the tick period is read anew at each tick and kept within 1 s and 10 min', async () => {
  const table = [
    [1000, 1000], [2500, 2500], [1, 1000], [0, 5000], [-40, 5000], ['fast', 5000], [null, 5000],
    [1e13, 600000], [Infinity, 5000],
  ];
  for (const [idleTickMs, want] of table) {
    const p = await petPage({ behavior: { idleTickMs, actChance: 0 } });
    p.call('initBehavior');
    await p.clock.advance(5000);
    const tick = p.ctx.get('idleTick');
    const next = [...p.clock.timers.values()].filter((t) => t.fn === tick);
    assert.equal(next.length, 1, 'one tick pending');
    assert.equal(next[0].at - p.clock.now(), want, 'idleTickMs ' + idleTickMs);
  }
  const p = await petPage({ behavior: { idleTickMs: 2000, actChance: 0 } });
  p.call('initBehavior');
  await p.clock.advance(5000);
  p.ctx.run('PET_CONFIG.behavior.idleTickMs = 7000');
  await p.clock.advance(2000);
  const tick = p.ctx.get('idleTick');
  assert.equal([...p.clock.timers.values()].find((t) => t.fn === tick).at - p.clock.now(), 7000);
});

test('a tick runs the chosen action', async () => {
  const none = { walk: { weight: 0 }, sleep: { weight: 0 }, stretch: { weight: 0 }, yawn: { weight: 0 }, jump: { weight: 0 },
    fly: { weight: 0 } };
  const only = (id, rest = {}) => ({ actions: Object.assign({}, none, rest, { [id]: { weight: 1 } }) });
  const cases = [
    ['walk roams', 'cat', only('walk'), [['startRoam', 'idle']], 'idle'],
    ['jump looks for a spot', 'cat', only('jump'), [['jumpAround']], 'idle'],
    ['fly starts a flight interlude', 'bird', only('fly'), [['startFlight']], 'idle'],
    ['turn turns round', 'cat', only('turn'), [['beginTurn', 1, 'idle']], 'idle'],
    ['sleep dozes', 'cat', only('sleep'), [], 'doze'],
    ['a flavour plays with its line', 'cat', only('stretch'), [], 'stretch'],
    ['an action without art is skipped', 'bird', only('sleep'), [], 'idle'],
  ];
  for (const [name, who, cfg, calls, st] of cases) {
    const p = await petPage({ manifest: who === 'bird' ? birdManifest() : catManifest(), cfg, behavior: { actChance: 1 } });
    p.state.dir = -1;
    const seen = spyEngine(p.G, ['startRoam', 'jumpAround', 'startFlight', 'beginTurn']);
    p.call('idleTick');
    assert.deepEqual(seen, calls, name);
    assert.equal(p.fsm.current, st, name);
  }
  // A dozing pet wakes after 8 s; a flavour after its length.
  const p = await petPage({ cfg: only('sleep'), behavior: { actChance: 1 } });
  p.call('idleTick');
  await p.clock.advance(7999);
  assert.equal(p.fsm.current, 'doze');
  await p.clock.advance(1);
  assert.equal(p.fsm.current, 'idle');
});

test('the tick leaves a busy pet alone', async () => {
  const cases = [
    ['not ready', (s) => { s.ready = false; }],
    ['dragged', (s) => { s.dragging = true; }],
    ['crossing', (s) => { s.crossing = true; }],
    ['falling', (s) => { s.falling = true; }],
    ['in a letter scene', (s) => { s.mailBusy = true; }],
    ['walking', (s, fsm) => { fsm.set('walk'); }],
  ];
  for (const [name, setup] of cases) {
    const p = await petPage({ cfg: { actions: { sleep: { weight: 0 } } }, behavior: { actChance: 1 } });
    const calls = spyEngine(p.G, ['startRoam', 'jumpAround', 'beginTurn']);
    setup(p.state, p.fsm);
    const before = p.fsm.current;
    p.call('idleTick');
    assert.deepEqual(calls, [], name);
    assert.equal(p.fsm.current, before, name);
  }
  // An action lock takes the tick when its module registered for it.
  const p = await petPage({ behavior: { actChance: 1 } });
  const calls = spyEngine(p.G, ['startRoam', 'jumpAround', 'beginTurn']);
  let locked = 0;
  p.call('connectSocial', { lockTick: () => { locked++; return true; } });
  p.call('idleTick');
  assert.equal(locked, 1);
  assert.deepEqual(calls, []);
});

test('a free-roaming engine decides for itself, between hovers', async () => {
  const cases = [
    ['idle', (s, fsm) => fsm.set('idle'), 1, 1],
    ['hovering', (s, fsm, now) => { s.flyerLoiterUntil = now + 1000; }, 1, 0],
    ['a past hover', (s, fsm, now) => { s.flyerLoiterUntil = now - 1; }, 1, 1],
    ['resting on a perch in sit', (s, fsm) => { s.flyerGrounded = true; fsm.set('sit'); }, 1, 1],
    ['sitting in the air', (s, fsm) => { s.flyerGrounded = false; fsm.set('sit'); }, 1, 0],
    ['flying somewhere', (s, fsm) => fsm.set('walk'), 1, 0],
    ['actChance 0', () => {}, 0, 0],
  ];
  for (const [name, setup, actChance, want] of cases) {
    const p = await petPage({ behavior: { actChance } });
    let decided = 0;
    p.state.engine = { mode: 'flyer', isFreeRoam2D: true, autoBehavior: () => { decided++; }, applyAnchor() {} };
    setup(p.state, p.fsm, p.clock.now());
    p.call('idleTick');
    assert.equal(decided, want, name);
  }
});

test('clicks: six within the window make the pet sulk silently for five seconds', async () => {
  const p = await petPage();
  const poke = () => p.call('pokePet');
  for (let i = 1; i <= 5; i++) {
    poke();
    assert.equal(p.fsm.current, 'happy', 'click ' + i);
    await p.clock.advance(2400);
  }
  const saidBefore = p.said.length;
  poke();
  assert.equal(p.fsm.current, 'sit', 'the sixth click sulks');
  assert.equal(p.said.length, saidBefore, 'a sulk says nothing');
  await p.clock.advance(1000);
  poke();
  poke();
  assert.equal(p.fsm.current, 'sit', 'clicks during the sulk are ignored');
  await p.clock.advance(4000);
  assert.equal(p.fsm.current, 'idle', 'back to idle after five seconds');
  // A new count: five more do not sulk, the sixth does.
  for (let i = 1; i <= 5; i++) {
    poke();
    assert.equal(p.fsm.current, 'happy', 'after the sulk, click ' + i);
    await p.clock.advance(2400);
  }
  poke();
  assert.equal(p.fsm.current, 'sit');
});

test('a gap longer than the window restarts the count', async () => {
  const p = await petPage();
  for (let i = 0; i < 5; i++) { p.call('pokePet'); await p.clock.advance(2400); }
  await p.clock.advance(101); // 2501 ms since the fifth
  for (let i = 0; i < 5; i++) {
    p.call('pokePet');
    assert.equal(p.fsm.current, 'happy');
    await p.clock.advance(2500); // exactly the window still counts
  }
  p.call('pokePet');
  assert.equal(p.fsm.current, 'sit');
});

test('reactions: the user\'s choice with art, else the character\'s, else the factory one', async () => {
  const cases = [
    ['nothing set', catManifest(), {}, { click: 'happy', hold: 'happy', sulk: 'sit' }],
    ['the user picks sleep and stretch', catManifest(), { clickAction: 'sleep', holdAction: 'stretch' },
      { click: 'doze', hold: 'stretch', sulk: 'sit' }],
    ['a choice without art falls back', catManifest(), { clickAction: 'dance', holdAction: 'jump_up' },
      { click: 'happy', hold: 'happy', sulk: 'sit' }],
    ['the character\'s defaults', birdManifest(), {}, { click: 'sit', hold: 'happy', sulk: 'turn' }],
    ['the user wins over the character', birdManifest(), { clickAction: 'happy' }, { click: 'happy', hold: 'happy', sulk: 'turn' }],
  ];
  for (const [name, manifest, cfg, want] of cases) {
    const p = await petPage({ manifest, cfg });
    assert.deepEqual({ click: p.call('clickActionKey'), hold: p.call('holdActionKey'), sulk: p.call('sulkActionKey') }, want, name);
  }
});

test('a click plays the reaction with its line, after landing when airborne', async () => {
  const p = await petPage();
  p.call('pokePet');
  assert.equal(p.fsm.current, 'happy');
  assert.deepEqual(p.said.at(-1), ['喵！', 2200]);
  await p.clock.advance(2667);
  assert.equal(p.fsm.current, 'idle');

  const bird = await petPage({ manifest: birdManifest() });
  let landed = null;
  bird.ctx.flyerLandFirst = (key, run) => { landed = [key, run]; return true; };
  bird.call('pokePet');
  assert.equal(bird.fsm.current, 'idle', 'waits for the landing');
  assert.equal(landed[0], 'sit');
  landed[1]();
  assert.equal(bird.fsm.current, 'sit', 'sits on arrival');

  const noArt = await petPage({ manifest: { manifest_version: 2, character_id: 'blob', actions: { walk: act({ loop: true }) } } });
  noArt.call('pokePet');
  assert.equal(noArt.fsm.current, 'idle', 'nothing without the art');
});

test('the click handler: swallowed after a drag, picks a carrier, else pokes', async () => {
  const p = await petPage();
  p.call('initBehavior');
  const box = p.el('pet');
  p.state.suppressClick = true;
  box.dispatch('click');
  assert.equal(p.fsm.current, 'idle');
  assert.equal(p.state.suppressClick, false, 'the flag is used up');
  let picked = 0;
  const mail = { picking: true };
  p.call('connectSocial', { mailPicking: () => mail.picking, mailPickConfirm: () => { picked++; } });
  box.dispatch('click');
  assert.equal(picked, 1);
  assert.equal(p.fsm.current, 'idle');
  mail.picking = false;
  box.dispatch('click');
  assert.equal(p.fsm.current, 'happy');
});

test('feeding eats with the feed line, or only speaks without eating art', async () => {
  const p = await petPage();
  p.call('feedAction');
  assert.equal(p.fsm.current, 'eat');
  assert.deepEqual(p.said.at(-1), ['好吃', 2200]);
  await p.clock.advance(4000);
  assert.equal(p.fsm.current, 'idle');

  const m = catManifest();
  m.actions.snack = m.actions.eat;
  delete m.actions.eat;
  const hungry = await petPage({ manifest: m, cfg: { actions: { eat: { phraseGroups: [{ name: 'x', lines: ['餓了'] }] } } } });
  hungry.call('feedAction');
  assert.equal(hungry.fsm.current, 'idle');
  assert.deepEqual(hungry.said, [['餓了', 2200]]);
});

test('a bubble shows outside text as text and a new one restarts the hide timer', async () => {
  const p = await petPage();
  const bubble = p.el('bubble');
  p.call('say', '<img src=x onerror=alert(1)>', 2200);
  assert.equal(bubble.textContent, '<img src=x onerror=alert(1)>');
  assert.equal(bubble.innerHTML, undefined, 'never parsed as markup');
  assert.equal(bubble.classList.contains('hidden'), false);
  await p.clock.advance(2000);
  p.call('say', '第二句');
  assert.equal(bubble.textContent, '第二句');
  await p.clock.advance(2000);
  assert.equal(bubble.classList.contains('hidden'), false, 'the first timer was cancelled');
  await p.clock.advance(200);
  assert.equal(bubble.classList.contains('hidden'), true);
  p.call('say', '久一點', 'soon');
  await p.clock.advance(2199);
  assert.equal(bubble.classList.contains('hidden'), false, 'a bad length is the default');
  await p.clock.advance(1);
  assert.equal(bubble.classList.contains('hidden'), true);
});

test('near the top of the visible area the bubble goes below the pet', async () => {
  const p = await petPage();
  p.call('initBehavior');
  const box = p.el('pet');
  p.state.monitors = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
  p.state.home = 0;
  p.state.headroomOn = true; // 480 px of headroom above the visible area
  box.rect = { left: 100, top: 480 + 20, width: 160, height: 90 };
  p.call('say', 'hi');
  assert.ok(box.classList.contains('head-out'), 'checked on say');
  box.rect = { left: 100, top: 480 + 34, width: 160, height: 90 };
  await p.clock.advance(200);
  assert.ok(!box.classList.contains('head-out'), 'checked every 200 ms');
  box.rect = { left: 100, top: 480 - 50, width: 160, height: 90 };
  await p.clock.advance(200);
  assert.ok(box.classList.contains('head-out'));
  p.state.headroomOn = false;
  await p.clock.advance(200);
  assert.ok(!box.classList.contains('head-out'), 'only a window with headroom moves it');
});
