'use strict';
// The pet's state machine and picture: transition clips, gait starts,
// one-shots back to idle, the placeholder, the video path and its still
// fall-back.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

// A character as the character loader presents it: art per state key.
function fakeProfile(defs, { actions = {}, files = null, id = 't' } = {}) {
  return {
    id, displayName: id, animated: true, viewScale: 1, canvasAspect: 1, sizeMulDefault: 1,
    manifest: { actions }, files, locomotion: { mode: 'ground' },
    actionOf: (k) => ({ doze: 'sleep' }[k] || k),
    spriteDef: (k) => defs[k] || null,
    spriteUrl(k, phase) {
      const d = defs[k];
      if (!d) return null;
      const f = typeof d === 'string' ? d : d[phase || 'loop'] || d.loop;
      if (!f) return null;
      return files ? files[f] || null : 'assets/pets/' + id + '/' + f;
    },
    footGap: () => 0,
    actionLines: () => [],
    defaultAction: () => null,
  };
}

const CAT = {
  idle: 'idle.webp',
  doze: { enter: 'lie_down.webp', loop: 'sleep.webp', exit: 'get_up.webp', enterMs: 800, exitMs: 600 },
  walk: { enter: 'walk_start.webp', loop: 'walk.webp', enterMs: 300, exitMs: 0 },
  turn: 'turn.webp',
  fall: 'fall.webp',
  happy: 'happy.webp',
  sit: 'sit.webp',
};
const CAT_ACTIONS = {
  idle: { loop: true }, sleep: { loop: true }, walk: { loop: true }, happy: { duration_ms: 1200 },
  sit: {}, wave: { flavor: true, duration_ms: 1800 }, stretch: { flavor: true }, spin: { loop: true },
  bow: { duration_ms: 900, transitions: { enter: { duration_ms: 400 } } },
};

