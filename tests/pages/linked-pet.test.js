'use strict';
// The linked chat-game pet under node: the stars and the next training, the
// card's game rows as drawn, the fortune's markup, and the booted page's
// poll, pick, actions and page events against a scripted host.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

const mon = { mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 };
const BOOT = {
  app_locale: { locale: 'zh-Hant', source: 'auto', system: 'zh-Hant' },
  load_config: '{"version":2,"behavior":{"actChance":0}}', startup_picks: { a: '@line', b: null, c: null, d: null },
  vault_identity_status: null, cover_rect: null, cursor_pos: { x: -5000, y: -5000 }, set_click_through: null,
  app_edition: 'internal', pet_status: { loggedIn: false, displayName: '', exp: 0 },
  list_monitors: [mon], cover_work_area: { x: 0, y: 0, width: 1920, height: 1040 },
  load_character: { fail: 'NOT_FOUND|角色 nope 尚未下載安裝' },
  menu_action: null,
};
const LINKED = { loggedIn: true, displayName: '小米', exp: 4102444800000 };
const FISH = { species: 'arowana_silver', name: '阿銀', emoji: '🐟', level: 4, exp: 10, expToNext: 50, satiety: 40, energy: 70, gold: 9 };

// A booted page; `game` holds the answers the test changes as it goes.
async function boot({ answers = {}, search = '', game = {} } = {}) {
  const g = Object.assign({ me: { pet: FISH } }, game);
  const p = await loadPetPage({
    boot: true, search,
    answers: Object.assign({}, BOOT, { fetch_pet_me: () => (typeof g.me === 'function' ? g.me() : g.me) }, answers),
  });
  await p.clock.advance(2500);
  const I18n = p.ctx.get('I18n');
  return {
    ...p, game: g,
    state: p.ctx.get('state'),
    t: (k, v) => I18n.t(k, v),
    call: (name, ...a) => p.ctx.get(name)(...a),
    pet: () => p.ctx.get('CURRENT_PET'),
    bubble: () => (p.el('bubble').classList.contains('hidden') ? '' : p.el('bubble').textContent),
    count: (cmd) => p.bridge.calls.filter((c) => c.cmd === cmd).length,
    args: (cmd) => p.bridge.calls.filter((c) => c.cmd === cmd).map((c) => JSON.parse(JSON.stringify(c.args))),
  };
}

test('starsOf: both scales, held to 0..5; no score gives no stars', async () => {
  const p = await loadPetPage();
  const starsOf = p.ctx.get('starsOf');
  const cases = [
    [3, '★★★☆☆'], [60, '★★★☆☆'], [100, '★★★★★'], [5, '★★★★★'], [0, '☆☆☆☆☆'],
    [6, '☆☆☆☆☆'], [-1, '☆☆☆☆☆'], [2.5, '★★★☆☆'], [250, '★★★★★'], ['4', '★★★★☆'],
    [undefined, ''], [null, ''], ['', ''], ['high', ''], [NaN, ''], [Infinity, ''], [true, ''], [{}, ''],
  ];
  for (const [score, want] of cases) assert.equal(starsOf(score), want, String(score));
});

test('nextTrainKind: the first kind the level allows whose cooldown has passed; none when tired', async () => {
  const p = await loadPetPage();
  const next = (pet) => { const k = p.ctx.get('nextTrainKind')(pet, 1000); return k ? k.key : null; };
  const cases = [
    ['no record', undefined, 'dummy'],
    ['level absent counts as 1', {}, 'dummy'],
    ['dummy resting, level 9', { level: 9, cooldowns: { train: 5000 } }, null],
    ['dummy resting, level 10', { level: 10, cooldowns: { train: 5000 } }, 'spar'],
    ['both resting', { level: 12, cooldowns: { train: 5000, trainSpar: 5000 } }, null],
    ['cooldowns past', { level: 12, cooldowns: { train: 1000, trainSpar: 999 } }, 'dummy'],
    ['spar allowed from 5', { level: 5, cooldowns: { train: 5000 }, trainKinds: { spar: { minLevel: 5 } } }, 'spar'],
    ['a minLevel of 0 keeps the default', { level: 5, cooldowns: { train: 5000 }, trainKinds: { spar: { minLevel: 0 } } }, null],
    ['dummy raised above the level', { level: 3, trainKinds: { dummy: { minLevel: 4 } } }, null],
    ['tired, whatever the cooldowns', { level: 20, gates: { lowEnergy: true } }, null],
    ['lowEnergy must be true', { level: 1, gates: { lowEnergy: 'yes' } }, 'dummy'],
  ];
  for (const [name, pet, want] of cases) assert.equal(next(pet), want, name);
});

