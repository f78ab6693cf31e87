// The pet's picture: the state machine's entry hook, transition clips, the
// still-image path and the double-buffered video path drawn to a canvas,
// mirroring, tilt, the alpha mask for the hit test, canvas enlargement and
// the probe for alpha video.
// Nothing here touches the DOM when the script loads.
import { PetMedia } from '../pet/media.js';
import { PetFSM } from '../pet/state-machine.js';
import { endRehearsal, rehearsal } from './rehearsal.js';
import { connectCore, petEl, profile, sizeMul, state } from './core.js';
import { connectWindowModel, petWidth } from './window-model.js';
import { currentEngine, motionNow, walkSpeedMul } from './motion-state.js';

// --------------------------------------------------------- picture state

// The host's side of the picture (host-picture.js and host-steps.js, loaded
// later) is handed over as those scripts load; until then the page draws.
const pictureHost = {
  markPetFacing: () => {}, markPetState: () => {}, markPetTilt: () => {}, hostSourceFor: () => null,
  showHostPicture: () => false, stopHostPicture: () => {}, hostPictureSink: () => false, pagePictureShown: () => {},
  hostDrawsPet: () => false, hostLoopWake: () => {}, hostPlanLook: () => {},
};
export function connectPicture(fns) {
  Object.assign(pictureHost, fns);
}

function setFacingClass() {
  const el = petEl('pet');
  if (el) pictureHost.markPetFacing(el, state.dir < 0);
}

export function isGroundEngine() {
  return currentEngine().mode === 'ground';
}

export const MASK_SIZE = 128;
// The least alpha of the mask that counts as the pet's body for a click.
export const HIT_ALPHA_MIN = 12;
export const GAIT_KEYS = new Set(['walk', 'chase']);
const GAIT_START_SKIP_PREV = new Set(['walk', 'chase', 'turn', 'sprint', 'jump_land', 'fly']);
// A back decoder that has its frame after this long is promoted even
// without a first-data event.
const PROMOTE_CHECK_MS = 240;

export let videoFront = null;
export let videoBack = null;
export let petDrawSrc = null;
export function setPetDrawSrc(src) {
  petDrawSrc = src;
}
let petDrawGen = 0;
export let petDrawDir = 1;
export let pendingDrawDir = null;
export function setPendingDrawDir(dir) {
  pendingDrawDir = dir;
}
export let petDrawKey = null;
export function setPetDrawKey(key) {
  petDrawKey = key;
}
export let spriteReqId = 0;
let transitionTimer = null;
export let exitHoldUntil = 0;
export let spriteMask = null;
export function setSpriteMask(mask) {
  spriteMask = mask;
}
export let spritePadOn = false;
export let petTiltRad = 0;
// The image shown as the layer's background, so an unchanged one is not reloaded.
let petImagePath = null;
export function setPetImagePath(path) {
  petImagePath = path;
}
// Whether this web view paints WebM with alpha; null until probed.
export let videoAlphaOk = null;
export function setVideoAlphaOk(ok) {
  videoAlphaOk = ok;
}

function videoEls() {
  if (!videoFront) videoFront = petEl('pet-video');
  if (!videoBack) videoBack = petEl('pet-video-b');
  return { front: videoFront, back: videoBack };
}

export const fsm = new PetFSM(petEnterHook);

function pictureKey(name) {
  return name === 'jump_land' ? 'jump_down' : name;
}

export function curKey() {
  return fsm.current == null ? 'idle' : pictureKey(fsm.current);
}

// Back to idle after ms unless the state moved on or the action lock holds
// it (the quick buttons set the lock).
export function scheduleIdle(animKey, ms = 2200) {
  endRehearsal();
  return setTimeout(() => {
    if (state.lock && state.lock.action === animKey) return;
    if (fsm.current === animKey) fsm.set('idle');
  }, ms);
}

export function spriteDef(key) {
  const p = profile();
  return p && typeof p.spriteDef === 'function' ? (p.spriteDef(key) || null) : null;
}

export function hasAction(key) {
  return spriteDef(key) != null;
}

export function viewScale() {
  const p = profile();
  return p && Number(p.viewScale) > 0 ? Number(p.viewScale) : 1;
}

export function canvasAspect() {
  const p = profile();
  return p && Number(p.canvasAspect) > 0 ? Number(p.canvasAspect) : 1;
}

