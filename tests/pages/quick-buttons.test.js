'use strict';
// The quick buttons over the pet and the action lock a double press sets:
// which buttons a character gets, what a press does, how a lock holds,
// ends, is kept across a restart and is refused when it does not fit.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');
const { makeStorage } = require('./lib/page-realm.js');

const act = (extra = {}) => Object.assign({ file: 'a.webp', n: 8, fps: 8, loop: false }, extra);
const MIN = 60000;

// A cat: sit is a one-shot clip of 4 s, sleep loops after lying down.
function catManifest() {
  return {
    manifest_version: 2, character_id: 'cat_orange',
    actions: {
      walk: act({ loop: true }), chase: act({ loop: true }),
      sit: act({ duration_ms: 4000, lines: ['坐好了'] }),
      happy: act({ duration_ms: 1000, lines: ['喵！'] }),
      eat: act({ duration_ms: 2000 }),
      sleep: act({ loop: true, transitions: { enter: { file: 'lie.webp', duration_ms: 500 } } }),
      sprint: act({ loop: true, lines: ['衝！'] }),
      turn: act({ duration_ms: 800 }),
      jump_up: act({ loop: true }), jump_down: act({ loop: true }),
    },
  };
}

function fishManifest() {
  return {
    manifest_version: 2, character_id: 'arowana_silver', locomotion: { mode: 'fish' },
    actions: { swim: act({ loop: true }), turn: act({ duration_ms: 800 }), sprint: act({ loop: true }), eat: act({}) },
  };
}

async function petPage({ manifest = catManifest(), cfg = {}, storage = makeStorage(), answers = {}, without = [] } = {}) {
  const p = await loadPetPage({ storage, without, stubs: ['say', 'applySprite'], answers: Object.assign({ window_edges: [], window_top_under: null }, answers) });
  const { ctx } = p;
  const chars = ctx.get('PetCharacters');
  const state = ctx.get('state');
  ctx.get('setCurrentPet')(manifest.character_id);
  state.profile = new chars.ManifestProfile(manifest.character_id, manifest, null, false);
  chars.register(manifest.character_id, state.profile);
  await p.setConfig({ version: 2, pets: { [manifest.character_id]: cfg } });
  const said = [];
  const say = ctx.get('say');
  ctx.say = (text, ms) => { said.push([text, ms]); say(text, ms); };
  state.monitors = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
  state.workArea = { x: 0, y: 0, width: 1920, height: 1040 };
  state.ready = true;
  ctx.get('fsm').set('idle');
  return {
    ...p, state, said, storage, fsm: ctx.get('fsm'),
    call: (name, ...a) => ctx.get(name)(...a),
    chips: () => p.el('chips').children,
    labels: () => p.el('chips').children.map((c) => c.textContent),
    press: (action, lock) => ctx.get('chipAction')(action, lock),
    stored: () => storage.getItem('wombi_lock_a'),
  };
}

const plain = (v) => JSON.parse(JSON.stringify(v));

