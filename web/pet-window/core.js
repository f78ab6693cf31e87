// The pet window's core: the host bridge, the page address, the window's
// state, the load gate, the guard for calls into later modules, settings
// accessors, the page's element lookup and which character this window shows
// (slot picks). The window model (window-model.js) and the pet's picture
// (picture.js) follow.
// Nothing here touches the DOM when the script loads.
import { I18n } from '../i18n/index.js';
import { PetCharacters } from '../pet/characters.js';
import { PetConfigSchema } from '../pet/config-schema.js';
import { CURRENT_PET, PET_BEHAVIOR_DEFAULT, PET_INTERACTIONS_DEFAULT, setCurrentPet } from '../pet/sprites.js';

// ------------------------------------------------------------------ bridge

export const PET_BRIDGE = (typeof window !== 'undefined' && window.__WOMBI__) || null;

export function petInvoke(cmd, args) {
  return petDoor.invoke(cmd, args);
}

// The host's door; a test may put a counting one in front of it.
export const petDoor = { invoke: bridgeInvoke };

function bridgeInvoke(cmd, args) {
  if (!PET_BRIDGE || !PET_BRIDGE.core || typeof PET_BRIDGE.core.invoke !== 'function') {
    return Promise.reject('NO_HOST|不在主程式中');
  }
  try {
    return Promise.resolve(PET_BRIDGE.core.invoke(cmd, args === undefined ? {} : args));
  } catch (e) {
    return Promise.reject(String(e && e.message ? e.message : e));
  }
}

// Events between the pet pages themselves go over a channel of the pages'
// own origin (they share one, and one web process): a message there wakes
// only the pages that listen, while an event through the host is a call
// and a delivery to every window. Like the host's, the channel delivers an
// event to its sender too.
const PEER_EVENTS = new Set(['peer-status', 'peer-command', 'pellet-spawn', 'pellet-eaten', 'mail-pick-offer', 'mail-pick-taken']);
const peerChannel = (() => {
  try {
    return PET_BRIDGE && typeof BroadcastChannel === 'function' ? new BroadcastChannel('wombi-pets') : null;
  } catch (e) {
    return null;
  }
})();
const peerHandlers = new Map();  // event name -> [handler]

// The channel carries JSON text, as the host's events do.
function peerDeliver(text) {
  let msg = null;
  try { msg = JSON.parse(text); } catch (e) { return; }
  if (!msg || typeof msg !== 'object' || typeof msg.name !== 'string') return;
  petHeard();
  for (const h of peerHandlers.get(msg.name) || []) {
    try { h(msg.payload === undefined ? null : msg.payload); } catch (e) { console.error(e); }
  }
}

if (peerChannel) peerChannel.onmessage = (e) => peerDeliver(e.data);

// Whatever wakes the page from outside first brings a pet asleep through a
// plan of its steps (engines/ahead.js) to where the host shows it.
function petHeard() {
  guarded('catchUp', slotLinks.catchUp);
}

// Handlers get the event's payload (null when it has none).
export function petListen(name, handler) {
  if (peerChannel && PEER_EVENTS.has(name)) {
    if (!peerHandlers.has(name)) peerHandlers.set(name, []);
    peerHandlers.get(name).push(handler);
    return;
  }
  if (!PET_BRIDGE || !PET_BRIDGE.event || typeof PET_BRIDGE.event.listen !== 'function') return;
  try {
    PET_BRIDGE.event.listen(name, (ev) => {
      petHeard();
      const payload = ev && typeof ev === 'object' && 'payload' in ev ? ev.payload : ev;
      handler(payload === undefined ? null : payload);
    });
  } catch (e) {
    console.warn('[core] listen ' + name + ' failed: ' + String(e));
  }
}