test('the card\'s game rows: held bars, grouped coins, MAX at the top level, and the training button\'s tooltip', async () => {
  const p = await loadPetPage({ answers: { set_click_through: null } });
  const state = p.ctx.get('state');
  const I18n = p.ctx.get('I18n');
  state.synced = true;
  const text = (id) => p.el(id).textContent;
  const width = (id) => p.el(id).style.width;
  const draw = (pet) => p.ctx.get('renderHud')(pet);
  const now = () => p.clock.now();

  draw({ name: '', speciesName: '橘貓', species: 'cat_orange', level: 7, evoStage: 2, exp: 30, expToNext: 120,
    satiety: 140.4, energy: -3, gold: 1234567 });
  assert.deepEqual([text('hud-satiety-num'), width('hud-satiety'), text('hud-energy-num'), width('hud-energy')], ['100', '100%', '0', '0%']);
  assert.deepEqual([text('hud-exp-num'), width('hud-exp')], ['30', '25%']);
  assert.match(text('hud-gold-num'), /^1\D234\D567$/, 'digit grouping');
  assert.deepEqual([text('hud-name'), text('hud-level'), text('hud-evo'), text('hud-emoji')], ['橘貓', 'Lv.7', I18n.t('hud.evo', { n: 2 }), '🐾']);
  assert.ok(p.el('hud-hint').classList.contains('hidden'), 'no hint over a record');
  assert.ok(!p.el('hud-evo').classList.contains('hidden'));

  const cases = [
    ['top level', { expToNext: 0, exp: 999 }, { exp: 'MAX', expW: '100%' }],
    ['no amount to go', { exp: 5 }, { exp: 'MAX', expW: '100%' }],
    ['more than needed', { exp: 300, expToNext: 100 }, { exp: '300', expW: '100%' }],
    ['nothing known', {}, { exp: 'MAX', expW: '100%', sat: '0', gold: '–', level: '–', name: I18n.t('hud.pet') }],
    ['gold null, a fraction', { gold: null, satiety: 49.5 }, { gold: '–', sat: '50' }],
    ['names by kind', { species: 'shiba', emoji: '🐕' }, { name: 'shiba' }],
  ];
  for (const [name, pet, want] of cases) {
    draw(pet);
    const got = { exp: text('hud-exp-num'), expW: width('hud-exp'), sat: text('hud-satiety-num'), gold: text('hud-gold-num'),
      level: text('hud-level'), name: text('hud-name') };
    for (const k of Object.keys(want)) assert.equal(got[k], want[k], name + ': ' + k);
  }

  const train = p.el('hud-train');
  const tips = [
    [{ level: 9, cooldowns: { train: now() + 60000 } }, true, 'hud.train.cooldown'],
    [{ level: 10, cooldowns: { train: now() + 60000 } }, false, 'hud.train.sparTip'],
    [{ level: 10, gates: { lowEnergy: true } }, true, 'hud.train.lowEnergy'],
    [{ level: 1 }, false, 'hud.train.dummyTip'],
  ];
  for (const [pet, disabled, tip] of tips) {
    draw(pet);
    assert.deepEqual([train.disabled, train.title], [disabled, I18n.t(tip)], JSON.stringify(pet));
  }

  // Back to local mode: the hint is there again.
  state.synced = false;
  draw(undefined);
  assert.ok(!p.el('hud-hint').classList.contains('hidden'));
  assert.equal(text('hud-satiety-num'), '–');
});

