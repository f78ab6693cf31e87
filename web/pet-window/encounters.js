// Pets of other windows: the heartbeat every window sends twice a second, the
// table of what it heard, and the encounters it starts when two pets touch
// (the settings' rules, with their cooldowns and holds), plus the commands one
// pet sends another. Windows share nothing but these events.
// The distance between two pets and the choice of rule are plain functions
// of their inputs (`peerDistance`, `chooseEncounter`, `holdEndReason`), so
// node tests them without a page. Nothing here touches the DOM when the
// script loads; the timers start through the load gate.
import { PetConfigSchema } from '../pet/config-schema.js';
import {
  PET_CONFIG, PET_SLOT, afterScriptsLoaded, currentPetId, guarded, lineFor, petEmit, petListen, state,
} from './core.js';
import { home, petHeight, petWidth, scale } from './window-model.js';
import { currentEngine } from './motion-state.js';
import { applySprite, commitDrawDir, fsm, hasAction, scheduleIdle } from './picture.js';
import { hostPlanWoken } from './host-steps.js';
import { canJump, manifestActionOf } from './engines/motion.js';
import { motionBoxPos } from './engines/settle.js';
import {
  BehaviorHooks, autoDurationOf, isFiniteNum, makesFlightInterludes, performAutoAction, say, stateKeyOf,
  throughLandingGate,
} from './social.js';

const PEER_BEAT_MS = 500;
const PEER_STALE_MS = 2500;
const SCENARIO_TICK_MS = 400;
const SCENARIO_COOLDOWN_MS = 6000;
const SCENARIO_MISS_COOLDOWN_MS = 4000;
const SCENARIO_HOLD_MAX_MS = 30000;
// While together the contact test is looser, so the pair does not flicker
// in and out of contact.
const SCENARIO_HOLD_SLACK = 1.6;
const PEER_SLOTS = /^[a-d]$/;

// Actions that move the pet: played as the autonomous tick plays them, since
// entering their state alone would walk on the spot.
const ENCOUNTER_ROAMS = new Set(['walk', 'chase', 'sprint']);

// The hold this window started, to notice when something else dropped it.
let watchedHold = null;

function encounterNow() {
  return BehaviorHooks.now();
}

function contactDistDefault() {
  return PetConfigSchema.CONTACT_DIST_DEFAULT;
}

// ------------------------------------------------------------ sending

function emitEvent(name, payload) {
  try {
    return Promise.resolve(petEmit(name, payload)).catch(() => {});
  } catch (e) {
    return Promise.resolve();
  }
}

// Where the pet box is drawn, window CSS px.
function ownBoxTop() {
  return motionBoxPos().top;
}

// On the floor for its peers: not on a window top, not in a ground flight or
// jump, not falling, dragged or crossing. A 2D pet in the air counts.
function onPeerFloor() {
  return !state.perch && !state.flying && !state.falling && !state.dragging && !state.crossing;
}

export function peerStatusNow() {
  const wa = state.workArea;
  const k = scale();
  const gx = wa ? wa.x + (state.x + petWidth() / 2) * k : null;
  const gy = wa ? wa.y + (ownBoxTop() + petHeight() / 2) * k : null;
  return {
    slot: PET_SLOT,
    pet: currentPetId(),
    gx: isFiniteNum(gx) ? gx : null,
    // Sent as ever; receivers go by the point (see peerDistance).
    home: state.home,
    st: fsm.current || 'idle',
    dir: state.dir < 0 ? -1 : 1,
    gy: isFiniteNum(gy) ? gy : null,
    loco: currentEngine().mode,
    floor: onPeerFloor(),
  };
}

export function heartbeat() {
  if (!state.ready) return;
  emitEvent('peer-status', peerStatusNow());
}

// ------------------------------------------------------------ peer table

// A status as heard from another window, or null when it is not one.
function readPeerStatus(p, now) {
  if (!p || typeof p !== 'object' || typeof p.slot !== 'string' || !PEER_SLOTS.test(p.slot)) return null;
  const num = (v) => (isFiniteNum(v) ? v : null);
  return {
    slot: p.slot,
    pet: typeof p.pet === 'string' ? p.pet : '',
    gx: num(p.gx),
    home: Number.isInteger(p.home) ? p.home : -1,
    st: typeof p.st === 'string' ? p.st : '',
    dir: p.dir === -1 ? -1 : 1,
    gy: num(p.gy),
    loco: typeof p.loco === 'string' && p.loco ? p.loco : 'ground',
    floor: p.floor === true,
    ts: now,
  };
}

