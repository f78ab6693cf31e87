// Size, dragging, petting and the hit test that keeps the window
// click-through everywhere but on the pet's body.
// Nothing here touches the DOM when the script loads; `initInput` (called by
// the boot script) binds the handlers.
import { I18n } from '../i18n/index.js';
import { PetConfigSchema } from '../pet/config-schema.js';
import { connectCore, guarded, lineFor, loadConfig, petEl, petInvoke, petListen, sizeMul, state } from './core.js';
import {
  coverMonitor, home, monitorContaining, originY, petHeight, petWidth, scale, setPetBoxSize, topPad, winH, winW,
} from './window-model.js';
import { currentEngine } from './motion-state.js';
import {
  HIT_ALPHA_MIN, MASK_SIZE, applySprite, applySpritePad, canvasAspect, curKey, fsm, hasAction, petDrawKey, petLocalUV,
  petTiltPad, spriteMask, spritePadOn, viewScale,
} from './picture.js';
import { hostDrawsPet, hostMouseCheck, hostPointerOnBody, placePetBox } from './host-picture.js';
import { hostPlanWoken } from './host-steps.js';
import { placePet } from './engines/motion.js';
import { holdActionKey, say } from './social.js';

export const PET_BASE = 160;
const DRAG_THRESHOLD = 4;
const LONGPRESS_MS = 350;
const PETTING_LOOP_MS = 1500;
const HIT_POLL_MS = 80;
export const HIT_PAD = 4;
// Mask cells below this alpha (of 255) are transparent.
const SUPPRESS_CLICK_MS = 400;

// What the hit test, a grab and the settings and language events need from
// later scripts, handed over as they load: the quick buttons and the status
// card (hud.js), the card's scale (widgets.js), the badges' tooltips
// (widgets/notice-centre.js), the calendar panel (widgets/reminders.js) and
// the letter scene's parts that take the mouse (mail/reply.js).
const inputLinks = {
  showChips: () => {}, positionChips: () => {}, hideChips: () => {}, renderChips: () => {}, renderHud: () => {},
  applyHudScale: () => {}, relocalizeBadges: () => {}, refreshCalendarPanel: () => {},
  mailExtraRects: () => [], mailExtraHit: () => false, mailStill: () => false,
};
export function connectInput(fns) {
  Object.assign(inputLinks, fns);
}

export let drag = null;
let longPressTimer = null;
let pettingTimer = null;
let suppressClickTimer = null;
let chipsOutCount = 0;
let hitLoopStarted = false;
// Where the pointer is (window CSS px) while the window takes the mouse, as
// its own pointer events tell it: null while the mouse goes through and
// until the first event, HIT_OUTSIDE once the pointer left the window.
let hitPointer = null;
const HIT_OUTSIDE = Object.freeze({ x: -Infinity, y: -Infinity });
let chipsPlacedAt = null;  // where the box was when the chips were placed

// ------------------------------------------------------------------- size

export function applySize(scaleFactor) {
  const w = Math.round(PET_BASE * scaleFactor * viewScale() * sizeMul());
  const h = Math.round(w * canvasAspect());
  setPetBoxSize(w, h);
  const el = petEl('pet');
  if (el) {
    el.style.width = w + 'px';
    el.style.height = h + 'px';
  }
  if (spritePadOn) applySpritePad(petDrawKey);
}

export function setSize(factor) {
  const scaleFactor = typeof factor === 'number' ? PetConfigSchema.clampSize(factor) : null;
  if (scaleFactor === null || scaleFactor === state.sizeScale) return;
  state.sizeScale = scaleFactor;
  try { localStorage.setItem('wombi_size', String(scaleFactor)); } catch (e) { /* not stored */ }
  applySize(scaleFactor);
  applySprite(curKey());
  currentEngine().reclamp();
}

export function storedSizeScale() {
  try {
    return PetConfigSchema.clampSize(Number(localStorage.getItem('wombi_size')));
  } catch (e) {
    return null;
  }
}

// The tray sends the factor as text; anything that is not a number is ignored.
function sizeFromPayload(p) {
  if (typeof p === 'number') return p;
  if (typeof p !== 'string' || !p.trim()) return NaN;
  return Number(p.trim());
}

// ------------------------------------------------------------ click-through

export async function setClickThrough(ignore) {
  const want = !!ignore;
  // An open panel must stay reachable, whatever an older round decided.
  if (want && state.panelOpen) return;
  if (want === state.clickThrough) return;
  state.clickThrough = want;
  // The page hears the pointer only while it takes the mouse.
  if (want) hitPointer = null;
  hostMouseCheck();
  try { await petInvoke('set_click_through', { ignore: want }); } catch (e) { /* next change retries */ }
}