export function footGap(key) {
  const p = profile();
  const g = p && typeof p.footGap === 'function' ? Number(p.footGap(key)) || 0 : 0;
  return g * state.sizeScale * viewScale() * sizeMul();
}

export function manifestAction(key) {
  const p = profile();
  const acts = p && p.manifest && p.manifest.actions;
  if (!acts) return null;
  const id = typeof p.actionOf === 'function' ? p.actionOf(key) : key;
  return acts[id] || null;
}

export function actionLoop(key) {
  const a = manifestAction(key);
  return !!(a && a.loop);
}

// Video addresses, object addresses and still twins are shared with the
// console and the calendar.
export const { isVideoSrc, webpTwinOf, playableVideoSrc, loadableVideoSrc } = PetMedia;

export function spriteFileOf(key, phase) {
  const d = spriteDef(key);
  if (!d) return null;
  if (typeof d === 'string') return d;
  return d[phase || 'loop'] || d.loop || null;
}

export function spriteSrc(key, phase) {
  const p = profile();
  if (!p || typeof p.spriteUrl !== 'function') return null;
  const url = p.spriteUrl(key, phase) || null;
  if (!url || videoAlphaOk !== false || !isVideoSrc(url)) return url;
  // This web view cannot paint alpha video: use the still twin.
  return PetMedia.stillTwin(url, p.files, spriteFileOf(key, phase)) || url;
}

function cancelTransition() {
  if (transitionTimer != null) clearTimeout(transitionTimer);
  transitionTimer = null;
}

export function exitHoldActive() {
  return motionNow() < exitHoldUntil;
}

function gaitStartMs(name, prev) {
  if (!isGroundEngine() || !GAIT_KEYS.has(name)) return 0;
  if (prev == null || GAIT_START_SKIP_PREV.has(prev)) return 0;
  if (state.dragging || state.falling || state.flying) return 0;
  const d = spriteDef(name);
  return d && typeof d === 'object' && d.enter ? Number(d.enterMs) || 0 : 0;
}

function playGaitStart(key, ms) {
  applySprite(key, 'enter');
  exitHoldUntil = Math.max(exitHoldUntil, motionNow() + ms);
  transitionTimer = setTimeout(() => {
    transitionTimer = null;
    if (curKey() === key) applySprite(key, 'loop');
  }, ms);
}

function petEnterHook(name, prev) {
  const eng = currentEngine();
  // The picture has already turned: commit the turn before anything else.
  if (prev === 'turn' && eng.mode === 'ground' && eng._turnWant != null) eng._commitTurn();
  const box = petEl('pet');
  if (box) {
    pictureHost.markPetState(box, name);
    pictureHost.markPetFacing(box, state.dir < 0);
  }
  const key = pictureKey(name);
  const startMs = gaitStartMs(name, prev);
  const prevKey = prev == null ? null : pictureKey(prev);
  const pd = prevKey ? spriteDef(prevKey) : null;
  if (pd && typeof pd === 'object' && pd.exit && !state.dragging && !state.falling && name !== 'fall' && name !== 'cling') {
    applySprite(prevKey, 'exit');
    const exitMs = Number(pd.exitMs) || 0;
    exitHoldUntil = motionNow() + exitMs + startMs;
    transitionTimer = setTimeout(() => {
      transitionTimer = null;
      if (fsm.current !== name) return;
      if (startMs > 0) playGaitStart(key, startMs);
      else applySprite(key);
    }, exitMs);
    return;
  }
  if (startMs > 0) playGaitStart(key, startMs);
  else applySprite(key);
}