test('the row: the character\'s buttons it has art for, at most five, then its feeding tool and hand', async () => {
  const birdy = () => ({
    manifest_version: 2, character_id: 'finch', locomotion: { mode: 'ground', perch: 'windows' },
    actions: { walk: act({ loop: true }), sprint: act({ loop: true }), glass: act({}), rest: act({}), fly: act({ loop: true }),
      jump_up: act({ loop: true }) },
  });
  const noChase = () => { const m = catManifest(); delete m.actions.chase; return m; };
  const teaser = () => { const m = catManifest(); m.actions.beat_hit_tl = act({}); return m; };
  const labelled = () => { const m = catManifest(); m.actions.sit.label = '乖乖坐'; return m; };
  const five = ['🫳 拍拍', '🪑 坐下', '😴 睡覺', '↩️ 轉身', '💨 衝刺'];
  // [name, manifest, settings, labels, the tools made draggable]
  const cases = [
    ['the factory list, cut at five', catManifest(), {}, [...five, '🍖'], ['attachFoodDrag']],
    ['without the first five factory actions the later ones fill in', birdy(), {},
      ['💨 衝刺', '🪟 貼缸', '😴 趴底', '🪽 飛行', '🐾 跳躍', '🍖'], []],
    ['a fish gets the jar; its happy borrows the swim art', fishManifest(), {},
      ['🫳 拍拍', '🐟 游泳', '↩️ 轉身', '💨 衝刺', '🫙'], ['attachBottleDrag']],
    ['no chase art: a bone that feeds on a tap', noChase(), { quickButtons: [{ action: 'sit' }] }, ['🪑 坐下', '🍖'], []],
    ['tease art adds the hand', teaser(), { quickButtons: [{ action: 'sit' }] }, ['🪑 坐下', '🍖', '✋'],
      ['attachFoodDrag', 'attachBeatDrag']],
    ['the user\'s list, without what cannot be a button', catManifest(), { quickButtons: [
      { action: 'jump_up' }, { action: 'beat_hit_tl' }, { action: 'swim' }, null, { lock: {} }, { action: 'jump' },
      { action: 'sleep', lock: { mode: 'timed', minutes: 15 } }, { action: 'walk' }] },
    ['🐾 跳躍', '😴 睡覺', '🚶 走走', '🍖'], ['attachFoodDrag']],
    ['an empty list is the factory one', catManifest(), { quickButtons: [] }, [...five, '🍖'], ['attachFoodDrag']],
    ['a manifest label wins over the dictionary word', labelled(), { quickButtons: [{ action: 'sit' }] }, ['🪑 乖乖坐', '🍖'],
      ['attachFoodDrag']],
  ];
  for (const [name, manifest, cfg, labels, dragged] of cases) {
    const p = await petPage({ manifest, cfg });
    const attached = [];
    const tool = (h) => (el) => attached.push([h, el]);
    p.call('connectHud', {
      attachFoodDrag: tool('attachFoodDrag'), attachBottleDrag: tool('attachBottleDrag'), attachBeatDrag: tool('attachBeatDrag'),
      beatAvailable: () => p.call('hasAction', 'beat_hit_tl'),
    });
    p.call('renderChips');
    assert.deepEqual(p.labels(), labels, name);
    // Each tool is handed to its module, the one it is.
    const tools = p.chips().filter((c) => c.classList.contains('chip-tool'));
    assert.deepEqual(attached.map(([h]) => h), dragged, name);
    assert.ok(attached.every(([, el]) => tools.includes(el)), name);
  }
});

test('the fish\'s buttons, labelled with the dictionary\'s words in its manifest, follow a language change at once', async () => {
  const m = fishManifest();
  Object.assign(m.actions.swim, { label: '游泳' });
  Object.assign(m.actions.turn, { label: '轉身' });
  Object.assign(m.actions.sprint, { label: '衝刺' });
  const p = await petPage({ manifest: m });
  p.call('initInput');
  p.call('renderChips');
  assert.deepEqual(p.labels().slice(1, 4), ['🐟 游泳', '↩️ 轉身', '💨 衝刺']);
  p.bridge.fire('locale-changed', { locale: 'en' });
  assert.deepEqual(p.labels().slice(0, 4), ['🫳 Pat me', '🐟 Swim', '↩️ Turn', '💨 Sprint']);
});

test('tooltips: the lock a second press makes, none on buttons that cannot lock, the tools\' own', async () => {
  const p = await petPage({ cfg: { quickButtons: [
    { action: 'sit', lock: { mode: 'timed', minutes: 15 } }, { action: 'happy', lock: { mode: 'timed' } },
    { action: 'sleep' }, { action: 'turn' }, { action: 'jump', lock: { mode: 'persistent' } }] } });
  p.call('connectHud', { attachFoodDrag: () => {} });
  p.call('renderChips');
  assert.deepEqual(p.chips().map((c) => c.title || ''), [
    '再按一次鎖定 15 分鐘（鎖定中再按一次解除）', '再按一次鎖定 10 分鐘（鎖定中再按一次解除）',
    '再按一次持續鎖定此動作（鎖定中再按一次解除）', '', '', '拖我～寵物會追過來，追到就餵到牠']);
  // Without the module that runs the dragged bone, no bone.
  const q = await petPage({ cfg: { quickButtons: [{ action: 'sit' }] }, without: ['pet-window/play.js'] });
  q.call('renderChips');
  assert.deepEqual(q.labels(), ['🪑 坐下']);
});

