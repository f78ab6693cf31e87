'use strict';
// The pet page handing its picture to the host's message handler, in a real
// browser with a stand-in handler: a clip is committed only when the host
// answers for that very request, and a clip the host cannot draw takes over
// from the host's picture without a frame in which neither shows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPetPage } = require('./lib/harness.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The host's handler: every message is recorded; the answer to a picture is
// "shown", or "failed" for the files in `__hostFails` (or every file of a
// picture named there as "<name>:*"), at once unless
// `__hostHold` is set, then when the test releases it. With `noFrames` the
// page gets no animation frame at all, as in a view too small to paint.
function hostHandler(opts) {
  if (opts && opts.noFrames) {
    window.requestAnimationFrame = () => 1;
    window.cancelAnimationFrame = () => {};
  }
  const sent = [];
  const held = [];
  window.__hostSent = sent;
  window.__hostHeld = held;
  window.__hostFails = new Set();
  window.__hostHold = false;
  const answer = (msg) => {
    const out = {};
    for (const [name, st] of Object.entries(msg.pictures || {})) {
      if (!st || !st.shown) out[name] = { is: 'hidden' };
      else if (window.__hostFails.has(st.asset) || window.__hostFails.has(name + ':*')) out[name] = { is: 'failed: cannot draw it' };
      else out[name] = { is: 'shown', ms: 1000, plays: 0 };
    }
    return JSON.stringify(out);
  };
  window.webkit = {
    messageHandlers: {
      wombiPicture: {
        postMessage(text) {
          const msg = JSON.parse(text);
          sent.push({ t: performance.now(), msg });
          if (!window.__hostHold || !msg.pictures) return Promise.resolve(answer(msg));
          return new Promise((resolve) => held.push({ msg, release: () => resolve(answer(msg)) }));
        },
      },
    },
  };
}

const pictureMessages = (page) => page.evaluate(() => __hostSent.filter((s) => s.msg.pictures).map((s) => ({ t: s.t, pet: s.msg.pictures.pet })));

async function openWithHost(routes) {
  const h = await openPetPage({ before: { script: hostHandler }, routes });
  await h.page.waitForFunction(() => hostDrawsPet() && hostPicture.committed, null, { timeout: 10000 });
  return h;
}

test('a clip is committed only when the host answers for that request, not for an earlier one', async (t) => {
  const h = await openWithHost();
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => { window.__hostHold = true; });
  const before = await page.evaluate(() => petDrawKey);
  await page.evaluate(() => { applySprite('happy'); applySprite('eat'); });
  await page.waitForFunction(() => __hostHeld.length >= 2, null, { timeout: 5000 });
  const files = await page.evaluate(() => __hostHeld.map((x) => x.msg.pictures.pet.asset));
  assert.match(files[0], /happy\.webp$/);
  assert.match(files[files.length - 1], /eat\.webp$/);
  // The answer for the clip asked first arrives after the second was asked.
  await page.evaluate(() => __hostHeld[0].release());
  await sleep(100);
  assert.equal(await page.evaluate(() => petDrawKey), before, 'the earlier clip is not taken as shown');
  assert.equal(await page.evaluate(() => hostPicture.committed), false);
  await page.evaluate(() => { for (const x of __hostHeld.slice(1)) x.release(); });
  await page.waitForFunction(() => petDrawKey === 'eat' && hostPicture.committed, null, { timeout: 3000 });
  assert.match(await page.evaluate(() => petDrawSrc._wPath), /eat\.webp$/);
});

