'use strict';
// Feeding and play: the jar's shake strokes, pellets falling and fading, the
// cap, fish eating around the mouth, pellets shared between windows, the meat
// bone's drop and the tease game's patience.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

const mon = (mx, my, mw, mh, wx, wy, ww, wh, scale = 1) => ({ mx, my, mw, mh, wx, wy, ww, wh, scale });
const LEFT = mon(0, 0, 1920, 1080, 0, 0, 1920, 1040);
const RIGHT = mon(1920, 0, 1920, 1080, 1920, 0, 1920, 1040);
const act = (extra = {}) => Object.assign({ file: 'a.webp', n: 8, fps: 8, loop: false }, extra);

function fishManifest() {
  return {
    manifest_version: 2, character_id: 'guppy', canvas: { w: 200, h: 100 }, locomotion: { mode: 'fish' },
    actions: { swim: act({ loop: true }), eat: act({ duration_ms: 500, lines: ['好吃'] }) },
  };
}

function catManifest({ chase = true, beat = false } = {}) {
  const actions = { walk: act({ loop: true }), eat: act({ duration_ms: 1000, lines: ['好吃'] }), sit: act({ loop: true }) };
  if (chase) actions.chase = act({ loop: true });
  if (beat) {
    Object.assign(actions, {
      beat_idle_1: act({ loop: true, lines: ['來啊'] }), beat_idle_2: act({ loop: true }), beat_idle_3: act({ loop: true }),
      beat_hit_tl: act({ lines: ['哎'] }), beat_hit_br: act({}), beat_fate: act({ loop: true, lines: ['我死了'] }),
    });
  }
  return { manifest_version: 2, character_id: 'cat_orange', canvas: { w: 200, h: 200 }, actions };
}

// One pet window in node: its character, monitor and box, the play module's
// window handlers bound, and recorders for what it says and sends.
// The page functions the tests replace with recorders that call through.
const STUBS = ['say', 'syncFromRes', 'peck', 'applySprite'];

async function playPage({ manifest = fishManifest(), slot = 'a', monitors = [LEFT], home = 0, box = [200, 100], answers = {} } = {}) {
  const p = await loadPetPage({ search: '?slot=' + slot, stubs: STUBS, answers: { pet_feed: { pet: { hunger: 9 } }, cover_rect: null, ...answers } });
  const { ctx } = p;
  const state = ctx.get('state');
  state.profile = new (ctx.get('PetCharacters').ManifestProfile)(manifest.character_id, manifest, null, false);
  state.monitors = monitors;
  state.home = home;
  const h = monitors[home];
  state.workArea = { x: h.wx, y: h.wy, width: h.ww, height: h.wh };
  ctx.run(`setPetBoxSize(${box[0]}, ${box[1]})`);
  ctx.get('attachEngine')(null);
  state.ready = true;
  ctx.get('initPlay')();
  const said = [];
  const say = ctx.get('say');
  ctx.say = (text, ms) => { said.push([text, ms, p.clock.now()]); say(text, ms); };
  const fed = [];
  const f = (name) => ctx.get(name);
  const sent = (name) => p.bridge.emitted.filter((e) => e.name === name).map((e) => e.payload);
  const ids = () => Array.from(f('pellets'), (q) => q.id);
  const ev = (x, y, extra = {}) => ({ button: 0, pointerId: 1, clientX: x, clientY: y, ...extra });
  return { ...p, state, fsm: f('fsm'), f, said, fed, sent, ids, ev, eng: f('currentEngine')() };
}

// A fish whose mouth is at (x, y): the box centre sits 0.38 of its width behind.
function mouthAt(p, x, y, dir = 1) {
  const W = p.f('petWidth')(), Hh = p.f('petHeight')();
  p.state.dir = dir;
  p.state.x = x - dir * 0.38 * W - W / 2;
  p.state.y = y - Hh / 2;
}

function ghostBatch(slot, items, home = 0) {
  return { slot, home, items: items.map(([id, gx, gy, born]) => ({ id, gx, gy, vx: 0, vy: 0, phase: 0, born })) };
}