export function petEmit(name, payload) {
  if (peerChannel && PEER_EVENTS.has(name)) {
    let text;
    try {
      text = JSON.stringify({ name, payload: payload === undefined ? null : payload });
      peerChannel.postMessage(text);
    } catch (e) {
      return Promise.resolve();
    }
    // Its own copy, a moment later, as the host's bus gives it.
    return Promise.resolve().then(() => peerDeliver(text));
  }
  if (!PET_BRIDGE || !PET_BRIDGE.event || typeof PET_BRIDGE.event.emit !== 'function') return Promise.resolve();
  try {
    return Promise.resolve(PET_BRIDGE.event.emit(name, payload)).catch(() => {});
  } catch (e) {
    return Promise.resolve();
  }
}

// ------------------------------------------------------------ page address

export const WIN_PARAMS = (() => {
  const out = {};
  try {
    const search = typeof location !== 'undefined' && location ? location.search : '';
    new URLSearchParams(search || '').forEach((v, k) => { out[k] = v; });
  } catch (e) { /* no address: the plain page */ }
  return out;
})();

export const PET_SLOT = /^[a-d]$/.test(WIN_PARAMS.slot || '') ? WIN_PARAMS.slot : 'a';

if (WIN_PARAMS.pet && WIN_PARAMS.pet !== '@line') setCurrentPet(WIN_PARAMS.pet);

// ------------------------------------------------------------ window state

export const state = {
  ready: false,
  monitors: [],
  home: 0,
  workArea: null,
  canHeadroom: false,
  headroomOn: false,
  crossing: false,
  clickThrough: true,
  panelOpen: false,
  sizeScale: 1,
  profile: null,
  caps: { furlow: true },
  vaultIdentity: null,
  synced: false, petMeta: null, skinPet: null,
  lock: null,
  peers: {}, scenarioCooldowns: {}, scenarioHold: null,
  dragging: false, suppressClick: false, petting: false, pettingAction: null,
  foodDragging: false, chasing: false, bottleHolding: false, pelletChasing: false, pelletBites: 0,
  pelletFedApi: false, beatDragging: false, beatContact: false, beatDir: null, beatPatience: 1,
  beatFlopped: false,
  falling: false,
  mailBusy: false,
  // Motion fields, driven by the engines.
  x: 0, y: 0, dir: 1, target: null, targetY: null, vx: 0, vy: 0,
  flyerGrounded: false, flyerLanding: false, flyerLoiterUntil: 0,
  flyerPendingAction: null, flyerPendingKey: null,
  engine: null, flying: false, landPending: null, perch: null, perchHwnd: null, floorUpCss: 0,
};

// ---------------------------------------------------------------- load gate

let scriptsLoaded = false;
const queuedUntilLoaded = [];

export function afterScriptsLoaded(fn) {
  return function gated(...args) {
    if (!scriptsLoaded) {
      queuedUntilLoaded.push(() => fn.apply(this, args));
      return undefined;
    }
    return fn.apply(this, args);
  };
}

// Run by the last script: opens the gate and runs what waited, each on its own.
export function openScriptsGate() {
  scriptsLoaded = true;
  while (queuedUntilLoaded.length) {
    const call = queuedUntilLoaded.shift();
    try {
      const r = call();
      if (r && typeof r.catch === 'function') r.catch((e) => console.error('[core] queued call failed', e));
    } catch (e) {
      console.error('[core] queued call failed', e);
    }
  }
}

// ------------------------------------------------------ guarded calls

// Runs a later module's function for a caller that must go on whatever it
// does (a bad letter, a record from the service): a throw is logged under
// `name` and answers undefined.
export function guarded(name, fn, ...args) {
  try {
    return fn(...args);
  } catch (e) {
    console.error('[hooks] ' + name + ' failed', e);
    return undefined;
  }
}

// ------------------------------------------------------------------ settings

export let PET_CONFIG = {};

function flavorSetsOfLibrary() {
  const out = {};
  if (typeof PetCharacters.list !== 'function') return out;
  for (const id of PetCharacters.list()) {
    const p = PetCharacters.profileOf(id);
    if (!p || typeof p.flavorActions !== 'function') continue;
    const ids = Object.keys(p.flavorActions() || {});
    if (ids.length) out[id] = ids;
  }
  return out;
}

