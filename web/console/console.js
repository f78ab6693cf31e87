// The settings console's core, which every other console module builds on:
// the host bridge, the page state the modules share, the per-character
// helpers, the host lists, the behaviour fields and the count of unsaved
// changes. It imports no other console module: what it needs from the
// account and the per-character editor, which sit above it, main.js hands in
// (plugParts). Nothing here touches the DOM when the module loads.
import { I18n } from '../i18n/index.js';
import { PET_BEHAVIOR_DEFAULT, PET_CATALOG, PET_ENABLED_DEFAULT, PET_INTERACTIONS_DEFAULT, petDisplayName } from '../pet/sprites.js';
import { PetCharacters } from '../pet/characters.js';
import { PetConfigSchema } from '../pet/config-schema.js';
import { PetMedia } from '../pet/media.js';


// ------------------------------------------------------------------ bridge

export const CONSOLE_BRIDGE = (typeof window !== 'undefined' && window.__WOMBI__) || null;

export function consoleInvoke(cmd, args) {
  if (!CONSOLE_BRIDGE || !CONSOLE_BRIDGE.core || typeof CONSOLE_BRIDGE.core.invoke !== 'function') {
    return Promise.reject('NO_HOST|不在主程式中');
  }
  try {
    return Promise.resolve(CONSOLE_BRIDGE.core.invoke(cmd, args === undefined ? {} : args));
  } catch (e) {
    return Promise.reject(String(e && e.message ? e.message : e));
  }
}

// The bridge's own subscription (handlers get the whole event record);
// answers the function that ends it, a no-op outside the host.
export function consoleListenRaw(name, handler) {
  if (!CONSOLE_BRIDGE || !CONSOLE_BRIDGE.event || typeof CONSOLE_BRIDGE.event.listen !== 'function') {
    return Promise.resolve(() => {});
  }
  try {
    return Promise.resolve(CONSOLE_BRIDGE.event.listen(name, handler))
      .then((off) => (typeof off === 'function' ? off : () => {}), () => () => {});
  } catch (e) {
    return Promise.resolve(() => {});
  }
}

// Handlers get the payload (null when there is none); one that throws is logged.
export function consoleListen(name, handler) {
  return consoleListenRaw(name, (ev) => {
    const payload = ev && typeof ev === 'object' && 'payload' in ev ? ev.payload : ev;
    try {
      handler(payload === undefined ? null : payload);
    } catch (e) {
      console.warn('[console] ' + name + ' handler failed', e);
    }
  });
}

// The modules above this one that it calls up to: the account (the service's
// character list behind the roster) and the per-character editor. Each may be
// missing (a page test without it): that is every call site's failure path.
const parts = { account: null, detail: null };

// main.js hands them in before the boot.
export function plugParts(given) {
  for (const k of Object.keys(parts)) if (Object.prototype.hasOwnProperty.call(given, k)) parts[k] = given[k] || null;
}

// The account's or the editor's published object, or null.
export const accountPart = () => parts.account;
export const detailPart = () => parts.detail;

// Calls a part's function; undefined when the part or the member is missing
// or the call throws (logged).
export function partCall(part, member, ...args) {
  const m = part();
  if (!m || typeof m[member] !== 'function') return undefined;
  try {
    return m[member](...args);
  } catch (e) {
    console.warn('[console] ' + member + ' failed', e);
    return undefined;
  }
}

// ------------------------------------------------------------------ helpers

export const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const isText = (v) => typeof v === 'string';
export const txt = (key, values) => I18n.t(key, values);
export const byId = (id) => document.getElementById(id);

// An element with a class and, optionally, plain text.
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// A "?" mark whose tool tip follows the language (the dictionary module
// rewrites it with the static texts).
export function hintMark(key) {
  const q = el('span', 'q', '?');
  q.setAttribute('data-i18n-attr', 'title:' + key);
  q.title = txt(key);
  return q;
}

export const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// ------------------------------------------------------------------ state

// The page state every console module reads; the module that changes a
// field writes it here (the roster the selection, the boot the settings).
export const state = {
  cfg: {},
  selected: null,
  installedChars: [],
  removedChars: [],
  ownedSpecies: [],
  slotPicks: {},
  savedSnap: {},
  booted: false,
};
export const caps = { furlow: true, selfUpdate: true };