test('the fortune\'s markup: a note without a birthday; every reply text escaped, quotes included', async () => {
  const p = await loadPetPage();
  const html = p.ctx.get('renderFortuneHtml');
  const I18n = p.ctx.get('I18n');
  const note = '<p class="f-note">' + I18n.html('fortune.noBirthday') + '</p>';
  for (const reply of [null, undefined, 'text', [], { hasBirth: false, signZh: '獅子', cats: { overall: { text: 'x' } } }]) {
    assert.equal(html(reply), note, JSON.stringify(reply));
  }

  const bad = '<img src=x onerror="alert(1)">\'&';
  const out = html({
    hasBirth: true, signZh: bad, date: '2026-12-16',
    placements: { sun_zh: '牡羊', moon_zh: '', rising_zh: bad, venus_zh: null },
    free: { short_summary: bad, lucky_color: '"red"', lucky_number: 0 },
    scores: { overall: 80, work: 2, love: null },
    cats: { overall: { text: bad }, work: { text: '穩定' } },
  });
  assert.ok(!/<img|"alert|onerror="/.test(out), 'no markup or attribute from the reply');
  assert.ok(out.includes('&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&#39;&amp;'));
  const classes = Array.from(out.matchAll(/class="([^"]+)"/g), (m) => m[1]);
  assert.deepEqual(classes.slice(0, 4), ['f-sign', 'f-date', 'f-placements', 'f-free']);
  assert.equal(classes.filter((c) => c === 'f-cat').length, 6);
  const cut = (cls) => new RegExp('class="' + cls + '">(.*?)</div>').exec(out)[1];
  assert.equal(cut('f-placements'), I18n.html('fortune.sun', { sign: '牡羊' }) + '\u3000' + I18n.html('fortune.risingPl', { sign: bad }));
  assert.equal(cut('f-free').split('<br>')[1],
    I18n.html('fortune.luckyColor', { v: '"red"' }) + '\u3000' + I18n.html('fortune.luckyNumber', { v: 0 }));
  const stars = Array.from(out.matchAll(/class="f-stars">(.*?)<\/span>/g), (m) => m[1]);
  assert.deepEqual(stars, ['★★★★☆', '★★☆☆☆', '', '', '', '']);
  const texts = Array.from(out.matchAll(/class="f-cat-text">(.*?)<\/div>/g), (m) => m[1]);
  assert.equal(texts[1], '穩定');
  assert.equal(texts[2], '–', 'a category without text');

  // No summary and no luck: no free block; an empty lucky number is left out.
  const bare = html({ hasBirth: true, free: { lucky_number: '' } });
  assert.ok(!bare.includes('f-free') && !bare.includes('f-sign') && !bare.includes('f-date'));
});

test('the poll at boot mirrors the linked pet: switched, said, the card\'s rows on; the timer polls every 15 s', async () => {
  const p = await boot({ answers: { pet_status: LINKED } });
  assert.equal(p.pet(), 'arowana_silver');
  assert.equal(p.bubble(), p.t('pet.switched', { name: '阿銀' }));
  assert.equal(p.state.synced, true);
  assert.equal(p.el('hud-card').classList.contains('no-furlow'), false);
  const n = p.count('fetch_pet_me');
  await p.clock.advance(15000);
  assert.equal(p.count('fetch_pet_me'), n + 1);
  assert.equal(p.state.petMeta.name, '阿銀');
});

test('a skin in slot a keeps its character; a kind the library does not know changes nothing but the values', async () => {
  const cases = [
    ['skin', { a: 'cat_orange', b: null, c: null, d: null }, FISH],
    ['unknown kind', { a: '@line', b: null, c: null, d: null }, { ...FISH, species: 'dragon_x', satiety: 12 }],
  ];
  for (const [name, picks, pet] of cases) {
    const p = await boot({ answers: { pet_status: LINKED, startup_picks: picks }, game: { me: { pet } } });
    assert.equal(p.pet(), 'cat_orange', name);
    assert.equal(p.bubble(), '', name);
    assert.equal(p.state.synced, true, name);
    assert.equal(p.state.petMeta.satiety, pet.satiety, name);
  }
});

