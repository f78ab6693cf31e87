'use strict';
// One pet page in the simulation: the motion modules linked as written, the
// modules around them (page core, window model, picture, the host's
// drawing) stood in for by page-standins.mjs, which follows the page's own
// rules closely enough to drive the engines; it is test code.
const path = require('node:path');
const { loadModules, importsOf } = require('../lib/page-realm.js');

const STANDINS = path.join(__dirname, 'page-standins.mjs');
const STOOD_IN = ['pet-window/core.js', 'pet-window/window-model.js', 'pet-window/picture.js',
  'pet-window/host-picture.js', 'pet-window/host-steps.js', 'pet-window/paint-hint.js'];
// The motion modules, in the pet page's order.
const MOTION_MODULES = importsOf('main.js').filter((f) => f === 'pet-window/rehearsal.js' || f === 'pet-window/motion-state.js' || f.startsWith('pet-window/engines/'));

async function makePage({ clock, host, rng, character, sizeScale = 1, canHeadroom = true, weights, cfg }) {
  const box = { left: 0, top: null, bottom: 0 };
  const hooks = {
    now: () => clock.now(), random: rng, invoke: (c, a) => host.invoke(c, a),
    frame: (fn) => clock.frame(fn), every: (ms, fn) => clock.every(ms, fn),
    after: (ms, fn) => clock.after(ms, fn), cancel: (t) => clock.cancel(t),
    drawBox: (left, top) => { box.left = left; box.top = top; box.bottom = null; },
    drawBoxBottom: (left, bottom) => { box.left = left; box.top = null; box.bottom = bottom; },
  };
  const SIM = { clock, host, rng, box, character, sizeScale, canHeadroom, weights, cfg };
  const alias = Object.fromEntries(STOOD_IN.map((rel) => [rel, STANDINS]));
  const ctx = await loadModules([STANDINS, ...MOTION_MODULES], {
    globals: { MOTION_HOOKS: hooks, SIM }, alias, stubs: ['settle', 'fallToSurface', 'say'],
  });
  const E = {};
  for (const n of ['currentEngine', 'GroundEngine', 'placePet', 'canJump', 'canJumpSet', 'attachEngine', 'curMinX',
    'curMaxX', 'stepLoopTick', 'flyerLandFirst', 'ENGINES', 'resolveLocoTuning']) E[n] = ctx.get(n);
  return Object.assign({ ctx, E }, ctx.get('PAGE'));
}

module.exports = { makePage, STANDINS };