function interactionSpecificity(rule) {
  return (rule && rule.actor && rule.actor !== '*' ? 1 : 0) + (rule && rule.target && rule.target !== '*' ? 1 : 0);
}

export async function loadConfig() {
  let cfg = {};
  try {
    const text = await petInvoke('load_config', {});
    const parsed = typeof text === 'string' ? JSON.parse(text) : text;
    cfg = parsed || {};
  } catch (e) {
    cfg = {};
  }
  try { cfg = PetConfigSchema.migrateConfig(cfg, { flavorSets: flavorSetsOfLibrary() }); } catch (e) { console.warn('[core] migrate failed', e); }
  if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) cfg = {};
  const rules = PetConfigSchema.normalizeInteractions(Array.isArray(cfg.interactions) ? cfg.interactions : PET_INTERACTIONS_DEFAULT);
  // Stable: equals keep their order.
  cfg.interactions = rules.map((r, i) => [r, i])
    .sort((a, b) => interactionSpecificity(b[0]) - interactionSpecificity(a[0]) || a[1] - b[1])
    .map((e) => e[0]);
  PET_CONFIG = cfg;
  return PET_CONFIG;
}

export function currentPetId() {
  return CURRENT_PET;
}

export function petCfg(id) {
  const pets = PET_CONFIG && PET_CONFIG.pets;
  const e = pets && typeof pets === 'object' ? pets[id || currentPetId()] : null;
  return e && typeof e === 'object' ? e : {};
}

export function profile() {
  return state.profile || PetCharacters.placeholder || null;
}

// The shown character's name: the user's name for it first, then the
// dictionary's, then its profile's. (The shared petDisplayName knows no
// user's names and no profiles.)
export function currentPetName() {
  const pid = currentPetId();
  const custom = petCfg(pid).customName;
  if (typeof custom === 'string' && custom.trim()) return custom;
  if (I18n.has('pet.name.' + pid)) return I18n.t('pet.name.' + pid);
  const p = profile();
  return p && p.displayName ? p.displayName : pid;
}

// The user's factor for this character, else the manifest's default, each
// clamped as the host stores it: a record saved whole or edited by hand
// cannot make the pet vanish or balloon.
export function sizeMul() {
  const v = petCfg().sizeMul;
  const own = typeof v === 'number' ? PetConfigSchema.clampSize(v) : null;
  if (own !== null) return own;
  const p = profile();
  return (p && PetConfigSchema.clampSize(Number(p.sizeMulDefault))) || 1;
}

export function behaviorCfg() {
  const base = PET_BEHAVIOR_DEFAULT;
  const own = PET_CONFIG && PET_CONFIG.behavior && typeof PET_CONFIG.behavior === 'object' ? PET_CONFIG.behavior : {};
  return Object.assign({}, base, own);
}

export function lineFor(key) {
  const p = profile();
  if (!p) return null;
  const act = typeof p.actionOf === 'function' ? p.actionOf(key) : key;
  const actions = petCfg().actions;
  const entry = actions && typeof actions === 'object' ? actions[act] : null;
  if (entry && Array.isArray(entry.phraseGroups)) {
    return PetConfigSchema.pickPhrase(entry.phraseGroups);
  }
  const lines = typeof p.actionLines === 'function' ? p.actionLines(key) : [];
  if (Array.isArray(lines) && lines.length) return lines[Math.floor(Math.random() * lines.length) % lines.length];
  return null;
}

// ---------------------------------------------------------------- elements

const petEls = {};

export function petEl(id) {
  if (typeof document === 'undefined') return null;
  const hit = petEls[id];
  if (hit && hit.isConnected !== false) return hit;
  const el = document.getElementById(id);
  if (el) petEls[id] = el;
  return el;
}