test('an unlink while a poll is under way: its late answer does not bring the game back', async () => {
  const p = await boot({ answers: { pet_status: LINKED } });
  const invoke = p.bridge.core.invoke;
  let answer;
  p.bridge.core.invoke = (cmd, args) => (cmd === 'fetch_pet_me' ? new Promise((r) => { answer = r; }) : invoke(cmd, args));
  const poll = p.call('syncOnce', false);
  p.bridge.fire('furlow-unlinked', {});
  await p.clock.advance(10);
  assert.equal(p.bubble(), p.t('pet.unlinked'));
  answer({ pet: FISH });
  await poll;
  assert.deepEqual([p.state.synced, p.state.petMeta, p.ctx.get('syncTimer')], [false, null, null]);
  assert.ok(p.el('hud-card').classList.contains('no-furlow'));
  await p.clock.advance(30000);
  assert.equal(p.args('fetch_pet_me').length, 1, 'the boot poll only; no timer runs');
});

test('"furlow-linked" in slot a polls, announces, starts the timer and asks the tray for "@line"', async () => {
  const p = await boot({ answers: { startup_picks: { a: 'cat_orange', b: null, c: null, d: null } } });
  assert.equal(p.count('fetch_pet_me'), 0, 'not linked at boot: no poll');
  p.bridge.fire('furlow-linked', {});
  await p.clock.advance(10);
  assert.equal(p.bubble(), p.t('pet.synced', { name: '阿銀', level: 4 }));
  assert.deepEqual(p.args('menu_action'), [{ id: 'setpet:a:@line' }]);
  assert.equal(p.pet(), 'cat_orange', 'the skin stays until the tray answers');
  // The tray's "set-pet" comes back: the skin goes, the linked pet shows.
  p.bridge.fire('set-pet', { slot: 'a', pet: '@line' });
  await p.clock.advance(10);
  assert.deepEqual([p.pet(), p.state.skinPet, p.bubble()], ['arowana_silver', null, p.t('pet.backToMine', { name: '阿銀' })]);
  await p.clock.advance(15000);
  assert.equal(p.count('fetch_pet_me'), 2);

  // Level unknown: "?".
  p.game.me = { pet: { species: 'arowana_silver' } };
  await p.call('syncOnce', true);
  assert.equal(p.bubble(), p.t('pet.synced', { name: 'arowana_silver', level: '?' }));

  // A companion ignores the link event.
  const c = await boot({ search: '?slot=b&pet=cat_orange' });
  c.bridge.fire('furlow-linked', {});
  await c.clock.advance(10);
  assert.equal(c.count('fetch_pet_me'), 0);
});

test('"@line" on a companion: not linked it says so and stays; linked it shows the pet once and starts no poll', async () => {
  const cases = [
    ['not linked', {}, 'cat_orange', 'pet.needLink'],
    ['linked', { pet_status: LINKED }, 'arowana_silver', 'pet.companionMine'],
    ['read fails', { pet_status: LINKED, fetch_pet_me: { fail: 'NETWORK|連線失敗：timeout' } }, 'cat_orange', 'pet.readLineFailed'],
  ];
  for (const [name, answers, want, say] of cases) {
    const p = await boot({ answers, search: '?slot=c&pet=@line' });
    assert.equal(p.pet(), want, name);
    assert.equal(p.bubble(), p.t(say, { name: '阿銀' }), name);
    const n = p.count('fetch_pet_me');
    await p.clock.advance(31000);
    assert.equal(p.count('fetch_pet_me'), n, name + ': no poll');
    assert.equal(p.state.synced, false, name);
  }
  // Slot a before any poll: the skin goes and the pet asks for a link.
  const a = await boot({ answers: { startup_picks: { a: 'cat_orange', b: null, c: null, d: null } } });
  a.bridge.fire('set-pet', { slot: 'a', pet: '@line' });
  await a.clock.advance(10);
  assert.deepEqual([a.pet(), a.state.skinPet, a.bubble()], ['cat_orange', null, a.t('pet.needLink')]);
});