test('a clip the host cannot draw is drawn by the page before the host hides its own', async (t) => {
  // The page's copy of the clip takes a while to come.
  const h = await openWithHost(async (page) => {
    await page.route('**/happy.webp', async (route) => { await sleep(400); await route.continue(); });
  });
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => {
    __hostFails.add('assets/pets/cat_orange/happy.webp');
    // When the page's own picture goes in.
    const sprite = petEl('pet-sprite');
    window.__pageDrewAt = null;
    new MutationObserver(() => {
      if (window.__pageDrewAt == null && /happy\.webp/.test(sprite.style.backgroundImage)) window.__pageDrewAt = performance.now();
    }).observe(sprite, { attributes: true, attributeFilter: ['style'] });
    window.__changedAt = performance.now();
    applySprite('happy');
  });
  await page.waitForFunction(() => __pageDrewAt != null, null, { timeout: 5000 });
  await page.waitForFunction(() => __hostSent.some((s) => s.msg.pictures && !s.msg.pictures.pet.shown), null, { timeout: 3000 });
  const { changedAt, drewAt } = await page.evaluate(() => ({ changedAt: __changedAt, drewAt: __pageDrewAt }));
  assert.ok(drewAt - changedAt >= 350, 'the page waited for its copy');
  const hides = (await pictureMessages(page)).filter((m) => m.t >= changedAt && !m.pet.shown);
  assert.ok(hides[0].t >= drewAt, `the host was told to hide ${Math.round(drewAt - hides[0].t)} ms before the page drew`);
  assert.equal(await page.evaluate(() => hostDrawsPet()), false);
  // Back to a clip the host draws: it shows again, and the page's copy goes.
  await page.evaluate(() => applySprite('eat'));
  await page.waitForFunction(() => hostDrawsPet() && hostPicture.committed, null, { timeout: 3000 });
  const last = (await pictureMessages(page)).pop();
  assert.ok(last.pet.shown && /eat\.webp$/.test(last.pet.asset));
});

// The step loop's rounds, counted as each asks for the next frame.
function countLoop() {
  window.__loopRounds = 0;
  const frame = MotionHooks.frame;
  MotionHooks.frame = (fn) => { if (fn === stepLoop) window.__loopRounds++; return frame(fn); };
}

test('while the view paints nothing, a standing pet\'s step loop sleeps; a walk wakes it and tells the host where it ends', async (t) => {
  const h = await openWithHost();
  t.after(() => h.close());
  const { page } = h;
  await page.waitForFunction(() => pictureViewSmall(), null, { timeout: 5000, polling: 100 });
  await page.evaluate(countLoop);
  await sleep(2000);
  const standing = await page.evaluate(() => __loopRounds);
  // Once a step (40 ms) would be 50 rounds.
  assert.ok(standing >= 4 && standing <= 12, `rounds in 2 s of standing: ${standing}`);

  // A walk of 60 px to the right, started between two rounds.
  const walk = await page.evaluate(async () => {
    const eng = currentEngine();
    // No trip on the way.
    MotionHooks.random = () => 0.5;
    const from = state.x;
    __loopRounds = 0;
    const sentBefore = __hostSent.length;
    state.target = from + 60;
    eng._faceTarget(state.target);
    fsm.set('walk');
    await new Promise((r) => setTimeout(r, 45));
    const early = __loopRounds;
    await new Promise((r) => { const w = () => (fsm.current === 'walk' ? setTimeout(w, 20) : r()); w(); });
    const moving = __hostSent.slice(sentBefore).map((s) => s.msg.pictures && s.msg.pictures.pet).filter((p) => p && p.motion);
    // The drawing layer's x less the pet's.
    const off = hostPictureState(performance.now()).box[0] - state.x;
    return { from, to: state.x, off, early, px: eng._stepPx(), moving };
  });
  assert.ok(walk.early >= 1, 'the loop woke for the walk');
  assert.ok(walk.moving.length >= 1, 'the host was told the walk');
  // Where the host, left to itself, would stop: where the page's walk ended.
  const ends = walk.moving.map((m) => m.box[0] + m.motion.vx * m.motion.steps * m.motion.every / 1000 - walk.off);
  for (const [i, m] of walk.moving.entries()) {
    assert.equal(m.motion.every, 40);
    assert.ok(Math.abs(ends[i] - walk.to) < 1, `the host would stop at ${ends[i]}, the page stopped at ${walk.to}`);
  }
  assert.ok(walk.to > walk.from + 50, `walked from ${walk.from} to ${walk.to}`);
});