// ------------------------------------------------------- per-character helpers

// The entry under `pets` for writing: created (with `pets`) when missing.
export function petCfg(id) {
  if (!isRecord(state.cfg.pets)) state.cfg.pets = {};
  if (!isRecord(state.cfg.pets[id])) state.cfg.pets[id] = {};
  return state.cfg.pets[id];
}

// The entry for reading only: never creates anything in `cfg`.
export function petEntry(id) {
  const pets = isRecord(state.cfg.pets) ? state.cfg.pets : null;
  return pets && isRecord(pets[id]) ? pets[id] : {};
}

export function actCfg(id, action) {
  const p = petCfg(id);
  if (!isRecord(p.actions)) p.actions = {};
  if (!isRecord(p.actions[action])) p.actions[action] = {};
  return p.actions[action];
}

export function installedEntry(id) {
  return state.installedChars.find((c) => c.id === id) || null;
}

function defaultEnabled(id) {
  if (installedEntry(id)) return true;
  return PET_ENABLED_DEFAULT[id] === true;
}

export function effEnabled(id) {
  const v = petEntry(id).enabled;
  return typeof v === 'boolean' ? v : defaultEnabled(id);
}

export function customNameOf(id) {
  const v = petEntry(id).customName;
  return isText(v) ? v : '';
}

export function profileOf(id) {
  return PetCharacters.profileOf(id) || PetCharacters.placeholder;
}

// Clamped as the pet windows read it.
export function effSizeMul(id) {
  const v = petEntry(id).sizeMul;
  const own = typeof v === 'number' ? PetConfigSchema.clampSize(v) : null;
  if (own !== null) return own;
  const d = profileOf(id).sizeMulDefault;
  return (typeof d === 'number' && PetConfigSchema.clampSize(d)) || 1;
}

export function effWalkSpeed(id) {
  const v = Number(petEntry(id).walkSpeed);
  if (!Number.isFinite(v) || !(v > 0)) return 1;
  return Math.min(1.5, Math.max(0.5, v));
}

export function walksOnGround(id) {
  const loco = profileOf(id).locomotion;
  return ((loco && loco.mode) || 'ground') === 'ground';
}

// What the download module knows of a character; all empty without it.
export function storeStatus(id) {
  const s = partCall(accountPart, 'statusFor', id);
  return {
    offered: !!(s && s.offered),
    availRev: s && Number.isFinite(s.availRev) ? s.availRev : 0,
    offeredActions: s && Array.isArray(s.offeredActions) ? s.offeredActions : [],
    progress: s && isText(s.progress) && s.progress ? s.progress : null,
  };
}

export function charMeta(id) {
  const inst = installedEntry(id);
  if (inst) {
    const p = PetCharacters.profileOf(id);
    return {
      name: petDisplayName(id, inst.displayName || (p && p.displayName) || id),
      emoji: inst.emoji || (p && p.emoji) || '🐾',
      animated: true,
      source: inst.source,
    };
  }
  if (storeStatus(id).offered) {
    const m = partCall(accountPart, 'metaFor', id);
    return {
      name: (m && isText(m.display_name) && m.display_name) || id,
      emoji: (m && isText(m.emoji) && m.emoji) || '🐾',
      animated: true,
      source: 'vault',
    };
  }
  const entry = isRecord(PET_CATALOG[id]) ? PET_CATALOG[id] : null;
  return {
    name: petDisplayName(id, entry ? entry.name : id),
    emoji: entry ? entry.emoji : '🐾',
    animated: !!(entry && entry.animated),
    source: 'legacy',
  };
}