// --------------------------------------------------------------- hit test

function growRect(r, pad) {
  return { left: r.left - pad, top: r.top - pad, right: r.right + pad, bottom: r.bottom + pad };
}

function inRect(x, y, r) {
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

// rect: the box's rectangle in window CSS px; mask: {alpha} or null.
export function petBodyHit(lx, ly, rect, mask) {
  const r = { left: rect.left, top: rect.top, width: rect.width, height: rect.height,
    right: rect.left + rect.width, bottom: rect.top + rect.height };
  const t = petTiltPad(r);
  const inBox = lx >= r.left - HIT_PAD - t.x && lx <= r.right + HIT_PAD + t.x &&
    ly >= r.top - HIT_PAD - t.y && ly <= r.bottom + HIT_PAD + t.y;
  let onBody = inBox;
  if (inBox && mask && mask.alpha && r.width > 0 && r.height > 0) {
    const { u, v } = petLocalUV(lx, ly, r);
    if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) onBody = false;
    else onBody = mask.alpha[Math.floor(v * MASK_SIZE) * MASK_SIZE + Math.floor(u * MASK_SIZE)] >= HIT_ALPHA_MIN;
  }
  return { inBox, onBody };
}

function visibleRect(id) {
  const el = petEl(id);
  if (!el || el.classList.contains('hidden')) return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 || r.height > 0 ? r : null;
}

function chipsShowing() {
  return !!visibleRect('chips');
}