test('while the view paints nothing a walk does not write the box\'s place at every step; shown again, the box is where the walk took it', async (t) => {
  const h = await openWithHost();
  t.after(() => h.close());
  const { page } = h;
  await page.waitForFunction(() => pictureViewSmall(), null, { timeout: 5000, polling: 100 });
  const walk = await page.evaluate(async () => {
    MotionHooks.random = () => 0.5;
    const box = petEl('pet');
    // Every place the box's style held on the way.
    const lefts = new Set();
    new MutationObserver((rs) => {
      for (const r of rs) lefts.add(/left: ([^;]+)/.exec(r.oldValue || '')?.[1]);
    }).observe(box, { attributes: true, attributeFilter: ['style'], attributeOldValue: true });
    const from = state.x;
    state.target = from + 60;
    currentEngine()._faceTarget(state.target);
    fsm.set('walk');
    await new Promise((r) => { const w = () => (fsm.current === 'walk' ? setTimeout(w, 20) : r()); w(); });
    lefts.add(box.style.left);
    const places = lefts.size;
    say('hello there', 5000);
    await new Promise((r) => setTimeout(r, 100));
    return { from, to: state.x, places, small: pictureViewSmall(), left: box.getBoundingClientRect().left };
  });
  assert.ok(walk.to > walk.from + 50, `walked from ${walk.from} to ${walk.to}`);
  // Written where the walk started and where it ended, not at its 30 steps.
  assert.ok(walk.places <= 3, `the box's style held ${walk.places} places on the way`);
  assert.equal(walk.small, false);
  assert.ok(Math.abs(walk.left - walk.to) < 1, `the box is at ${walk.left}, the pet at ${walk.to}`);
});

test('a step loop waiting on an animation frame when the host takes the picture over goes on without one', async (t) => {
  const h = await openPetPage({ before: { script: hostHandler, arg: { noFrames: true } } });
  t.after(() => h.close());
  const { page } = h;
  await page.waitForFunction(() => hostDrawsPet() && hostPicture.committed, null, { timeout: 10000 });
  const walk = await page.evaluate(async () => {
    MotionHooks.random = () => 0.5;
    const from = state.x;
    state.target = from + 60;
    currentEngine()._faceTarget(state.target);
    fsm.set('walk');
    await new Promise((r) => setTimeout(r, 1500));
    return { from, to: state.x };
  });
  assert.ok(walk.to > walk.from + 50, `walked from ${walk.from} to ${walk.to}`);
});

// Where the host shows the picture's box at `t` by the last message before
// it: moved as its motion says, step by step, until its steps run out.
function hostBoxAt(sent, t) {
  const last = sent.filter((s) => s.t <= t && s.msg.pictures && s.msg.pictures.pet).pop();
  const pet = last && last.msg.pictures.pet;
  if (!pet || !pet.box) return null;
  const m = pet.motion;
  if (!m || !m.vx) return pet.box;
  let n = Math.floor((t - last.t) / m.every);
  if (m.steps != null) n = Math.min(n, m.steps);
  return [pet.box[0] + m.vx * n * m.every / 1000, ...pet.box.slice(1)];
}

test('while a bubble shows over the pet the host draws, the step loop sleeps while the pet stands and goes with it, on timers, while it walks', async (t) => {
  const h = await openWithHost();
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => say('hello there', 20000));
  await page.waitForFunction(() => !pictureViewSmall(), null, { timeout: 5000, polling: 100 });
  await page.evaluate(countLoop);
  await sleep(2000);
  const standing = await page.evaluate(() => __loopRounds);
  // As without a bubble: a look every 250 ms, not every 40 ms step (50
  // rounds) nor every animation frame (some 120).
  assert.ok(standing >= 4 && standing <= 12, `rounds in 2 s of standing with a bubble: ${standing}`);

  const walk = await page.evaluate(async () => {
    MotionHooks.random = () => 0.5;
    const eng = currentEngine();
    const from = state.x;
    __loopRounds = 0;
    state.target = from + 120;
    eng._faceTarget(state.target);
    fsm.set('walk');
    // The bubble, the view around it and the pet's box as the page has them, every 25 ms of the walk.
    const seen = [];
    await new Promise((r) => {
      const look = () => {
        const b = petEl('bubble').getBoundingClientRect();
        const v = __hostSent.filter((s) => s.msg.view).pop().msg.view;
        seen.push({ t: performance.now(), bubble: [b.left, b.top, b.width, b.height], view: v });
        if (fsm.current === 'walk') setTimeout(look, 25);
        else r();
      };
      look();
    });
    return { from, to: state.x, rounds: __loopRounds, px: eng._stepPx(), w: petWidth(), seen, sent: __hostSent };
  });
  assert.ok(walk.to > walk.from + 100, `walked from ${walk.from} to ${walk.to}`);
  const ms = walk.seen.at(-1).t - walk.seen[0].t;
  // Two steps at a time (80 ms), as without a bubble; not animation frames.
  assert.ok(walk.rounds >= ms / 80 * 0.6 && walk.rounds <= ms / 40 + 3, `${walk.rounds} rounds in a walk of ${Math.round(ms)} ms`);
  for (const s of walk.seen) {
    const [bx, by, bw, bh] = s.bubble;
    assert.ok(Array.isArray(s.view), `a box view while the bubble shows, not ${s.view}`);
    const [vx, vy, vw, vh] = s.view;
    assert.ok(bx >= vx && by >= vy && bx + bw <= vx + vw && by + bh <= vy + vh,
      `at ${Math.round(s.t - walk.seen[0].t)} ms the bubble [${s.bubble}] is outside the view [${s.view}]`);
    // Over the picture where the host shows it: two of its steps behind at
    // most, and two more for a timer late on a busy machine (a loop that
    // looked only every 250 ms would be six behind).
    const shown = hostBoxAt(walk.sent, s.t);
    const off = bx + bw / 2 - (shown[0] + shown[2] / 2);
    assert.ok(Math.abs(off) <= 4 * walk.px + 1, `at ${Math.round(s.t - walk.seen[0].t)} ms the bubble is ${off.toFixed(1)} px from the picture's middle`);
  }
});

