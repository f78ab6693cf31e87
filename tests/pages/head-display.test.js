'use strict';
// The head display under a virtual clock: the system row, the restored
// timer lengths, a pomodoro's phases, the main pet's busy remark and how
// often each window asks the host for figures.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');
const { makeStorage } = require('./lib/page-realm.js');

const ZH = 'zh-Hant';

// A booted pet page whose host answers system_stats with `stats` (a record,
// a function of the call count, or {fail}).
async function page({ slot = 'a', stats = { cpu: 10, ram: 20, gpu: null }, storage = makeStorage(), config = {},
  more = {} } = {}) {
  let n = 0;
  const answers = {
    app_locale: { locale: ZH, source: 'auto', system: ZH },
    load_config: JSON.stringify({ version: 2, behavior: { actChance: 0 }, ...config }),
    startup_picks: { a: 'cat_orange', b: null, c: null, d: null },
    vault_identity_status: null,
    list_monitors: [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }],
    cover_work_area: { x: 0, y: 0, width: 1920, height: 1040 },
    cover_rect: null,
    cursor_pos: { x: -1000, y: -1000 },
    set_click_through: null,
    app_edition: 'internal',
    pet_status: { loggedIn: false },
    window_edges: [],
    window_top_under: null,
    system_stats: (args) => {
      n++;
      return typeof stats === 'function' ? stats(n, args) : stats;
    },
    ...more,
  };
  const search = slot === 'a' ? '' : `?slot=${slot}&pet=cat_orange`;
  const p = await loadPetPage({ answers, boot: true, search, storage });
  await p.clock.advance(50);
  const statsCalls = () => p.bridge.calls.filter((c) => c.cmd === 'system_stats').length;
  const bubble = () => {
    const b = p.el('bubble');
    return b.classList.contains('hidden') ? null : b.textContent;
  };
  const shown = (id) => !p.el(id).classList.contains('hidden');
  return { ...p, storage, statsCalls, bubble, shown };
}

test('the system row joins the figures, leaves out a missing GPU and hides when the call fails', async () => {
  const cases = [
    { stats: { cpu: 12, ram: 34, gpu: 56 }, row: 'CPU 12%  RAM 34%  GPU 56%' },
    { stats: { cpu: 0, ram: 100, gpu: null }, row: 'CPU 0%  RAM 100%' },
    { stats: { cpu: 7, ram: 8 }, row: 'CPU 7%  RAM 8%' },
    { stats: { fail: 'IO|讀取失敗' }, row: null },
    { stats: { cpu: 'x', ram: 8, gpu: 1 }, row: null },
  ];
  for (const c of cases) {
    const p = await page({ stats: c.stats });
    p.ctx.run('sysToggle()');
    await p.clock.advance(10);
    const label = JSON.stringify(c.stats);
    assert.equal(p.shown('tag-sys'), c.row !== null, label);
    assert.equal(p.shown('pet-tag'), c.row !== null, label);
    assert.equal(p.el('pet').classList.contains('tag-on'), c.row !== null, label);
    if (c.row) assert.equal(p.el('tag-sys').textContent, c.row, label);
    assert.equal(p.bubble(), '我幫你盯著電腦狀態～', label);
  }
});

test('tagRestore reads the stored minutes as clamped integers and the monitor switch as "1"', async () => {
  const cases = [
    { pomo: null, sys: null, want: [25, 5, false] },
    { pomo: '{"focusMin":"abc","breakMin":500}', sys: '1', want: [25, 60, true] },
    { pomo: '{"focusMin":500,"breakMin":"abc"}', sys: '0', want: [180, 5, false] },
    { pomo: '{"focusMin":0,"breakMin":-3}', sys: 'true', want: [1, 1, false] },
    { pomo: '{"focusMin":"40","breakMin":12.9}', sys: '1', want: [40, 12, true] },
    { pomo: 'not json', sys: '1', want: [25, 5, true] },
    { pomo: '[1,2]', sys: '', want: [25, 5, false] },
  ];
  for (const c of cases) {
    const storage = makeStorage();
    if (c.pomo !== null) storage.setItem('wombi_pomo_b', c.pomo);
    if (c.sys !== null) storage.setItem('wombi_sysmon_b', c.sys);
    // Another slot's keys are not this window's.
    storage.setItem('wombi_pomo_a', '{"focusMin":99,"breakMin":9}');
    const p = await page({ slot: 'b', storage });
    const got = JSON.parse(p.ctx.run('JSON.stringify([state.pomo.focusMin, state.pomo.breakMin, state.sysOn, state.pomo.on])'));
    assert.deepEqual(got, [...c.want, false], JSON.stringify(c));
  }
});