test('the shake detector sprinkles on reversals of long, quick strokes, at most every 90 ms', async (t) => {
  const p = await playPage();
  const newShake = p.f('newShake'), shakeMove = p.f('shakeMove');
  const sub = [];
  for (let i = 1; i <= 40; i++) sub.push([100 + i / 2, i * 5]);
  const cases = [
    // [what, moves as [y, t] after a press at y 100, t 0, the moves that sprinkle]
    ['a quick 20 px stroke and back', [[110, 30], [120, 60], [115, 90]], [2]],
    ['15 px is too short', [[105, 30], [115, 60], [110, 90]], []],
    ['16 px is enough', [[108, 30], [116, 60], [110, 90]], [2]],
    ['a stroke of 420 ms', [[110, 10], [120, 430], [115, 430]], [2]],
    ['a stroke of 421 ms is too slow', [[110, 10], [120, 431], [115, 431]], []],
    ['a reversal 40 ms after a sprinkle waits, the next one sprinkles', [[120, 30], [100, 60], [120, 100], [100, 160]], [1, 3]],
    ['a reversal exactly 90 ms after', [[120, 30], [100, 60], [120, 150]], [1, 2]],
    ['a press held still before the shake', [[110, 2000], [120, 2030], [110, 2060]], [2]],
    ['moves under 1 px add up', [...sub, [110, 210]], [40]],
    ['no reversal, no sprinkle', [[120, 30], [140, 60], [160, 90]], []],
  ];
  for (const [what, moves, want] of cases) {
    const T0 = 1767225600000;
    const s = newShake(100, T0);
    const got = [];
    moves.forEach(([y, at], i) => { if (shakeMove(s, y, T0 + at)) got.push(i); });
    assert.deepEqual(got, want, what);
  }
});

test('a pellet sinks ever faster up to 1.5 px a tick, lies on the bottom, fades from 5.4 s and is gone at 6 s', async () => {
  const p = await playPage();
  const step = p.f('pelletStep');
  const fresh = () => ({ x: 500, y: 100, vx: 0, vy: 0.2, phase: 0, born: 0, fading: false });
  const speeds = [];
  const q = fresh();
  for (let i = 0; i < 30; i++) { step(q, 1, i * 40, 1920, 1040); speeds.push(q.vy); }
  assert.ok(Math.abs(speeds[9] - 0.8) < 1e-9, String(speeds[9]));
  assert.equal(Math.max(...speeds), 1.5);
  const cases = [
    // [age in ms, answer, fading]
    [5399, 'moved', false],
    [5400, 'moved', true],
    [5999, 'moved', true],
    [6000, 'gone', false],
  ];
  for (const [age, answer, fading] of cases) {
    const r = fresh();
    assert.equal(step(r, 1, age, 1920, 1040), answer, 'at ' + age);
    assert.equal(r.fading, fading, 'fading at ' + age);
  }
  const low = { x: 500, y: 1030, vx: 1, vy: 1.5, phase: 0, born: 0, fading: false };
  const answers = [];
  for (let i = 0; i < 6; i++) answers.push(step(low, 1, 100, 1920, 1040));
  assert.deepEqual(answers, ['moved', 'moved', 'moved', 'moved', 'still', 'still']);
  assert.equal(low.y, 1036, 'window height less 4');
  const lay = low.x;
  step(low, 3, 200, 1920, 1040);
  assert.equal(low.x, lay, 'a pellet on the bottom no longer moves');
  const edge = { x: 1917, y: 100, vx: 5, vy: 0, phase: 0, born: 0, fading: false };
  step(edge, 1, 0, 1920, 1040);
  assert.equal(edge.x, 1918);
});

test('the page draws its pellets, marks the fade at 5.4 s and drops them at 6 s', async () => {
  const p = await playPage({ manifest: catManifest() });
  p.f('MotionHooks').random = () => 0;
  const [pel] = p.f('emitPellets')(400, 200, 0);
  const el = pel.el;
  assert.ok(el && el.parentNode === p.el('pellets'), 'drawn in the pellet layer');
  const tick = p.f('pelletTick');
  let at = 0;
  while (at < 5400 - 40) { await p.clock.advance(40); at += 40; tick(40); }
  assert.equal(el.classList.contains('fading'), false);
  await p.clock.advance(40); tick(40);
  assert.equal(el.classList.contains('fading'), true);
  while (at < 6000 - 40) { await p.clock.advance(40); at += 40; tick(40); }
  assert.deepEqual(p.ids(), []);
  assert.equal(el.parentNode, null);
  assert.deepEqual(p.sent('pellet-eaten'), [], 'each window ages its pellets itself');
});