function onPeerStatus(payload) {
  if (!state.ready) return;
  const rec = readPeerStatus(payload, encounterNow());
  if (!rec || rec.slot === PET_SLOT) return;
  state.peers[rec.slot] = rec;
}

function isFreshPeer(p, now) {
  return !!p && now - p.ts <= PEER_STALE_MS;
}

export function livePeers() {
  const now = encounterNow();
  return Object.keys(state.peers).sort().map((k) => state.peers[k]).filter((p) => isFreshPeer(p, now));
}

export function peerBySlot(slot) {
  const p = state.peers[slot];
  return isFreshPeer(p, encounterNow()) ? p : null;
}

export function freshPeer() {
  return livePeers()[0] || null;
}

// ------------------------------------------------------------ distance

// The contact distance in CSS px between this pet and a peer, or null when
// they cannot touch. own: {cx, cy} its centre in window CSS px, {ox, oy} the
// window's origin and `scale`, `mon` its monitor's rectangle, `loco` its
// engine. The peer is on this monitor when its global point lies in the
// monitor's rectangle: windows opened after a display change number the
// monitors differently, so their indices prove nothing. Between two ground
// pets only the horizontal gap counts; with a 2D pet the height does too.
export function peerDistance(own, peer) {
  if (!own || !peer || !own.mon || !isFiniteNum(own.scale) || own.scale <= 0) return null;
  if (!isFiniteNum(peer.gx) || !isFiniteNum(peer.gy) || !isFiniteNum(own.ox) || !isFiniteNum(own.oy)) return null;
  const m = own.mon;
  if (!(peer.gx >= m.mx && peer.gx < m.mx + m.mw && peer.gy >= m.my && peer.gy < m.my + m.mh)) return null;
  const px = (peer.gx - own.ox) / own.scale;
  const py = (peer.gy - own.oy) / own.scale;
  const dx = Math.abs(px - own.cx);
  const flat = own.loco === 'ground' && (peer.loco || 'ground') === 'ground';
  return flat ? dx : Math.hypot(dx, py - own.cy);
}

function ownGeometry() {
  const h = home();
  const wa = state.workArea;
  if (!h || !wa) return null;
  return {
    cx: state.x + petWidth() / 2,
    cy: ownBoxTop() + petHeight() / 2,
    ox: wa.x, oy: wa.y, scale: scale(),
    mon: { mx: h.mx, my: h.my, mw: h.mw, mh: h.mh },
    loco: currentEngine().mode,
  };
}

export function peerDist(peer) {
  return peerDistance(ownGeometry(), peer);
}

function facePeer(peer) {
  if (!peer || !isFiniteNum(peer.gx) || !state.workArea) return;
  const px = (peer.gx - state.workArea.x) / scale();
  const dir = px >= state.x + petWidth() / 2 ? 1 : -1;
  if (state.dir !== dir) {
    state.dir = dir;
    commitDrawDir();
  }
}

// ------------------------------------------------------------ choosing

function ruleMatches(rule, actorPet, targetPet) {
  return (rule.actor === '*' || rule.actor === actorPet) && (rule.target === '*' || rule.target === targetPet);
}

// Which rule this window starts this tick, with which peer. me {slot, pet};
// candidates [{peer, dist}] nearest first; rules in the order they are tried;
// cooling(id) whether a rule rests; roll() uniform in [0, 1); canPlay(action)
// whether this pet has the art. Answers {fire: {rule, peer, dist} or null,
// missed: ids of rules whose roll missed (or whose art is missing)}. A rule
// both pets could start is started by the lower slot letter only, or both
// would fire it at once; a rule that missed is not tried again this tick.
export function chooseEncounter({ me, candidates, rules, cooling, roll, canPlay }) {
  const missed = [];
  for (const { peer, dist } of candidates) {
    for (const rule of rules) {
      if (missed.includes(rule.id) || cooling(rule.id)) continue;
      if (!ruleMatches(rule, me.pet, peer.pet)) continue;
      if (ruleMatches(rule, peer.pet, me.pet) && me.slot > peer.slot) continue;
      if (!(dist <= (rule.distance > 0 ? rule.distance : contactDistDefault()))) continue;
      if (roll() < rule.chance && canPlay(rule.actorAction)) return { fire: { rule, peer, dist }, missed };
      missed.push(rule.id);
    }
  }
  return { fire: null, missed };
}

function encounterRules() {
  const r = PET_CONFIG && PET_CONFIG.interactions;
  return Array.isArray(r) ? r : [];
}