test('the countdown rounds whole seconds before it splits them: never "24:60"', async () => {
  const p = await page();
  p.ctx.run('state.pomo.focusMin = 25; pomoStart()');
  const t0 = p.clock.now();
  const cases = [
    [400, '25:00'], [600, '24:59'], [59 * 1000 + 400, '24:01'], [59 * 1000 + 600, '24:00'],
    [25 * 60000 - 1400, '00:01'], [25 * 60000 - 400, '00:00'],
  ];
  for (const [at, want] of cases) {
    await p.clock.advance(t0 + at - p.clock.now());
    p.ctx.run('renderTag()');
    assert.equal(p.el('tag-timer').textContent, want, String(at));
  }
  const q = await page();
  q.ctx.run('state.pomo.focusMin = 180; pomoStart()');
  assert.equal(q.el('tag-timer').textContent, '180:00');
});

test('a 1/1 pomodoro from its panel: start, break, focus again, stop', async () => {
  const p = await page();
  p.ctx.run('openPomoPanel()');
  assert.ok(p.shown('pomo-overlay'));
  assert.equal(p.ctx.run('state.panelOpen'), true);
  const panel = p.ctx.get('pomoPanel');
  assert.equal(panel.title.textContent, '🍅 專注計時');
  assert.equal(panel.focus.input.value, '25');
  assert.equal(panel.status.textContent, '');
  panel.focus.input.value = '1';
  panel.brk.input.value = '1';
  panel.start.dispatch('click');
  assert.equal(p.shown('pomo-overlay'), false);
  assert.equal(p.ctx.run('state.panelOpen'), false);
  assert.equal(p.bubble(), '開始專注 1 分鐘，我陪你！');
  assert.equal(p.el('tag-timer').textContent, '01:00');
  assert.equal(p.storage.getItem('wombi_pomo_a'), '{"focusMin":1,"breakMin":1}');

  await p.clock.advance(30000);
  assert.equal(p.el('tag-timer').textContent, '00:30');
  p.ctx.run('openPomoPanel()');
  assert.equal(panel.status.textContent, '專注中，還剩 00:30');
  p.ctx.run('closePomoPanel()');

  await p.clock.advance(30500);
  assert.equal(p.bubble(), '時間到！休息 1 分鐘吧～');
  assert.ok(p.el('pet-tag').classList.contains('resting'));
  assert.equal(p.el('tag-timer').textContent, '01:00');
  await p.clock.advance(6000);
  assert.equal(p.bubble(), null, 'a phase change is said for 6 s');

  await p.clock.advance(54000);
  assert.equal(p.bubble(), '休息夠了，再拚 1 分鐘！');
  assert.equal(p.el('pet-tag').classList.contains('resting'), false);

  p.ctx.run('openPomoPanel()');
  panel.stop.dispatch('click');
  assert.equal(p.bubble(), '計時停囉，辛苦了～');
  assert.equal(p.shown('pet-tag'), false);
  assert.equal(p.el('pet').classList.contains('tag-on'), false);
  p.ctx.run('pomoStop(false)');
  assert.equal(p.bubble(), '計時停囉，辛苦了～', 'stopping a stopped timer says nothing new');
});

test('the main pet remarks after the second hot poll, then not again for ten minutes', async () => {
  const p = await page({ stats: { cpu: 95, ram: 20, gpu: null } });
  const remarks = [];
  let last = null;
  const watch = () => {
    const b = p.bubble();
    if (b && b !== last) remarks.push([p.clock.now(), b]);
    last = b;
  };
  const t0 = p.clock.now();
  for (let i = 0; i < 2 * 60 * 12; i++) { // 12 minutes in 500 ms steps
    await p.clock.advance(500);
    watch();
  }
  assert.deepEqual(remarks.map(([, b]) => b), ['CPU 95%…你在編譯什麼啦？', 'CPU 95%…你在編譯什麼啦？']);
  // Polls every 6 s with the monitor off: the second one, 12 s in.
  const first = remarks[0][0] - t0;
  assert.ok(first >= 11500 && first <= 12500, String(first));
  assert.ok(remarks[1][0] - remarks[0][0] >= 600000);
});

