'use strict';
// The pet page's behaviour scripts (pet-window/social.js, and with
// `encounters` pet-window/encounters.js) loaded as they stand into a
// simulated page. The simulation declares its own stand-ins for the bubble,
// the return to idle and the state machine, so each script runs in a function
// scope of the page's context, given the few names of the page core it reads;
// everything else it finds in the page.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { WEB_ROOT, asClassic, loadScripts } = require('../lib/load.js');

const SOCIAL_NAMES = ['initBehavior', 'BehaviorHooks', 'stateKeyOf', 'throughLandingGate', 'performAutoAction',
  'makesFlightInterludes', 'isFiniteNum', 'autoDurationOf'];
const ENCOUNTER_NAMES = ['peerDist', 'livePeers', 'peerBySlot', 'peerStatusNow', 'scenarioContactTick'];

// Runs a page script in a function scope of ctx with `given` as its
// parameters; answers the functions named in `exported`.
function runScoped(ctx, rel, given, exported) {
  const file = path.join(WEB_ROOT, rel);
  const code = asClassic(fs.readFileSync(file, 'utf8'));
  const names = Object.keys(given);
  const factory = vm.runInContext(`(function (${names.join(', ')}) {\n${code}\nreturn { ${exported.join(', ')} };\n})`,
    ctx, { filename: file, lineOffset: -1 });
  return factory(...names.map((n) => given[n]));
}

// The factory rules, or `rules`, as the page's settings loader leaves them:
// normalised, the more specific first.
function pageRules(schema, rules) {
  const specific = (r) => (r.actor !== '*' ? 1 : 0) + (r.target !== '*' ? 1 : 0);
  return schema.normalizeInteractions(rules).map((r, i) => [r, i])
    .sort((a, b) => specific(b[0]) - specific(a[0]) || a[1] - b[1]).map((e) => e[0]);
}

// Starts the autonomous tick (and the encounters) of a simulated page.
// random: the page's random source; slot, rules (default: the factory
// rules), bus ({listen(name, fn), emit(name, payload)}) for the encounters.
function loadBehavior(page, { random, encounters = false, slot = 'a', rules, bus } = {}) {
  const { ctx } = page;
  const shared = loadScripts(['pet/sprites.js', 'pet/config-schema.js']);
  shared.run('Math').random = random;
  const seeded = Object.create(ctx.run('Math'), { random: { value: random } });
  const schema = shared.get('PetConfigSchema');
  const defaults = shared.get('PET_BEHAVIOR_DEFAULT');
  ctx.BEHAVIOR_HOOKS = ctx.run('MotionHooks');
  const social = runScoped(ctx, 'pet-window/social.js', {
    petEl: () => null, behaviorCfg: () => Object.assign({}, defaults), PetConfigSchema: schema,
    PET_BEHAVIOR_DEFAULT: defaults, Math: seeded,
    // The engines keep the simulation's own bubble and clip lengths.
    connectMotion: () => {}, connectCore: () => {},
  }, SOCIAL_NAMES);
  social.initBehavior();
  if (!encounters) return { social };
  const given = {
    PET_SLOT: slot,
    PET_CONFIG: { version: 2, interactions: pageRules(schema, rules || shared.get('PET_INTERACTIONS_DEFAULT')) },
    currentPetId: () => page.state.profile.id,
    petListen: (name, fn) => bus.listen(name, fn),
    petEmit: (name, payload) => bus.emit(name, payload),
    PetConfigSchema: schema, Math: seeded,
  };
  for (const n of SOCIAL_NAMES) if (n !== 'initBehavior') given[n] = social[n];
  const enc = runScoped(ctx, 'pet-window/encounters.js', given, ENCOUNTER_NAMES);
  return { social, encounters: enc, rules: given.PET_CONFIG.interactions };
}

module.exports = { loadBehavior, pageRules };