const LETTER = { id: 'm1', from: 'U2', name: '阿布', text: '早安', species: 'cat_orange' };
const MAIL_ANSWERS = { friend_list: { friends: [], messages: [] }, friend_messages_read: { ok: true } };
const visitorMessages = (page) => page.evaluate(() => __hostSent.filter((s) => s.msg.pictures && 'visitor' in s.msg.pictures).map((s) => s.msg.pictures.visitor));

async function visitorArrived(failing) {
  const h = await openPetPage({ before: { script: hostHandler }, answers: MAIL_ANSWERS });
  await h.page.waitForFunction(() => hostDrawsPet() && hostPicture.committed, null, { timeout: 10000 });
  if (failing) await h.page.evaluate(() => window.__hostFails.add('visitor:*'));
  await h.page.evaluate((l) => receiveMail(l), LETTER);
  await h.page.waitForFunction(() => fmail.visitorShown && fmail.vAnim === null, null, { timeout: 20000, polling: 100 });
  return h;
}

test('the mail visitor is drawn by the host where the page has it, and goes with the scene', async (t) => {
  const h = await visitorArrived(false);
  t.after(() => h.close());
  const { page } = h;
  const last = (await visitorMessages(page)).at(-1);
  assert.ok(last && last.shown, 'the visitor shown by the host');
  assert.match(last.asset, /^assets\/pets\/cat_orange\/.+\.webp$/);
  const [rect, left, bg, video] = await page.evaluate(() => [petEl('visitor').getBoundingClientRect().toJSON(),
    petEl('visitor').classList.contains('facing-left'), petEl('visitor-sprite').style.backgroundImage,
    petEl('visitor-video').classList.contains('hidden')]);
  assert.deepEqual(last.box.map(Math.round), [rect.left, rect.top, rect.width, rect.height].map(Math.round));
  assert.equal(last.mirror, left, 'turned the way the page turns it');
  assert.equal(bg, '', 'the page draws nothing of it');
  assert.equal(video, true);
  await page.evaluate(() => dismissVisitor(endMailEpisode));
  await page.waitForFunction(() => !fmail.active && fmail.vAnim === null, null, { timeout: 20000, polling: 100 });
  assert.equal((await visitorMessages(page)).at(-1), null, 'gone from the host when the scene ends');
});

