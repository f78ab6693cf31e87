// Feeding and play: the meat bone a pet chases and eats, the food jar whose
// pellets fish chase and peck (shared with the other fish windows on the same
// monitor), and the tease hand that wears a pet's patience down until it
// flops. The quick-button row makes its buttons into these tools.
// One script for the three: they share the pointer handling of a dragged
// tool and the feeding round that ends each of them.
// Nothing here touches the DOM when the script loads: `initPlay` binds the
// window-level handlers once the load gate opened.
import {
  PET_SLOT, afterScriptsLoaded, guarded, lineFor, onSpeciesSwitch, petEl, petEmit, petInvoke, petListen, state,
} from './core.js';
import { home, petHeight, petWidth, scale, winH, winW } from './window-model.js';
import { STEP_MS, currentEngine, snapToDevicePx } from './motion-state.js';
import { applySprite, curKey, fsm, hasAction, petLocalUV, visualDir } from './picture.js';
import { connectHostSteps } from './host-steps.js';
import { clampNum, connectMotion, groundFlightIfAny, isNum, motionRandom } from './engines/motion.js';
import { frMaxX } from './engines/flyer.js';
import { FishEngine } from './engines/fish-climber.js';
import { autoDurationOf, say, sayLine } from './social.js';
import { connectHud, feedOnce, syncFromRes } from './hud.js';
import {
  BEAT_FLOP_HOLD_MS, BEAT_IDLE_RELEASE_MS, BEAT_LINE_GAP_MS, BEAT_QUARTERS, BEAT_TICK_MS, BEAT_TIERS, BOTTLE_TILT_MAX,
  FEED_SAY_MS, FOOD_TAP_PX, PECK_MIN_MS, PELLET_MAX, PELLET_PER_SHAKE_MAX, PELLET_PER_SHAKE_MIN, PELLET_SIZE,
  beatTierOf, eatRadius, foodCaughtUp, mouthPoint, nearestPellet, newShake, patienceAfter, pelletChasePoint,
  pelletStep, pelletToEvict, pelletsInReach, quarterOf, shakeMove,
} from './play-rules.js';

// The numbers and the pure rules they follow are in play-rules.js.

// ------------------------------------------------------------ page helpers

function playNow() {
  return Date.now();
}

