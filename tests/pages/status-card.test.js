'use strict';
// The status card a right click on the pet opens: opening and closing, where
// it is placed, what it shows without a chat-game link, the buttons of other
// modules, and the size slider with its one command.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

const act = (extra = {}) => Object.assign({ file: 'a.webp', n: 8, fps: 8, loop: false }, extra);
const MON = { mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 };

// The other modules' buttons the card calls, replaceable by a test.
const HOOKS = ['openNotifPanel', 'openCalPanel', 'openPomoPanel', 'sysToggle', 'hideThisPet', 'unreadTotal'];

async function cardPage({ cfg = {}, answers = {}, emoji = '🐱', without = [] } = {}) {
  const p = await loadPetPage({ without, stubs: HOOKS, answers: Object.assign({ set_click_through: null, set_pet_size: null }, answers) });
  const { ctx } = p;
  const chars = ctx.get('PetCharacters');
  const state = ctx.get('state');
  const manifest = { manifest_version: 2, character_id: 'cat_orange', emoji, actions: { walk: act({ loop: true }), sit: act({}) } };
  state.profile = new chars.ManifestProfile('cat_orange', manifest, null, false);
  await p.setConfig({ version: 2, pets: { cat_orange: cfg, arowana_silver: { sizeMul: 0.5 } } });
  state.monitors = [MON];
  state.workArea = { x: 0, y: 0, width: 1920, height: 1040 };
  state.ready = true;
  ctx.get('fsm').set('idle');
  p.el('pet').rect = { left: 800, top: 800, width: 160, height: 160 };
  p.el('hud-card').rect = { left: 0, top: 0, width: 240, height: 180 };
  ctx.get('initHud')();
  return {
    ...p, state,
    call: (name, ...a) => ctx.get(name)(...a),
    open: () => ctx.get('openHud')(),
    shown: (id) => !p.el(id).classList.contains('hidden'),
    cmds: (cmd) => p.bridge.calls.filter((c) => c.cmd === cmd).map((c) => JSON.parse(JSON.stringify(c.args))),
  };
}

function menuEvent(target) {
  const ev = { target, prevented: 0 };
  ev.preventDefault = () => { ev.prevented++; };
  return ev;
}

test('a right click on the pet opens the card without a system menu; a click beside it or a right click closes it', async () => {
  const p = await cardPage();
  p.el('chips').classList.remove('hidden');
  const pet = p.el('pet');
  const hud = p.el('hud');
  const fire = (el, type, target) => {
    const ev = menuEvent(target);
    for (const fn of el.listeners[type] || []) fn(Object.assign(ev, { type }));
    return ev;
  };
  const open1 = fire(pet, 'contextmenu', pet);
  await p.clock.advance(10);
  assert.equal(open1.prevented, 1, 'no system menu');
  assert.ok(p.shown('hud'));
  assert.equal(p.state.panelOpen, true);
  assert.ok(!p.shown('chips'), 'the quick buttons are hidden');
  assert.deepEqual(p.cmds('set_click_through'), [{ ignore: false }], 'the window takes the mouse');

  // Inside the card nothing closes; beside it a click closes.
  fire(hud, 'click', p.el('hud-card'));
  assert.ok(p.shown('hud'));
  fire(hud, 'click', hud);
  assert.ok(!p.shown('hud'));
  assert.equal(p.state.panelOpen, false, 'the hit test takes over again');
  assert.deepEqual(p.cmds('set_click_through'), [{ ignore: false }], 'closing sends nothing itself');

  // A right click on the layer (the pet lies beneath it) closes, without a system menu.
  fire(pet, 'contextmenu', pet);
  await p.clock.advance(10);
  assert.ok(p.shown('hud'));
  const close = fire(hud, 'contextmenu', hud);
  assert.equal(close.prevented, 1);
  assert.ok(!p.shown('hud'));
  // A right click on the pet while open closes too.
  fire(pet, 'contextmenu', pet);
  await p.clock.advance(10);
  fire(pet, 'contextmenu', pet);
  assert.ok(!p.shown('hud'));
});