test('the 41st pellet of a kind pushes out its oldest; only a drawn one is announced', async () => {
  const cases = [
    // [kind, announced]
    ['drawn', true],
    ['ghost', false],
  ];
  for (const [kind, announced] of cases) {
    const p = await playPage();
    p.f('MotionHooks').random = () => 0;
    const add = (n) => {
      if (kind === 'drawn') p.f('emitPellets')(400, 200, 0);
      else p.f('onPelletSpawn')(ghostBatch('b', [['b:' + n, 400, 200, p.clock.now()]]));
    };
    // One of the other kind, which the cap of this one leaves alone.
    if (kind === 'drawn') p.f('onPelletSpawn')(ghostBatch('b', [['b:99', 400, 200, p.clock.now() - 1000]]));
    else p.f('emitPellets')(400, 200, 0);
    const other = p.ids()[0];
    for (let n = 1; n <= 40; n++) { add(n); await p.clock.advance(10); }
    const before = p.ids().filter((id) => id !== other);
    assert.equal(before.length, 40, kind);
    add(41);
    const after = p.ids();
    assert.equal(after.length, 41, kind);
    assert.ok(after.includes(other), kind + ': the other kind keeps its pellet');
    assert.ok(!after.includes(before[0]), kind + ': the oldest went');
    const eaten = p.sent('pellet-eaten');
    assert.deepEqual(eaten, announced ? [{ slot: 'a', id: before[0] }] : [], kind);
    assert.equal(p.el('pellets').children.length, kind === 'drawn' ? 40 : 1, kind + ': pictures');
  }
});

test('a fish eats the pellets within max(30, 0.22 × its width) of its mouth, on the side it faces', async () => {
  const cases = [
    // [box width, facing, pellet offset from the mouth in x, eaten]
    [200, 1, 43.9, true],
    [200, 1, 44.2, false],
    [200, -1, -43.9, true],
    [100, 1, 29.9, true],
    [100, 1, 30.2, false],
  ];
  for (const [W, dir, off, eaten] of cases) {
    const p = await playPage({ box: [W, 100] });
    p.fsm.set('walk');
    mouthAt(p, 800, 400, dir);
    p.f('onPelletSpawn')(ghostBatch('b', [['b:1', 800 + off, 400, p.clock.now()]]));
    p.f('pelletTick')(0);
    assert.equal(p.ids().length === 0, eaten, JSON.stringify([W, dir, off]));
  }
  // The mouth leads: a pellet at the tail end is not eaten.
  const p = await playPage();
  p.fsm.set('walk');
  mouthAt(p, 800, 400, 1);
  p.f('onPelletSpawn')(ghostBatch('b', [['b:1', 800 - 152, 400, p.clock.now()]]));
  p.f('pelletTick')(0);
  assert.deepEqual(p.ids(), ['b:1']);
  assert.equal(p.fsm.current, 'chase');
  assert.equal(p.state.pelletChasing, true);
  // The pellet lies left of the body: the body centre goes 0.38 W right of
  // it, where the mouth meets it once the fish has turned.
  assert.ok(Math.abs(p.state.target - (648 + 0.38 * 200 - 100)) < 1e-3, String(p.state.target));
});

test('one jar press sends one pet_feed, however many pellets it gives; food from another jar sends none', async () => {
  const p = await playPage();
  p.f('MotionHooks').random = () => 0;
  p.state.synced = true;
  const synced = [];
  p.ctx.syncFromRes = (res) => synced.push(res);
  const jar = p.document.createElement('button');
  p.f('attachBottleDrag')(jar);
  const feeds = () => p.bridge.calls.filter((c) => c.cmd === 'pet_feed').length;
  const shakeAndEat = async () => {
    for (const y of [220, 240, 220, 240, 220]) { await p.clock.advance(100); p.fireWindow('pointermove', p.ev(400, y)); }
    const first = p.f('pellets')[0];
    mouthAt(p, first.x, first.y);
    p.fsm.set('walk');
    p.f('pelletTick')(0);
    await p.clock.advance(1);
  };
  jar.dispatch('pointerdown', p.ev(400, 200));
  assert.equal(p.state.bottleHolding, true);
  await shakeAndEat();
  assert.equal(p.sent('pellet-eaten').length, 3, 'three sprinkles eaten');
  assert.equal(feeds(), 1);
  await shakeAndEat();
  assert.equal(feeds(), 1, 'the same jar');
  p.fireWindow('pointerup', p.ev(400, 220));
  assert.equal(p.state.bottleHolding, false);
  jar.dispatch('pointerdown', p.ev(400, 200));
  await shakeAndEat();
  assert.equal(feeds(), 2, 'a new jar');
  p.fireWindow('pointerup', p.ev(400, 220));
  jar.dispatch('pointerdown', p.ev(400, 200));
  p.f('onPelletSpawn')(ghostBatch('b', [['b:1', 700, 300, p.clock.now()]]));
  mouthAt(p, 700, 300);
  p.f('pelletTick')(0);
  await p.clock.advance(1);
  assert.deepEqual(p.ids(), []);
  assert.equal(feeds(), 2, 'a ghost pellet is fed by its own jar');
  assert.equal(synced.length, 2, 'each answer refreshes the record');
  // Unlinked, the fish only eats.
  const q = await playPage();
  q.f('onPelletSpawn')(ghostBatch('b', [['b:1', 700, 300, q.clock.now()]]));
  q.f('MotionHooks').random = () => 0;
  q.f('emitPellets')(700, 286, 0);
  mouthAt(q, 700, 300);
  q.f('pelletTick')(0);
  assert.equal(q.bridge.calls.filter((c) => c.cmd === 'pet_feed').length, 0);
});