export function applySprite(key, phase) {
  endRehearsal();
  // Whatever the pet does next, a step loop asleep while it stood runs now.
  pictureHost.hostLoopWake();
  cancelTransition();
  if (phase !== 'enter' && phase !== 'exit') exitHoldUntil = 0;
  const d = spriteDef(key);
  if (!phase && d && typeof d === 'object' && d.enter && !(isGroundEngine() && GAIT_KEYS.has(key))) {
    phase = 'enter';
    transitionTimer = setTimeout(() => {
      transitionTimer = null;
      if (curKey() === key) applySprite(key, 'loop');
    }, Number(d.enterMs) || 0);
  }
  setFacingClass();
  currentEngine().applyAnchor(footGap(key));
  const path = spriteSrc(key, phase);
  const reqId = ++spriteReqId;
  // The host draws what it can; the page draws the rest.
  const hostSrc = pictureHost.hostSourceFor(key, phase);
  if (hostSrc) {
    stopPetVideo();
    pictureHost.showHostPicture(key, phase, reqId, hostSrc);
    return;
  }
  pictureHost.stopHostPicture();
  if (!path) {
    stopPetVideo();
    petDrawKey = key;
    showNoSprite();
    commitDrawDir();
    return;
  }
  if (isVideoSrc(path)) {
    if (videoAlphaOk === null && pictureHost.hostPictureSink()) {
      probeBeforeVideo(key, phase, reqId);
      return;
    }
    applyPetVideo(path, key, reqId, phase);
    return;
  }
  stopPetVideo();
  showPetImage(path, key, reqId);
}

function showNoSprite() {
  const sprite = petEl('pet-sprite');
  if (sprite) {
    sprite.classList.add('no-sprite');
    // The style sheet draws the placeholder ball.
    sprite.style.backgroundImage = '';
  }
  petImagePath = null;
  spriteMask = null;
  pictureHost.pagePictureShown();
}

export function cssUrl(path) {
  return 'url("' + String(path).replace(/["\\\n\r]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ') + '")';
}

// Loads a still or animated image and shows it as the layer's background
// once it has loaded and the request is still current.
function showPetImage(path, key, reqId) {
  const sprite = petEl('pet-sprite');
  const finish = (img) => {
    petDrawKey = key;
    if (sprite) sprite.classList.remove('no-sprite');
    if (img) spriteMask = buildMask(img);
    commitDrawDir();
    markFirstFrame();
    pictureHost.pagePictureShown();
  };
  if (path === petImagePath && sprite && !sprite.classList.contains('no-sprite')) {
    // Same picture already on screen: keep it, refresh the mask only.
    finish(petImageEl);
    return;
  }
  if (typeof Image === 'undefined') return;
  const img = new Image();
  img.decoding = 'async';
  img.onload = () => {
    if (reqId !== spriteReqId) return;
    if (sprite) sprite.style.backgroundImage = cssUrl(path);
    petImagePath = path;
    petImageEl = img;
    finish(img);
  };
  img.onerror = () => {
    if (reqId !== spriteReqId) return;
    showNoSprite();
  };
  img.src = path;
}
let petImageEl = null;

function setVideoVisible(v, on) {
  if (!v) return;
  v.classList.toggle('hidden', !on);
}

function playSafe(v) {
  try {
    const p = v.play();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch (e) { /* a refused play is ignored */ }
}

// Waits for the video's next painted frame.
function afterPaint(v, fn) {
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f) => setTimeout(f, 16);
  if (v && typeof v.requestVideoFrameCallback === 'function') {
    v.requestVideoFrameCallback(() => raf(fn));
  } else {
    raf(() => raf(fn));
  }
}

export function freezeVideoLastFrame(v) {
  if (!v) return;
  try { v.pause(); } catch (e) { /* ignore */ }
  const d = v.duration;
  if (!(Number.isFinite(d) && d > 0)) return;
  const t = Math.max(0, d - 0.05);
  if (v.ended || v.currentTime > t + 0.02 || v.currentTime < t - 0.2) {
    try { v.currentTime = t; } catch (e) { /* ignore */ }
  }
}

function setupVideo(v, key, path, loop) {
  v.loop = loop;
  applyGaitRate(v, key);
  applyJumpAirRate(v, key, path);
  v.onended = loop ? null : () => freezeVideoLastFrame(v);
}

function applyPetVideo(path, key, reqId, phase) {
  const sprite = petEl('pet-sprite');
  const flip = petEl('pet-flip');
  if (sprite) {
    sprite.classList.remove('no-sprite');
    sprite.classList.add('has-video');
    sprite.style.backgroundImage = 'none';
  }
  if (flip) flip.classList.add('video-on');
  petImagePath = null;
  const { front, back } = videoEls();
  if (!front || !back) return;
  const loop = actionLoop(key) && phase !== 'enter' && phase !== 'exit';

  if (front._wPath === path && petDrawSrc === front) {
    // Same clip on screen: re-setting its source would show an unmirrored frame.
    setupVideo(front, key, path, loop);
    if (front.paused || front.ended) {
      try { front.currentTime = 0; } catch (e) { /* ignore */ }
      playSafe(front);
    }
    startPetCanvasLoop(front);
    afterPaint(front, () => {
      if (reqId !== spriteReqId) return;
      spriteMask = buildMask(front);
      commitDrawDir();
      pictureHost.pagePictureShown();
    });
    return;
  }

  setupVideo(back, key, path, loop);
  setVideoVisible(back, true);
  let promoted = false;
  const promote = () => {
    if (promoted || reqId !== spriteReqId) return;
    promoted = true;
    petDrawKey = key;
    petDrawSrc = back;
    commitDrawDir();
    startPetCanvasLoop(back);
    const old = videoFront;
    if (old && old !== back) {
      try { old.pause(); } catch (e) { /* ignore */ }
      setVideoVisible(old, false);
    }
    videoFront = back;
    videoBack = old;
    spriteMask = buildMask(back);
    pictureHost.pagePictureShown();
  };
  const fail = () => {
    if (reqId !== spriteReqId) return;
    const twin = webpTwinOf(path);
    if (twin === path) { commitDrawDir(); return; }
    stopPetVideo();
    showPetImage(twin, key, reqId);
  };
  back.onerror = fail;
  back.onloadeddata = null;
  // The back decoder may still hold its previous clip: the address of a
  // built-in one is set only after a fetch.
  setTimeout(() => {
    if (back.readyState >= 2 && back._wPath === path) promote();
  }, PROMOTE_CHECK_MS);
  if (back._wPath === path && back.src) {
    try { back.currentTime = 0; } catch (e) { /* ignore */ }
    playSafe(back);
    afterPaint(back, promote);
    return;
  }
  loadableVideoSrc(path).then((src) => {
    if (reqId !== spriteReqId) return;
    back._wPath = path;
    back.onloadeddata = () => {
      back.onloadeddata = null;
      afterPaint(back, promote);
    };
    back.src = src;
    playSafe(back);
  }, fail);
}

function drawPetCanvasNow() {
  const v = petDrawSrc;
  const c = petEl('pet-canvas');
  if (!v || !c || !(v.readyState >= 2)) return;
  const w = v.videoWidth, h = v.videoHeight;
  if (!(w > 0 && h > 0)) return;
  if (c.width !== w) c.width = w;
  if (c.height !== h) c.height = h;
  const ctx = c.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, w, h);
  if (petDrawDir === -1) ctx.setTransform(-1, 0, 0, 1, w, 0);
  ctx.drawImage(v, 0, 0, w, h);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  markFirstFrame();
}

