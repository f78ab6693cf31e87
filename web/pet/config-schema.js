// The settings record as pages see it: bringing older records up to the
// current version, and the weighted choices the record describes.
// Self-contained: it reads nothing else of the page.
export const PetConfigSchema = (() => {
  const deepFreeze = (o) => {
    if (o && typeof o === 'object') {
      Object.values(o).forEach(deepFreeze);
      Object.freeze(o);
    }
    return o;
  };

  const CONFIG_VERSION = 2;
  const KEY_TO_ACTION = deepFreeze({ doze: 'sleep', feed: 'eat' });
  const UI_LOCALES = deepFreeze(['auto', 'zh-Hant', 'en']);
  const UI_TAG_COLORS = deepFreeze(['white', 'green', 'blue', 'red', 'amber', 'purple']);
  const UI_HUD_SCALES = deepFreeze(['small', 'medium', 'large']);
  const UI_THEMES = deepFreeze(['auto', 'light', 'dark']);
  const DEFAULT_WEIGHTS = deepFreeze({ walk: 0.45, sleep: 0.15, flavorTotal: 0.12, fly: 0.16, jump: 0.14 });
  const JUMP_PARTS = deepFreeze(['jump_up', 'jump_down']);
  const QUICK_BUTTONS = deepFreeze([
    ...['happy', 'sit', 'sleep', 'swim', 'turn', 'sprint', 'glass', 'rest']
      .map((action) => ({ action, lock: { mode: 'persistent' } })),
    { action: 'fly' },
    { action: 'jump' },
  ]);
  const DEFAULT_ACTIONS = deepFreeze({ click: 'happy', hold: 'happy', sulk: 'sit' });
  const CONTACT_DIST_DEFAULT = 60;
  // Every size factor the pages read (a character's sizeMul, the manifest's
  // default for it, the tray's factor) stays within what the host stores
  // and the console's slider spans.
  const SIZE_MIN = 0.25;
  const SIZE_MAX = 3;

  // Version-1 chances, also the factory values they are compared against.
  const V1_WALK = 0.45;
  const V1_DOZE = 0.15;
  const V1_FLAVOR = 0.12;
  const PHRASE_GROUP_NAME = '預設';

  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const num = (v, dflt) => (isNum(v) ? v : dflt);
  const isObj = (v) => v !== null && typeof v === 'object';
  const isRecord = (v) => isObj(v) && !Array.isArray(v);
  const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');

  function isJumpPart(id) { return JUMP_PARTS.includes(id); }

  function migrateConfig(raw, ctx) {
    // An array is no settings record: serialised again it would lose every
    // member we add, so it starts over like any other non-record.
    let cfg = {};
    if (isRecord(raw)) {
      try { cfg = JSON.parse(JSON.stringify(raw)); } catch (_) { cfg = {}; }
    }
    if (cfg.version === CONFIG_VERSION) return cfg;

    const flavorSets = ctx && isRecord(ctx.flavorSets) ? ctx.flavorSets : {};
    const beh = isRecord(cfg.behavior) ? cfg.behavior : {};
    const walk = num(beh.walkChance, V1_WALK);
    const doze = num(beh.dozeChance, V1_DOZE);
    const flav = num(beh.flavorChance, V1_FLAVOR);
    const customised = walk !== V1_WALK || doze !== V1_DOZE || flav !== V1_FLAVOR;

    cfg.behavior = {
      idleTickMs: num(beh.idleTickMs, 5000),
      actChance: Math.min(1, walk + doze + flav),
    };

    if (isRecord(cfg.pets)) {
      for (const id of Object.keys(cfg.pets)) {
        const pet = cfg.pets[id];
        if (!isRecord(pet)) continue;
        const migrated = {};
        const entry = (action) => (migrated[action] = migrated[action] || {});

        if (isRecord(pet.lines)) {
          for (const key of Object.keys(pet.lines)) {
            const action = own(KEY_TO_ACTION, key) ? KEY_TO_ACTION[key] : key;
            const list = pet.lines[key];
            entry(action).phraseGroups = [{
              name: PHRASE_GROUP_NAME, weight: 1, lines: Array.isArray(list) ? list : [],
            }];
          }
        }

        if (customised) {
          entry('walk').weight = walk;
          entry('sleep').weight = doze;
        }

        const explicit = isRecord(pet.flavor) ? pet.flavor : {};
        const ownSet = own(flavorSets, id) && Array.isArray(flavorSets[id]) ? flavorSets[id] : [];
        const set = ownSet.length > 0 ? ownSet : Object.keys(explicit);
        if (Object.keys(explicit).length > 0 || (customised && set.length > 0)) {
          const w = (k) => (own(explicit, k) ? num(explicit[k], 1) : 1);
          const total = set.reduce((sum, k) => sum + w(k), 0);
          // Keeps each flavour action's overall chance what version 1 gave.
          for (const k of set) entry(k).weight = total > 0 ? flav * (w(k) / total) : 0;
        }

        delete pet.lines;
        delete pet.flavor;
        pet.actions = Object.assign(migrated, isRecord(pet.actions) ? pet.actions : {});
      }
    }

    cfg.version = CONFIG_VERSION;
    return cfg;
  }

  function pickWeighted(entries) {
    if (!Array.isArray(entries)) return null;
    const kept = entries.filter((e) => Array.isArray(e) && isNum(e[1]) && e[1] > 0);
    const total = kept.reduce((sum, e) => sum + e[1], 0);
    if (!(total > 0)) return null;
    let roll = Math.random() * total;
    for (const [key, weight] of kept) {
      roll -= weight;
      if (roll <= 0) return key;
    }
    return kept[kept.length - 1][0];
  }

  function pickPhrase(groups) {
    if (!Array.isArray(groups)) return null;
    const usable = groups.filter((g) => isObj(g) && Array.isArray(g.lines) && g.lines.length > 0);
    if (usable.length === 0) return null;
    const idx = pickWeighted(usable.map((g, i) => [i, isNum(g.weight) ? g.weight : 1]));
    if (idx === null) return null;
    const lines = usable[idx].lines;
    const line = lines[Math.floor(Math.random() * lines.length)];
    return line ? line : null;
  }

  // A size factor clamped to SIZE_MIN .. SIZE_MAX; null for anything that is
  // not a number above 0, so the reader takes its default.
  function clampSize(v) {
    if (typeof v !== 'number' || !(v > 0)) return null;
    return Math.min(SIZE_MAX, Math.max(SIZE_MIN, v));
  }

  function genRuleId() {
    const frac = Math.random().toString(36).split('.')[1] || '';
    return 'r' + Date.now().toString(36) + frac.slice(0, 4).padEnd(4, '0');
  }

  // A new id that is none of `taken`: rules made in the same millisecond may
  // draw the same tail, and a merge would then replace one by the other.
  function freshRuleId(taken) {
    let id = genRuleId();
    for (let n = 1; taken && taken.has(id); n++) id = genRuleId() + n.toString(36);
    return id;
  }

  function normalizeInteraction(raw, taken) {
    if (!isRecord(raw)) return null;
    const actor = trimmed(raw.actor);
    const target = trimmed(raw.target);
    const actorAction = trimmed(raw.actorAction);
    if (!actor || !target || !actorAction) return null;

    const rule = {
      id: trimmed(raw.id) || freshRuleId(taken),
      name: trimmed(raw.name),
      actor,
      target,
      trigger: 'contact',
      distance: isNum(raw.distance) && raw.distance > 0 ? raw.distance : CONTACT_DIST_DEFAULT,
      chance: isNum(raw.chance) ? Math.min(1, Math.max(0, raw.chance)) : 1,
      actorAction,
      actorLine: trimmed(raw.actorLine),
    };
    if (raw.hold === true) rule.hold = true;
    else if (isNum(raw.durationMs) && raw.durationMs > 0) rule.durationMs = raw.durationMs;
    if (isNum(raw.cooldownMs) && raw.cooldownMs > 0) rule.cooldownMs = raw.cooldownMs;
    if (isRecord(raw.command) && trimmed(raw.command.action)) {
      rule.command = { action: trimmed(raw.command.action), line: trimmed(raw.command.line) };
    }
    return rule;
  }

  // `taken`: ids already in use, which made-up ids avoid (it gains this
  // list's ids).
  function normalizeInteractions(arr, taken = new Set()) {
    if (!Array.isArray(arr)) return [];
    for (const raw of arr) if (isRecord(raw) && trimmed(raw.id)) taken.add(trimmed(raw.id));
    const out = [];
    for (const raw of arr) {
      const rule = normalizeInteraction(raw, taken);
      if (!rule) continue;
      taken.add(rule.id);
      out.push(rule);
    }
    return out;
  }

  function mergeInteractions(existing, incoming, mode) {
    const taken = new Set();
    const current = mode === 'replace' ? [] : normalizeInteractions(existing, taken);
    const fresh = normalizeInteractions(
      Array.isArray(incoming) ? incoming : (isObj(incoming) ? incoming.interactions : undefined), taken);
    if (mode === 'replace') return fresh;
    const list = [];
    const at = new Map();
    const put = (rule) => {
      if (at.has(rule.id)) list[at.get(rule.id)] = rule;
      else { at.set(rule.id, list.length); list.push(rule); }
    };
    current.forEach(put);
    fresh.forEach(put);
    return list;
  }

  return Object.freeze({
    CONFIG_VERSION, KEY_TO_ACTION, UI_LOCALES, UI_TAG_COLORS, UI_HUD_SCALES, UI_THEMES,
    DEFAULT_WEIGHTS, JUMP_PARTS, isJumpPart, DEFAULT_ACTIONS, CONTACT_DIST_DEFAULT, SIZE_MIN, SIZE_MAX, clampSize,
    // A fresh copy each time: callers store these buttons in the settings and
    // edit their locks in place.
    get DEFAULT_QUICK_BUTTONS() { return JSON.parse(JSON.stringify(QUICK_BUTTONS)); },
    migrateConfig, pickWeighted, pickPhrase, genRuleId,
    normalizeInteraction, normalizeInteractions, mergeInteractions,
  });
})();