test('a fish chases the pellets, gulps one after another without stopping, then says its line and swims on', async () => {
  const p = await playPage();
  p.fsm.set('walk');
  mouthAt(p, 600, 400, 1);
  const now = p.clock.now();
  p.f('onPelletSpawn')(ghostBatch('b', [['b:1', 720, 400, now], ['b:2', 820, 400, now], ['b:3', 920, 400, now]]));
  const pecks = [];
  const peck = p.f('peck');
  p.ctx.peck = () => { pecks.push(p.ids().length); peck(); };
  const states = new Set();
  for (let i = 0; i < 400 && p.ids().length; i++) {
    await p.clock.advance(16);
    p.f('pelletTick')(16);
    if (p.ids().length) states.add(p.fsm.current);
    p.eng.step(16);
  }
  assert.deepEqual(p.ids(), [], 'all eaten');
  assert.deepEqual([...states], ['chase'], 'never stopped chasing between bites');
  assert.deepEqual(pecks, [2, 1, 0], 'one peck a pellet');
  assert.equal(p.state.pelletChasing, false);
  assert.equal(p.state.pelletBites, 0);
  assert.equal(p.fsm.current, 'walk', 'on to a new waypoint');
  assert.deepEqual(p.said.map((s) => s[1]), [2200]);
  assert.deepEqual(p.sent('pellet-eaten').map((e) => e.id), ['b:1', 'b:2', 'b:3']);
});

test('food just behind a fish makes it turn round and eat, with or without turn art, before the food is gone', async () => {
  for (const turnArt of [false, true]) {
    const m = fishManifest();
    if (turnArt) m.actions.turn = act({ duration_ms: 600 });
    const p = await playPage({ manifest: m });
    p.fsm.set('walk');
    // Facing left; the pellet lies 90 px right of the body centre, so the
    // point to bite it from is only 14 px away, and behind.
    mouthAt(p, 600, 300, -1);
    const cx = p.state.x + 100;
    p.f('onPelletSpawn')(ghostBatch('b', [['b:1', cx + 90, 300, p.clock.now()]]));
    for (let i = 0; i < 360 && p.ids().length; i++) {
      await p.clock.advance(16);
      p.f('pelletTick')(16);
      p.eng.step(16);
    }
    assert.deepEqual(p.sent('pellet-eaten').map((e) => e.id), ['b:1'], 'turn art: ' + turnArt);
    assert.equal(p.state.dir, 1);
  }
});

test('bites close together share one showing of the eat clip; its own art returns after the last', async () => {
  const cases = [
    // [bite times in ms, eat clip shown at, own art back at]
    [[0], [0], [500]],
    [[0, 100, 300], [0], [800]],
    [[0, 499, 501], [0, 501], [1001]],
    [[0, 100, 700], [0, 700], [600, 1200]],
    [[0, 1000], [0, 1000], [500, 1500]],
  ];
  for (const [bites, want, backAt] of cases) {
    const p = await playPage();
    p.fsm.set('walk');
    const t0 = p.clock.now();
    const shown = [];
    const apply = p.f('applySprite');
    p.ctx.applySprite = (k, ph) => { shown.push([k, p.clock.now() - t0]); apply(k, ph); };
    for (const at of bites) {
      await p.clock.advance(at - (p.clock.now() - t0));
      p.f('peck')();
    }
    await p.clock.advance(2000);
    assert.deepEqual(shown.filter(([k]) => k === 'eat').map(([, at]) => at), want, JSON.stringify(bites));
    const back = shown.filter(([k]) => k !== 'eat');
    assert.deepEqual(back.map(([k, at]) => [k, at]), backAt.map((at) => ['walk', at]), JSON.stringify(bites));
  }
});

