// Character profiles: one interface over manifest-driven characters (built-in
// ones drawn from page assets, library ones from host data URLs) and the
// still-image legacy characters.
import { PET_CATALOG, PET_FOOT_GAP, PET_SPRITES } from './sprites.js';

export const PetCharacters = (() => {
  const BRIDGE = (typeof window !== 'undefined' && window.__WOMBI__) || null;
  const ASSETS = 'assets/pets/';
  const PAW = '🐾';

  const STATE_TO_ACTION = Object.freeze({ doze: 'sleep', feed: 'eat' });

  // Tried before STATE_TO_ACTION for manifest characters: the first action
  // the character has wins.
  const LOCO_STATE_TO_ACTION = Object.freeze({
    ground: Object.freeze({}),
    flyer: Object.freeze({
      walk: ['fly', 'idle_fly_side'],
      idle: ['hover', 'idle_fly_set', 'fly', 'idle_fly_side'],
    }),
    fish: Object.freeze({
      walk: ['swim'],
      idle: ['rest', 'swim'],
      chase: ['chase', 'sprint', 'swim'],
      happy: ['happy', 'swim'],
    }),
    climber: Object.freeze({
      walk: ['crawl'],
      idle: ['cling', 'idle', 'crawl'],
      happy: ['happy', 'cling', 'crawl'],
    }),
  });

  const LOCO_DEFAULTS = Object.freeze({
    ground: Object.freeze({ surfaces: ['floor'], gravity: true }),
    flyer: Object.freeze({ surfaces: [], gravity: false }),
    fish: Object.freeze({ surfaces: [], gravity: false }),
    climber: Object.freeze({ surfaces: [], gravity: false }),
  });

  const own = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isText = (v) => typeof v === 'string';
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const positive = (v) => finite(v) && v > 0;

  function actionOf(key) {
    return own(STATE_TO_ACTION, key) ? STATE_TO_ACTION[key] : key;
  }

  function normalizeLoco(raw) {
    const r = isObj(raw) ? raw : {};
    const mode = isText(r.mode) && own(LOCO_DEFAULTS, r.mode) ? r.mode : 'ground';
    const def = LOCO_DEFAULTS[mode];
    const out = {
      mode,
      surfaces: Array.isArray(r.surfaces) && r.surfaces.length ? r.surfaces.slice() : def.surfaces.slice(),
      gravity: typeof r.gravity === 'boolean' ? r.gravity : def.gravity,
    };
    if (isText(r.profile) && r.profile) out.profile = r.profile;
    if (isObj(r.tuning)) out.tuning = r.tuning;
    if (isText(r.perch) || r.perch === false) out.perch = r.perch;
    if (r.jump === false) out.jump = false;
    return out;
  }

  class ManifestProfile {
    // files: null for a built-in (page assets); an object name -> data URL
    // for a library character (empty while only the manifest is loaded).
    constructor(id, manifest, files = null, metaOnly = false) {
      const m = isObj(manifest) ? manifest : {};
      this.id = id;
      this.displayName = isText(m.display_name) && m.display_name ? m.display_name : id;
      this.emoji = isText(m.emoji) ? m.emoji : PAW;
      this.animated = true;
      this.viewScale = positive(m.view_scale) ? m.view_scale : 1;
      const c = isObj(m.canvas) ? m.canvas : null;
      this.canvasAspect = c && positive(c.w) && positive(c.h) ? c.h / c.w : 1;
      this.sizeMulDefault = positive(m.size_mul_default) ? m.size_mul_default : 1;
      this.manifest = m;
      this.locomotion = normalizeLoco(m.locomotion);
      this.files = isObj(files) ? files : null;
      this.metaOnly = !!metaOnly;
    }

    _actions() {
      return isObj(this.manifest.actions) ? this.manifest.actions : {};
    }

    actionOf(key) {
      const table = LOCO_STATE_TO_ACTION[this.locomotion.mode] || {};
      const cands = own(table, key) ? table[key] : null;
      if (!cands || !cands.length) return actionOf(key);
      const acts = this._actions();
      for (const c of cands) if (own(acts, c)) return c;
      return cands[0];
    }

    resolve(key) {
      const acts = this._actions();
      const name = this.actionOf(key);
      if (own(acts, name) && isObj(acts[name])) return { act: acts[name], phase: null };
      const fb = isObj(this.manifest.fallbacks) && own(this.manifest.fallbacks, key) ? this.manifest.fallbacks[key] : null;
      if (!isText(fb) || !fb) return null;
      const dot = fb.indexOf('.');
      const actName = dot < 0 ? fb : fb.slice(0, dot);
      const phase = dot < 0 ? null : (fb.slice(dot + 1) || null);
      if (!own(acts, actName) || !isObj(acts[actName])) return null;
      return { act: acts[actName], phase };
    }

    spriteDef(key) {
      const r = this.resolve(key);
      if (!r) return null;
      const a = r.act;
      const file = isText(a.file) && a.file ? a.file : null;
      const tr = isObj(a.transitions) ? a.transitions : {};
      if (r.phase) {
        const t = own(tr, r.phase) && isObj(tr[r.phase]) ? tr[r.phase] : null;
        return t && isText(t.file) && t.file ? t.file : file;
      }
      const enter = own(tr, 'enter') && isObj(tr.enter) ? tr.enter : null;
      const exit = own(tr, 'exit') && isObj(tr.exit) ? tr.exit : null;
      if (enter || exit) {
        return {
          enter: enter && isText(enter.file) ? enter.file : undefined,
          loop: file || undefined,
          exit: exit && isText(exit.file) ? exit.file : undefined,
          enterMs: enter && finite(enter.duration_ms) ? enter.duration_ms : 0,
          exitMs: exit && finite(exit.duration_ms) ? exit.duration_ms : 0,
        };
      }
      return file;
    }

    spriteUrl(key, phase) {
      const d = this.spriteDef(key);
      if (!d) return null;
      const file = isText(d) ? d : (d[phase || 'loop'] || d.loop);
      if (!file) return null;
      if (this.files) return own(this.files, file) && isText(this.files[file]) ? this.files[file] : null;
      return ASSETS + this.id + '/' + file;
    }

    footGap(key) {
      const r = this.resolve(key);
      if (!r) return 0;
      if (r.phase) {
        const tr = isObj(r.act.transitions) ? r.act.transitions : {};
        const t = own(tr, r.phase) && isObj(tr[r.phase]) ? tr[r.phase] : null;
        if (t && finite(t.foot_gap_160)) return t.foot_gap_160;
      }
      return finite(r.act.foot_gap_160) ? r.act.foot_gap_160 : 0;
    }

    // By STATE_TO_ACTION alone: a fish's happy does not borrow swim's label.
    actionLabel(key) {
      const acts = this._actions();
      const name = actionOf(key);
      const a = own(acts, name) && isObj(acts[name]) ? acts[name] : null;
      if (!a || !isText(a.label) || !a.label.trim()) return null;
      return a.label.trim();
    }

    // With the locomotion candidates: a fish's happy speaks swim's lines.
    actionLines(key) {
      const acts = this._actions();
      const name = this.actionOf(key);
      const a = own(acts, name) && isObj(acts[name]) ? acts[name] : null;
      if (!a || !Array.isArray(a.lines)) return [];
      return a.lines.filter((l) => isText(l) && l.trim());
    }

    flavorActions() {
      const out = {};
      const acts = this._actions();
      for (const name of Object.keys(acts)) {
        const a = acts[name];
        if (isObj(a) && a.flavor === true) out[name] = { ms: positive(a.duration_ms) ? a.duration_ms : 2500 };
      }
      return out;
    }

    defaultAction(kind) {
      const da = isObj(this.manifest.default_actions) ? this.manifest.default_actions : null;
      const v = da && own(da, kind) ? da[kind] : null;
      return isText(v) && own(this._actions(), v) ? v : null;
    }
  }

  class LegacyProfile {
    constructor(id, entry) {
      const e = isObj(entry) ? entry : {};
      this.id = id;
      this.displayName = isText(e.name) && e.name ? e.name : id;
      this.emoji = isText(e.emoji) ? e.emoji : PAW;
      this.animated = false;
      this.viewScale = 1;
      this.canvasAspect = 1;
      this.sizeMulDefault = 1;
      this.manifest = null;
      this.locomotion = normalizeLoco(undefined);
    }

    actionOf(key) { return actionOf(key); }

    spriteDef(key) {
      const sprites = PET_SPRITES;
      return own(sprites, key) ? sprites[key] : null;
    }

    spriteUrl(key) {
      const file = this.spriteDef(key);
      return file ? ASSETS + this.id + '/' + file : null;
    }

    footGap(key) {
      const gaps = PET_FOOT_GAP;
      const g = own(gaps, this.id) && own(gaps[this.id], key) ? gaps[this.id][key] : null;
      return finite(g) ? g : 0;
    }

    actionLabel() { return null; }
    actionLines() { return []; }
    flavorActions() { return {}; }
    defaultAction() { return null; }
  }

  const profiles = new Map();   // id -> profile, in registration order
  const displays = new Map();   // id -> preview profile (friend mail), never listed
  const thumbs = new Map();     // id -> data URL, null, or the pending request
  const placeholder = new LegacyProfile('__placeholder', { name: '寵物', emoji: PAW });

  function catalog() {
    return PET_CATALOG;
  }

  function invoke(cmd, args) {
    return BRIDGE.core.invoke(cmd, args);
  }

  async function fetchBuiltinManifest(id) {
    try {
      if (typeof fetch !== 'function') return null;
      const res = await fetch(ASSETS + id + '/manifest.json');
      if (!res || !res.ok) return null;
      const m = JSON.parse(await res.text());
      return isObj(m) && m.manifest_version === 2 ? m : null;
    } catch (_) {
      return null;
    }
  }

  async function init() {
    const cat = catalog();
    const animated = [];
    for (const id of Object.keys(cat)) {
      if (cat[id] && cat[id].animated) animated.push(id);
      else profiles.set(id, new LegacyProfile(id, cat[id]));
    }
    const manifests = await Promise.all(animated.map(fetchBuiltinManifest));
    animated.forEach((id, i) => {
      if (manifests[i]) {
        profiles.set(id, new ManifestProfile(id, manifests[i], null, false));
      } else {
        console.warn('[characters] ' + id + ' 的 manifest v2 載入失敗，退回 legacy 解析');
        profiles.set(id, new LegacyProfile(id, cat[id]));
      }
    });
  }

  async function loadVault(id, metaOnly) {
    if (!BRIDGE) return false;
    let ans;
    try {
      ans = await invoke(metaOnly ? 'load_character_meta' : 'load_character', { id });
    } catch (_) {
      return false;
    }
    if (!isObj(ans) || !isObj(ans.manifest)) return false;
    // An empty object, not null, marks library files that are not loaded, so
    // such a character is never drawn from page assets.
    const files = metaOnly ? {} : (isObj(ans.files) ? ans.files : {});
    profiles.set(id, new ManifestProfile(id, ans.manifest, files, metaOnly));
    return true;
  }

  async function ensure(id) {
    const p = profiles.get(id);
    if (p && !p.metaOnly) return true;
    return loadVault(id, false);
  }

  function reload(id) {
    return loadVault(id, false);
  }

  async function adopt(list) {
    const entries = Array.isArray(list) ? list : [];
    await Promise.all(entries
      .filter((e) => isObj(e) && e.downloaded === true && isText(e.id) && e.id)
      .map((e) => loadVault(e.id, true)));
  }

  async function ensureDisplay(id) {
    if (!isText(id) || !id) return false;
    if (profiles.has(id) || displays.has(id)) return true;
    if (!BRIDGE) return false;
    try {
      const ans = await invoke('vault_display_character', { id });
      if (!isObj(ans) || !isObj(ans.manifest)) return false;
      displays.set(id, new ManifestProfile(id, ans.manifest, isObj(ans.files) ? ans.files : {}, false));
      return true;
    } catch (_) {
      return false;
    }
  }

  const THUMB_ORDER = ['walk', 'idle', 'swim', 'fly', 'crawl', 'sit', 'sleep'];

  function thumbSrc(id) {
    const p = profiles.get(id);
    if (!p) return Promise.resolve(null);
    if (!p.metaOnly) {
      for (const k of THUMB_ORDER) {
        const u = p.spriteUrl(k);
        if (u) return Promise.resolve(u);
      }
      return Promise.resolve(null);
    }
    if (thumbs.has(id)) return Promise.resolve(thumbs.get(id));
    const acts = p._actions();
    let file = null;
    for (const k of THUMB_ORDER) {
      const name = p.actionOf(k);
      if (own(acts, name) && isObj(acts[name]) && isText(acts[name].file) && acts[name].file) {
        file = acts[name].file;
        break;
      }
    }
    if (!file || !BRIDGE) {
      thumbs.set(id, null);
      return Promise.resolve(null);
    }
    const pending = Promise.resolve()
      .then(() => invoke('load_character_file', { id, file }))
      .then((url) => (isText(url) ? url : null), () => null)
      .then((url) => {
        thumbs.set(id, url);
        return url;
      });
    thumbs.set(id, pending);
    return pending;
  }

  return Object.freeze({
    init,
    ensure,
    ensureDisplay,
    reload,
    adopt,
    thumbSrc,
    has: (id) => profiles.has(id),
    profileOf: (id) => profiles.get(id) || null,
    anyProfileOf: (id) => profiles.get(id) || displays.get(id) || null,
    register: (id, profile) => { profiles.set(id, profile); },
    unregister: (id) => { profiles.delete(id); thumbs.delete(id); },
    list: () => Array.from(profiles.keys()),
    placeholder,
    actionOf,
    STATE_TO_ACTION,
    LOCO_STATE_TO_ACTION,
    LOCO_DEFAULTS,
    normalizeLoco,
    LegacyProfile,
    ManifestProfile,
  });
})();
