'use strict';
// The pet window model: headroom over monitor layouts, neighbours, the home
// monitor chosen at boot, and the rectangle the window is asked to cover.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const mon = (mx, my, mw, mh, wx, wy, ww, wh, scale = 1) => ({ mx, my, mw, mh, wx, wy, ww, wh, scale });

async function page(monitors, { home = 0, headroom = true } = {}) {
  const p = await loadPetPage();
  const state = p.ctx.get('state');
  state.monitors = monitors;
  state.home = home;
  state.headroomOn = headroom;
  return p;
}

test('headroom and visible area over monitor layouts', async () => {
  const cases = [
    // name, monitor, headroom on, expected headPx, topPad, originY, winH
    ['taskbar at the bottom, 150 %', mon(0, 0, 1920, 1080, 0, 0, 1920, 1020, 1.5), true, 720, 480, -720, (1020 + 720) / 1.5],
    ['taskbar at the top', mon(0, 0, 1920, 1080, 0, 60, 1920, 1020, 1), true, 59, 59, 1, 1020 + 59],
    ['auto-hidden taskbar: work area is the monitor', mon(0, 0, 1920, 1080, 0, 0, 1920, 1080, 1), true, 480, 480, -480, 1560],
    ['taskbar at the left side', mon(0, 0, 1920, 1080, 60, 0, 1860, 1080, 1), true, 480, 480, -480, 1560],
    ['taskbar at the top of a monitor above the primary', mon(0, -1080, 1920, 1080, 0, -1040, 1920, 1040, 1), true, 39, 39, -1079, 1079],
    ['fish or flyer: no headroom', mon(0, 0, 1920, 1080, 0, 0, 1920, 1020, 1.5), false, 0, 0, 0, 1020 / 1.5],
  ];
  for (const [name, m, on, hp, pad, oy, wh] of cases) {
    const p = await page([m], { headroom: on });
    const g = (n) => p.ctx.get(n);
    assert.equal(g('headPx')(m), hp, name + ': headPx');
    assert.equal(g('topPad')(), pad, name + ': topPad');
    assert.equal(g('originY')(), oy, name + ': originY');
    assert.ok(Math.abs(g('winH')() - wh) < 1e-9, name + ': winH');
    assert.equal(g('visH')(), m.wh / m.scale, name + ': visH');
    assert.equal(g('winW')(), m.ww / m.scale, name + ': winW');
  }
});

test('the window is asked to cover the work area plus its headroom', async () => {
  const p = await page([mon(0, 0, 1920, 1080, 0, 0, 1920, 1020, 1.5)]);
  p.bridge.calls.length = 0;
  const answers = [];
  p.bridge.core.invoke = (cmd, args) => { answers.push({ cmd, args }); return Promise.resolve(null); };
  await p.ctx.get('applyWindowRect')();
  assert.deepEqual(plain(answers), [{ cmd: 'cover_rect', args: { x: 0, y: -720, width: 1920, height: 1740 } }]);
  assert.deepEqual(plain(p.ctx.get('state').workArea), { x: 0, y: -720, width: 1920, height: 1740 });
  assert.equal(p.document.documentElement.style.getPropertyValue('--top-pad'), '480px');
});

test('the work-area origin is taken before the move answers, and a failed move is ignored', async () => {
  const p = await page([mon(0, 0, 1920, 1080, 0, 0, 1920, 1040), mon(1920, 0, 1280, 1024, 1920, 0, 1280, 984)]);
  p.bridge.core.invoke = () => Promise.reject('IO|move failed');
  const pending = p.ctx.get('coverMonitor')(1);
  assert.deepEqual(plain(p.ctx.get('state').workArea), { x: 1920, y: -480, width: 1280, height: 1464 });
  await pending;
  assert.equal(p.ctx.get('state').home, 1);
});