test('which figure is hot, and a cool poll between two hot ones resets the streak', async () => {
  const cases = [
    { s: { cpu: 90, ram: 95, gpu: 99 }, want: 'CPU 90%…你在編譯什麼啦？' },
    { s: { cpu: 89, ram: 92, gpu: 99 }, want: '記憶體 92% 了，關幾個分頁吧？' },
    { s: { cpu: 10, ram: 10, gpu: 90 }, want: 'GPU 90%，顯卡在燒欸！' },
    { s: { cpu: 89, ram: 89, gpu: null }, want: null },
  ];
  for (const c of cases) {
    const p = await page({ stats: c.s });
    p.ctx.run('sysPoll(); sysPoll()');
    await p.clock.advance(10);
    assert.equal(p.bubble(), c.want, JSON.stringify(c.s));
  }
  const seq = [95, 10, 95];
  const p = await page({ stats: (n) => ({ cpu: seq[Math.min(n, seq.length) - 1], ram: 0, gpu: null }) });
  for (let i = 0; i < 3; i++) { p.ctx.run('sysPoll()'); await p.clock.advance(10); }
  assert.equal(p.bubble(), null);
  p.ctx.run('sysPoll()');
  await p.clock.advance(10);
  assert.equal(p.bubble(), 'CPU 95%…你在編譯什麼啦？');
});

test('a companion never remarks, an open panel holds the remark back', async () => {
  const b = await page({ slot: 'b', stats: { cpu: 99, ram: 99, gpu: 99 } });
  b.ctx.run('sysToggle()');
  await b.clock.advance(3000);
  assert.equal(b.bubble(), null);
  await b.clock.advance(60000);
  assert.equal(b.bubble(), null);
  assert.equal(b.el('tag-sys').textContent, 'CPU 99%  RAM 99%  GPU 99%');

  const a = await page({ stats: { cpu: 99, ram: 0, gpu: null } });
  a.ctx.run('openPomoPanel()');
  await a.clock.advance(30000);
  assert.equal(a.bubble(), null);
});

test('how often each window asks for figures', async () => {
  const cases = [
    { slot: 'a', on: false, perMinute: 10 },
    { slot: 'a', on: true, perMinute: 30 },
    { slot: 'b', on: false, perMinute: 0 },
    { slot: 'c', on: true, perMinute: 30 },
  ];
  for (const c of cases) {
    const storage = makeStorage();
    storage.setItem('wombi_sysmon_' + c.slot, c.on ? '1' : '0');
    const p = await page({ slot: c.slot, storage });
    const before = p.statsCalls();
    await p.clock.advance(60000);
    assert.equal(p.statsCalls() - before, c.perMinute, JSON.stringify(c));
  }
  // Turning the monitor on samples at once.
  const p = await page({ slot: 'b' });
  p.ctx.run('sysToggle()');
  assert.equal(p.statsCalls(), 1);
});

test('the tag colour: a known name, an unknown one falls back to green', async () => {
  const cases = [
    { ui: { tagColor: 'amber' }, want: 'c-amber' },
    { ui: { tagColor: 'chartreuse' }, want: 'c-green' },
    { ui: { tagColor: '<b>' }, want: 'c-green' },
    { ui: {}, want: 'c-green' },
  ];
  for (const c of cases) {
    const p = await page({ config: { ui: c.ui } });
    p.ctx.run('renderTag()');
    const marks = [...p.el('pet-tag').classList].filter((k) => k.startsWith('c-'));
    assert.deepEqual(marks, [c.want], JSON.stringify(c.ui));
  }
});

test('the text size mark: medium and large only', async () => {
  const cases = [['small', []], ['medium', ['hudfs-medium']], ['large', ['hudfs-large']], ['huge', []]];
  for (const [v, want] of cases) {
    const p = await page({ config: { ui: { hudScale: v } } });
    const marks = [...p.document.documentElement.classList].filter((k) => k.startsWith('hudfs-'));
    assert.deepEqual(marks, want, v);
  }
});

test('hiding this pet: a failure is said in the bubble as text', async () => {
  const p = await page({ more: { pet_hide: { fail: 'IO|<img src=x onerror=alert(1)> 無法隱藏' } } });
  await p.ctx.run('hideThisPet()');
  assert.equal(p.bubble(), '<img src=x onerror=alert(1)> 無法隱藏');
  assert.equal(p.bridge.calls.filter((c) => c.cmd === 'pet_hide').length, 1);
});