function petBoxNow() {
  const el = petEl('pet');
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

// Within the pet box; no transparency test.
function pointOverPet(x, y) {
  const r = petBoxNow();
  return !!r && x >= r.left && x <= r.left + r.width && y >= r.top && y <= r.top + r.height;
}

// A held item drawn centred on the pointer (the style sheet centres it).
function positionGhost(el, x, y) {
  if (!el) return;
  el.style.left = x + 'px';
  el.style.top = y + 'px';
  el.classList.remove('hidden');
}

function hideGhost(el) {
  if (el) el.classList.add('hidden');
}

// ---------------------------------------------------------------- pellets

// {el, x, y, vx, vy, phase, born, fading, id, ghost}: window CSS px, the
// centre; a ghost is another window's pellet, kept here without a picture so
// this window's fish can chase it.
export const pellets = [];
export let pelletSeq = 0;
let peckTimer = null;
let peckShownAt = 0;

function drawPellet(p) {
  if (!p.el) return;
  const h = PELLET_SIZE / 2;
  p.el.style.transform = 'translate(' + snapToDevicePx(p.x - h) + 'px, ' + snapToDevicePx(p.y - h) + 'px)';
  if (p.fading && !p.el.classList.contains('fading')) p.el.classList.add('fading');
}

function pelletElement() {
  const layer = petEl('pellets');
  if (!layer) return null;
  const el = document.createElement('div');
  el.className = 'pellet';
  layer.appendChild(el);
  return el;
}

// Removes a pellet; `announce` tells the other windows it is gone.
function removePellet(p, announce) {
  const i = pellets.indexOf(p);
  if (i < 0) return;
  pellets.splice(i, 1);
  if (p.el) p.el.remove();
  if (announce) petEmit('pellet-eaten', { slot: PET_SLOT, id: p.id });
}

// Adds a pellet, clamped into the window. A full kind first loses its
// oldest; a drawn pellet lost so is announced, so no other window keeps
// chasing food nobody sees.
function addPellet(o) {
  const ghost = !!o.ghost;
  const old = pelletToEvict(pellets, ghost);
  if (old) removePellet(old, !ghost);
  const p = {
    el: null,
    x: clampNum(o.x, 2, winW() - 2),
    y: clampNum(o.y, 2, winH() - 4),
    vx: o.vx,
    vy: o.vy,
    phase: isNum(o.phase) ? o.phase : motionRandom() * Math.PI * 2,
    born: isNum(o.born) ? o.born : playNow(),
    fading: false,
    id: o.id,
    ghost,
  };
  if (!ghost) p.el = pelletElement();
  pellets.push(p);
  drawPellet(p);
  return p;
}

// Sprinkles 1 to 3 pellets below the jar and tells the other windows.
export function emitPellets(x, y, driftX) {
  const span = PELLET_PER_SHAKE_MAX - PELLET_PER_SHAKE_MIN + 1;
  const n = PELLET_PER_SHAKE_MIN + Math.min(span - 1, Math.floor(motionRandom() * span));
  const made = [];
  for (let i = 0; i < n; i++) {
    made.push(addPellet({
      x: x + (motionRandom() - 0.5) * 18,
      y: y + 14 + motionRandom() * 8,
      vx: 0.25 * driftX + (motionRandom() - 0.5) * 2.2,
      vy: 0.2 + 0.8 * motionRandom(),
      id: PET_SLOT + ':' + (++pelletSeq),
    }));
  }
  announcePellets(made);
  return made;
}

// Positions go out in global physical px of the virtual desktop.
function announcePellets(list) {
  const wa = state.workArea;
  if (!wa || !list.length) return;
  const s = scale();
  petEmit('pellet-spawn', {
    slot: PET_SLOT,
    home: state.home,
    items: list.map((p) => ({ id: p.id, gx: wa.x + p.x * s, gy: wa.y + p.y * s, vx: p.vx, vy: p.vy, phase: p.phase, born: p.born })),
  });
}

function onMonitor(m, gx, gy) {
  return !!m && gx >= m.mx && gx < m.mx + m.mw && gy >= m.my && gy < m.my + m.mh;
}

function ghostItemOk(it) {
  return it && typeof it === 'object' && typeof it.id === 'string' && it.id.length > 0 && it.id.length <= 40 &&
    [it.gx, it.gy, it.vx, it.vy, it.born].every(isNum);
}

// Another window's pellets: kept as ghosts when they fall on this window's
// monitor, decided by where they are on the desktop (the sender's monitor
// index need not mean the same monitor here).
export function onPelletSpawn(b) {
  if (!state.ready || !state.workArea || !b || typeof b !== 'object' || b.slot === PET_SLOT) return;
  if (currentEngine().mode !== 'fish' || !Array.isArray(b.items)) return;
  const h = home();
  const wa = state.workArea;
  const s = scale();
  const now = playNow();
  for (const it of b.items.slice(0, PELLET_MAX)) {
    if (!ghostItemOk(it) || !onMonitor(h, it.gx, it.gy)) continue;
    if (pellets.some((p) => p.id === it.id)) continue;
    addPellet({
      x: (it.gx - wa.x) / s, y: (it.gy - wa.y) / s, vx: it.vx, vy: it.vy,
      phase: isNum(it.phase) ? it.phase : undefined,
      // Never younger than now: a pellet from the future would never age.
      born: Math.min(it.born, now),
      id: it.id, ghost: true,
    });
  }
}

export function onPelletEaten(e) {
  if (!e || typeof e !== 'object' || e.slot === PET_SLOT || typeof e.id !== 'string') return;
  const p = pellets.find((q) => q.id === e.id);
  if (p) removePellet(p, false);
}

// Every frame of the step loop, also while the pet is held.
export function pelletTick(dt) {
  if (!pellets.length && !state.pelletChasing) return;
  const k = clampNum(dt / STEP_MS, 0.05, 3);
  const now = playNow();
  const w = winW(), h = winH();
  for (let i = pellets.length - 1; i >= 0; i--) {
    const p = pellets[i];
    const r = pelletStep(p, k, now, w, h);
    if (r === 'gone') removePellet(p, false);
    else if (r === 'moved' || p.fading) drawPellet(p);
  }
  fishFeedCheck();
}

// ------------------------------------------------------------ fish feeding

function fishFeedBlocked() {
  return state.dragging || state.crossing || state.falling || state.mailBusy || state.foodDragging || fsm.current === 'turn';
}

function fishFeedCheck() {
  const eng = currentEngine();
  if (eng !== FishEngine || fishFeedBlocked()) return;
  // A lock takes the fish: a round in progress ends, none starts.
  if (state.lock) {
    if (state.pelletChasing) endFeedRound();
    return;
  }
  if (!pellets.length) {
    if (state.pelletChasing) endFeedRound();
    return;
  }
  const W = petWidth(), H = petHeight();
  const facing = visualDir() < 0 ? -1 : 1;
  const mouth = mouthPoint(state.x + W / 2, state.y + H / 2, W, facing);
  for (const p of pelletsInReach(pellets, mouth, eatRadius(W))) eatPellet(p);
  if (!pellets.length) {
    endFeedRound();
    return;
  }
  const goal = nearestPellet(pellets, mouth);
  state.pelletChasing = true;
  const cur = fsm.current;
  if (cur === 'rest' || cur === 'glass') state.flyerLoiterUntil = 0;
  if (cur === 'walk' || cur === 'idle' || cur === 'rest' || cur === 'glass') fsm.set('chase');
  const pt = pelletChasePoint(goal, mouth, facing, W);
  // Also clears a bottom dweller's stay times and pending visits.
  eng.chase(pt.x, pt.y);
  // A swimmer only turns for a goal well behind it; food behind its middle
  // but near it would have it swim away from the point it must reach.
  if (pt.side !== facing) eng._faceTo(pt.side, false);
}

function eatPellet(p) {
  removePellet(p, true);
  state.pelletBites++;
  peck();
  // One feeding per jar, and only for food from this window's own jar.
  if (state.synced && !p.ghost && !state.pelletFedApi) {
    state.pelletFedApi = true;
    petInvoke('pet_feed', {}).then((res) => guarded('syncFromRes', syncFromRes, res), () => {});
  }
}

// The state's own art, without replaying its start.
function showOwnArt() {
  if (currentEngine()._upPose) applySprite('swim_up');
  else applySprite(curKey(), 'loop');
}

function peckMs() {
  return Math.max(PECK_MIN_MS, autoDurationOf('eat'));
}

function armPeckReturn() {
  if (peckTimer != null) clearTimeout(peckTimer);
  peckTimer = setTimeout(() => {
    peckTimer = null;
    showOwnArt();
  }, peckMs());
}

// The bite is shown over the swimming state, which goes on. Bites close
// together share one showing of the clip instead of restarting it every few
// frames.
export function peck() {
  if (!hasAction('eat') || currentEngine()._upPose) return;
  const now = playNow();
  if (peckTimer == null || now - peckShownAt >= peckMs()) {
    applySprite('eat');
    peckShownAt = now;
  }
  armPeckReturn();
}

function endFeedRound() {
  state.pelletChasing = false;
  const bites = state.pelletBites;
  state.pelletBites = 0;
  if (fsm.current !== 'chase') return;
  if (bites > 0) sayLine('feed', FEED_SAY_MS);
  const eng = currentEngine();
  eng._cruise(frMaxX(), eng._maxY());
  // The last bite stays in sight.
  if (peckTimer != null) {
    applySprite('eat');
    peckShownAt = playNow();
    armPeckReturn();
  }
}

// Every pellet goes; the other windows drop their ghosts of ours.
export function clearPellets() {
  for (const p of pellets.slice()) removePellet(p, !p.ghost);
  if (peckTimer != null) clearTimeout(peckTimer);
  peckTimer = null;
  state.pelletChasing = false;
  state.pelletBites = 0;
}

// ---------------------------------------------------------- held tools

// The tool in the hand: {kind: 'food' | 'bottle' | 'beat', el, pointerId,
// x, y, startX, startY, moved}. Moves and the release are taken at window
// level, so a release outside the button still ends the hold.
export let held = null;

function holdTool(kind, el, e) {
  held = { kind, el, pointerId: e.pointerId, x: e.clientX, y: e.clientY, startX: e.clientX, startY: e.clientY, moved: false };
  try { el.setPointerCapture(e.pointerId); } catch (err) { /* a refused capture is ignored */ }
}

function pressOf(kind, el, start) {
  return (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    if (held) endHeld();
    holdTool(kind, el, e);
    start(e.clientX, e.clientY);
  };
}

function attachTool(el, kind, start) {
  if (!el) return;
  el.addEventListener('pointerdown', pressOf(kind, el, start));
  el.addEventListener('lostpointercapture', () => { if (held && held.el === el) endHeld(); });
  el.addEventListener('dragstart', (e) => e.preventDefault());
}

function ownPointer(e) {
  return !!held && (e.pointerId === undefined || held.pointerId === undefined || e.pointerId === held.pointerId);
}

function onHeldMove(e) {
  if (!ownPointer(e)) return;
  const dx = e.clientX - held.x, dy = e.clientY - held.y;
  held.x = e.clientX;
  held.y = e.clientY;
  if (Math.hypot(held.x - held.startX, held.y - held.startY) >= FOOD_TAP_PX) held.moved = true;
  if (held.kind === 'food') moveFood(held.x, held.y);
  else if (held.kind === 'bottle') moveBottle(held.x, held.y, dx, dy);
  else moveBeat(held.x, held.y);
}

function onHeldRelease(e) {
  if (!held || (e && !ownPointer(e))) return;
  if (e && isNum(e.clientX)) {
    held.x = e.clientX;
    held.y = e.clientY;
  }
  endHeld();
}

function endHeld() {
  const h = held;
  if (!h) return;
  held = null;
  try { h.el.releasePointerCapture(h.pointerId); } catch (err) { /* already released */ }
  if (h.kind === 'food') endFood(h);
  else if (h.kind === 'bottle') endBottle();
  else endBeat();
}

// -------------------------------------------------------------- meat bone

export function attachFoodDrag(el) {
  attachTool(el, 'food', startFood);
}

function chaseFood(x, y) {
  if (state.dragging || state.falling) return;
  currentEngine().chase(x, y);
}

function startFood(x, y) {
  state.foodDragging = true;
  positionGhost(petEl('food-ghost'), x, y);
  if (hasAction('chase') && !state.lock && !state.dragging && !state.falling) {
    state.chasing = true;
    chaseFood(x, y);
  }
}

function moveFood(x, y) {
  positionGhost(petEl('food-ghost'), x, y);
  if (state.chasing) chaseFood(x, y);
}

function endFood(h) {
  state.foodDragging = false;
  hideGhost(petEl('food-ghost'));
  const wasChasing = state.chasing;
  const caught = foodCaughtUp(petBoxNow(), h.x, h.y, wasChasing, currentEngine().mode === 'ground');
  state.chasing = false;
  // Only a chase's own target goes: a pet that never chased keeps its walk.
  if (wasChasing) {
    state.target = null;
    state.targetY = null;
  }
  // Without chase art the bone is tapped.
  const tapped = !hasAction('chase') && !h.moved;
  if (tapped || caught || pointOverPet(h.x, h.y)) {
    feedOnce();
    return;
  }
  // A ground pet that walked toward the food would walk on the spot without its target.
  const cur = fsm.current;
  if (cur === 'chase' || (wasChasing && cur === 'walk')) fsm.set('idle');
}

// --------------------------------------------------------------- food jar

export let shake = null;
let shakeDriftX = 0;

export function attachBottleDrag(el) {
  attachTool(el, 'bottle', startBottle);
}

function setBottleTilt(deg) {
  const el = petEl('feed-bottle');
  if (el) el.style.setProperty('--tilt', deg + 'deg');
}

function startBottle(x, y) {
  state.bottleHolding = true;
  state.pelletFedApi = false;
  shake = newShake(y, playNow());
  shakeDriftX = 0;
  setBottleTilt(0);
  positionGhost(petEl('feed-bottle'), x, y);
}

function moveBottle(x, y, dx, dy) {
  positionGhost(petEl('feed-bottle'), x, y);
  setBottleTilt(clampNum(3 * dy, -BOTTLE_TILT_MAX, BOTTLE_TILT_MAX));
  shakeDriftX = 0.7 * shakeDriftX + 0.3 * dx;
  if (shake && shakeMove(shake, y, playNow())) emitPellets(x, y, shakeDriftX);
}

function endBottle() {
  state.bottleHolding = false;
  shake = null;
  setBottleTilt(0);
  hideGhost(petEl('feed-bottle'));
}

// -------------------------------------------------------------- tease hand

let beatWaitTimer = null;
let beatTouchTimer = null;
let beatRecoverTimer = null;
let beatFlopTimer = null;
let beatTickAt = 0;
let beatLineAt = -Infinity;

// The reaction for a quarter, else any quarter's, else the older art.
function beatHitKey(q) {
  if (q && hasAction('beat_hit_' + q)) return 'beat_hit_' + q;
  for (const c of BEAT_QUARTERS) if (hasAction('beat_hit_' + c)) return 'beat_hit_' + c;
  if (hasAction('beat_up_1')) return 'beat_up_1';
  if (hasAction('beat_up')) return 'beat_up';
  return null;
}

export function beatAvailable() {
  return beatHitKey('tl') != null;
}

function beatIdleKey(patience) {
  const tier = beatTierOf(patience, BEAT_TIERS.filter((k) => hasAction(k)));
  if (tier) return tier;
  return hasAction('beat_idle') ? 'beat_idle' : null;
}

function beatFateKey() {
  if (hasAction('beat_fate')) return 'beat_fate';
  return hasAction('beat_fate_1') ? 'beat_fate_1' : null;
}

function isBeatWaiting(key) {
  return key === 'beat_idle' || BEAT_TIERS.includes(key);
}

function isBeatReaction(key) {
  return typeof key === 'string' && (key.startsWith('beat_hit_') || key === 'beat_up_1' || key === 'beat_up');
}

function beatSay(key, ms) {
  const now = playNow();
  if (now - beatLineAt < BEAT_LINE_GAP_MS) return;
  const line = lineFor(key);
  if (!line) return;
  beatLineAt = now;
  say(line, ms);
}

function stopTimer(kind) {
  if (kind === 'wait' && beatWaitTimer != null) { clearTimeout(beatWaitTimer); beatWaitTimer = null; }
  if (kind === 'touch' && beatTouchTimer != null) { clearInterval(beatTouchTimer); beatTouchTimer = null; }
  if (kind === 'recover' && beatRecoverTimer != null) { clearInterval(beatRecoverTimer); beatRecoverTimer = null; }
  if (kind === 'flop' && beatFlopTimer != null) { clearTimeout(beatFlopTimer); beatFlopTimer = null; }
}

function stopBeatTimers() {
  for (const k of ['wait', 'touch', 'recover', 'flop']) stopTimer(k);
}

function beatCanEngage() {
  return !state.lock && !state.dragging && !state.falling;
}

function setChipsShown(on) {
  const chips = petEl('chips');
  if (chips) chips.style.visibility = on ? '' : 'hidden';
}

export function attachBeatDrag(el) {
  attachTool(el, 'beat', startBeat);
}

function startBeat(x, y) {
  state.beatDragging = true;
  positionGhost(petEl('beat-ghost'), x, y);
  // Hidden by visibility: the pressed button keeps its pointer capture.
  setChipsShown(false);
  if (!beatCanEngage() || state.beatFlopped) return;
  if (pointOverPet(x, y)) beatTouch(x, y);
  else beatReady();
}

function moveBeat(x, y) {
  positionGhost(petEl('beat-ghost'), x, y);
  if (!beatCanEngage() || state.beatFlopped) return;
  if (pointOverPet(x, y)) {
    beatTouch(x, y);
  } else if (state.beatContact) {
    stopTouching();
    beatReady();
  }
}

function endBeat() {
  state.beatDragging = false;
  hideGhost(petEl('beat-ghost'));
  setChipsShown(true);
  stopTimer('wait');
  if (state.beatContact) stopTouching();
  if (!state.beatFlopped && (isBeatWaiting(fsm.current) || isBeatReaction(fsm.current))) fsm.set('idle');
}

// The pet waits for the hand in the pose its patience shows.
function beatReady() {
  if (state.beatFlopped) return;
  const key = beatIdleKey(state.beatPatience);
  if (!key) {
    if (isBeatReaction(fsm.current)) fsm.set('idle');
    return;
  }
  if (fsm.current !== key) fsm.set(key);
  beatSay(key, BEAT_LINE_GAP_MS);
  stopTimer('wait');
  beatWaitTimer = setTimeout(() => {
    beatWaitTimer = null;
    if (!state.beatContact && !state.beatFlopped && fsm.current === key) fsm.set('idle');
  }, BEAT_IDLE_RELEASE_MS);
}

function beatTouch(x, y) {
  const box = petBoxNow();
  if (!box) return;
  const { u, v } = petLocalUV(x, y, box);
  const q = quarterOf(u, v);
  const key = beatHitKey(q);
  if (!key) return;
  if (!state.beatContact) {
    groundFlightIfAny();
    state.beatContact = true;
    stopTimer('wait');
    stopTimer('recover');
    startTouchTicks();
  }
  if (q === state.beatDir && fsm.current === key) return;
  state.beatDir = q;
  if (fsm.current !== key) fsm.set(key);
  else applySprite(key);
}

function startTouchTicks() {
  stopTimer('touch');
  beatTickAt = playNow();
  beatTouchTimer = setInterval(() => {
    const now = playNow();
    state.beatPatience = patienceAfter(state.beatPatience, now - beatTickAt, true);
    beatTickAt = now;
    if (state.beatPatience <= 0) {
      beatFlop();
      return;
    }
    beatSay(fsm.current, 1400);
  }, BEAT_TICK_MS);
}

function stopTouching() {
  state.beatContact = false;
  state.beatDir = null;
  stopTimer('touch');
  stopTimer('recover');
  beatTickAt = playNow();
  beatRecoverTimer = setInterval(() => {
    const now = playNow();
    state.beatPatience = patienceAfter(state.beatPatience, now - beatTickAt, false);
    beatTickAt = now;
    if (state.beatPatience >= 1) stopTimer('recover');
  }, BEAT_TICK_MS);
}

// Plays dead for a while; then gets up refreshed.
function beatFlop() {
  stopBeatTimers();
  state.beatContact = false;
  state.beatDir = null;
  state.beatFlopped = true;
  state.beatPatience = 0;
  const key = beatFateKey();
  if (key) {
    fsm.set(key);
    const line = lineFor(key);
    if (line) {
      beatLineAt = playNow();
      say(line, 2600);
    }
  }
  beatFlopTimer = setTimeout(() => {
    beatFlopTimer = null;
    state.beatFlopped = false;
    state.beatPatience = 1;
    if (key && fsm.current !== key) return;
    if (state.beatDragging) beatReady();
    else fsm.set('idle');
  }, BEAT_FLOP_HOLD_MS);
}

function resetBeat() {
  stopBeatTimers();
  state.beatDragging = false;
  state.beatContact = false;
  state.beatDir = null;
  state.beatPatience = 1;
  state.beatFlopped = false;
  hideGhost(petEl('beat-ghost'));
  setChipsShown(true);
}

// ------------------------------------------------------------------ start

// What belongs to the old character goes with it: the tool in the hand, the
// tease game and the pellets.
function resetPlay() {
  if (held) {
    const h = held;
    held = null;
    try { h.el.releasePointerCapture(h.pointerId); } catch (err) { /* already released */ }
  }
  state.foodDragging = false;
  state.chasing = false;
  hideGhost(petEl('food-ghost'));
  endBottle();
  resetBeat();
  clearPellets();
}

let playStarted = false;

export function initPlay() {
  if (playStarted) return;
  playStarted = true;
  window.addEventListener('pointermove', onHeldMove);
  window.addEventListener('pointerup', onHeldRelease);
  window.addEventListener('pointercancel', onHeldRelease);
  window.addEventListener('blur', () => onHeldRelease(null));
}

connectHostSteps({ pelletsOut: () => pellets.length > 0 });
onSpeciesSwitch(resetPlay);
petListen('pellet-spawn', onPelletSpawn);
petListen('pellet-eaten', onPelletEaten);

connectMotion({ pelletTick });
connectHud({ attachFoodDrag, attachBottleDrag, attachBeatDrag, beatAvailable });

afterScriptsLoaded(initPlay)();