test('sit pressed once plays it, twice locks it for good, a third time unlocks', async () => {
  const p = await petPage();
  p.call('renderChips');
  const sitChip = () => p.chips().find((c) => c.getAttribute('data-act') === 'sit');
  const badge = p.el('lock-badge');
  const steps = [
    ['first press', () => sitChip().dispatch('click'), 0, { state: 'sit', lock: null, stored: null, badge: false, mark: false }],
    ['still sitting before its length', null, 3999, { state: 'sit', lock: null, stored: null, badge: false, mark: false }],
    ['idle after its 4 s', null, 1, { state: 'idle', lock: null, stored: null, badge: false, mark: false }],
    ['pressed again', () => sitChip().dispatch('click'), 1000, { state: 'sit', lock: null, stored: null, badge: false, mark: false }],
    ['a second press while it plays locks', () => sitChip().dispatch('click'), 0,
      { state: 'sit', lock: { action: 'sit', mode: 'persistent' }, stored: { action: 'sit', pet: 'cat_orange' }, badge: true, mark: true }],
    ['the first press\'s return to idle is void', null, 10 * MIN,
      { state: 'sit', lock: { action: 'sit', mode: 'persistent' }, stored: { action: 'sit', pet: 'cat_orange' }, badge: true, mark: true }],
    ['a third press unlocks and the pet goes idle', () => sitChip().dispatch('click'), 0,
      { state: 'idle', lock: null, stored: null, badge: false, mark: false }],
  ];
  for (const [name, run, ms, want] of steps) {
    if (run) run();
    await p.clock.advance(ms);
    const lock = p.state.lock ? { action: p.state.lock.action, mode: p.state.lock.mode } : null;
    const stored = p.stored();
    assert.deepEqual({
      state: p.fsm.current, lock, stored: stored && JSON.parse(stored), badge: !badge.classList.contains('hidden'),
      mark: sitChip().classList.contains('locked'),
    }, want, name);
  }
  assert.deepEqual(p.said.filter(([t]) => t === '坐好了').map(([, ms]) => ms), [2200, 2200, 2200]);
});

test('the stored lock is its action and character only: an endless time never goes through JSON', async () => {
  const p = await petPage();
  p.press('sleep', { mode: 'persistent' });
  p.press('sleep', { mode: 'persistent' });
  assert.equal(p.state.lock.action, 'doze', 'sleep is shown as doze');
  assert.equal(p.state.lock.until, Infinity);
  assert.equal(p.stored(), '{"action":"doze","pet":"cat_orange"}');
});

test('a timed lock holds for its minutes, ten without them, and is never stored', async () => {
  const cases = [
    ['15 minutes', { mode: 'timed', minutes: 15 }, 15],
    ['no minutes', { mode: 'timed' }, 10],
    ['zero minutes', { mode: 'timed', minutes: 0 }, 10],
    ['minutes that are no number', { mode: 'timed', minutes: 'lots' }, 10],
  ];
  for (const [name, lock, minutes] of cases) {
    const p = await petPage();
    p.call('initBehavior');
    const t0 = p.clock.now();
    p.press('sit', lock);
    p.press('sit', lock);
    assert.deepEqual(plain(p.state.lock), { action: 'sit', mode: 'timed', until: t0 + minutes * MIN }, name);
    assert.equal(p.stored(), null, name + ': not stored');
    // The autonomous tick tests the time, so the lock ends up to one tick late.
    await p.clock.advance(minutes * MIN - 1);
    assert.equal(p.fsm.current, 'sit', name + ': held to the end');
    assert.ok(p.state.lock, name);
    await p.clock.advance(5000);
    assert.equal(p.state.lock, null, name + ': over');
    assert.equal(p.fsm.current, 'idle', name);
    assert.ok(p.el('lock-badge').classList.contains('hidden'), name);
  }
  // An old lock shape "none" is persistent.
  const p = await petPage();
  p.press('sit', { mode: 'none' });
  p.press('sit', { mode: 'none' });
  assert.equal(p.state.lock.mode, 'persistent');
});