test('feeding, training and the fortune: the service\'s answers and refusals', async () => {
  const cases = [
    ['fed', 'feedPet', [], { pet_feed: { pet: { ...FISH, satiety: 65 } } }, { say: 'hud.fed', satiety: 65, synced: true }],
    ['refused in the service\'s words', 'feedPet', [], { pet_feed: { fail: '牠已經吃飽了' } }, { sayText: '牠已經吃飽了', satiety: 40, synced: true }],
    ['expired', 'feedPet', [], { pet_feed: { fail: 'SESSION_EXPIRED|連動已過期，請重新連結' } }, { say: 'pet.linkExpired', synced: false }],
    ['trained', 'hudTrain', [], { pet_train: { pet: { ...FISH, exp: 20 } } }, { say: 'hud.train.dummy', synced: true }],
  ];
  for (const [name, fn, args, answers, want] of cases) {
    const p = await boot({ answers: { pet_status: LINKED, ...answers } });
    await p.call(fn, ...args);
    await p.clock.advance(10);
    assert.equal(p.bubble(), want.sayText || p.t(want.say), name);
    assert.equal(p.state.synced, want.synced, name);
    if (want.satiety !== undefined) assert.equal(p.state.petMeta.satiety, want.satiety, name);
    if (fn === 'hudTrain') assert.deepEqual(p.args('pet_train'), [{ kind: 'dummy' }], name);
  }

  // The dummy rests: the next press spars; both resting: nothing is sent.
  const p = await boot({ answers: { pet_status: LINKED, pet_train: { pet: FISH } } });
  // The fish pellets feed on their own and hand the answer over by hook.
  p.ctx.get('syncFromRes')({ pet: { ...FISH, satiety: 99 } });
  assert.equal(p.state.petMeta.satiety, 99);
  p.state.petMeta = { level: 10, cooldowns: { train: p.clock.now() + 60000 } };
  await p.call('hudTrain');
  p.state.petMeta = { level: 10, cooldowns: { train: p.clock.now() + 60000, trainSpar: p.clock.now() + 60000 } };
  await p.call('hudTrain');
  assert.deepEqual(p.args('pet_train'), [{ kind: 'spar' }]);
  assert.equal(p.bubble(), p.t('hud.train.resting'));

  // Not linked: feeding is the local reaction; training and the fortune ask for a link.
  const local = await boot();
  for (const [fn, say] of [['hudTrain', 'hud.train.needLink'], ['hudFortuneFull', 'fortune.needLink']]) {
    await local.call(fn);
    assert.equal(local.bubble(), local.t(say), fn);
  }
  local.call('feedPet');
  assert.equal(local.count('pet_feed') + local.count('pet_train') + local.count('fetch_fortune'), 0);

  // The fortune's failures go to the card's message line, the button comes back.
  const f = [
    ['refused', 'BAD_DATA|回應解析失敗：x', '回應解析失敗：x', true],
    ['expired', 'SESSION_EXPIRED|連動已過期，請重新連結', null, false],
  ];
  for (const [name, fail, text, synced] of f) {
    const q = await boot({ answers: { pet_status: LINKED, fetch_fortune: { fail } } });
    await q.call('openHud');
    await q.call('hudFortuneFull');
    const msg = q.el('hud-msg');
    assert.equal(msg.textContent, text || q.t('fortune.expired'), name);
    assert.ok(msg.classList.contains('err'), name);
    assert.equal(q.el('hud-fortune-full').disabled, false, name);
    assert.equal(q.state.synced, synced, name);
  }
});