test('a fish leaves pellets alone while held, locked or turning, and a lock ends its round', async () => {
  const cases = [
    // [what, set up]
    ['dragged', (p) => { p.state.dragging = true; }],
    ['locked', (p) => { p.state.lock = { action: 'swim', mode: 'persistent', until: Infinity }; }],
    ['food dragged', (p) => { p.state.foodDragging = true; }],
    ['in a letter scene', (p) => { p.state.mailBusy = true; }],
  ];
  for (const [what, setUp] of cases) {
    const p = await playPage();
    p.fsm.set('walk');
    mouthAt(p, 600, 400, 1);
    p.f('onPelletSpawn')(ghostBatch('b', [['b:1', 600, 400, p.clock.now()], ['b:2', 900, 400, p.clock.now()]]));
    setUp(p);
    p.f('pelletTick')(0);
    assert.equal(p.ids().length, 2, what);
  }
  const p = await playPage();
  p.fsm.set('walk');
  mouthAt(p, 600, 400, 1);
  p.f('onPelletSpawn')(ghostBatch('b', [['b:2', 900, 400, p.clock.now()]]));
  p.f('pelletTick')(0);
  assert.equal(p.state.pelletChasing, true);
  p.state.lock = { action: 'sprint', mode: 'persistent', until: Infinity };
  p.f('pelletTick')(0);
  assert.equal(p.state.pelletChasing, false, 'a locked sprint must reach its waypoints');
});

test('pellets from another slot become ghosts where they fall on this window\'s monitor, whatever its index', async () => {
  const now = 1767225600000;
  const cases = [
    // [what, page options, batch, ghosts]
    ['same monitor', {}, ghostBatch('b', [['b:1', 500, 300, now]], 0), ['b:1']],
    ['same monitor under another index', {}, ghostBatch('b', [['b:1', 500, 300, now]], 1), ['b:1']],
    ['another monitor under the same index', {}, ghostBatch('b', [['b:1', 2500, 300, now]], 0), []],
    ['own slot', {}, ghostBatch('a', [['a:1', 500, 300, now]]), []],
    ['not a fish here', { manifest: catManifest() }, ghostBatch('b', [['b:1', 500, 300, now]]), []],
    ['an item without numbers', {}, { slot: 'b', home: 0, items: [{ id: 'b:1', gx: '500', gy: 300, vx: 0, vy: 0, born: now }] }, []],
    ['not a batch', {}, { slot: 'b', items: 'b:1' }, []],
  ];
  for (const [what, opts, batch, want] of cases) {
    const p = await playPage({ monitors: [LEFT, RIGHT], ...opts });
    p.f('onPelletSpawn')(batch);
    assert.deepEqual(p.ids(), want, what);
    assert.equal((p.el('pellets').children || []).length, 0, what + ': ghosts have no picture');
  }
  // A batch stamped in the future still ages from its arrival.
  const late = await playPage();
  late.f('onPelletSpawn')(ghostBatch('b', [['b:1', 500, 300, late.clock.now() + 60000]]));
  late.clock.t += 6000;
  late.f('pelletTick')(40);
  assert.deepEqual(late.ids(), []);
  const early = await playPage();
  early.state.ready = false;
  early.f('onPelletSpawn')(ghostBatch('b', [['b:1', 500, 300, now]]));
  assert.deepEqual(early.ids(), [], 'before the window is ready');
});

test('positions cross windows as global physical px: sent and taken with the monitor\'s origin and scale', async () => {
  const hi = mon(1920, 0, 2880, 1620, 1920, 0, 2880, 1560, 1.5);
  const a = await playPage({ slot: 'b', monitors: [LEFT, hi], home: 1 });
  a.f('MotionHooks').random = () => 0;
  a.f('emitPellets')(200, 100, 0);
  const [batch] = a.sent('pellet-spawn');
  assert.equal(batch.slot, 'b');
  assert.equal(batch.home, 1);
  const [pel] = a.f('pellets');
  assert.deepEqual([batch.items[0].gx, batch.items[0].gy], [1920 + pel.x * 1.5, pel.y * 1.5]);
  // The same batch in another fish window on that monitor, listing it first.
  const b = await playPage({ slot: 'c', monitors: [hi, LEFT], home: 0 });
  b.f('onPelletSpawn')(batch);
  const [ghost] = b.f('pellets');
  assert.ok(Math.abs(ghost.x - pel.x) < 1e-9 && Math.abs(ghost.y - pel.y) < 1e-9, JSON.stringify([ghost.x, ghost.y]));
  assert.equal(ghost.born, pel.born);
  // Not announced without a work area.
  const c = await playPage();
  c.state.workArea = null;
  c.f('emitPellets')(200, 100, 0);
  assert.deepEqual(c.sent('pellet-spawn'), []);
});