// Loads the page with a character and records what the layer shows, by time.
async function withCharacter(defs, opts) {
  const p = await loadPetPage();
  const state = p.ctx.get('state');
  state.profile = fakeProfile(defs, opts);
  state.ready = true;
  const shown = [];
  const t0 = p.clock.now();
  const style = p.el('pet-sprite').style;
  let bg = '';
  Object.defineProperty(style, 'backgroundImage', {
    get: () => bg,
    set: (v) => {
      bg = v;
      const m = /\/([^/"]+)"\)$/.exec(v);
      if (m) shown.push([p.clock.now() - t0, m[1]]);
    },
  });
  return { ...p, state, shown, fsm: p.ctx.get('fsm') };
}

test('transition clips: enter, loop and exit, gait starts and physical reactions', async () => {
  const cases = [
    ['idle to doze plays the enter clip, then the loop', 'idle', ['doze'], 2000,
      [[0, 'lie_down.webp'], [800, 'sleep.webp']]],
    ['doze to walk: exit clip, then the walk start, then the walk loop', 'doze', ['walk'], 2000,
      [[0, 'get_up.webp'], [600, 'walk_start.webp'], [900, 'walk.webp']]],
    ['doze to fall skips the exit clip', 'doze', ['fall'], 2000, [[0, 'fall.webp']]],
    ['turn to walk does not replay the walk start', 'turn', ['walk'], 1000, [[0, 'walk.webp']]],
    ['idle to walk plays the walk start', 'idle', ['walk'], 1000, [[0, 'walk_start.webp'], [300, 'walk.webp']]],
  ];
  for (const [name, from, to, run, want] of cases) {
    const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
    p.fsm.current = from;
    for (const s of to) p.fsm.set(s);
    await p.clock.advance(run);
    assert.deepEqual(p.shown, want, name);
  }
});

test('the pet does not move sideways until the exit and start clips have played', async () => {
  const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
  p.fsm.current = 'doze';
  p.fsm.set('walk');
  const hold = p.ctx.get('exitHoldActive');
  await p.clock.advance(899);
  assert.equal(hold(), true);
  await p.clock.advance(1);
  assert.equal(hold(), false);
});

test('a transition state left before its enter clip ended never shows its loop', async () => {
  const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
  p.fsm.set('doze');
  await p.clock.advance(400);
  p.fsm.set('idle');
  await p.clock.advance(3000);
  assert.deepEqual(p.shown.map((s) => s[1]), ['lie_down.webp', 'get_up.webp', 'idle.webp']);
});

test('setting the current state again does nothing', async () => {
  const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
  p.fsm.set('sit');
  await p.clock.advance(50);
  const req = p.ctx.get('spriteReqId');
  p.fsm.set('sit');
  await p.clock.advance(50);
  assert.equal(p.ctx.get('spriteReqId'), req);
  assert.equal(p.shown.length, 1);
});

test('the box carries exactly one state class and keeps facing-left', async () => {
  const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
  p.state.dir = -1;
  p.fsm.set('sit');
  p.fsm.set('happy');
  const classes = [...p.el('pet').classList];
  assert.deepEqual(classes.filter((c) => c.startsWith('state-')), ['state-happy']);
  assert.ok(classes.includes('facing-left'));
});

test('a one-shot returns to idle when its length has passed', async () => {
  const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
  const dur = p.ctx.get('autoDurationOf');
  const table = [['happy', 1200], ['doze', 8000], ['wave', 1800], ['stretch', 2500], ['spin', 3000], ['sit', 6000],
    ['bow', 1300], ['nothing_known', 2500]];
  for (const [k, ms] of table) assert.equal(dur(k), ms, k);
  p.fsm.set('happy');
  p.ctx.get('scheduleIdle')('happy', dur('happy'));
  await p.clock.advance(1199);
  assert.equal(p.fsm.current, 'happy');
  await p.clock.advance(1);
  assert.equal(p.fsm.current, 'idle');
  // Locked into the action: it stays.
  p.fsm.set('happy');
  p.state.lock = { action: 'happy', mode: 'persistent', until: Infinity };
  p.ctx.get('scheduleIdle')('happy', 100);
  await p.clock.advance(200);
  assert.equal(p.fsm.current, 'happy');
});

test('a missing action shows the placeholder and the box is the hit area', async () => {
  const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
  p.fsm.set('sit');
  await p.clock.advance(20);
  assert.ok(p.ctx.get('spriteMask'), 'an image gives a mask');
  p.fsm.set('glass');
  await p.clock.advance(20);
  assert.equal(p.ctx.get('hasAction')('glass'), false);
  assert.ok(p.el('pet-sprite').classList.contains('no-sprite'));
  assert.equal(p.el('pet-sprite').style.backgroundImage, '', 'the placeholder is drawn by the style sheet');
  assert.equal(p.ctx.get('spriteMask'), null);
});

test('the first picture shown sets the first-frame mark, once; the placeholder does not', async () => {
  const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
  const marks = () => p.ctx.get('performance').marks.map((m) => m[0]);
  p.fsm.set('glass');
  await p.clock.advance(50);
  assert.deepEqual(marks(), [], 'nothing drawn yet');
  p.fsm.set('sit');
  await p.clock.advance(50);
  p.fsm.set('happy');
  await p.clock.advance(50);
  assert.deepEqual(marks(), ['wombi:first-frame']);
});

test('an image that fails keeps the placeholder; a late load of an older request is dropped', async () => {
  const p = await withCharacter(CAT, { actions: CAT_ACTIONS });
  p.images.fails = (src) => src.endsWith('happy.webp');
  p.fsm.set('happy');
  await p.clock.advance(20);
  assert.ok(p.el('pet-sprite').classList.contains('no-sprite'));
  p.images.fails = () => false;
  p.fsm.set('sit');
  p.fsm.set('idle');
  await p.clock.advance(20);
  assert.deepEqual(p.shown.map((s) => s[1]), ['idle.webp']);
  assert.equal(p.ctx.get('petDrawKey'), 'idle');
});

const VID = { idle: 'idle.webm', walk: 'walk.webm', turn: 'turn.webm' };

async function videoPage(opts) {
  const p = await withCharacter(opts && opts.defs || VID, { actions: { idle: { loop: true }, walk: { loop: true } }, ...opts });
  p.ctx.get('setVideoAlphaOk')(true);
  // Page assets reach the decoder as object addresses.
  p.ctx.fetch = () => Promise.resolve({ ok: true, blob: () => Promise.resolve({ type: 'video/webm' }) });
  return p;
}

test('a video clip loads in the hidden decoder and replaces the old one after its first frame', async () => {
  const p = await videoPage();
  const a = p.el('pet-video'), b = p.el('pet-video-b');
  p.fsm.set('idle');
  await p.clock.advance(5);
  assert.match(b.src, /^blob:/, 'the back decoder loads an object address');
  assert.equal(p.ctx.get('videoFront'), a, 'not promoted before its frame');
  b.loaded();
  await p.clock.advance(40);
  assert.equal(p.ctx.get('videoFront'), b);
  assert.equal(p.ctx.get('videoBack'), a);
  assert.equal(b.loop, true);
  assert.ok(p.el('pet-sprite').classList.contains('has-video'));
  assert.equal(p.el('pet-canvas').classList.contains('hidden'), false);
  // Same clip again: no reload, no second decoder.
  const src = b.src;
  p.ctx.get('applySprite')('idle');
  await p.clock.advance(40);
  assert.equal(b.src, src);
  assert.equal(p.ctx.get('videoFront'), b);
});

test('a decoder still holding an older clip is not promoted while the asked clip is on its way', async () => {
  const p = await videoPage();
  const a = p.el('pet-video'), b = p.el('pet-video-b');
  p.fsm.set('idle');
  await p.clock.advance(5);
  b.loaded();
  await p.clock.advance(40);
  p.fsm.set('walk');
  await p.clock.advance(5);
  a.loaded();
  await p.clock.advance(40);
  assert.equal(p.ctx.get('videoFront'), a);
  // The third clip's address comes only after a fetch that takes its time;
  // the back decoder meanwhile still holds idle, ready to play.
  let release;
  p.ctx.fetch = () => new Promise((r) => { release = () => r({ ok: true, blob: () => Promise.resolve({ type: 'video/webm' }) }); });
  p.fsm.set('turn');
  await p.clock.advance(400);
  assert.equal(p.ctx.get('videoFront'), a, 'idle is not shown for the turn');
  release();
  await p.clock.advance(5);
  b.loaded();
  await p.clock.advance(40);
  assert.equal(p.ctx.get('videoFront'), b);
  assert.match(b._wPath, /turn\.webm$/);
});

test('facing left on video: the canvas draws mirrored and the mirror layer stays', async () => {
  const p = await videoPage();
  p.state.dir = -1;
  p.fsm.set('idle');
  await p.clock.advance(5);
  p.el('pet-video-b').loaded();
  await p.clock.advance(40);
  assert.ok(p.el('pet-flip').classList.contains('video-on'), 'style turns the flip layer off for video');
  const draws = p.el('pet-canvas').draws;
  assert.ok(draws.length > 0);
  assert.equal(draws[draws.length - 1].mirrored, true);
  assert.equal(p.ctx.get('visualDir')(), -1);
});

test('a decoder error falls back to the same-named WebP still', async () => {
  const p = await videoPage();
  p.fsm.set('walk');
  await p.clock.advance(5);
  p.el('pet-video-b').fail();
  await p.clock.advance(20);
  assert.deepEqual(p.images.requested, ['assets/pets/t/walk.webp']);
  assert.deepEqual(p.shown.map((s) => s[1]), ['walk.webp']);
  assert.equal(p.el('pet-sprite').classList.contains('has-video'), false);
});

test('a failing video from a data address leaves the last picture in place', async () => {
  const files = { 'idle.webp': 'data:image/webp;base64,AAAA', 'walk.webm': 'data:video/webm;base64,GkXfo59C' };
  const p = await videoPage({ defs: { idle: 'idle.webp', walk: 'walk.webm' }, files });
  p.fsm.set('idle');
  await p.clock.advance(20);
  const bg = p.el('pet-sprite').style.backgroundImage;
  p.fsm.set('walk');
  await p.clock.advance(5);
  p.el('pet-video-b').fail();
  await p.clock.advance(20);
  assert.equal(p.images.requested.length, 1, 'no still requested');
  assert.equal(p.ctx.get('petDrawKey'), 'idle');
  assert.ok(bg.includes('data:image/webp'));
});

test('where alpha video cannot be painted, the WebP twin is drawn instead', async () => {
  const files = { 'walk.webm': 'data:video/webm;base64,AAA', 'walk.webp': 'data:image/webp;base64,BBB', 'idle.webm': 'data:video/webm;base64,CCC' };
  const p = await withCharacter({ walk: 'walk.webm', idle: 'idle.webm' }, { files });
  p.ctx.run('setVideoAlphaOk(false)');
  const src = p.ctx.get('spriteSrc');
  assert.equal(src('walk'), 'data:image/webp;base64,BBB');
  assert.equal(src('idle'), 'data:video/webm;base64,CCC', 'no twin: the clip stays');
  const q = await withCharacter({ walk: 'walk.webm' });
  q.ctx.run('setVideoAlphaOk(false)');
  assert.equal(q.ctx.get('spriteSrc')('walk'), 'assets/pets/t/walk.webp');
  q.ctx.run('setVideoAlphaOk(true)');
  assert.equal(q.ctx.get('spriteSrc')('walk'), 'assets/pets/t/walk.webm');
});

test('video addresses and their playable form', async () => {
  const p = await loadPetPage();
  const isVideo = p.ctx.get('isVideoSrc');
  const table = [
    ['assets/pets/x/walk.webm', true], ['assets/pets/x/WALK.WebM?v=2', true], ['data:video/webm;base64,AA', true],
    ['blob:wombi://app/1', true], ['assets/pets/x/walk.webp', false], ['data:image/webp;base64,AA', false],
    ['walk.webm.png', false], ['', false], [null, false],
  ];
  for (const [src, want] of table) assert.equal(isVideo(src), want, String(src));
  const play = p.ctx.get('playableVideoSrc');
  const u1 = play('data:video/webm;base64,AAAA');
  assert.match(u1, /^blob:/);
  assert.equal(play('data:video/webm;base64,AAAA'), u1, 'one object address per data address');
  assert.notEqual(play('data:video/webm;base64,BBBB'), u1);
  assert.equal(play('assets/pets/x/walk.webm'), 'assets/pets/x/walk.webm');
  assert.equal(p.ctx.get('webpTwinOf')('assets/x/a.WEBM?x=1'), 'assets/x/a.webp?x=1');
});

test('a one-shot clip freezes on its last frame', async () => {
  const p = await loadPetPage();
  const freeze = p.ctx.get('freezeVideoLastFrame');
  const cases = [
    [{ duration: 2, currentTime: 0, ended: true }, 1.95],
    [{ duration: 2, currentTime: 1.96, ended: false }, 1.96],
    [{ duration: 2, currentTime: 1.5, ended: false }, 1.95],
    [{ duration: NaN, currentTime: 0.3, ended: false }, 0.3],
  ];
  for (const [v, want] of cases) {
    const video = Object.assign({ paused: false, pause() { this.paused = true; } }, v);
    freeze(video);
    assert.equal(video.paused, true);
    assert.ok(Math.abs(video.currentTime - want) < 1e-9, JSON.stringify(v));
  }
});

test('with the built-in cat: fall borrows the enter clip of sleep, an absent idle falls back to sit', async () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const { WEB_ROOT } = require('./lib/page-realm.js');
  const p = await loadPetPage();
  p.ctx.fetch = (rel) => {
    const file = path.join(WEB_ROOT, String(rel));
    if (!fs.existsSync(file)) return Promise.resolve({ ok: false, status: 404, json: async () => null, text: async () => '' });
    const text = fs.readFileSync(file, 'utf8');
    return Promise.resolve({ ok: true, status: 200, json: async () => JSON.parse(text), text: async () => text });
  };
  const chars = p.ctx.get('PetCharacters');
  await chars.init();
  const state = p.ctx.get('state');
  state.profile = chars.profileOf('cat_orange');
  assert.equal(state.profile.animated, true, 'the manifest was read');
  state.ready = true;
  const fsm = p.ctx.get('fsm');
  fsm.set('idle');
  await p.clock.advance(20);
  fsm.set('fall');
  await p.clock.advance(20);
  assert.deepEqual(p.images.requested, ['assets/pets/cat_orange/sit.webp', 'assets/pets/cat_orange/lie_down.webp']);
  assert.equal(p.ctx.get('petDrawKey'), 'fall');
});
