'use strict';
// Settling, falling and perch tracking on scripted desktops: which surface a
// fall ends on, its frames, the cling and lock delays, one fall at a time,
// and following, losing and leaving the window a pet stands on.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeWorld, dropAt } = require('./sim/sim.js');

// One 1920 x 1080 monitor at 100 %, taskbar 40 px. Ground pets have 480 px
// of headroom: a window CSS y is the physical y + 480, the floor line 1520.
const ONE = [{ mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 }];
const NO_EVENTS = { walk: 0, jump: 0, fly: 0, turn: 0, sit: 0, auto: 0 };
const H = 90, GAP = 10.8; // the cat's box height and idle foot gap

function frames(...list) {
  // [left, top, right, bottom], back to front, physical px.
  return (desktop) => { for (const [left, top, right, bottom] of list) desktop.open({ frame: { left, top, right, bottom }, title: 'w' }); };
}

async function world(opts = {}) {
  const w = await makeWorld(Object.assign({
    monitors: ONE, weights: NO_EVENTS, answers: { immediate: 1 }, populate: () => {}, random: () => 0.5,
  }, opts));
  w.s = w.page.state;
  w.hwndAt = (left) => w.desktop.windows.find((x) => x.frame.left === left).hwnd;
  return w;
}

// Holds the pet at (x, top) and lets go, without the drag's frames.
function release(w, x, top) {
  w.page.dragStart();
  w.page.dragMove(x, top);
  w.page.dragEnd();
}

const problems = (w) => w.checker.violations.map((v) => `${v.what} at ${v.t} ms`);

test('a dropped pet falls onto the highest visible top under its centre, never into a covering window', async () => {
  const cases = [
    // [windows back to front, drop x, landing window (left) or null for the floor]
    [[[200, 600, 1200, 1000]], 500, 200],
    // F in front covers A's top at the pet's centre: the next visible top, B.
    [[[200, 800, 1600, 1040], [300, 600, 1200, 1000], [400, 500, 900, 900]], 500, 400],
    [[[200, 800, 1600, 1040], [300, 600, 1200, 1000], [450, 400, 900, 900]], 500, 450],
    [[[200, 900, 1600, 1040], [300, 600, 1200, 1000], [100, 550, 1000, 1000]], 500, 100],
    // A window narrower than the pet plus 24 px is no surface.
    [[[200, 900, 1600, 1040], [500, 600, 680, 800]], 500, 200],
    [[[500, 600, 680, 1000]], 500, null],
    // A top above the pet's feet is not under it.
    [[[200, 150, 1200, 1000]], 500, null],
  ];
  for (const [wins, x, want] of cases) {
    const w = await world({ populate: frames(...wins) });
    release(w, x, 480 + 100);
    const edges = w.host.calls.filter((c) => c.cmd === 'window_edges');
    assert.equal(edges.length, 1, 'one query');
    await w.run(3000);
    assert.equal(w.s.perchHwnd, want == null ? null : w.hwndAt(want), JSON.stringify([wins, x]));
    if (want != null) {
      const top = w.desktop.windows.find((d) => d.frame.left === want).frame.top;
      assert.equal(w.s.floorUpCss, 1520 - (top + 480));
    } else {
      assert.equal(w.s.floorUpCss, 0);
    }
    assert.deepEqual(problems(w), []);
  }
});

test('the settle query asks below the feet at the box centre, in physical px', async () => {
  const mon = [{ mx: 0, my: 0, mw: 2880, mh: 1620, wx: 0, wy: 0, ww: 2880, wh: 1560, scale: 1.5 }];
  const w = await world({ monitors: mon });
  const asked = [];
  w.host.override.window_edges = (a) => { asked.push(a); return []; };
  release(w, 400, 500);
  const oy = -Math.round(480 * 1.5);
  assert.deepEqual(JSON.parse(JSON.stringify(asked[0])), {
    left: Math.round((400 + 80) * 1.5), top: Math.round(oy + (500 + H) * 1.5) + 1, right: Math.round((400 + 80) * 1.5) + 1,
    bottom: Math.round(oy + (1560 + 720) / 1.5 * 1.5), minw: Math.round((160 + 24) * 1.5),
  });
});