test('"pellet-eaten" from another slot removes the pellet here; going with a character switch tells the others', async () => {
  const p = await playPage();
  p.f('MotionHooks').random = () => 0;
  p.f('emitPellets')(400, 200, 0);
  p.f('onPelletSpawn')(ghostBatch('b', [['b:1', 600, 300, p.clock.now()], ['b:2', 700, 300, p.clock.now()]]));
  assert.deepEqual(p.ids(), ['a:1', 'b:1', 'b:2']);
  p.f('onPelletEaten')({ slot: 'a', id: 'b:1' });
  assert.deepEqual(p.ids(), ['a:1', 'b:1', 'b:2'], 'its own echo is ignored');
  p.f('onPelletEaten')({ slot: 'c', id: 'b:1' });
  p.f('onPelletEaten')({ slot: 'b', id: 'a:1' });
  assert.deepEqual(p.ids(), ['b:2']);
  assert.equal(p.el('pellets').children.length, 0, 'its picture went too');
  assert.deepEqual(p.sent('pellet-eaten'), [], 'nothing echoed');
  p.f('emitPellets')(400, 200, 0);
  p.f('clearPellets')();
  assert.deepEqual(p.ids(), []);
  assert.deepEqual(p.sent('pellet-eaten'), [{ slot: 'a', id: 'a:2' }], 'only its own pellets are announced');
});

test('the meat bone: a drop on the pet or a caught-up chase feeds once; a drop far away stops the chase', async () => {
  const cases = [
    // [what, chase art, locked, pointer path, pet box left after the chase, fed, state after]
    ['dropped on the pet, never chased', false, false, [[900, 300], [210, 900]], 100, 1, 'eat'],
    ['chased and caught up below the pointer', true, false, [[900, 300], [700, 600]], 640, 1, 'eat'],
    ['chased, dropped far away', true, false, [[900, 300], [1500, 900]], 300, 0, 'idle'],
    ['tapped without chase art', false, false, [[900, 300], [901, 301]], 100, 1, 'eat'],
    ['dragged off without chase art', false, false, [[900, 300], [1500, 900]], 100, 0, 'idle'],
    ['locked: dropped on the pet', true, true, [[900, 300], [210, 900]], 100, 1, 'eat'],
  ];
  for (const [what, chase, locked, path, left, fed, after] of cases) {
    const p = await playPage({ manifest: catManifest({ chase }), box: [200, 200] });
    const feeds = [];
    const local = p.f('feedAction');
    p.f('connectHud')({ feedPet: () => { feeds.push(1); local(); } });
    p.fsm.set('idle');
    p.state.x = 100;
    if (locked) p.state.lock = { action: 'sit', mode: 'persistent', until: Infinity };
    const bone = p.document.createElement('button');
    p.f('attachFoodDrag')(bone);
    const [start, ...moves] = path;
    bone.dispatch('pointerdown', p.ev(...start));
    assert.equal(p.state.foodDragging, true, what);
    assert.equal(p.state.chasing, chase && !locked, what + ': chasing');
    for (const m of moves) p.fireWindow('pointermove', p.ev(...m));
    p.el('pet').rect = { left, top: 840, width: 200, height: 200 };
    const end = moves[moves.length - 1];
    p.fireWindow('pointerup', p.ev(...end));
    assert.deepEqual([p.state.foodDragging, p.state.chasing], [false, false], what);
    assert.equal(feeds.length, fed, what + ': fed');
    assert.equal(p.fsm.current, after, what + ': state');
    assert.equal(p.el('food-ghost').classList.contains('hidden'), true, what + ': bone put away');
  }
});

test('a chasing pet follows the dragged bone; a walking pet that never chased keeps its walk', async () => {
  const p = await playPage({ manifest: catManifest(), box: [200, 200] });
  p.fsm.set('idle');
  p.state.x = 100;
  const bone = p.document.createElement('button');
  p.f('attachFoodDrag')(bone);
  bone.dispatch('pointerdown', p.ev(900, 300));
  assert.equal(p.fsm.current, 'chase');
  assert.equal(p.state.target, 800);
  p.fireWindow('pointermove', p.ev(1300, 300));
  assert.equal(p.state.target, 1200);
  p.fireWindow('pointerup', p.ev(1300, 300));
  const q = await playPage({ manifest: catManifest({ chase: false }), box: [200, 200] });
  q.state.x = 100;
  q.state.target = 700;
  q.fsm.set('walk');
  const b2 = q.document.createElement('button');
  q.f('attachFoodDrag')(b2);
  b2.dispatch('pointerdown', q.ev(900, 300));
  q.fireWindow('pointermove', q.ev(1500, 300));
  q.fireWindow('pointerup', q.ev(1500, 300));
  assert.deepEqual([q.state.target, q.fsm.current], [700, 'walk']);
});