// A moving picture for a source: an image, or a muted looping video whose
// clip is handed over as an object address (the video element reads neither
// data addresses nor our own scheme); where this web view paints no alpha
// video, the clip's still `twin` (else its file namesake) as an image. A clip
// that cannot be read fires the element's "error".
export function mediaFor(src, width, twin) {
  const s = String(src || '');
  if (!PetMedia.isVideoSrc(s)) return plainMedia(s, width, false);
  if (PetMedia.alphaVideoKnown() === false) {
    const still = isText(twin) && twin ? twin : PetMedia.stillTwin(s);
    if (still) return plainMedia(still, width, false);
  }
  const m = plainMedia(null, width, true);
  m.disablePictureInPicture = true;
  let now = s;
  try {
    now = PetMedia.playableVideoSrc(s);
  } catch (e) {
    console.warn('[console] video data could not be read', e);
  }
  if (now !== s || /^(blob|data):/i.test(s)) {
    m.src = now;
    return m;
  }
  PetMedia.loadableVideoSrc(s).then((u) => { m.src = u; }, () => m.dispatchEvent(new Event('error')));
  return m;
}

// A plain image or a muted looping video showing `src` (none yet when null).
function plainMedia(src, width, video) {
  const m = document.createElement(video ? 'video' : 'img');
  if (video) {
    m.muted = true;
    m.loop = true;
    m.autoplay = true;
    m.playsInline = true;
    m.setAttribute('disablepictureinpicture', '');
  } else {
    m.alt = '';
  }
  if (src !== null) m.src = src;
  if (width) m.style.width = width + 'px';
  return m;
}

// ------------------------------------------------------------ host lists

function builtinFallbackList() {
  const cat = PET_CATALOG;
  return Object.keys(cat).filter((id) => cat[id] && cat[id].animated)
    .map((id) => ({ id, displayName: cat[id].name, emoji: cat[id].emoji, source: 'builtin' }));
}

export async function refreshInstalled() {
  try {
    const list = await consoleInvoke('list_characters');
    if (!Array.isArray(list)) throw new Error('not a list');
    state.installedChars = list.filter((c) => isRecord(c) && isText(c.id) && c.id);
  } catch (e) {
    state.installedChars = builtinFallbackList();
  }
  try {
    const removed = await consoleInvoke('vault_removed_characters');
    if (Array.isArray(removed)) state.removedChars = removed.filter(isText);
  } catch (e) { /* the previous list stays */ }
  try {
    await PetCharacters.adopt(state.installedChars);
  } catch (e) { /* the previous profiles stay */ }
}

// The linked chat-game user's pets that the catalogue has; empty on any failure.
export async function refreshOwned() {
  const catalog = PET_CATALOG;
  const known = (s) => isText(s) && Object.prototype.hasOwnProperty.call(catalog, s);
  let owned = [];
  if (caps.furlow) {
    try {
      const st = await consoleInvoke('pet_status');
      if (st && st.loggedIn === true) {
        try {
          const roster = await consoleInvoke('fetch_pet_roster');
          const pets = roster && Array.isArray(roster.pets) ? roster.pets : [];
          for (const p of pets) {
            if (p && known(p.species) && !owned.includes(p.species)) owned.push(p.species);
          }
        } catch (e) {
          const me = await consoleInvoke('fetch_pet_me');
          const sp = me && me.pet ? me.pet.species : null;
          if (known(sp)) owned = [sp];
        }
      }
    } catch (e) {
      owned = [];
    }
  }
  state.ownedSpecies = owned;
}

export async function refreshSlotPicks() {
  try {
    const p = await consoleInvoke('startup_picks');
    state.slotPicks = isRecord(p) ? p : {};
  } catch (e) {
    state.slotPicks = {};
  }
  return state.slotPicks;
}

function flavorSets() {
  const out = {};
  for (const id of PetCharacters.list()) {
    const p = PetCharacters.profileOf(id);
    const names = p && typeof p.flavorActions === 'function' ? Object.keys(p.flavorActions() || {}) : [];
    if (names.length) out[id] = names;
  }
  return out;
}

export async function loadCfg() {
  let raw = {};
  try {
    const text = await consoleInvoke('load_config');
    const parsed = isText(text) ? JSON.parse(text) : null;
    raw = parsed === null || parsed === undefined ? {} : parsed;
  } catch (e) {
    raw = {};
  }
  const migrated = PetConfigSchema.migrateConfig(raw, { flavorSets: flavorSets() });
  return isRecord(migrated) ? migrated : { version: 2 };
}

// ------------------------------------------------------- behaviour fields