test('neighbours: 2 px of gap or overlap still touch, 3 px do not', async () => {
  const left = mon(0, 0, 1920, 1080, 0, 0, 1920, 1040);
  const cases = [
    ['side by side', mon(1920, 0, 1920, 1080, 1920, 0, 1920, 1080), 1, -1, -1],
    ['1 px gap', mon(1921, 0, 1920, 1080, 1921, 0, 1920, 1080), 1, -1, -1],
    ['2 px overlap', mon(1918, 0, 1920, 1080, 1918, 0, 1920, 1080), 1, -1, -1],
    ['3 px gap', mon(1923, 0, 1920, 1080, 1923, 0, 1920, 1080), -1, -1, -1],
    ['diagonal: corner to corner', mon(1920, 1080, 1920, 1080, 1920, 1080, 1920, 1080), -1, -1, -1],
    ['below, 1 px gap', mon(0, 1081, 1920, 1080, 0, 1081, 1920, 1080), -1, -1, 1],
    ['below, 3 px gap', mon(0, 1083, 1920, 1080, 0, 1083, 1920, 1080), -1, -1, -1],
  ];
  for (const [name, other, right, leftN, below] of cases) {
    const p = await page([left, other]);
    assert.equal(p.ctx.get('neighbor')(1), right, name + ': right');
    assert.equal(p.ctx.get('neighbor')(-1), leftN, name + ': left');
    assert.equal(p.ctx.get('neighborV')(1), below, name + ': below');
  }
  // Seen from the right-hand monitor, with negative coordinates on the left one.
  const p = await page([mon(-1280, 0, 1280, 1024, -1280, 0, 1280, 984), mon(0, 0, 1920, 1080, 0, 0, 1920, 1040)], { home: 1 });
  assert.equal(p.ctx.get('neighbor')(-1), 0);
  assert.equal(p.ctx.get('neighbor')(1), -1);
});

test('monitorContaining: left and top inclusive, right and bottom exclusive', async () => {
  const p = await page([mon(-1280, 0, 1280, 1024, -1280, 0, 1280, 984), mon(0, 0, 1920, 1080, 0, 0, 1920, 1040)]);
  const f = p.ctx.get('monitorContaining');
  assert.equal(f(-1280, 0), 0);
  assert.equal(f(-1, 1023), 0);
  assert.equal(f(0, 0), 1);
  assert.equal(f(1919, 1079), 1);
  assert.equal(f(1920, 500), -1);
  assert.equal(f(-100, 1050), -1, 'a gap below the shorter monitor');
});

test('perch limits keep 35 % of the pet below the top of the visible area', async () => {
  const p = await page([mon(0, 0, 1920, 1080, 0, 0, 1920, 1040, 1)]);
  // Default box 160: winH 1520, topPad 480: highest floor 1520 - (480 + 56) = 984.
  assert.equal(p.ctx.get('maxFloorUp')(), 984);
  assert.equal(p.ctx.get('minPerchTop')(), 536);
  const q = await page([mon(0, 0, 1920, 1080, 0, 0, 1920, 1040, 1)], { headroom: false });
  // No headroom: the pet's own height is the larger bound.
  assert.equal(q.ctx.get('maxFloorUp')(), 1040 - 160);
});

const BOOT_BASE = {
  app_locale: { locale: 'zh-Hant', source: 'auto', system: 'zh-Hant' },
  load_config: '{}', startup_picks: { a: 'cat_orange', b: null, c: null, d: null },
  vault_identity_status: null, cover_rect: null, cursor_pos: { x: -5000, y: -5000 }, set_click_through: null,
  app_edition: 'internal', pet_status: { loggedIn: false },
};

async function bootWith(answers) {
  const p = await loadPetPage({ boot: true, answers: { ...BOOT_BASE, ...answers } });
  await p.clock.advance(2500);
  return p;
}

test('boot picks the home monitor by the covered work area, else monitor 0', async () => {
  const two = [mon(-1920, 0, 1920, 1080, -1920, 0, 1920, 1040), mon(0, 0, 2560, 1440, 0, 0, 2560, 1400)];
  const cases = [
    ['matches the second record', two, { x: 0, y: 0, width: 2560, height: 1400 }, 1],
    ['matches the first record (negative x)', two, { x: -1920, y: 0, width: 1920, height: 1040 }, 0],
    ['matches no record', two, { x: 5, y: 5, width: 100, height: 100 }, 0],
  ];
  for (const [name, monitors, rect, want] of cases) {
    const p = await bootWith({ list_monitors: monitors, cover_work_area: rect });
    const state = p.ctx.get('state');
    assert.equal(state.ready, true, name);
    assert.equal(state.home, want, name);
    assert.equal(state.canHeadroom, true, name);
  }
});

test('boot without a monitor list makes one monitor from the covered work area', async () => {
  const p = await bootWith({ list_monitors: { fail: 'IO|EnumDisplayMonitors 失敗' }, cover_work_area: { x: 10, y: 20, width: 1000, height: 700 } });
  const state = p.ctx.get('state');
  assert.deepEqual(plain(state.monitors), [{ mx: 10, my: 20, mw: 1000, mh: 700, wx: 10, wy: 20, ww: 1000, wh: 700, scale: 1 }]);
  assert.equal(state.home, 0);
});

