'use strict';
// One pet page in the simulation: the motion scripts loaded as they stand,
// then stand-ins (page-standins.js) for the names the other pet-window
// scripts provide: window state, geometry helpers, state machine, autonomous
// tick, drag. The stand-ins follow the page's
// own rules closely enough to drive the engines; they are test code.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadScripts, pageScripts } = require('../lib/load.js');

const STANDINS = path.join(__dirname, 'page-standins.js');
const STANDINS_CODE = fs.readFileSync(STANDINS, 'utf8');
// The motion scripts, in the pet page's order, after what the page core
// holds of the motion (its clock, the step, the engine registry).
const MOTION_SCRIPTS = pageScripts('index.html').filter((f) => f === 'pet-window/rehearsal.js' || f === 'pet-window/motion-state.js' || f.startsWith('pet-window/engines/'));

function makePage({ clock, host, rng, character, sizeScale = 1, canHeadroom = true, weights, cfg }) {
  const box = { left: 0, top: null, bottom: 0 };
  const hooks = {
    now: () => clock.now(), random: rng, invoke: (c, a) => host.invoke(c, a),
    frame: (fn) => clock.frame(fn), every: (ms, fn) => clock.every(ms, fn),
    after: (ms, fn) => clock.after(ms, fn), cancel: (t) => clock.cancel(t),
    drawBox: (left, top) => { box.left = left; box.top = top; box.bottom = null; },
    drawBoxBottom: (left, bottom) => { box.left = left; box.top = null; box.bottom = bottom; },
  };
  const SIM = { clock, host, rng, box, character, sizeScale, canHeadroom, weights, cfg };
  // The page core's hand-over points the motion scripts call as they load;
  // the stand-ins are the page here.
  const handOver = { connectCore() {}, connectWindowModel() {}, connectHostPicture() {}, connectHostSteps() {} };
  const ctx = loadScripts(MOTION_SCRIPTS, { MOTION_HOOKS: hooks, SIM, ...handOver });
  vm.runInContext(STANDINS_CODE, ctx, { filename: STANDINS });
  const E = {};
  for (const n of ['currentEngine', 'GroundEngine', 'placePet', 'canJump', 'canJumpSet', 'attachEngine', 'curMinX',
    'curMaxX', 'stepLoopTick', 'flyerLandFirst', 'ENGINES', 'resolveLocoTuning']) E[n] = ctx.get(n);
  return Object.assign({ ctx, E }, ctx.get('PAGE'));
}

module.exports = { makePage };