test('a release the tool missed is caught by the window: outside it, cancelled, or the window losing focus', async () => {
  const tools = [
    // [attach, manifest, flag]
    ['attachFoodDrag', catManifest(), 'foodDragging'],
    ['attachBottleDrag', fishManifest(), 'bottleHolding'],
    ['attachBeatDrag', catManifest({ beat: true }), 'beatDragging'],
  ];
  for (const [attach, manifest, flag] of tools) {
    for (const how of ['pointerup', 'pointercancel', 'blur', 'lostpointercapture']) {
      const p = await playPage({ manifest, box: [200, 200] });
      const el = p.document.createElement('button');
      p.f(attach)(el);
      el.dispatch('pointerdown', p.ev(900, 300));
      assert.equal(p.state[flag], true, attach);
      p.fireWindow('pointermove', p.ev(1000, 200));
      if (how === 'lostpointercapture') el.dispatch(how, { pointerId: 1 });
      else p.fireWindow(how, how === 'blur' ? {} : p.ev(3000, -50));
      assert.equal(p.state[flag], false, attach + ' ' + how);
    }
  }
  // Another pointer's release is not ours.
  const p = await playPage();
  const jar = p.document.createElement('button');
  p.f('attachBottleDrag')(jar);
  jar.dispatch('pointerdown', p.ev(900, 300));
  p.fireWindow('pointerup', p.ev(900, 300, { pointerId: 7 }));
  assert.equal(p.state.bottleHolding, true);
  // Other buttons do not take the tool.
  const q = await playPage();
  const jar2 = q.document.createElement('button');
  q.f('attachBottleDrag')(jar2);
  jar2.dispatch('pointerdown', q.ev(900, 300, { button: 2 }));
  assert.equal(q.state.bottleHolding, false);
});

test('the waiting pose follows patience through the tiers the character has', async () => {
  const p = await playPage({ manifest: catManifest({ beat: true }) });
  const tierOf = p.f('beatTierOf');
  const all = ['beat_idle_1', 'beat_idle_2', 'beat_idle_3'];
  const cases = [
    // [patience, tiers, pose]
    [1, all, 'beat_idle_1'],
    [0.67, all, 'beat_idle_1'],
    [2 / 3, all, 'beat_idle_2'],
    [0.34, all, 'beat_idle_2'],
    [1 / 3, all, 'beat_idle_3'],
    [0, all, 'beat_idle_3'],
    [0, ['beat_idle_1'], 'beat_idle_1'],
    [0.5, ['beat_idle_1', 'beat_idle_3'], 'beat_idle_3'],
    [0.5, [], null],
  ];
  for (const [patience, tiers, pose] of cases) assert.equal(tierOf(patience, tiers), pose, JSON.stringify([patience, tiers]));
  const after = p.f('patienceAfter');
  assert.equal(after(1, 2250, true), 0.5);
  assert.equal(after(0.1, 900, true), 0);
  assert.equal(after(0.5, 3000, false), 1);
  assert.equal(after(0.9, 3000, false), 1);
});