function ruleCooldownMs(ms) {
  return isFiniteNum(ms) && ms > 0 ? ms : SCENARIO_COOLDOWN_MS;
}

function ruleCooling(id, now) {
  const until = state.scenarioCooldowns[id];
  return isFiniteNum(until) && until > now;
}

// ------------------------------------------------------------ performing

function moveAction(action) {
  if (ENCOUNTER_ROAMS.has(action)) return true;
  if (action === 'fly') return makesFlightInterludes();
  return action === 'jump' || action === 'turn';
}

// Whether this pet can play an action of a rule or a command.
function canPlayEncounter(action) {
  if (typeof action !== 'string' || !action) return false;
  if (action === 'jump') return canJump();
  if (action === 'fly' && makesFlightInterludes()) return true;
  return hasAction(stateKeyOf(action));
}

function actionLoops(action) {
  const a = manifestActionOf(stateKeyOf(action));
  return !!(a && a.loop);
}

function sayEncounterLine(line, key) {
  const text = typeof line === 'string' && line ? line : lineFor(key);
  if (text) say(text);
}

// Plays an action of an encounter on this pet: its own way for one that moves
// it, otherwise its state. Answers false for a move (nothing to hold).
function playEncounterAction(action, line) {
  const key = stateKeyOf(action);
  if (!moveAction(action)) {
    fsm.set(key);
    sayEncounterLine(line, key);
    return true;
  }
  const eng = currentEngine();
  if (ENCOUNTER_ROAMS.has(action)) {
    eng.startRoam('idle');
    if (action !== 'walk' && state.target != null && hasAction(key)) fsm.set(key);
  } else {
    performAutoAction(action, eng);
  }
  sayEncounterLine(line, key);
  return false;
}

function fireScenario(rule, peer) {
  const now = encounterNow();
  state.scenarioCooldowns[rule.id] = now + ruleCooldownMs(rule.cooldownMs);
  const action = rule.actorAction;
  const key = stateKeyOf(action);
  const target = rule.target === '*' ? peer.pet : rule.target;
  throughLandingGate(key, () => {
    facePeer(peer);
    if (!playEncounterAction(action, rule.actorLine)) return;
    const at = encounterNow();
    if (rule.hold === true) {
      state.scenarioHold = {
        id: rule.id, key, action, target, slot: peer.slot,
        dist: (rule.distance > 0 ? rule.distance : contactDistDefault()) * SCENARIO_HOLD_SLACK,
        loops: actionLoops(action),
        cooldownMs: isFiniteNum(rule.cooldownMs) ? rule.cooldownMs : 0,
        until: at + SCENARIO_HOLD_MAX_MS,
        nextApply: at + autoDurationOf(action),
      };
      watchedHold = state.scenarioHold;
    } else {
      scheduleIdle(key, isFiniteNum(rule.durationMs) && rule.durationMs > 0 ? rule.durationMs : autoDurationOf(action));
    }
  });
  if (rule.command && typeof rule.command.action === 'string' && rule.command.action && target) {
    emitEvent('peer-command', {
      fromSlot: PET_SLOT, targetPet: target, action: rule.command.action,
      line: typeof rule.command.line === 'string' ? rule.command.line : '', durationMs: 0,
    });
  }
}

// ------------------------------------------------------------ contact tick

function busyForEncounters() {
  return state.dragging || state.falling || state.crossing || state.mailBusy || !!state.lock;
}

export function scenarioContactTick() {
  if (!state.ready) return;
  guarded('catchUp', hostPlanWoken);
  releaseDroppedHold();
  if (state.scenarioHold) {
    scenarioHoldTick();
    return;
  }
  if (busyForEncounters() || state.perch) return;
  if (fsm.current !== 'idle' && fsm.current !== 'walk') return;
  const rules = encounterRules();
  if (!rules.length) return;
  const own = ownGeometry();
  const candidates = [];
  for (const peer of livePeers()) {
    if (!peer.floor) continue;
    const dist = peerDistance(own, peer);
    if (dist != null) candidates.push({ peer, dist });
  }
  if (!candidates.length) return;
  candidates.sort((a, b) => a.dist - b.dist);
  const now = encounterNow();
  const pick = chooseEncounter({
    me: { slot: PET_SLOT, pet: currentPetId() },
    candidates, rules,
    cooling: (id) => ruleCooling(id, now),
    roll: () => Math.random(),
    canPlay: canPlayEncounter,
  });
  for (const id of pick.missed) state.scenarioCooldowns[id] = now + SCENARIO_MISS_COOLDOWN_MS;
  if (pick.fire) fireScenario(pick.fire.rule, pick.fire.peer);
}

