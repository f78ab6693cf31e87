'use strict';
// Character fixtures for the simulation: profiles with the members the
// motion code reads (locomotion, manifest, sprite definitions, foot gaps).

const STATE_TO_ACTION = { doze: 'sleep', feed: 'eat' };

function normalizeLoco(raw) {
  const r = raw && typeof raw === 'object' ? raw : {};
  const mode = ['ground', 'flyer', 'fish', 'climber'].includes(r.mode) ? r.mode : 'ground';
  const out = { mode, surfaces: mode === 'ground' ? ['floor'] : [], gravity: mode === 'ground' };
  if (typeof r.profile === 'string' && r.profile) out.profile = r.profile;
  if (r.tuning && typeof r.tuning === 'object') out.tuning = r.tuning;
  if (typeof r.perch === 'string' || r.perch === false) out.perch = r.perch;
  if (r.jump === false) out.jump = false;
  return out;
}

function makeProfile(id, manifest, box) {
  const actions = manifest.actions || {};
  const p = {
    id, manifest, animated: true,
    viewScale: manifest.view_scale || 1,
    sizeMulDefault: manifest.size_mul_default || 1,
    canvasAspect: manifest.canvas && manifest.canvas.w ? manifest.canvas.h / manifest.canvas.w : 1,
    locomotion: normalizeLoco(manifest.locomotion),
    box, // the pet box at size 1, CSS px
    actionOf: (key) => STATE_TO_ACTION[key] || key,
    resolve(key) {
      const name = p.actionOf(key);
      if (actions[name]) return { act: actions[name], phase: null };
      const fb = manifest.fallbacks && manifest.fallbacks[key];
      if (typeof fb !== 'string') return null;
      const [act, phase] = fb.split('.');
      return actions[act] ? { act: actions[act], phase: phase || null } : null;
    },
    spriteDef(key) {
      const r = p.resolve(key);
      if (!r) return null;
      const a = r.act, t = a.transitions || {};
      if (r.phase) return t[r.phase] ? t[r.phase].file : a.file;
      if (!t.enter && !t.exit) return a.file;
      return {
        enter: t.enter ? t.enter.file : undefined, loop: a.file, exit: t.exit ? t.exit.file : undefined,
        enterMs: t.enter ? t.enter.duration_ms || 0 : 0, exitMs: t.exit ? t.exit.duration_ms || 0 : 0,
      };
    },
    footGap(key) {
      const r = p.resolve(key);
      if (!r) return 0;
      const t = r.phase && r.act.transitions ? r.act.transitions[r.phase] : null;
      return (t && t.foot_gap_160) || r.act.foot_gap_160 || 0;
    },
    actionLines: () => [],
  };
  return p;
}

function liftCurve(n, depth) {
  const out = [];
  for (let i = 0; i < n; i++) out.push(Math.round(depth * Math.pow(1 - i / (n - 1), 1.5) * 100) / 100);
  return out;
}

const act = (file, n, fps, loop, extra = {}) => Object.assign({ file, n, fps, loop, foot_gap_160: 6 }, extra);

function catManifest(overrides = {}) {
  return Object.assign({
    manifest_version: 2, character_id: 'cat_orange', canvas: { w: 512, h: 288 }, view_scale: 1.8,
    fallbacks: { idle: 'sit', fall: 'sleep.enter', cling: 'sit' },
    actions: {
      walk: act('walk.webp', 12, 8, true),
      sit: act('sit.webp', 16, 5, true),
      happy: act('happy.webp', 16, 6, false, { duration_ms: 2667 }),
      sleep: act('sleep.webp', 11, 8, true, { foot_gap_160: 7, transitions: {
        enter: { file: 'lie_down.webp', n: 16, fps: 4, duration_ms: 4000, foot_gap_160: 6 },
        exit: { file: 'wake_up.webp', n: 16, fps: 6, duration_ms: 2667, foot_gap_160: 6 } } }),
      chase: act('chase.webp', 9, 8, true),
      jump_up: act('jump_up.webm', 6, 24, true, { canvas_pad: { top: 120, left: 64 }, transitions: {
        enter: { file: 'jump_up_enter.webm', n: 94, fps: 60, duration_ms: 1567, foot_gap_160: 6 },
        exit: { file: 'jump_up_exit.webm', n: 87, fps: 60, duration_ms: 1450, foot_gap_160: 6,
          lift_160: liftCurve(87, 59.85), ledge_x_160: 65.75 } } }),
      jump_down: act('jump_down.webm', 16, 24, true, { canvas_pad: { top: 104, right: 120, bottom: 16 }, transitions: {
        enter: { file: 'jump_down_enter.webm', n: 66, fps: 48, duration_ms: 1375, foot_gap_160: 6 },
        exit: { file: 'jump_down_exit.webm', n: 22, fps: 40, duration_ms: 550, foot_gap_160: 6 } } }),
    },
  }, overrides);
}

