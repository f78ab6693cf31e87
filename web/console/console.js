'use strict';
// The settings console's shell: the host bridge, the page state every console
// script shares and changes directly, the per-character helpers, the boot,
// saving with its count of unsaved changes, the detail fields it wires (name,
// size, walking speed) and the host events. The roster (roster.js), the update
// box (update-box.js) and the pages (pages.js and the page scripts after it)
// build on it. Nothing here touches the DOM when the script loads; the boot
// runs once the document has been parsed, after every console script.

// ------------------------------------------------------------------ bridge

const CONSOLE_BRIDGE = (typeof window !== 'undefined' && window.__WOMBI__) || null;

function consoleInvoke(cmd, args) {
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
function consoleListenRaw(name, handler) {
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
function consoleListen(name, handler) {
  return consoleListenRaw(name, (ev) => {
    const payload = ev && typeof ev === 'object' && 'payload' in ev ? ev.payload : ev;
    try {
      handler(payload === undefined ? null : payload);
    } catch (e) {
      console.warn('[console] ' + name + ' handler failed', e);
    }
  });
}

// Console modules that come in later scripts (the per-character editor, the
// encounter-rule editor, identity and downloads) publish one page object each.
// Every call site works without them: a missing module is its failure path.
function consoleModule(name) {
  const m = typeof window !== 'undefined' ? window[name] : undefined;
  return m && typeof m === 'object' ? m : null;
}

// Calls a module's function; undefined when the module or the member is
// missing or the call throws (logged).
function moduleCall(name, member, ...args) {
  const m = consoleModule(name);
  if (!m || typeof m[member] !== 'function') return undefined;
  try {
    return m[member](...args);
  } catch (e) {
    console.warn('[console] ' + name + '.' + member + ' failed', e);
    return undefined;
  }
}

// ------------------------------------------------------------------ helpers

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const txt = (key, values) => I18n.t(key, values);
const byId = (id) => document.getElementById(id);

// An element with a class and, optionally, plain text.
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// A "?" mark whose tool tip follows the language (the dictionary module
// rewrites it with the static texts).
function hintMark(key) {
  const q = el('span', 'q', '?');
  q.setAttribute('data-i18n-attr', 'title:' + key);
  q.title = txt(key);
  return q;
}

const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// ------------------------------------------------------------------ state

let cfg = {};
let selected = null;
let installedChars = [];
let removedChars = [];
let ownedSpecies = [];
const caps = { furlow: true, selfUpdate: true };
let slotPicks = {};
let savedSnap = {};
let consoleBooted = false;

// ------------------------------------------------------- per-character helpers

// The entry under `pets` for writing: created (with `pets`) when missing.
function petCfg(id) {
  if (!isRecord(cfg.pets)) cfg.pets = {};
  if (!isRecord(cfg.pets[id])) cfg.pets[id] = {};
  return cfg.pets[id];
}

// The entry for reading only: never creates anything in `cfg`.
function petEntry(id) {
  const pets = isRecord(cfg.pets) ? cfg.pets : null;
  return pets && isRecord(pets[id]) ? pets[id] : {};
}

function actCfg(id, action) {
  const p = petCfg(id);
  if (!isRecord(p.actions)) p.actions = {};
  if (!isRecord(p.actions[action])) p.actions[action] = {};
  return p.actions[action];
}

function installedEntry(id) {
  return installedChars.find((c) => c.id === id) || null;
}

function defaultEnabled(id) {
  if (installedEntry(id)) return true;
  return typeof PET_ENABLED_DEFAULT !== 'undefined' && PET_ENABLED_DEFAULT[id] === true;
}

function effEnabled(id) {
  const v = petEntry(id).enabled;
  return typeof v === 'boolean' ? v : defaultEnabled(id);
}

function customNameOf(id) {
  const v = petEntry(id).customName;
  return isText(v) ? v : '';
}

function profileOf(id) {
  return PetCharacters.profileOf(id) || PetCharacters.placeholder;
}

// Clamped as the pet windows read it.
function effSizeMul(id) {
  const v = petEntry(id).sizeMul;
  const own = typeof v === 'number' ? PetConfigSchema.clampSize(v) : null;
  if (own !== null) return own;
  const d = profileOf(id).sizeMulDefault;
  return (typeof d === 'number' && PetConfigSchema.clampSize(d)) || 1;
}

function effWalkSpeed(id) {
  const v = Number(petEntry(id).walkSpeed);
  if (!Number.isFinite(v) || !(v > 0)) return 1;
  return Math.min(1.5, Math.max(0.5, v));
}

function walksOnGround(id) {
  const loco = profileOf(id).locomotion;
  return ((loco && loco.mode) || 'ground') === 'ground';
}

// What the download module knows of a character; all empty without it.
function storeStatus(id) {
  const s = moduleCall('ConsoleAccount', 'statusFor', id);
  return {
    offered: !!(s && s.offered),
    availRev: s && Number.isFinite(s.availRev) ? s.availRev : 0,
    offeredActions: s && Array.isArray(s.offeredActions) ? s.offeredActions : [],
    progress: s && isText(s.progress) && s.progress ? s.progress : null,
  };
}

function charMeta(id) {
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
    const m = moduleCall('ConsoleAccount', 'metaFor', id);
    return {
      name: (m && isText(m.display_name) && m.display_name) || id,
      emoji: (m && isText(m.emoji) && m.emoji) || '🐾',
      animated: true,
      source: 'vault',
    };
  }
  const entry = typeof PET_CATALOG !== 'undefined' && isRecord(PET_CATALOG[id]) ? PET_CATALOG[id] : null;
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
function mediaFor(src, width, twin) {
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
  const cat = typeof PET_CATALOG !== 'undefined' ? PET_CATALOG : {};
  return Object.keys(cat).filter((id) => cat[id] && cat[id].animated)
    .map((id) => ({ id, displayName: cat[id].name, emoji: cat[id].emoji, source: 'builtin' }));
}

async function refreshInstalled() {
  try {
    const list = await consoleInvoke('list_characters');
    if (!Array.isArray(list)) throw new Error('not a list');
    installedChars = list.filter((c) => isRecord(c) && isText(c.id) && c.id);
  } catch (e) {
    installedChars = builtinFallbackList();
  }
  try {
    const removed = await consoleInvoke('vault_removed_characters');
    if (Array.isArray(removed)) removedChars = removed.filter(isText);
  } catch (e) { /* the previous list stays */ }
  try {
    await PetCharacters.adopt(installedChars);
  } catch (e) { /* the previous profiles stay */ }
}

// The linked chat-game user's pets that the catalogue has; empty on any failure.
async function refreshOwned() {
  const catalog = typeof PET_CATALOG !== 'undefined' ? PET_CATALOG : {};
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
  ownedSpecies = owned;
}

async function refreshSlotPicks() {
  try {
    const p = await consoleInvoke('startup_picks');
    slotPicks = isRecord(p) ? p : {};
  } catch (e) {
    slotPicks = {};
  }
  return slotPicks;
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

async function loadCfg() {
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

function fillBehaviorFields() {
  const b = Object.assign({}, PET_BEHAVIOR_DEFAULT, isRecord(cfg.behavior) ? cfg.behavior : {});
  byId('b-act').value = String(b.actChance);
  byId('b-tick').value = String(b.idleTickMs);
}

function collectGlobals() {
  cfg.behavior = behaviorFromFields();
}

// ------------------------------------------------------- unsaved changes

// Empty objects and undefined values go, recursively; arrays keep their
// length (their members are pruned in place).
function pruneValue(v) {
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
  const c = deepCopy(cfg) || {};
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

function countDiff(a, b) {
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

function snapSaved() {
  savedSnap = pendingCfg();
}

function unsavedCount() {
  return countDiff(pendingCfg(), savedSnap);
}

function updateSaveCount() {
  const out = byId('save-count');
  if (!out || !consoleBooted) return;
  let n = 0;
  try {
    n = unsavedCount();
  } catch (e) {
    console.warn('[console] change count failed', e);
  }
  out.textContent = n ? ' (' + n + ')' : '';
}

// ------------------------------------------------------------------ saving

let statusTimer = 0;

function setStatus(text, kind) {
  const s = byId('status');
  if (!s) return;
  s.textContent = text || '';
  s.className = kind ? 'status-' + kind : '';
}

async function saveAll() {
  collectGlobals();
  cfg.version = 2;
  const text = JSON.stringify(cfg, null, 2);
  try {
    await consoleInvoke('save_config', { json: text });
    setStatus(txt('console.saved'), 'ok');
    snapSaved();
    takeTraySnap();
    renderList();
  } catch (e) {
    setStatus(txt('console.saveFailed', { msg: AppError.text(e) }), 'error');
  }
  clearTimeout(statusTimer);
  statusTimer = setTimeout(() => setStatus(''), 4000);
  updateSaveCount();
}

// -------------------------------------------------- name, size and speed

function renderPreview() {
  moduleCall('ConsoleDetail', 'renderPreview');
}

function setSizeFields(v) {
  byId('size-slider').value = String(v);
  byId('size-num').value = String(v);
}

function wireDetailFields() {
  const name = byId('custom-name');
  name.addEventListener('change', () => {
    if (!selected) return;
    const v = name.value.trim();
    if (v) petCfg(selected).customName = v;
    else delete petCfg(selected).customName;
    renderList();
  });
  const slider = byId('size-slider');
  const num = byId('size-num');
  slider.addEventListener('input', () => {
    if (!selected) return;
    num.value = slider.value;
    petCfg(selected).sizeMul = Number(slider.value);
    renderPreview();
  });
  num.addEventListener('change', () => {
    const v = Number(num.value);
    if (!selected || !Number.isFinite(v) || !(v > 0)) return;
    slider.value = num.value;
    petCfg(selected).sizeMul = v;
    renderPreview();
  });
  const speed = byId('walk-speed-slider');
  speed.addEventListener('input', () => {
    if (!selected) return;
    const raw = Number(speed.value);
    const v = Number.isFinite(raw) ? raw : 1;
    byId('walk-speed-val').textContent = Math.round(v * 100) + '%';
    if (Math.abs(v - 1) < 0.001) delete petCfg(selected).walkSpeed;
    else petCfg(selected).walkSpeed = v;
  });
}

// ------------------------------------------------------------- host events

function onPetSizeChanged(p) {
  if (!isRecord(p) || !isText(p.pet) || !p.pet || !(typeof p.size === 'number' && p.size > 0)) return;
  petCfg(p.pet).sizeMul = p.size;
  // The host has stored it already: no unsaved change.
  if (!isRecord(savedSnap.pets)) savedSnap.pets = {};
  if (!isRecord(savedSnap.pets[p.pet])) savedSnap.pets[p.pet] = {};
  savedSnap.pets[p.pet].sizeMul = p.size;
  if (p.pet === selected) {
    setSizeFields(p.size);
    renderPreview();
  }
  updateSaveCount();
}

async function onCharactersChanged() {
  await refreshInstalled();
  renderList();
  moduleCall('ConsoleAccount', 'refresh');
}

// ------------------------------------------------------------------ boot

async function readCaps() {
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

function firstSelection() {
  const { main, rest } = rosterSections();
  if (main.includes('cat_orange')) return 'cat_orange';
  return main[0] || rest[0] || null;
}

async function bootConsole() {
  // Whether clips can be shown at all is known before the first picture.
  const alpha = PetMedia.alphaVideo();
  await I18n.ready();
  await readCaps();
  try {
    await PetCharacters.init();
  } catch (e) { /* built-ins stay unregistered */ }
  await refreshInstalled();
  await alpha;
  refreshOwned().then(renderList, () => {});
  await refreshSlotPicks();
  cfg = await loadCfg();
  takeTraySnap();
  wireDetailFields();
  fillBehaviorFields();
  consoleBooted = true;
  renderList();
  selected = firstSelection();
  ConsolePages.init();
  snapSaved();
  moduleCall('ConsoleAccount', 'refresh');
  UpdateBox.init(true);
  consoleListen('characters-changed', () => { onCharactersChanged().catch((e) => console.warn(e)); });
  consoleListen('pet-size-changed', onPetSizeChanged);

  byId('save').addEventListener('click', () => { saveAll(); });
  // Every edit, wherever it happens, after its own handlers have run; and
  // now and then for edits that arrive on their own (an import).
  for (const type of ['input', 'change', 'click']) {
    document.addEventListener(type, () => setTimeout(updateSaveCount, 0), true);
  }
  setInterval(updateSaveCount, 1500);
  updateSaveCount();
  document.documentElement.setAttribute('data-booted', '1');
}

// ------------------------------------------------------------------ Console

const Console = Object.freeze({
  listOrder: () => listOrder(),
  charMeta,
  effEnabled,
  effSizeMul,
  customNameOf,
  renderList: () => renderList(),
  refreshSlotPicks,
  selectPet: (id) => selectPet(id),
  selected: () => selected,
  cfg: () => cfg,
  caps,
});
if (typeof window !== 'undefined') window.Console = Console;

if (typeof document !== 'undefined') {
  document.addEventListener('DOMContentLoaded', () => {
    bootConsole().catch((e) => console.error('[console] boot failed', e));
  });
}