test('a lock brings the pet back to its action after a click, a landing, and replays a one-shot clip', async () => {
  const p = await petPage();
  p.call('initBehavior');
  p.press('sit');
  p.press('sit');
  const shown = [];
  const apply = p.ctx.get('applySprite');
  p.ctx.applySprite = (k, ph) => { shown.push(k); apply(k, ph); };
  // The clip is shown again each time it has played: 4 s + 0.3 s.
  await p.clock.advance(4299);
  assert.deepEqual(shown, []);
  await p.clock.advance(1);
  assert.deepEqual(shown, ['sit']);
  await p.clock.advance(4300);
  assert.deepEqual(shown, ['sit', 'sit']);
  // A click plays its reaction; the next tick goes back to sitting.
  p.call('pokePet');
  assert.equal(p.fsm.current, 'happy');
  await p.clock.advance(5000);
  assert.equal(p.fsm.current, 'sit');
  // After a drag or a fall the engines ask for the locked action again.
  p.fsm.set('idle');
  p.call('enterLocked', 'sit');
  assert.equal(p.fsm.current, 'sit');
  // A looping action needs no replay.
  const q = await petPage();
  q.press('sleep');
  q.press('sleep');
  await q.clock.advance(1000); // past the lying-down clip
  const qShown = [];
  q.ctx.applySprite = (k) => qShown.push(k);
  await q.clock.advance(60000);
  assert.deepEqual(qShown, []);
});

test('walk, fly, jump and turn never lock, and each clears a lock', async () => {
  const bird = () => ({
    manifest_version: 2, character_id: 'finch', locomotion: { mode: 'ground', perch: 'windows' },
    actions: { walk: act({ loop: true }), sit: act({ duration_ms: 1000 }), fly: act({ loop: true }), turn: act({ duration_ms: 800 }) },
  });
  const cases = [
    ['walk roams over the whole window', catManifest(), 'walk', [['startRoam', 'chip']]],
    ['fly starts a flight', bird(), 'fly', [['startFlight']]],
    ['turn turns with the resume idle', catManifest(), 'turn', [['beginTurn', 1, 'idle']]],
  ];
  for (const [name, manifest, action, calls] of cases) {
    const p = await petPage({ manifest });
    p.press('sit');
    p.press('sit');
    assert.ok(p.state.lock, name);
    p.state.dir = -1;
    const G = p.ctx.get('GroundEngine');
    const seen = [];
    for (const m of ['startRoam', 'startFlight', 'beginTurn']) G[m] = (...a) => { seen.push([m, ...a]); return true; };
    p.press(action, { mode: 'persistent' });
    p.press(action, { mode: 'persistent' });
    assert.deepEqual(seen, calls.concat(calls), name);
    assert.equal(p.state.lock, null, name);
    assert.equal(p.stored(), null, name);
  }
  // A turn keeps what the pet was doing.
  const resumes = [['sprinting', (s, fsm) => fsm.set('sprint'), 'sprint'], ['walking', (s, fsm) => { s.target = 900; fsm.set('walk'); }, 'walk']];
  for (const [name, setup, resume] of resumes) {
    const p = await petPage();
    setup(p.state, p.fsm);
    const G = p.ctx.get('GroundEngine');
    let got = null;
    G.beginTurn = (dir, r) => { got = r; return true; };
    p.press('turn');
    assert.equal(got, resume, name);
  }
});