// A ground bird that walks, turns and makes flight interludes to window tops.
function finchManifest(overrides = {}) {
  return Object.assign({
    manifest_version: 2, character_id: 'finch', canvas: { w: 256, h: 256 }, view_scale: 1,
    locomotion: { mode: 'ground', perch: 'windows' },
    actions: {
      walk: act('walk.webp', 8, 10, true, { foot_gap_160: 4 }),
      idle: act('idle.webp', 8, 8, true, { foot_gap_160: 4 }),
      sit: act('sit.webp', 8, 8, true, { foot_gap_160: 4 }),
      turn: act('turn.webp', 12, 15, false, { duration_ms: 800, foot_gap_160: 4 }),
      fly: act('fly.webp', 8, 16, true, { foot_gap_160: 4, transitions: {
        enter: { file: 'takeoff.webp', n: 6, fps: 20, duration_ms: 300, foot_gap_160: 4 },
        exit: { file: 'land.webp', n: 6, fps: 20, duration_ms: 300, foot_gap_160: 4 } } }),
    },
  }, overrides);
}

// A bird with the flyer engine: rests on surfaces, takes off, hovers, lands.
function sparrowManifest(overrides = {}) {
  return Object.assign({
    manifest_version: 2, character_id: 'sparrow', canvas: { w: 256, h: 256 }, view_scale: 1,
    locomotion: { mode: 'flyer' },
    actions: {
      walk: act('fly.webp', 8, 12, true, { foot_gap_160: 0 }),
      idle: act('hover.webp', 8, 12, true, { foot_gap_160: 0 }),
      sit: act('sit.webp', 8, 8, true, { foot_gap_160: 5 }),
      eat: act('eat.webp', 8, 8, false, { duration_ms: 1500, foot_gap_160: 5 }),
      happy: act('happy.webp', 8, 8, false, { duration_ms: 1200 }),
      turn: act('turn.webp', 8, 16, false, { duration_ms: 500 }),
      sprint: act('dash.webp', 8, 16, true),
    },
  }, overrides);
}

// A fish that cruises mid-water.
function arowanaManifest(overrides = {}) {
  return Object.assign({
    manifest_version: 2, character_id: 'arowana', canvas: { w: 320, h: 160 }, view_scale: 1,
    locomotion: { mode: 'fish' },
    actions: {
      walk: act('swim.webp', 8, 10, true, { foot_gap_160: 0 }),
      idle: act('swim.webp', 8, 10, true, { foot_gap_160: 0 }),
      turn: act('turn.webp', 8, 16, false, { duration_ms: 600 }),
      sprint: act('dash.webp', 8, 16, true),
      swim_up: act('up.webp', 8, 10, true),
    },
  }, overrides);
}

// A bottom dweller: lies on the bottom and sticks to the glass.
function rayManifest(overrides = {}) {
  return Object.assign({
    manifest_version: 2, character_id: 'ray', canvas: { w: 256, h: 160 }, view_scale: 1,
    locomotion: { mode: 'fish' },
    actions: {
      walk: act('glide.webp', 8, 10, true, { foot_gap_160: 8 }),
      idle: act('glide.webp', 8, 10, true, { foot_gap_160: 8 }),
      rest: act('rest.webp', 8, 6, true, { foot_gap_160: 8 }),
      glass: act('glass.webp', 8, 6, true, { foot_gap_160: 8 }),
      swim_up: act('up.webp', 8, 10, true),
    },
  }, overrides);
}

// A gecko on the wall, seen from behind.
function geckoManifest(overrides = {}) {
  return Object.assign({
    manifest_version: 2, character_id: 'gecko', canvas: { w: 200, h: 200 }, view_scale: 1,
    locomotion: { mode: 'climber' },
    actions: {
      walk: act('crawl.webp', 8, 12, true, { foot_gap_160: 0 }),
      idle: act('cling.webp', 8, 6, true, { foot_gap_160: 0 }),
      happy: act('crawl.webp', 8, 12, true, { foot_gap_160: 0 }),
    },
  }, overrides);
}

const CHARACTERS = {
  cat: () => makeProfile('cat_orange', catManifest(), { w: 160, h: 90 }),
  finch: () => makeProfile('finch', finchManifest(), { w: 110, h: 110 }),
  sparrow: () => makeProfile('sparrow', sparrowManifest(), { w: 100, h: 100 }),
  arowana: () => makeProfile('arowana', arowanaManifest(), { w: 200, h: 100 }),
  ray: () => makeProfile('ray', rayManifest(), { w: 160, h: 100 }),
  gecko: () => makeProfile('gecko', geckoManifest(), { w: 120, h: 120 }),
};

module.exports = {
  makeProfile, catManifest, finchManifest, sparrowManifest, arowanaManifest, rayManifest, geckoManifest,
  CHARACTERS, normalizeLoco, liftCurve,
};