test('teasing: touching wears patience down in 4.5 s, the pet plays dead for 3.8 s untouchable, then waits refreshed', async () => {
  const p = await playPage({ manifest: catManifest({ beat: true }), box: [200, 200] });
  p.fsm.set('idle');
  p.el('pet').rect = { left: 100, top: 840, width: 200, height: 200 };
  const hand = p.document.createElement('button');
  p.f('attachBeatDrag')(hand);
  hand.dispatch('pointerdown', p.ev(600, 500));
  assert.equal(p.fsm.current, 'beat_idle_1', 'waits for the hand');
  assert.equal(p.el('chips').style.visibility, 'hidden');
  p.fireWindow('pointermove', p.ev(250, 1000));
  assert.deepEqual([p.state.beatContact, p.state.beatDir, p.fsm.current], [true, 'br', 'beat_hit_br']);
  // A quarter without its own art falls back to the first that has one.
  p.fireWindow('pointermove', p.ev(250, 880));
  assert.deepEqual([p.state.beatDir, p.fsm.current], ['tr', 'beat_hit_tl']);
  p.fireWindow('pointermove', p.ev(150, 880));
  assert.deepEqual([p.state.beatDir, p.fsm.current], ['tl', 'beat_hit_tl']);
  await p.clock.advance(4400);
  assert.equal(p.state.beatFlopped, false);
  assert.ok(p.state.beatPatience > 0 && p.state.beatPatience < 0.05, String(p.state.beatPatience));
  await p.clock.advance(200);
  assert.deepEqual([p.state.beatFlopped, p.state.beatPatience, p.state.beatContact, p.fsm.current], [true, 0, false, 'beat_fate']);
  assert.equal(p.said[p.said.length - 1][0], '我死了');
  p.fireWindow('pointermove', p.ev(150, 880));
  assert.equal(p.fsm.current, 'beat_fate', 'no teasing while it plays dead');
  await p.clock.advance(3600);
  assert.equal(p.state.beatFlopped, true);
  await p.clock.advance(200);
  assert.deepEqual([p.state.beatFlopped, p.state.beatPatience, p.fsm.current], [false, 1, 'beat_idle_1']);
  p.fireWindow('pointerup', p.ev(150, 880));
  assert.equal(p.fsm.current, 'idle');
  assert.equal(p.el('chips').style.visibility, '');
  // Tease lines come at most every 1.6 s; playing dead speaks at once.
  assert.ok(p.said.filter((s) => s[0] === '哎').length >= 2, JSON.stringify(p.said));
  for (let i = 1; i < p.said.length; i++) {
    if (p.said[i][0] !== '我死了') assert.ok(p.said[i][2] - p.said[i - 1][2] >= 1600, JSON.stringify(p.said));
  }
});

test('teasing: patience comes back in 6 s without touching, and a flop runs on after the hand is put away', async () => {
  const p = await playPage({ manifest: catManifest({ beat: true }), box: [200, 200] });
  p.fsm.set('idle');
  p.el('pet').rect = { left: 100, top: 840, width: 200, height: 200 };
  const hand = p.document.createElement('button');
  p.f('attachBeatDrag')(hand);
  hand.dispatch('pointerdown', p.ev(150, 880));
  assert.equal(p.state.beatContact, true, 'a press on the pet touches at once');
  await p.clock.advance(2300);
  const low = p.state.beatPatience;
  assert.ok(Math.abs(low - 0.49) < 0.03, String(low));
  p.fireWindow('pointermove', p.ev(600, 500));
  assert.deepEqual([p.state.beatContact, p.state.beatDir], [false, null]);
  assert.equal(p.fsm.current, 'beat_idle_2', 'tired');
  await p.clock.advance(3000);
  assert.equal(p.fsm.current, 'idle', 'the waiting pose ends 3 s after the last touch');
  await p.clock.advance(100);
  assert.equal(p.state.beatPatience, 1);
  p.fireWindow('pointermove', p.ev(150, 880));
  await p.clock.advance(4600);
  assert.equal(p.state.beatFlopped, true);
  p.fireWindow('pointerup', p.ev(150, 880));
  assert.equal(p.fsm.current, 'beat_fate', 'the flop runs its time');
  await p.clock.advance(3800);
  assert.deepEqual([p.state.beatFlopped, p.fsm.current], [false, 'idle']);
});

test('the hand is offered only with reaction art, and a locked pet is not teased', async () => {
  const plain = await playPage({ manifest: catManifest() });
  assert.equal(plain.f('beatAvailable')(), false);
  const p = await playPage({ manifest: catManifest({ beat: true }), box: [200, 200] });
  assert.equal(p.f('beatAvailable')(), true);
  p.fsm.set('sit');
  p.state.lock = { action: 'sit', mode: 'persistent', until: Infinity };
  p.el('pet').rect = { left: 100, top: 840, width: 200, height: 200 };
  const hand = p.document.createElement('button');
  p.f('attachBeatDrag')(hand);
  hand.dispatch('pointerdown', p.ev(150, 880));
  p.fireWindow('pointermove', p.ev(160, 890));
  assert.deepEqual([p.state.beatDragging, p.state.beatContact, p.fsm.current], [true, false, 'sit']);
});

test('registers its entry points, and the local feeding stands in until the chat game brings its own', async () => {
  const p = await playPage({ manifest: catManifest() });
  assert.equal(p.f('motionLinks').pelletTick, p.f('pelletTick'), 'pelletTick');
  for (const name of ['attachFoodDrag', 'attachBottleDrag', 'attachBeatDrag', 'beatAvailable']) {
    assert.equal(p.f('hudLinks')[name], p.f(name), name);
  }
  p.fsm.set('idle');
  p.f('feedOnce')();
  assert.equal(p.fsm.current, 'eat');
});