test('jump: a walk to a spot or an edge, else the pet says there is nowhere to jump', async () => {
  const cases = [
    ['nothing nearby', () => {}, '附近沒有地方可以跳耶'],
    ['sitting, nothing nearby: it stops sitting first', (p) => p.fsm.set('sit'), '附近沒有地方可以跳耶'],
  ];
  for (const [name, setup, line] of cases) {
    const p = await petPage();
    setup(p);
    p.press('jump');
    await p.clock.advance(100);
    assert.deepEqual(p.said.at(-1), [line, 1600], name);
    assert.equal(p.fsm.current, 'idle', name);
  }
  // Something to jump on: the planner's answer is the engine's to act on; nothing is said.
  const p = await petPage();
  let args = null;
  p.ctx.get('GroundEngine').jumpAround = async (...a) => { args = a; return true; };
  p.press('jump');
  await p.clock.advance(100);
  assert.deepEqual(args, [false, true], 'a walk to a drop edge is allowed');
  assert.deepEqual(p.said, []);
  // A character that cannot jump ignores the button.
  const f = await petPage({ manifest: fishManifest() });
  f.press('jump');
  await f.clock.advance(100);
  assert.deepEqual(f.said, []);
});

test('sprint dashes, a press while dashing locks the dash, and the lock keeps it roaming', async () => {
  const p = await petPage();
  p.call('initBehavior');
  p.press('sprint', { mode: 'timed', minutes: 2 });
  assert.equal(p.fsm.current, 'sprint');
  assert.notEqual(p.state.target, null);
  assert.deepEqual(p.said.at(-1), ['衝！', 1600]);
  assert.equal(p.state.lock, null);
  p.press('sprint', { mode: 'timed', minutes: 2 });
  assert.equal(p.state.lock.action, 'sprint');
  assert.equal(p.state.lock.mode, 'timed');
  // Arrived: the next tick sends it dashing again.
  p.state.target = null;
  p.fsm.set('idle');
  await p.clock.advance(5000);
  assert.equal(p.fsm.current, 'sprint');
  assert.notEqual(p.state.target, null);
  // Without sprint art the button does nothing.
  const m = catManifest();
  delete m.actions.sprint;
  const q = await petPage({ manifest: m });
  q.press('sprint');
  assert.equal(q.fsm.current, 'idle');
  assert.deepEqual(q.said, []);
});

test('another button clears an older lock; an action without art is ignored', async () => {
  const p = await petPage();
  p.press('sit');
  p.press('sit');
  p.press('happy');
  assert.equal(p.state.lock, null);
  assert.equal(p.fsm.current, 'happy');
  assert.equal(p.stored(), null);
  p.press('swim');
  assert.equal(p.fsm.current, 'happy', 'a cat has no swim art');
});

test('a stored lock comes back only for the same character, with art, in a lockable action', async () => {
  const cases = [
    ['the same character', '{"action":"sit","pet":"cat_orange"}', 'sit'],
    ['another character', '{"action":"sit","pet":"shiba"}', null],
    ['bad JSON', '{"action":"sit",', null],
    ['not a record', '"sit"', null],
    ['null', 'null', null],
    ['no action', '{"pet":"cat_orange"}', null],
    ['an action without art', '{"action":"swim","pet":"cat_orange"}', null],
    ['an action that cannot be locked', '{"action":"walk","pet":"cat_orange"}', null],
  ];
  for (const [name, stored, want] of cases) {
    const storage = makeStorage();
    storage.setItem('wombi_lock_a', stored);
    const p = await petPage({ storage });
    p.call('restoreLock');
    const lock = p.state.lock;
    assert.deepEqual(lock && [lock.action, lock.mode, lock.until], want && [want, 'persistent', Infinity], name);
    assert.equal(p.fsm.current, want || 'idle', name);
    assert.equal(p.el('lock-badge').classList.contains('hidden'), !want, name);
  }
});