function behaviorFromFields() {
  const act = parseFloat(byId('b-act').value);
  const tick = parseInt(byId('b-tick').value, 10);
  return { actChance: Number.isNaN(act) ? 0 : act, idleTickMs: Number.isNaN(tick) ? 5000 : tick };
}

export function fillBehaviorFields() {
  const b = Object.assign({}, PET_BEHAVIOR_DEFAULT, isRecord(state.cfg.behavior) ? state.cfg.behavior : {});
  byId('b-act').value = String(b.actChance);
  byId('b-tick').value = String(b.idleTickMs);
}

export function collectGlobals() {
  state.cfg.behavior = behaviorFromFields();
}

// ------------------------------------------------------- unsaved changes

// Empty objects and undefined values go, recursively; arrays keep their
// length (their members are pruned in place).
export function pruneValue(v) {
  if (Array.isArray(v)) {
    return v.map((m) => {
      const p = pruneValue(m);
      return p === undefined ? (isRecord(m) ? {} : m) : p;
    });
  }
  if (isRecord(v)) {
    const out = {};
    for (const k of Object.keys(v)) {
      const p = pruneValue(v[k]);
      if (p !== undefined) out[k] = p;
    }
    return Object.keys(out).length ? out : undefined;
  }
  return v;
}

// What a save would write, minus what does not count as a change: the
// single-key `ui` writes, the version, rule ids and defaults written out.
function pendingCfg() {
  const c = deepCopy(state.cfg) || {};
  c.behavior = behaviorFromFields();
  delete c.ui;
  delete c.version;
  const rules = Array.isArray(c.interactions) ? c.interactions : PET_INTERACTIONS_DEFAULT;
  c.interactions = PetConfigSchema.normalizeInteractions(rules).map((r) => {
    const copy = Object.assign({}, r);
    delete copy.id;
    return copy;
  });
  if (isRecord(c.pets)) {
    for (const id of Object.keys(c.pets)) {
      const e = c.pets[id];
      if (isRecord(e) && e.enabled === defaultEnabled(id)) delete e.enabled;
    }
  }
  return pruneValue(c) || {};
}

export function countDiff(a, b) {
  if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) return 1;
    let n = 0;
    for (let i = 0; i < a.length; i++) n += countDiff(a[i], b[i]);
    return n;
  }
  if (isRecord(a) && isRecord(b)) {
    let n = 0;
    for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) n += countDiff(a[k], b[k]);
    return n;
  }
  return JSON.stringify(a) === JSON.stringify(b) ? 0 : 1;
}

export function snapSaved() {
  state.savedSnap = pendingCfg();
}

export function unsavedCount() {
  return countDiff(pendingCfg(), state.savedSnap);
}

export function updateSaveCount() {
  const out = byId('save-count');
  if (!out || !state.booted) return;
  let n = 0;
  try {
    n = unsavedCount();
  } catch (e) {
    console.warn('[console] change count failed', e);
  }
  out.textContent = n ? ' (' + n + ')' : '';
}

// -------------------------------------------------- name, size and speed

export function renderPreview() {
  partCall(detailPart, 'renderPreview');
}

export function setSizeFields(v) {
  byId('size-slider').value = String(v);
  byId('size-num').value = String(v);
}

// ------------------------------------------------------------- host events

export function onPetSizeChanged(p) {
  if (!isRecord(p) || !isText(p.pet) || !p.pet || !(typeof p.size === 'number' && p.size > 0)) return;
  petCfg(p.pet).sizeMul = p.size;
  // The host has stored it already: no unsaved change.
  if (!isRecord(state.savedSnap.pets)) state.savedSnap.pets = {};
  if (!isRecord(state.savedSnap.pets[p.pet])) state.savedSnap.pets[p.pet] = {};
  state.savedSnap.pets[p.pet].sizeMul = p.size;
  if (p.pet === state.selected) {
    setSizeFields(p.size);
    renderPreview();
  }
  updateSaveCount();
}

// ------------------------------------------------------------------ boot

export async function readCaps() {
  try {
    const edition = await consoleInvoke('app_edition');
    caps.furlow = edition !== 'retail';
  } catch (e) {
    return;
  }
  try {
    caps.selfUpdate = (await consoleInvoke('self_update_enabled')) !== false;
  } catch (e) { /* stays on */ }
}