test('the card goes above the pet, below it when the visible area has no room, and stays inside the window', async () => {
  // Window 1920 x 1040 without headroom; card 240 x 180.
  const cases = [
    ['above, centred', { left: 800, top: 600, width: 160, height: 160 }, 0, { left: 760, top: 410 }],
    ['near the left edge', { left: 0, top: 600, width: 160, height: 160 }, 0, { left: 8, top: 410 }],
    ['near the right edge', { left: 1800, top: 600, width: 120, height: 120 }, 0, { left: 1672, top: 410 }],
    ['high on the screen: below', { left: 800, top: 100, width: 160, height: 160 }, 0, { left: 760, top: 270 }],
    ['below, held 8 px above the bottom', { left: 800, top: 100, width: 160, height: 900 }, 0, { left: 760, top: 852 }],
    // With 480 px of headroom, the invisible band is no room above.
    ['headroom does not count as room', { left: 800, top: 600, width: 160, height: 160 }, 480, { left: 760, top: 770 }],
    ['above, below the headroom', { left: 800, top: 900, width: 160, height: 160 }, 480, { left: 760, top: 710 }],
  ];
  for (const [name, box, headroom, want] of cases) {
    const p = await cardPage();
    if (headroom) {
      p.state.canHeadroom = true;
      p.state.headroomOn = true;
    }
    p.el('pet').rect = box;
    await p.open();
    const s = p.el('hud-card').style;
    assert.deepEqual({ left: parseFloat(s.left), top: parseFloat(s.top) }, want, name);
  }
  // A card without a size yet is taken as 240 x 180.
  const p = await cardPage();
  p.el('hud-card').rect = { left: 0, top: 0, width: 0, height: 0 };
  p.el('pet').rect = { left: 800, top: 600, width: 160, height: 160 };
  await p.open();
  assert.deepEqual([parseFloat(p.el('hud-card').style.left), parseFloat(p.el('hud-card').style.top)], [760, 410]);
});

test('the slider paints its fill and percentage', async () => {
  const p = await cardPage();
  const cases = [[0.25, '0%', '25%'], [1, (0.75 / 2.75 * 100) + '%', '100%'], [3, '100%', '300%'], [0.1, '0%', '10%'], [1.234, null, '123%']];
  for (const [v, fill, num] of cases) {
    p.call('paintHudSize', v);
    if (fill) assert.equal(p.el('hud-size-range').style.getPropertyValue('--fill'), fill, String(v));
    assert.equal(p.el('hud-size-num').textContent, num, String(v));
  }
});

test('dragging the slider resizes this window only; releasing sends one set_pet_size', async () => {
  const p = await cardPage({ cfg: { sizeMul: 1.2, customName: '橘子' } });
  await p.open();
  const range = p.el('hud-size-range');
  assert.equal(range.value, '1.2', 'the slider starts at the character\'s size');
  assert.equal(p.el('hud-size-num').textContent, '120%');
  const card = { ...p.el('hud-card').style };
  for (const v of ['1.5', '2', '0', 'x', '2.5']) {
    range.value = v;
    range.dispatch('input');
  }
  assert.deepEqual(p.cmds('set_pet_size'), [], 'nothing is saved while dragging');
  const cfg = p.ctx.get('PET_CONFIG').pets.cat_orange;
  assert.deepEqual(JSON.parse(JSON.stringify(cfg)), { sizeMul: 2.5, customName: '橘子' }, 'the entry keeps its other members');
  assert.equal(p.el('pet').style.width, '400px', 'the box grew at once');
  assert.equal(p.el('hud-size-num').textContent, '250%');
  assert.equal(p.el('hud-card').style.left, card.left, 'the card stays where it is');
  assert.equal(p.el('hud-card').style.top, card.top);

  range.value = '5';
  range.dispatch('input');
  assert.equal(p.ctx.get('PET_CONFIG').pets.cat_orange.sizeMul, 3, 'kept within 0.25..3');
  range.value = '2.5';
  range.dispatch('change');
  await p.clock.advance(10);
  assert.deepEqual(p.cmds('set_pet_size'), [{ pet: 'cat_orange', size: 2.5 }]);
  assert.equal(p.el('hud-msg').textContent, '');
  assert.equal(p.ctx.get('PET_CONFIG').pets.arowana_silver.sizeMul, 0.5, 'another character is untouched');
});