test('a persistent lock survives a restart of the page and ends with a change of character', async () => {
  const mon = { mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 };
  const answers = {
    app_locale: { locale: 'zh-Hant', source: 'auto', system: 'zh-Hant' },
    load_config: '{}', startup_picks: { a: 'cat_orange', b: null, c: null, d: null },
    vault_identity_status: null, cover_rect: null, cursor_pos: { x: -5000, y: -5000 }, set_click_through: null,
    app_edition: 'internal', pet_status: { loggedIn: false },
    list_monitors: [mon], cover_work_area: { x: 0, y: 0, width: 1920, height: 1040 },
  };
  const storage = makeStorage();
  const boot = async () => {
    const p = await loadPetPage({ boot: true, answers, storage });
    await p.clock.advance(2500);
    return p;
  };
  const first = await boot();
  const press = first.ctx.get('chipAction');
  press('sit');
  press('sit');
  assert.equal(storage.getItem('wombi_lock_a'), '{"action":"sit","pet":"cat_orange"}');

  const second = await boot();
  assert.equal(second.ctx.get('fsm').current, 'sit');
  assert.equal(second.ctx.get('state').lock.mode, 'persistent');
  assert.equal(second.el('lock-badge').classList.contains('hidden'), false);
  // The lock belongs to the character: another one in this slot ends it.
  assert.equal(second.ctx.get('switchSpecies')('shiba'), true);
  assert.equal(second.ctx.get('state').lock, null);
  assert.equal(storage.getItem('wombi_lock_a'), null);

  const third = await boot();
  assert.equal(third.ctx.get('state').lock, null);
  assert.equal(third.ctx.get('fsm').current, 'idle');
});

test('the row sits over the pet, inside the window, below it when there is no room above', async () => {
  const mon = { mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 };
  const cases = [
    ['centred above', { left: 800, top: 600, width: 160, height: 160 }, { left: 780, top: 568 }],
    ['held 4 px from the left edge', { left: 0, top: 600, width: 160, height: 160 }, { left: 4, top: 568 }],
    ['held 4 px from the right edge', { left: 1800, top: 600, width: 120, height: 120 }, { left: 1716, top: 568 }],
    ['too close to the top of the visible area: below', { left: 800, top: 20, width: 160, height: 160 }, { left: 780, top: 182 }],
  ];
  for (const [name, box, want] of cases) {
    const p = await petPage();
    p.state.monitors = [mon];
    p.state.home = 0;
    p.el('pet').rect = box;
    p.el('chips').rect = { left: 0, top: 0, width: 200, height: 30 };
    p.call('showChips');
    assert.equal(p.el('chips').classList.contains('hidden'), false, name);
    const s = p.el('chips').style;
    assert.deepEqual({ left: parseFloat(s.left), top: parseFloat(s.top) }, want, name);
  }
  // An open panel keeps the row away; hiding works whatever shows.
  const p = await petPage();
  p.state.panelOpen = true;
  p.call('showChips');
  assert.ok(p.el('chips').classList.contains('hidden'));
});

test('a tapped bone feeds once through the feeding hook, else with the local reaction', async () => {
  const m = catManifest();
  delete m.actions.chase;
  const p = await petPage({ manifest: m, cfg: { quickButtons: [{ action: 'sit' }] } });
  p.call('renderChips');
  const bone = p.chips().at(-1);
  bone.dispatch('click');
  assert.equal(p.fsm.current, 'eat', 'the local feeding reaction');
  let fed = 0;
  p.call('connectHud', { feedPet: () => { fed++; } });
  p.fsm.set('idle');
  bone.dispatch('click');
  assert.equal(fed, 1);
  assert.equal(p.fsm.current, 'idle');
});

test('a happy press while linked tells the chat game and takes its record', async () => {
  const pet = { name: '小橘', level: 3 };
  const p = await petPage({ answers: { pet_interact: { pet } } });
  p.press('happy');
  await p.clock.advance(10);
  assert.equal(p.bridge.calls.filter((c) => c.cmd === 'pet_interact').length, 0, 'local: nothing sent');
  p.state.synced = true;
  p.fsm.set('idle');
  p.press('happy');
  await p.clock.advance(10);
  assert.deepEqual(p.bridge.calls.filter((c) => c.cmd === 'pet_interact').map((c) => plain(c.args)), [{}]);
  assert.deepEqual(plain(p.state.petMeta), pet);
  // A refusal (a cooldown) changes nothing.
  const q = await petPage({ answers: { pet_interact: { fail: 'HTTP_429|冷卻中' } } });
  q.state.synced = true;
  q.press('happy');
  await q.clock.advance(10);
  assert.equal(q.fsm.current, 'happy');
  assert.equal(q.state.petMeta, null);
});