test('boot outside the shell: the page is the desktop, without headroom', async () => {
  const p = await bootWith({ list_monitors: { fail: 'NO_HOST|x' }, cover_work_area: { fail: 'NO_HOST|x' } });
  const state = p.ctx.get('state');
  assert.equal(state.ready, true);
  assert.equal(state.canHeadroom, false);
  assert.equal(state.headroomOn, false);
  assert.deepEqual(plain(state.workArea), { x: 0, y: 0, width: 1920, height: 1080 });
  assert.equal(p.bridge.calls.filter((c) => c.cmd === 'cover_rect').length, 0);
});

test('a ground character gets its headroom at boot: one cover_rect above the work area', async () => {
  const p = await bootWith({
    list_monitors: [mon(0, 0, 1920, 1080, 0, 0, 1920, 1020, 1.5)],
    cover_work_area: { x: 0, y: 0, width: 1920, height: 1020 },
  });
  const covers = p.bridge.calls.filter((c) => c.cmd === 'cover_rect').map((c) => c.args);
  assert.deepEqual(plain(covers), [{ x: 0, y: -720, width: 1920, height: 1740 }]);
  assert.equal(p.ctx.get('topPad')(), 480);
});

test('a stored pick that cannot be shown falls back to cat_orange and says so', async () => {
  const registered = new Set(['cat_orange']);
  const profileOf = (id) => (registered.has(id) ? { id, displayName: id, spriteDef: () => null, spriteUrl: () => null, footGap: () => 0, actionOf: (k) => k, actionLines: () => [] } : null);
  const characters = {
    init: async () => {}, has: (id) => registered.has(id), ensure: async (id) => registered.has(id),
    reload: async () => false, profileOf, placeholder: null, list: () => [...registered],
  };
  const p = await loadPetPage({ boot: true, characters, answers: { ...BOOT_BASE, startup_picks: { a: 'gone_pet', b: null, c: null, d: null },
    list_monitors: [mon(0, 0, 1920, 1080, 0, 0, 1920, 1040)], cover_work_area: { x: 0, y: 0, width: 1920, height: 1040 } } });
  await p.clock.advance(2500);
  assert.equal(p.ctx.get('CURRENT_PET'), 'cat_orange');
  assert.equal(p.ctx.get('state').profile.id, 'cat_orange');
  const bubble = p.el('bubble');
  assert.match(bubble.textContent, /gone_pet/);
  assert.equal(bubble.classList.contains('hidden'), false);
  await p.clock.advance(3600);
  assert.equal(bubble.classList.contains('hidden'), true);
});

test('a companion page takes its slot and character from its address', async () => {
  const p = await loadPetPage({ search: '?slot=c&pet=arowana_silver' });
  assert.equal(p.ctx.get('PET_SLOT'), 'c');
  assert.equal(p.ctx.get('CURRENT_PET'), 'arowana_silver');
  const q = await loadPetPage({ search: '?slot=b&pet=%40line' });
  assert.equal(q.ctx.get('PET_SLOT'), 'b');
  assert.equal(q.ctx.get('CURRENT_PET'), 'cat_orange');
});

test('the load gate queues calls until the last script has run, and one that throws does not stop the rest', async () => {
  const p = await loadPetPage();
  const seen = [];
  const gate = p.ctx.get('afterScriptsLoaded');
  const a = gate((x) => seen.push('a' + x));
  const b = gate(() => { throw new Error('boom'); });
  const c = gate((x) => { seen.push('c' + x); return 7; });
  a(1); b(); c(2);
  assert.deepEqual(seen, []);
  const err = console.error;
  console.error = () => {};
  try { p.ctx.get('openScriptsGate')(); } finally { console.error = err; }
  assert.deepEqual(seen, ['a1', 'c2']);
  assert.equal(c(3), 7);
  assert.deepEqual(seen, ['a1', 'c2', 'c3']);
});

test('the pet box is drawn on whole device pixels', async () => {
  const cases = [
    // device pixel ratio, left, top, bottom, and the drawn left, top, bottom
    [1, 10.3, 20.6, 5.74, '10px', '21px', '6px'],
    [2, 10.3, 20.6, 5.74, '10.5px', '20.5px', '5.5px'],
    [1.5, 10.3, -20.6, 0.2, '10px', `${-31 / 1.5}px`, '0px'],
  ];
  for (const [dpr, left, top, bottom, wantLeft, wantTop, wantBottom] of cases) {
    const p = await loadPetPage();
    p.ctx.devicePixelRatio = dpr;
    const hooks = p.ctx.get('MotionHooks');
    const box = p.el('pet');
    hooks.drawBox(left, top);
    assert.deepEqual([box.style.left, box.style.top], [wantLeft, wantTop], `drawBox at ${dpr}`);
    hooks.drawBoxBottom(left, bottom);
    assert.deepEqual([box.style.left, box.style.bottom], [wantLeft, wantBottom], `drawBoxBottom at ${dpr}`);
  }
});