// ------------------------------------------------------------ holds

// Whether a hold is over, and why: null while it lasts. ctx: now, the pet's
// flags (dragging, falling, crossing, locked), its state key, and contact
// (the partner fresh, on the floor, still the same character and within the
// hold's radius, measured as contact is).
function holdEndReason(hold, ctx) {
  if (ctx.dragging) return 'dragged';
  if (ctx.falling) return 'falling';
  if (ctx.crossing) return 'crossing';
  if (ctx.locked) return 'locked';
  if (ctx.stateKey !== hold.key) return 'state';
  if (ctx.now >= hold.until) return 'time';
  if (!ctx.contact) return 'apart';
  return null;
}

// The partner by slot, not by character: a third pet of the same kind may
// stand nearby.
function holdContact(hold) {
  const peer = peerBySlot(hold.slot);
  if (!peer || !peer.floor || peer.pet !== hold.target) return null;
  const d = peerDist(peer);
  return d != null && d <= hold.dist ? peer : null;
}

function endHold(hold, now) {
  state.scenarioHold = null;
  watchedHold = null;
  if (fsm.current === hold.key) fsm.set('idle');
  state.scenarioCooldowns[hold.id] = now + ruleCooldownMs(hold.cooldownMs);
}

function scenarioHoldTick() {
  const hold = state.scenarioHold;
  if (!hold) return;
  const now = encounterNow();
  const partner = holdContact(hold);
  const why = holdEndReason(hold, {
    now, dragging: state.dragging, falling: state.falling, crossing: state.crossing,
    locked: !!state.lock, stateKey: fsm.current, contact: !!partner,
  });
  if (why) {
    endHold(hold, now);
    return;
  }
  facePeer(partner);
  // A one-shot action is put on screen again so the pet keeps moving.
  if (!hold.loops && now >= hold.nextApply) {
    applySprite(hold.key);
    hold.nextApply = now + autoDurationOf(hold.action);
  }
}

// A hold dropped elsewhere (new settings, another character) leaves the pet
// in the hold's state with nothing to end it: it goes back to idle.
function releaseDroppedHold() {
  const gone = watchedHold;
  if (!gone || state.scenarioHold === gone) return;
  watchedHold = null;
  if (fsm.current === gone.key && !state.lock) fsm.set('idle');
}

// ------------------------------------------------------------ commands

function onPeerCommand(cmd) {
  if (!cmd || typeof cmd !== 'object' || cmd.fromSlot === PET_SLOT) return;
  if (cmd.targetPet !== undefined && cmd.targetPet !== null && cmd.targetPet !== '' && cmd.targetPet !== currentPetId()) return;
  if (!state.ready || state.dragging || state.falling || state.crossing || state.mailBusy) return;
  const action = cmd.action;
  if (typeof action !== 'string' || !action || !canPlayEncounter(action)) return;
  const key = stateKeyOf(action);
  const line = typeof cmd.line === 'string' ? cmd.line : '';
  const ms = isFiniteNum(cmd.durationMs) && cmd.durationMs > 0 ? cmd.durationMs : autoDurationOf(action);
  throughLandingGate(key, () => {
    facePeer(typeof cmd.fromSlot === 'string' ? peerBySlot(cmd.fromSlot) : null);
    if (playEncounterAction(action, line)) scheduleIdle(key, ms);
  });
}

// ------------------------------------------------------------ start

petListen('peer-status', onPeerStatus);
petListen('peer-command', onPeerCommand);

let encountersStarted = false;

// Every window beats on the clock's half seconds, so the beats of all of
// them reach the host together and each window hears them in one delivery.
function nextBeatIn(now) {
  const wait = PEER_BEAT_MS - (((now % PEER_BEAT_MS) + PEER_BEAT_MS) % PEER_BEAT_MS);
  // A timer a hair early must not beat twice.
  return wait < PEER_BEAT_MS / 4 ? wait + PEER_BEAT_MS : wait;
}

export function beatOnTheClock() {
  guarded('catchUp', hostPlanWoken);
  heartbeat();
  BehaviorHooks.after(nextBeatIn(encounterNow()), beatOnTheClock);
}

function initEncounters() {
  if (encountersStarted) return;
  encountersStarted = true;
  BehaviorHooks.after(nextBeatIn(encounterNow()), beatOnTheClock);
  BehaviorHooks.every(SCENARIO_TICK_MS, scenarioContactTick);
}

afterScriptsLoaded(initEncounters)();