test('a refused or failed set_pet_size shows its message in the message line; the previewed size stays', async () => {
  const cases = [
    ['refused', 'BAD_INPUT|不接受的體型設定：cat_orange=NaN', '不接受的體型設定：cat_orange=NaN'],
    ['not written', 'IO|No space left on device', 'No space left on device'],
  ];
  for (const [name, fail, text] of cases) {
    const p = await cardPage({ answers: { set_pet_size: { fail } } });
    await p.open();
    const range = p.el('hud-size-range');
    range.value = '2';
    range.dispatch('change');
    await p.clock.advance(10);
    const msg = p.el('hud-msg');
    assert.equal(msg.textContent, text, name);
    assert.ok(msg.classList.contains('err'), name);
    assert.equal(p.el('pet').style.width, '320px', name);
    // The next opening starts with an empty line.
    p.call('closeHud');
    await p.open();
    assert.equal(msg.textContent, '', name);
    assert.ok(!msg.classList.contains('err'), name);
  }
});

test('without a chat-game link the game rows are switched off; names are text', async () => {
  const cases = [
    ['linked and synced', true, true, false],
    ['linked, not synced', true, false, true],
    ['an edition without the game', false, true, true],
  ];
  for (const [name, furlow, synced, off] of cases) {
    const p = await cardPage();
    p.state.caps.furlow = furlow;
    p.state.synced = synced;
    await p.open();
    assert.equal(p.el('hud-card').classList.contains('no-furlow'), off, name);
  }
  const p = await cardPage({ cfg: { customName: '<img src=x onerror=alert(1)>' }, emoji: '' });
  await p.open();
  assert.equal(p.el('hud-name').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(p.el('hud-name').innerHTML, undefined, 'never parsed as markup');
  assert.equal(p.el('hud-emoji').textContent, '🐾');
  assert.equal(p.el('hud-level').textContent, '本地');
  assert.ok(!p.shown('hud-evo'));
  assert.deepEqual(['hud-exp-num', 'hud-satiety-num', 'hud-energy-num', 'hud-gold-num'].map((id) => p.el(id).textContent),
    ['–', '–', '–', '–']);
  p.call('setHudMsg', '<b>服務</b>', 'ok');
  assert.equal(p.el('hud-msg').textContent, '<b>服務</b>');
  assert.ok(p.el('hud-msg').classList.contains('ok'));
});

test('each button of another module closes the card and calls it; a button whose module is missing is not shown', async () => {
  const buttons = [
    ['hud-notify', 'openNotifPanel'], ['hud-friends', 'openFriendsPanel'], ['hud-remind', 'openCalPanel'],
    ['hud-focus', 'openPomoPanel'], ['hud-sysmon', 'sysToggle'], ['hud-hide', 'hideThisPet'],
  ];
  // The friends panel loads after the card and is handed over: without it, no button.
  const bare = await cardPage({ without: ['pet-window/mail/friends.js'] });
  await bare.open();
  assert.deepEqual(buttons.filter(([id]) => !bare.shown(id)).map(([id]) => id), ['hud-friends'], 'no friends panel');
  for (const [id, hook] of buttons) {
    const p = await cardPage();
    const seen = [];
    const stand = (...a) => { seen.push([hook, p.state.panelOpen, ...a]); };
    if (hook === 'openFriendsPanel') p.call('connectHud', { openFriendsPanel: stand });
    else p.ctx[hook] = stand;
    await p.open();
    assert.ok(p.shown(id), hook);
    p.el(id).dispatch('click');
    assert.deepEqual(seen, [[hook, false]], hook + ': after the card closed');
    assert.ok(!p.shown('hud'), hook);
  }
});

test('the counters: unread notifications in brackets, none at zero; the friends counter is asked for', async () => {
  const cases = [[3, '(3)', true], [0, '', false], [undefined, '', false]];
  for (const [n, text, shows] of cases) {
    const p = await cardPage();
    let friends = 0;
    p.ctx.unreadTotal = () => n;
    p.call('connectHud', { updateFriendBadge: () => { friends++; } });
    await p.open();
    assert.equal(p.el('hud-notify-count').textContent, text, String(n));
    assert.equal(p.shown('hud-notify-count'), shows, String(n));
    assert.equal(friends, 1);
  }
});