test('a fall takes one frame more for every 0.8 px of speed it gains', async () => {
  const cases = [
    // [drop top above the floor line (box top), frames until it stands]
    [8, 4], // 0.8 + 1.6 + 2.4 + 3.2 = 8
    [8.1, 5],
    [400, 32], // 0.4 n (n + 1) >= 400
  ];
  for (const [fall, want] of cases) {
    const w = await world({ hz: 60 });
    const floorTop = 1520 - H + GAP;
    let f0 = null, landed = null;
    const fall0 = w.page.ctx.fallToSurface;
    w.page.ctx.fallToSurface = (...a) => { f0 = w.clock.frames; return fall0(...a); };
    release(w, 700, floorTop - fall);
    w.options.onCheck = () => { if (landed == null && f0 != null && !w.s.falling) landed = w.clock.frames - f0; };
    await w.run(2000);
    assert.equal(landed, want, `${fall} px`);
    assert.equal(w.s.floorUpCss, 0);
  }
});

test('after landing a pet clings on a window top for 900 ms; a lock comes back after 950 ms there, 60 ms on the floor', async () => {
  for (const [populate, onTop] of [[frames([200, 600, 1200, 1000]), true], [() => {}, false]]) {
    const w = await world({ populate });
    release(w, 500, 480 + 100);
    let landedAt = null;
    w.options.onCheck = () => { if (landedAt == null && !w.s.falling) landedAt = w.clock.now(); };
    await w.run(1000);
    assert.ok(landedAt != null);
    assert.equal(w.page.fsm.current, onTop ? 'cling' : 'idle');
    await w.advance(landedAt + 899);
    assert.equal(w.page.fsm.current, onTop ? 'cling' : 'idle');
    await w.advance(landedAt + 901);
    assert.equal(w.page.fsm.current, 'idle');

    const l = await world({ populate });
    l.s.lock = { action: 'sleep', mode: 'persistent', until: Infinity };
    release(l, 500, 480 + 100);
    let at = null, back = null;
    l.options.onCheck = () => {
      if (at == null && !l.s.falling) at = l.clock.now();
      if (at != null && back == null && l.page.fsm.current === 'sleep') back = l.clock.now() - at;
    };
    await l.run(3000);
    assert.equal(back, onTop ? 950 : 60);
  }
});

test('one fall at a time: a settle answer that comes while the pet is held, or after a newer settle, is dropped', async () => {
  const w = await world({ populate: frames([200, 600, 1200, 1000], [1300, 800, 1900, 1000]) });
  const pending = [];
  w.host.override.window_edges = (a) => new Promise((resolve) => pending.push(() => resolve(w.desktop.edges(a))));
  // Held while the answer travels: the pet stays in the hand.
  release(w, 500, 480 + 100);
  w.page.dragStart();
  w.page.dragMove(1500, 480 + 200);
  pending.shift()();
  await w.run(1000);
  assert.equal(w.s.dragging, true);
  assert.equal(w.s.perchHwnd, null);
  assert.equal(w.page.boxTop(), 480 + 200, 'not dropped from the cursor');
  // Released over B; the answer about A comes after the one about B.
  w.page.dragEnd();
  const second = pending.pop();
  const first = pending.pop();
  assert.equal(pending.length, 0);
  // A newer settle from where the pet is now.
  w.page.ctx.get('settle')();
  const third = pending.pop();
  third();
  second();
  first && first();
  await w.run(2000);
  assert.equal(w.s.perchHwnd, w.hwndAt(1300));
  assert.equal(w.s.falling, false);
  assert.deepEqual(problems(w), []);
});

test('a dragged perch window carries the pet within two ticks; a window in front makes it fall after two', async () => {
  for (const answers of [{ immediate: 1 }, { delayed: 1 }]) {
    const w = await world({ answers, delayMs: [5, 40], populate: frames([200, 600, 1400, 1000]) });
    release(w, 500, 480 + 100);
    await w.run(3000);
    const P = w.hwndAt(200);
    assert.equal(w.s.perchHwnd, P);
    const rel0 = w.s.x - 200;
    w.desktop.move(P, 150, -40);
    const t0 = w.clock.now();
    let at = null;
    w.options.onCheck = () => { if (at == null && w.s.x - 350 === rel0 && w.s.floorUpCss === 1520 - 1040) at = w.clock.now() - t0; };
    await w.run(1000);
    assert.ok(at != null && at <= 240 + 2 * 40, `followed after ${at} ms`);

    // A window in front over the pet's piece: one tick of cover is nothing, two make it fall.
    const cover = w.desktop.open({ frame: { left: 300, top: 500, right: 1000, bottom: 900 }, title: 'front' });
    const c0 = w.clock.now();
    let fellAt = null;
    w.options.onCheck = () => { if (fellAt == null && w.s.falling) fellAt = w.clock.now() - c0; };
    await w.run(1000);
    assert.ok(fellAt != null && fellAt > 120 && fellAt <= 2 * 120 + 3 * 40 + 10, `fell after ${fellAt} ms`);
    assert.equal(w.s.perchHwnd, null);
    assert.ok(cover);
    assert.deepEqual(problems(w), []);
  }
});