// ---------------------------------------------------------------- slot picks

// What the core needs from later scripts, handed over as they load: for
// showing another character its box size, its engine, its picture, the
// bubble, the chat game's pick (linked-pet.js), the quick buttons (hud.js)
// and the character files check (widgets/notice-centre.js); for whatever
// wakes the page, the host plan's catch-up (host-steps.js).
const slotLinks = {
  currentEngine: () => ({ mode: null, reclamp() {} }), applySize: () => {}, attachEngine: () => Promise.resolve(),
  applySprite: () => {}, curKey: () => 'idle', say: () => {},
  showLinePet: () => undefined, renderChips: () => {}, updateCheck: () => {}, catchUp: () => {},
};
export function connectCore(fns) {
  Object.assign(slotLinks, fns);
}

// Later modules register here what belongs to a character and must go when
// the shown character changes (encounter hold, action lock, tease game,
// pellets, quick buttons). Each gets the new id.
const speciesSwitchHooks = [];

export function onSpeciesSwitch(fn) {
  if (typeof fn === 'function') speciesSwitchHooks.push(fn);
}

// Shows another character in this window; true when the shown one changed.
export function switchSpecies(name) {
  if (!name || name === currentPetId() || !PetCharacters.has(name)) return false;
  const prevMode = slotLinks.currentEngine().mode;
  setCurrentPet(name);
  state.profile = PetCharacters.profileOf(name);
  state.scenarioHold = null;
  for (const fn of speciesSwitchHooks) {
    try { fn(name); } catch (e) { console.error('[core] switch hook failed', e); }
  }
  slotLinks.applySize(state.sizeScale);
  slotLinks.attachEngine(prevMode);
  slotLinks.applySprite(slotLinks.curKey());
  slotLinks.currentEngine().reclamp();
  return true;
}

function slotSay(key, ms) {
  slotLinks.say(I18n.t(key), ms);
}

// Shows the pick `name` in this window.
export async function setPet(name) {
  if (name === '@line') {
    // A pick left over from an edition without the chat game is ignored.
    if (!state.caps.furlow) return;
    await guarded('showLinePet', slotLinks.showLinePet);
    return;
  }
  if (typeof name !== 'string' || !name) return;
  let ok = false;
  try { ok = !!await PetCharacters.ensure(name); } catch (e) { ok = false; }
  if (!ok) {
    slotSay('pet.notOwned', 3200);
    return;
  }
  state.skinPet = name;
  if (switchSpecies(name)) slotSay(state.synced ? 'pet.skinChanged' : 'pet.speciesChanged', 1800);
}

// "set-pet": an object names its slot; plain text (the older form) is for
// every window that hears it.
function onSetPetEvent(p) {
  if (typeof p === 'string') return setPet(p);
  if (!p || typeof p !== 'object') return undefined;
  if (p.slot !== undefined && p.slot !== PET_SLOT) return undefined;
  return setPet(p.pet);
}

// "characters-changed": a new revision of the shown character takes effect.
async function onCharactersChanged() {
  const id = currentPetId();
  const old = PetCharacters.profileOf(id);
  let fresh = null;
  try { if (await PetCharacters.reload(id)) fresh = PetCharacters.profileOf(id); } catch (e) { fresh = null; }
  if (fresh && fresh !== old) {
    const prevMode = slotLinks.currentEngine().mode;
    state.profile = fresh;
    slotLinks.applySize(state.sizeScale);
    slotLinks.attachEngine(prevMode);
    slotLinks.applySprite(slotLinks.curKey());
    slotLinks.currentEngine().reclamp();
    guarded('renderChips', slotLinks.renderChips);
  }
  guarded('updateCheck', slotLinks.updateCheck);
}

petListen('set-pet', afterScriptsLoaded(onSetPetEvent));
petListen('characters-changed', afterScriptsLoaded(() => {
  onCharactersChanged().catch((e) => console.warn('[core] character reload failed', e));
}));
