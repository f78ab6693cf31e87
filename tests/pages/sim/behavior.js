'use strict';
// The pet page's behaviour modules (pet-window/social.js, and with
// `encounters` pet-window/encounters.js) linked as written into a simulated
// page, over its stand-ins: the bubble is the simulation's log, the page
// core's slot, rules and event bus are the ones given here.
const { STANDINS } = require('./page.js');

// The factory rules, or `rules`, as the page's settings loader leaves them:
// normalised, the more specific first.
function pageRules(schema, rules) {
  const specific = (r) => (r.actor !== '*' ? 1 : 0) + (r.target !== '*' ? 1 : 0);
  return schema.normalizeInteractions(rules).map((r, i) => [r, i])
    .sort((a, b) => specific(b[0]) - specific(a[0]) || a[1] - b[1]).map((e) => e[0]);
}

// Starts the autonomous tick (and the encounters) of a simulated page.
// random: the page's random source (its Math.random); slot, rules
// (default: the factory rules), bus ({listen(name, fn), emit(name, payload)})
// for the encounters.
async function loadBehavior(page, { random, encounters = false, slot = 'a', rules, bus } = {}) {
  const { ctx } = page;
  ctx.run('Math').random = random;
  // The behaviour's timers run on the simulation's clock, as the motion's do.
  ctx.BEHAVIOR_HOOKS = ctx.get('MotionHooks');
  await ctx.load(['pet/sprites.js', 'pet/config-schema.js']);
  const schema = ctx.get('PetConfigSchema');
  const standins = ctx.mod(STANDINS);
  const config = { version: 2, interactions: pageRules(schema, rules || ctx.get('PET_INTERACTIONS_DEFAULT')) };
  standins.setBehaviorPage({ slot, config, bus });
  // Every line goes to the simulation's bubble.
  ctx.stub('say', standins.say);
  await ctx.load('pet-window/social.js');
  // The engines keep the simulation's own clip lengths.
  ctx.get('connectMotion')({ say: standins.say, autoDurationOf: standins.autoDurationOf });
  const social = ctx.mod('pet-window/social.js');
  if (!encounters) return { social };
  await ctx.load('pet-window/encounters.js');
  return { social, encounters: ctx.mod('pet-window/encounters.js'), rules: config.interactions };
}

module.exports = { loadBehavior, pageRules };