// A performance mark at the frame that first shows the pet's art, for
// start-up measurements: the view's next frame, or now when the host has
// just drawn it.
let firstFrameMarked = false;
export function markFirstFrame(drawnNow) {
  if (firstFrameMarked || typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  firstFrameMarked = true;
  if (drawnNow) {
    performance.mark('wombi:first-frame');
    return;
  }
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f) => setTimeout(f, 16);
  raf(() => performance.mark('wombi:first-frame'));
}

// Copies decoded frames to the canvas. With frame callbacks a paused clip
// costs nothing; without them a frame is copied only when the clip moved.
function startPetCanvasLoop(v) {
  const gen = ++petDrawGen;
  petDrawSrc = v;
  const c = petEl('pet-canvas');
  if (c) c.classList.remove('hidden');
  drawPetCanvasNow();
  if (typeof v.requestVideoFrameCallback === 'function') {
    const onFrame = () => {
      if (gen !== petDrawGen) return;
      drawPetCanvasNow();
      v.requestVideoFrameCallback(onFrame);
    };
    v.requestVideoFrameCallback(onFrame);
    return;
  }
  let lastT = -1;
  let lastDir = petDrawDir;
  const tick = () => {
    if (gen !== petDrawGen) return;
    if (v.currentTime !== lastT || petDrawDir !== lastDir) {
      lastT = v.currentTime;
      lastDir = petDrawDir;
      drawPetCanvasNow();
    }
    if (v.paused || v.ended) {
      v.addEventListener('play', () => { if (gen === petDrawGen) requestAnimationFrame(tick); }, { once: true });
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

function stopPetCanvasLoop() {
  petDrawGen++;
  petDrawSrc = null;
  const c = petEl('pet-canvas');
  if (c) {
    const ctx = c.getContext && c.getContext('2d');
    if (ctx) ctx.clearRect(0, 0, c.width, c.height);
    if (!c.classList.contains('hidden')) c.classList.add('hidden');
  }
}

function stopPetVideo() {
  stopPetCanvasLoop();
  const a = petEl('pet-video'), b = petEl('pet-video-b');
  for (const v of [a, b]) {
    if (!v) continue;
    v.onerror = null;
    v.onloadeddata = null;
    v.onended = null;
    try { v.pause(); } catch (e) { /* ignore */ }
    if (v._wPath) {
      v._wPath = null;
      v.removeAttribute('src');
      try { v.load(); } catch (e) { /* ignore */ }
    }
    setVideoVisible(v, false);
  }
  videoFront = a;
  videoBack = b;
  // Toggled only where they change: any class written costs the view a
  // rendering pass.
  const sprite = petEl('pet-sprite');
  if (sprite) sprite.classList.toggle('has-video', false);
  const flip = petEl('pet-flip');
  if (flip) flip.classList.toggle('video-on', false);
}

function applyGaitRate(v, key) {
  if (!v) return;
  if (!isGroundEngine()) {
    v.defaultPlaybackRate = 1;
    return;
  }
  const rate = GAIT_KEYS.has(key) ? walkSpeedMul() : 1;
  v.defaultPlaybackRate = rate;
  if (Math.abs((v.playbackRate || 0) - rate) > 0.001) v.playbackRate = rate;
}

function applyJumpAirRate(v, key, path) {
  const eng = currentEngine();
  const f = eng.mode === 'ground' ? eng._flight : null;
  if (!v || !f || f.kind !== 'jump' || f.anim !== key || f.climbAt) return;
  if (path !== spriteSrc(key, 'loop')) return;
  const rate = Number(f.airRate) > 0 ? Number(f.airRate) : 1;
  v.defaultPlaybackRate = rate;
  v.playbackRate = rate;
}

export function jumpVideoMs(anim, phase) {
  const v = petDrawSrc;
  if (!v || v._wPath !== spriteSrc(anim, phase)) return null;
  const d = v.duration;
  if (v.ended || (v.paused && Number.isFinite(d) && v.currentTime >= d - 0.06)) return Infinity;
  return v.currentTime * 1000;
}

// ------------------------------------------------------ direction and tilt

export function commitDrawDir() {
  endRehearsal();
  const box = petEl('pet');
  if (currentEngine()._crawl) {
    // Seen from above, a mirrored crawler would lie on its back.
    state.dir = 1;
    pendingDrawDir = null;
    petDrawDir = 1;
    if (box) pictureHost.markPetFacing(box, false);
    drawPetCanvasNow();
    return;
  }
  petDrawDir = pendingDrawDir != null ? pendingDrawDir : state.dir;
  pendingDrawDir = null;
  if (box) pictureHost.markPetFacing(box, state.dir < 0);
  applySpritePad(petDrawKey);
  drawPetCanvasNow();
  pictureHost.hostPlanLook();
}

export function showsVideo() {
  const sprite = petEl('pet-sprite');
  return !!(sprite && sprite.classList.contains('has-video'));
}

// The host's picture, like the video, turns when its new clip shows.
export function visualDir() {
  return showsVideo() || pictureHost.hostDrawsPet() ? petDrawDir : state.dir;
}

export function setPetTilt(rad) {
  if (rehearsal.tilt) return rehearsal.tilt(rad);
  let r = Number(rad) || 0;
  if (Math.abs(r) < 0.0015) r = 0;
  if (r === petTiltRad) return;
  petTiltRad = r;
  const el = petEl('pet-tilt');
  if (el) pictureHost.markPetTilt(el, r);
  pictureHost.hostPlanLook();
}

// A window point inside the box in the picture's own 0..1 coordinates:
// the tilt is undone first, then the mirror.
export function petLocalUV(x, y, r) {
  const w = r.width, h = r.height;
  let dx = x - (r.left + w / 2);
  let dy = y - (r.top + h / 2);
  if (petTiltRad) {
    const c = Math.cos(petTiltRad), s = Math.sin(petTiltRad);
    const rx = dx * c + dy * s;
    const ry = -dx * s + dy * c;
    dx = rx;
    dy = ry;
  }
  let u = w ? 0.5 + dx / w : 0.5;
  const v = h ? 0.5 + dy / h : 0.5;
  if (visualDir() === -1) u = 1 - u;
  return { u, v };
}

export function petTiltPad(r) {
  if (!petTiltRad) return { x: 0, y: 0 };
  const c = Math.abs(Math.cos(petTiltRad)), s = Math.abs(Math.sin(petTiltRad));
  const w = r.width, h = r.height;
  return { x: (w * c + h * s - w) / 2, y: (w * s + h * c - h) / 2 };
}

// --------------------------------------------------------------- alpha mask

let maskCtx = null;

function maskContext() {
  if (maskCtx) return maskCtx;
  if (typeof document === 'undefined') return null;
  const c = document.createElement('canvas');
  c.width = MASK_SIZE;
  c.height = MASK_SIZE;
  maskCtx = c.getContext('2d', { willReadFrequently: true });
  return maskCtx;
}

export function buildMask(src) {
  if (spritePadOn || !src) return null;
  const ctx = maskContext();
  if (!ctx) return null;
  try {
    ctx.clearRect(0, 0, MASK_SIZE, MASK_SIZE);
    ctx.drawImage(src, 0, 0, MASK_SIZE, MASK_SIZE);
    const px = ctx.getImageData(0, 0, MASK_SIZE, MASK_SIZE).data;
    const alpha = new Uint8Array(MASK_SIZE * MASK_SIZE);
    for (let i = 0; i < alpha.length; i++) alpha[i] = px[i * 4 + 3];
    return { alpha };
  } catch (e) {
    return null; // unreadable (tainted) art: the box is the body
  }
}

// ------------------------------------------------------ canvas enlargement

export function applySpritePad(key) {
  const sprite = petEl('pet-sprite');
  const p = profile();
  const a = key ? manifestAction(key) : null;
  const pad = a && a.canvas_pad && typeof a.canvas_pad === 'object' ? a.canvas_pad : null;
  const cv = p && p.manifest && p.manifest.canvas;
  if (pad && cv && Number(cv.w) > 0 && Number(cv.h) > 0) {
    const n = (v) => (Number(v) > 0 ? Number(v) : 0);
    let l = n(pad.left), rt = n(pad.right);
    const t = n(pad.top), b = n(pad.bottom);
    if (showsVideo() && petDrawDir === -1) { const s = l; l = rt; rt = s; }
    const k = petWidth() / Number(cv.w);
    if (sprite) {
      sprite.style.left = (-l * k) + 'px';
      sprite.style.top = (-t * k) + 'px';
      sprite.style.width = ((Number(cv.w) + l + rt) * k) + 'px';
      sprite.style.height = ((Number(cv.h) + t + b) * k) + 'px';
    }
    spritePadOn = true;
    spriteMask = null;
    return;
  }
  if (spritePadOn) {
    if (sprite) {
      sprite.style.left = '';
      sprite.style.top = '';
      sprite.style.width = '';
      sprite.style.height = '';
    }
    spritePadOn = false;
  }
}

// ------------------------------------------------------------- alpha probe

// Where the host draws the pictures the page has no video to play, so the
// probe waits until the page must play one itself (answering null, unknown,
// meanwhile): it starts the media framework, which costs memory and at times
// hangs in tearing its pipeline down.
export function probeAlphaVideo(timeoutMs = 2000) {
  if (pictureHost.hostPictureSink() && videoAlphaOk === null) return Promise.resolve(null);
  return probeAlphaVideoNow(timeoutMs);
}

let alphaProbeRunning = null;

// A video the page plays itself before the probe has run: probe first.
function probeBeforeVideo(key, phase, reqId) {
  if (!alphaProbeRunning) {
    alphaProbeRunning = probeAlphaVideoNow().then((ok) => { videoAlphaOk = ok; }, () => { videoAlphaOk = false; });
  }
  alphaProbeRunning.then(() => {
    if (reqId === spriteReqId) applySprite(key, phase);
  });
}

function probeAlphaVideoNow(timeoutMs = 2000) {
  return PetMedia.alphaVideo(timeoutMs);
}

connectCore({ applySprite, curKey });
connectWindowModel({ setFacingClass, applySprite });