test('failing piece queries do not hide a cover: the misses still add up', async () => {
  const w = await world({ populate: frames([200, 600, 1400, 1000]) });
  release(w, 500, 480 + 100);
  await w.run(3000);
  assert.notEqual(w.s.perchHwnd, null);
  let n = 0;
  // Every other piece query fails.
  w.host.override.window_edges = (a) => { if (n++ % 2) throw 'IO|down'; return w.desktop.edges(a); };
  w.desktop.open({ frame: { left: 300, top: 500, right: 1000, bottom: 900 }, title: 'front' });
  await w.run(1500);
  assert.equal(w.s.perchHwnd, null);
  assert.equal(w.s.floorUpCss, 0);
});

test('tracking rounds never overlap, so a slow host starts one settle, not two', async () => {
  const w = await world({ populate: frames([200, 600, 1400, 1000]) });
  release(w, 500, 480 + 100);
  await w.run(3000);
  w.host.answers = { delayed: 1 };
  w.host.delayMs = [400, 400]; // longer than a tick
  let live = 0, most = 0, settles = 0;
  const own = w.host.invoke.bind(w.host);
  w.host.invoke = (cmd, args) => {
    if (cmd !== 'window_rect') return own(cmd, args);
    live++;
    most = Math.max(most, live);
    return own(cmd, args).finally(() => { live--; });
  };
  const settle = w.page.ctx.settle;
  w.page.ctx.settle = (...a) => { settles++; return settle(...a); };
  w.page.ctx.connectMotion({ settle: w.page.ctx.settle });
  w.desktop.close(w.hwndAt(200));
  await w.run(3000);
  assert.equal(most, 1);
  assert.equal(settles, 1);
  assert.equal(w.s.floorUpCss, 0);
});

test('a perch that closes, is minimised or leaves the monitor: a ground pet falls, a resting bird takes off, within a tick', async () => {
  const gone = {
    close: (d, h) => d.close(h),
    minimise: (d, h) => d.minimise(h),
    leave: (d, h) => d.move(h, 2400, 0),
  };
  for (const character of ['cat', 'sparrow']) {
    for (const [how, fn] of Object.entries(gone)) {
      const w = await world({ character, populate: frames([200, 600, 1400, 1000]) });
      const P = w.hwndAt(200);
      if (character === 'cat') {
        release(w, 500, 480 + 100);
      } else {
        const eng = w.page.E.currentEngine();
        w.s.flyerGrounded = false;
        w.s.x = 500;
        w.s.y = 200;
        w.page.fsm.set('idle');
        eng._descend(1920);
        w.s.target = 500;
      }
      await w.run(15000);
      assert.equal(w.s.perchHwnd, P, `${character} on the window`);
      fn(w.desktop, P);
      const t0 = w.clock.now();
      let at = null;
      w.options.onCheck = () => {
        if (at == null && (character === 'cat' ? w.s.falling : !w.s.flyerGrounded)) at = w.clock.now() - t0;
      };
      await w.run(2000);
      assert.ok(at != null && at <= 120, `${character}, ${how}: ${at} ms`);
      assert.equal(w.s.perchHwnd, null);
      assert.deepEqual(problems(w), [], `${character}, ${how}`);
    }
  }
});

test('a perch pushed too close to the top of the screen drops a ground pet; a bird is held inside the window', async () => {
  for (const character of ['cat', 'sparrow']) {
    const w = await world({ character, canHeadroom: character === 'cat', populate: frames([200, 600, 1400, 1000]) });
    const P = w.hwndAt(200);
    if (character === 'cat') {
      release(w, 500, 480 + 100);
    } else {
      w.s.flyerGrounded = false;
      w.s.x = 500;
      w.s.y = 200;
      w.page.fsm.set('idle');
      w.page.E.currentEngine()._descend(1920);
      w.s.target = 500;
    }
    await w.run(15000);
    assert.equal(w.s.perchHwnd, P);
    // Less than 0.35 H below the top of the visible area.
    w.desktop.move(P, 0, 20 - 600);
    await w.run(1000);
    if (character === 'cat') {
      assert.equal(w.s.perchHwnd, null);
      assert.equal(w.s.floorUpCss, 0);
    } else {
      assert.equal(w.s.perchHwnd, P);
      assert.equal(w.s.floorUpCss, w.page.helpers.maxFloorUp());
      assert.ok(w.page.boxTop() >= 0, 'whole body inside the window');
    }
  }
});