test('a visitor the host cannot draw is drawn by the page', async (t) => {
  const h = await visitorArrived(true);
  t.after(() => h.close());
  await h.page.waitForFunction(() => /url\(/.test(petEl('visitor-sprite').style.backgroundImage), null, { timeout: 3000 });
});

// The last view the page asked the host for.
const lastView = (page) => page.evaluate(() => { const v = __hostSent.filter((s) => s.msg.view).pop(); return v ? v.msg.view : null; });
const rectOf = (page, id) => page.evaluate((i) => { const r = petEl(i).getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; }, id);
// The host's part: the view takes the size of the box the page asked for.
async function viewTakesBox(page) {
  const box = await lastView(page);
  await page.setViewportSize({ width: box[2], height: box[3] });
  return box;
}
// Inside the box and no larger than it with the shadow's margin around it.
function assertAround(box, r, what) {
  assert.ok(Array.isArray(box), `a box for ${what}, not ${JSON.stringify(box)}`);
  const [x, y, w, h] = box;
  assert.ok(r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h, `${what} ${JSON.stringify(r)} inside the view ${box}`);
  assert.ok(w <= r.w + 2 * VIEW_MARGIN + 2 && h <= r.h + 2 * VIEW_MARGIN + 2, `the view ${box} no larger than ${what} ${JSON.stringify(r)}`);
}
const VIEW_MARGIN = 12;

test('a bubble makes the view the bubble\'s box, scrolled to it, and the page still reads the window\'s coordinates', async (t) => {
  const h = await openWithHost();
  t.after(() => h.close());
  const { page } = h;
  await page.waitForFunction(() => pictureViewSmall(), null, { timeout: 5000, polling: 100 });
  const before = await page.evaluate(() => [state.x, petBoxRect().left, petBoxRect().top]);
  await page.evaluate(() => say('hello there', 10000));
  await page.waitForFunction(() => Array.isArray(__hostSent.filter((s) => s.msg.view).pop().msg.view), null, { timeout: 3000 });
  const box = await viewTakesBox(page);
  const bubble = await rectOf(page, 'bubble');
  assertAround(box, bubble, 'the bubble');
  await page.waitForFunction((b) => document.body.scrollLeft === b[0] && document.body.scrollTop === b[1], box, { timeout: 3000 });
  assert.deepEqual(await page.evaluate(() => [state.x, petBoxRect().left, petBoxRect().top]), before, 'the pet box where it was, in the window');
  // Gone, the view is small again and the page back at the window's origin.
  await page.evaluate(() => petEl('bubble').classList.add('hidden'));
  await page.waitForFunction(() => pictureViewSmall() && document.body.scrollLeft === 0 && document.body.scrollTop === 0, null, { timeout: 3000 });
  assert.equal(await lastView(page), 'small');
});

test('the status card makes the view the card\'s box; a press beside the view closes it as a click on its layer does', async (t) => {
  const h = await openWithHost();
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => openHud());
  await page.waitForFunction(() => state.panelOpen && Array.isArray(__hostSent.filter((s) => s.msg.view).pop().msg.view), null, { timeout: 3000 });
  const box = await viewTakesBox(page);
  await page.waitForFunction((b) => document.body.scrollLeft === b[0] && document.body.scrollTop === b[1], box, { timeout: 3000 });
  assertAround(box, await rectOf(page, 'hud-card'), 'the card');
  // Scrolled, the card is where the view is.
  assert.deepEqual(await page.evaluate(() => { const r = petEl('hud-card').getBoundingClientRect(); const c = document.elementFromPoint(r.left - document.body.scrollLeft + 20, r.top - document.body.scrollTop + 20); return !!c && petEl('hud-card').contains(c); }), true);
  // Its layer still spans the window, so a click beside the card lands on it.
  const layer = await rectOf(page, 'hud');
  assert.deepEqual([layer.x, layer.y], [0, 0]);
  assert.deepEqual([Math.round(layer.w), Math.round(layer.h)], await page.evaluate(() => [Math.round(winW()), Math.round(winH())]));
  for (const button of [3, 1]) {
    await page.evaluate(() => openHud());
    await page.evaluate((b) => __bridge.fire('view-press', { button: b }), button);
    await page.waitForFunction(() => !state.panelOpen && petEl('hud').classList.contains('hidden'), null, { timeout: 3000 });
  }
});

test('a panel makes the view whole', async (t) => {
  const h = await openWithHost();
  t.after(() => h.close());
  const { page } = h;
  await page.evaluate(() => openPomoPanel());
  await page.waitForFunction(() => __hostSent.filter((s) => s.msg.view).pop().msg.view === 'full', null, { timeout: 3000 });
  assert.deepEqual(await page.evaluate(() => [document.body.scrollLeft, document.body.scrollTop]), [0, 0]);
});