export function petBoxRect() {
  const el = petEl('pet');
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

export function hitPaused() {
  return !state.ready || !state.workArea || state.dragging || state.crossing || state.falling ||
    state.panelOpen || state.foodDragging || state.bottleHolding || state.beatDragging;
}

// The badges take the mouse like the body: rectangles relative to the box.
function hitExtraRects(box) {
  const out = [];
  for (const id of ['mail-badge', 'update-badge']) {
    const r = visibleRect(id);
    if (r) out.push([r.left - box.left, r.top - box.top, r.width, r.height]);
  }
  for (const r of guarded('mailExtraRects', inputLinks.mailExtraRects, HIT_PAD) || []) {
    out.push([r.left - box.left, r.top - box.top, r.width, r.height]);
  }
  return out;
}

// Where the pointer is, window CSS px: the page's own pointer events while
// it takes the mouse, else the host's answer to `cursor_pos`. Null when it
// cannot be had.
async function hitPoint() {
  if (!state.clickThrough && hitPointer) return hitPointer;
  const p = await petInvoke('cursor_pos', {});
  if (!p || typeof p.x !== 'number' || typeof p.y !== 'number' || hitPaused()) return null;
  const s = scale();
  return { x: (p.x - state.workArea.x) / s, y: (p.y - state.workArea.y) / s };
}

// The quick buttons follow the box; placed again only when it moved.
function chipsFollow(box) {
  const at = box.left + ',' + box.top;
  if (at === chipsPlacedAt && chipsShowing()) return;
  chipsPlacedAt = at;
  guarded('positionChips', inputLinks.positionChips);
}

// One round; answers whether the pointer is over what takes the mouse.
async function hitTestRound() {
  if (hitPaused()) return false;
  const pt = await hitPoint();
  if (!pt || hitPaused()) return false;
  const lx = pt.x, ly = pt.y;
  guarded('catchUp', hostPlanWoken);
  const box = petBoxRect();
  if (!box) return false;
  const { inBox, onBody } = petBodyHit(lx, ly, box, spriteMask);
  const chipsRect = visibleRect('chips');
  const onChips = !!chipsRect && inRect(lx, ly, growRect(chipsRect, HIT_PAD));
  const onBadge = ['mail-badge', 'update-badge'].some((id) => {
    const badge = visibleRect(id);
    return !!badge && inRect(lx, ly, growRect(badge, HIT_PAD));
  });
  const onMail = !!guarded('mailExtraHit', inputLinks.mailExtraHit, lx, ly);
  const over = (chipsRect ? inBox || onChips : onBody) || onBadge || onMail;
  await setClickThrough(!over);
  // Quick buttons: show over the body, hide after two rounds outside.
  const sceneActive = state.mailBusy || state.panelOpen;
  if (onBody && !sceneActive) {
    chipsOutCount = 0;
    guarded('showChips', inputLinks.showChips);
    chipsFollow(box);
  } else if (chipsRect && over) {
    chipsOutCount = 0;
  } else if (chipsRect) {
    chipsOutCount++;
    if (chipsOutCount >= 2) {
      chipsOutCount = 0;
      guarded('hideChips', inputLinks.hideChips);
    }
  }
  return over;
}

// Whether the host can watch the pointer for the next round: the mouse goes
// through, and nothing but the body and the badges could take it.
function hitHostWatches() {
  const sceneStill = !state.mailBusy || !!guarded('mailStill', inputLinks.mailStill);
  return state.clickThrough && hostDrawsPet() && !hitPaused() && sceneStill && !chipsShowing();
}

// The pending watch of the round loop, if any: a newer one makes its answer
// stale, so one loop runs however often the watch is renewed.
let hitWatchGen = 0;
let hitWatchPending = false;
let hitWatchRenew = null;

// What the host watches changed (a letter's visitor stopped or set off, the
// pick-me button came or went): the pending watch is replaced at once.
export function hitRewatch() {
  if (hitWatchPending && hitWatchRenew) hitWatchRenew();
}

// Rounds never overlap: the next one is scheduled when this one finished.
// While the mouse goes through the host watches the pointer and the next
// round waits for its word; while the window takes the mouse the rounds
// read the page's own pointer events. Only in between (a scene, the quick
// buttons going) does a round ask the host where the pointer is.
export function hitTestLoop() {
  if (hitLoopStarted) return;
  hitLoopStarted = true;
  const later = () => setTimeout(() => run(false), HIT_POLL_MS);
  // After a word of the host that the round did not bear out (the pointer
  // moved on, or sits on the very edge of the body) the next round is a
  // plain one, so the two never answer each other at once.
  const next = (woken, over) => {
    const gen = ++hitWatchGen;
    const box = !(woken && !over) && hitHostWatches() ? petBoxRect() : null;
    const watched = box ? hostPointerOnBody(hitExtraRects(box)) : null;
    hitWatchPending = !!watched;
    if (!watched) { later(); return; }
    watched.then((at) => {
      if (gen !== hitWatchGen) return;
      hitWatchPending = false;
      if (at) run(true); else later();
    });
  };
  hitWatchRenew = () => next(false, false);
  const run = (woken) => {
    hitTestRound().catch(() => false).then((over) => next(woken, over));
  };
  run(false);
}

// The pointer as the window's own events tell it, while it takes the mouse.
function followPointer() {
  const seen = (e) => { if (!state.clickThrough) hitPointer = { x: e.clientX, y: e.clientY }; };
  window.addEventListener('pointermove', seen, true);
  window.addEventListener('pointerdown', seen, true);
  if (document.documentElement) {
    document.documentElement.addEventListener('mouseleave', () => { if (!state.clickThrough) hitPointer = HIT_OUTSIDE; });
  }
}

// ------------------------------------------------------------- petting

function pettingSay() {
  const line = lineFor(state.pettingAction);
  if (line) say(line, PETTING_LOOP_MS + 300);
}

function startPetting() {
  longPressTimer = null;
  if (!drag || drag.moved || state.falling) return;
  const act = holdActionKey();
  if (!act || !hasAction(act)) return;
  state.petting = true;
  state.pettingAction = act;
  fsm.set(act);
  pettingSay();
  pettingTimer = setInterval(() => {
    if (!state.petting) return;
    // Reaction clips play once and freeze: restart them to keep moving.
    applySprite(act);
    if (Math.random() < 0.6) pettingSay();
  }, PETTING_LOOP_MS);
}

function clearPettingTimers() {
  if (longPressTimer != null) clearTimeout(longPressTimer);
  longPressTimer = null;
  if (pettingTimer != null) clearInterval(pettingTimer);
  pettingTimer = null;
}

function stopPetting() {
  clearPettingTimers();
  if (!state.petting) return;
  const act = state.pettingAction;
  state.petting = false;
  state.pettingAction = null;
  if (fsm.current === act) fsm.set('idle');
}

// ---------------------------------------------------------------- drag

function drawBoxTop(left, top) {
  placePetBox(left, top, null);
}

function clampBoxPlace(x, y) {
  const maxX = Math.max(0, winW() - petWidth());
  const minY = topPad();
  const maxY = Math.max(minY, winH() - petHeight());
  return { x: Math.min(Math.max(x, 0), maxX), y: Math.min(Math.max(y, minY), maxY) };
}

function placeDragged(x, y) {
  const p = clampBoxPlace(x, y);
  state.x = p.x;
  state.y = p.y;
  drawBoxTop(p.x, p.y);
}

function onPetPointerDown(e) {
  if (e.button !== 0) return;
  guarded('hideChips', inputLinks.hideChips);
  state.falling = false;
  const el = petEl('pet');
  const r = el.getBoundingClientRect();
  drag = { grabDX: e.clientX - r.left, grabDY: e.clientY - r.top, startX: e.clientX, startY: e.clientY, moved: false };
  state.dragging = true;
  currentEngine().onGrab();
  if (longPressTimer != null) clearTimeout(longPressTimer);
  longPressTimer = setTimeout(startPetting, LONGPRESS_MS);
  try { el.setPointerCapture(e.pointerId); } catch (err) { /* refused capture is ignored */ }
  e.preventDefault();
}

function beginDragMove() {
  drag.moved = true;
  // Petting ends silently: the drag takes over the pet.
  clearPettingTimers();
  state.petting = false;
  state.pettingAction = null;
  state.target = null;
  state.flying = false;
  state.landPending = null;
  state.perch = null;
  state.perchHwnd = null;
  fsm.set('idle');
  const r = petBoxRect();
  if (r) {
    state.y = r.top;
    drawBoxTop(state.x, r.top);
  }
}

async function dragHandOver(idx, sx, sy) {
  state.crossing = true;
  try {
    await coverMonitor(idx);
    const h = home();
    const s = scale();
    const cx = (sx - h.wx) / s;
    const cy = (sy - originY()) / s;
    if (drag) placeDragged(cx - drag.grabDX, cy - drag.grabDY);
  } finally {
    state.crossing = false;
  }
}

function onPetPointerMove(e) {
  if (!drag || state.crossing) return;
  if (!drag.moved) {
    const dx = e.clientX - drag.startX, dy = e.clientY - drag.startY;
    if (Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
    beginDragMove();
  }
  const h = home();
  if (h) {
    const s = scale();
    const sx = h.wx + e.clientX * s;
    const sy = originY() + e.clientY * s;
    const outside = !(sx >= h.mx && sx < h.mx + h.mw && sy >= h.my && sy < h.my + h.mh);
    const idx = outside ? monitorContaining(sx, sy) : -1;
    if (idx >= 0 && idx !== state.home) {
      dragHandOver(idx, sx, sy);
      return;
    }
  }
  placeDragged(e.clientX - drag.grabDX, e.clientY - drag.grabDY);
}

function armSuppressClick() {
  state.suppressClick = true;
  if (suppressClickTimer != null) clearTimeout(suppressClickTimer);
  suppressClickTimer = setTimeout(() => {
    suppressClickTimer = null;
    state.suppressClick = false;
  }, SUPPRESS_CLICK_MS);
}

// A release that fails leaves the pet standing on the work-area bottom.
function dropToFloor() {
  state.perch = null;
  state.perchHwnd = null;
  state.floorUpCss = 0;
  placePet(state.x);
}

function endDrag(e) {
  if (!drag) return;
  const d = drag;
  drag = null;
  state.dragging = false;
  if (longPressTimer != null) clearTimeout(longPressTimer);
  longPressTimer = null;
  const el = petEl('pet');
  try { if (e && el) el.releasePointerCapture(e.pointerId); } catch (err) { /* ignore */ }
  if (state.petting) {
    armSuppressClick();
    stopPetting();
    return;
  }
  if (d.moved) {
    armSuppressClick();
    try {
      currentEngine().onRelease();
    } catch (err) {
      console.warn('[input] release failed', err);
      dropToFloor();
    }
  }
}

// ------------------------------------------------------------ host events

function onSetSizeEvent(payload) {
  const v = sizeFromPayload(payload);
  if (Number.isFinite(v)) setSize(v);
}

async function onConfigChanged() {
  await loadConfig();
  state.scenarioHold = null;
  state.scenarioCooldowns = {};
  applySize(state.sizeScale);
  applySprite(curKey());
  currentEngine().reclamp();
  guarded('applyHudScale', inputLinks.applyHudScale);
  guarded('renderChips', inputLinks.renderChips);
}

function onLocaleChanged(payload) {
  const locale = payload && typeof payload === 'object' ? payload.locale : null;
  if (!locale) return;
  I18n.setLocale(locale);
  guarded('relocalizeBadges', inputLinks.relocalizeBadges);
  guarded('renderChips', inputLinks.renderChips);
  const hud = petEl('hud');
  if (hud && !hud.classList.contains('hidden')) guarded('renderHud', inputLinks.renderHud, state.synced ? state.petMeta : undefined);
  guarded('refreshCalendarPanel', inputLinks.refreshCalendarPanel);
}

export function initInput() {
  followPointer();
  const el = petEl('pet');
  if (el) {
    el.addEventListener('pointerdown', onPetPointerDown);
    el.addEventListener('pointermove', onPetPointerMove);
    el.addEventListener('pointerup', endDrag);
    el.addEventListener('pointercancel', endDrag);
    el.addEventListener('dragstart', (e) => e.preventDefault());
  }
  petListen('set-size', onSetSizeEvent);
  petListen('config-changed', () => { onConfigChanged().catch((e) => console.warn('[input] settings reload failed', e)); });
  petListen('locale-changed', onLocaleChanged);
}

connectCore({ applySize });
