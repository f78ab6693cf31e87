// The pet's picture drawn by the host. The page decides everything (which
// clip, where, which way round, turned how far) and tells the host through
// the `wombiPicture` message handler whenever that changes; the host draws it
// in a small window of its own just below this page's window, so the web
// view paints nothing of the pet. Between messages the host moves the
// picture as the last message said (so many px a second, in steps of so many
// ms); the page sends again only when the pet strays from that.
// While the page shows nothing but the pet, its view is made small (a
// pixel), the pet's box is taken out of the layout and the step loop runs on
// a timer: the page goes on at its full rate, and nothing of it is painted.
// Nothing here touches the DOM when the script loads.
import { petEl, profile, state } from './core.js';
import { connectWindowModel, pageDpr, petHeight, petWidth, winH, winW } from './window-model.js';
import { STEP_MS, currentEngine, motionNow, walkSpeedMul } from './motion-state.js';
import { viewPartBox, viewPartScroll, viewPartShown } from './view-part.js';
import {
  GAIT_KEYS, HIT_ALPHA_MIN, applySprite, buildMask, commitDrawDir, connectPicture, isGroundEngine, markFirstFrame,
  pendingDrawDir, petDrawSrc, petTiltRad, setPetDrawKey, setPetDrawSrc, setPetImagePath, setSpriteMask, spriteFileOf,
  spriteMask, spritePadOn, spriteReqId, spriteSrc, visualDir,
} from './picture.js';

// The step loop's side (host-steps.js, and the plan rehearsed ahead in
// engines/ahead.js, loaded later) is handed over as those scripts load.
const hostSteps = {
  hostFramesToTimers: () => {}, hostWalkLeft: () => null, hostPlanPlace: () => {}, hostPlanMotion: () => null,
  hostPlanSteps: () => {}, hostPlanSleep: () => {}, hostLoopWake: () => {}, aheadCatchUp: () => {}, aheadPlanning: () => null,
};
export function connectHostPicture(fns) {
  Object.assign(hostSteps, fns);
}

const HOST_PICTURE = 'pet';
// How far the picture may be from the box before the page sends again, CSS
// px; a ground pet may be one of its steps away besides.
const HOST_PICTURE_SLACK = 1.5;
export const HOST_PICTURE_TILT_SLACK = 0.013;  // radians, about 0.75 degrees
// A gliding pet's step, the host's between messages and the page's own:
// every move of a picture window costs the X server and the compositor a redraw.
export const HOST_GLIDE_STEP_MS = 66;
const HOST_STOPPED_MS = 60;             // a stepping pet without a step for this long stands
const HOST_OPACITY_EVERY_MS = 250;      // fades are slow; styles are read this often
const HOST_GLIDE_SPAN_MS = 250;         // a glide's speed is taken over this long
const HOST_HAND_OVER_MAX_MS = 1500;     // a page picture that never loads does not keep the host's
const HOST_WATCH_MAX_MS = 60000;        // a watch is asked again this often, in case an answer was lost
// Elements that are only the frame of the host's picture in the page.
const HOST_PICTURE_LAYERS = new Set(['stage', 'pet', 'pet-tilt', 'pet-flip', 'pet-sprite', 'pellets']);

// What the host is asked to show: {key, phase, reqId, source, path, loop,
// play, dir, committed}; null while the page draws the pet itself.
export let hostPicture = null;
export let hostPictureSent = null;          // {state, at, look}: the last state sent, when, and its look
let hostMaskSent;                    // the body mask the host has (undefined: none sent)
const hostMasks = new Map();         // a picture's address -> its mask, for the last few files
const HOST_MASKS_KEPT = 24;
const hostPictureFailed = new Set();  // files the host could not draw: the page draws them
let hostTrack = null;                // the box's last move, for the speed sent with it
let hostOpacity = 1;
let hostOpacityAt = -Infinity;
export let hostViewSmall = false;
let hostViewSent = null;            // the view last asked for, as text
let hostViewShown = null;           // what a view that covers a part of the window goes around
let hostViewObserver = null;
let hostViewCheckQueued = false;
let hostMouseWas = null;
// The box's place while it is out of the layout (CSS px): left, and top or bottom.
export const hostBoxAt = { out: false, left: 0, top: null, bottom: 0 };
// Set while the host still shows its last picture for the page's own.
export let hostHandOver = null;

export function hostNow() {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

function hostPictureSink() {
  const w = typeof window !== 'undefined' ? window : null;
  const h = w && w.webkit && w.webkit.messageHandlers;
  return h && h.wombiPicture ? h.wombiPicture : null;
}

// Posts a message; answers the host's reply (a promise), or null.
export function hostPost(msg) {
  const sink = hostPictureSink();
  if (!sink) return null;
  try {
    const p = sink.postMessage(JSON.stringify(msg));
    if (!p || typeof p.then !== 'function') return null;
    p.catch(() => {});
    return p;
  } catch (e) {
    return null;
  }
}

// Whether the host draws the pet now.
export function hostDrawsPet() {
  return hostPicture != null;
}

export function pictureViewSmall() {
  return hostViewSmall;
}

export function hostSourceText(src) {
  return src.asset || 'character:' + src.character + '/' + src.file;
}

// The file the host draws for a clip: its WebP, or the WebP twin of its
// video; null when the host cannot draw it (no twin, or it failed before).
function hostSourceFor(key, phase) {
  return hostSourceOf(profile(), spriteFileOf(key, phase), key, phase);
}

// The same for a file of any character's profile `p`.
export function hostSourceOf(p, file, key, phase) {
  if (!hostPictureSink() || !p || !file) return null;
  const webp = file.replace(/\.webm$/i, '.webp');
  if (!/\.webp$/i.test(webp)) return null;
  let src;
  if (p.files) {
    // An installed character: the host reads its folder.
    if (!Object.prototype.hasOwnProperty.call(p.files, webp)) return null;
    src = { character: p.id, file: webp };
  } else {
    const url = typeof p.spriteUrl === 'function' ? p.spriteUrl(key, phase) : null;
    if (typeof url !== 'string' || !/^assets\//.test(url)) return null;
    src = { asset: url.replace(/\.webm$/i, '.webp') };
  }
  return hostPictureFailed.has(hostSourceText(src)) ? null : src;
}

// The address the page itself loads the same WebP from (for the mask).
function hostSourceUrl(src) {
  if (src.asset) return src.asset;
  const p = profile();
  return p && p.files ? p.files[src.file] : null;
}

// ------------------------------------------------------------ other figures

// Other characters a scene shows in this window (the mail visitor) are drawn
// by the host the same way, each under its own name: `fig` is {source, box
// ([x, y, w, h], CSS px of the window), mirror}, or null when it is gone.
// Answers a promise of whether the host shows it, or null without a host.
const hostFigures = new Map();  // name -> the last state sent

export function hostFigureSend(name, fig) {
  if (!hostPictureSink()) return null;
  let st = null;
  if (fig) {
    st = Object.assign({ shown: true, box: fig.box.map((v) => Math.round(v * 100) / 100), dpr: pageDpr(), mirror: !!fig.mirror }, fig.source);
  }
  const text = JSON.stringify(st);
  if (st ? hostFigures.get(name) === text : !hostFigures.has(name)) return null;
  if (st) hostFigures.set(name, text);
  else hostFigures.delete(name);
  const sent = hostPost({ pictures: { [name]: st } });
  if (!sent) return null;
  return sent.then((reply) => {
    try {
      const got = JSON.parse(reply)[name];
      return !!got && got.is === 'shown';
    } catch (e) {
      return false;
    }
  }, () => false);
}

// The clip's playback speed, as the video path sets it.
function hostPictureRate(key, phase) {
  let rate = 1;
  if (isGroundEngine() && GAIT_KEYS.has(key)) rate = walkSpeedMul();
  const eng = currentEngine();
  const f = eng.mode === 'ground' ? eng._flight : null;
  if (f && f.kind === 'jump' && f.anim === key && !f.climbAt && phase !== 'enter' && phase !== 'exit' && Number(f.airRate) > 0) {
    rate = Number(f.airRate);
  }
  return Math.min(16, Math.max(0.05, rate));
}

// Where the host is in the clip it shows, told as a video element tells it:
// the engines time turns and jumps by the picture's source, on the motion's
// clock (a rehearsal of steps ahead reads it at the steps' own times).
function hostClipClock(path, ms, plays, rate) {
  return {
    _wPath: path,
    ms,
    plays,
    playbackRate: rate,
    at: motionNow(),
    base: 0,
    raw() { return this.base + (motionNow() - this.at) * this.playbackRate; },
    rebase(rate) { this.base = this.raw(); this.at = motionNow(); this.playbackRate = rate; },
    get duration() { return this.ms / 1000; },
    get ended() { return this.plays > 0 && this.raw() >= this.plays * this.ms; },
    get paused() { return this.ended; },
    get currentTime() { return (this.ended ? this.ms : this.raw() % this.ms) / 1000; },
  };
}

// Shows a clip through the host. The layer itself shows nothing; the
// drawing direction is committed once the host has the new picture on
// screen, exactly when it shows.
function showHostPicture(key, phase, reqId, source) {
  const sprite = petEl('pet-sprite');
  if (sprite) {
    if (sprite.classList.contains('no-sprite')) sprite.classList.remove('no-sprite');
    if (sprite.style.backgroundImage) sprite.style.backgroundImage = '';
    // The host plays the layer's animations.
    if (sprite.style.animation !== 'none') sprite.style.animation = 'none';
  }
  setPetImagePath(null);
  hostHandOver = null;
  const prev = hostPicture;
  const same = !!prev && prev.key === key && prev.phase === phase && hostSourceText(prev.source) === hostSourceText(source);
  const eng = currentEngine();
  hostPicture = {
    key, phase, reqId, source,
    path: spriteSrc(key, phase),
    // Transitions play once and stop on their last frame; the rest as the file says.
    loop: phase === 'enter' || phase === 'exit' ? false : undefined,
    dir: eng._crawl ? 1 : (pendingDrawDir != null ? pendingDrawDir : state.dir),
    play: same ? prev.play + 1 : 0,
    committed: same && prev.committed,
  };
  hostSteps.hostFramesToTimers();
  const url = hostSourceUrl(source);
  // The hit test's mask, from the picture's first frame; made once a file.
  const kept = url && !spritePadOn ? hostMasks.get(url) : null;
  if (kept) {
    setSpriteMask(kept);
  } else if (url && typeof Image !== 'undefined' && !(same && spriteMask)) {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => {
      if (reqId !== spriteReqId) return;
      setSpriteMask(buildMask(img));
      if (spriteMask) hostMaskKeep(url, spriteMask);
      hostMaskSend();
    };
    img.src = url;
  }
  const sent = hostPictureSend(true);
  if (!sent) return;
  sent.then((text) => {
    let out = null;
    try { out = JSON.parse(text); } catch (e) { out = null; }
    const got = out && out[HOST_PICTURE];
    const hp = hostPicture;
    if (!got || !hp || hp.reqId !== reqId || reqId !== spriteReqId) return;
    if (got.is === 'shown') {
      const clock = petDrawSrc;
      const again = same && clock && clock._wPath === hp.path && !clock.ended;
      hp.committed = true;
      setPetDrawKey(key);
      if (!again) setPetDrawSrc(hostClipClock(hp.path, Number(got.ms) || 0, Number(got.plays) || 0, hostPictureRate(key, phase)));
      commitDrawDir();
      markFirstFrame(true);
    } else if (typeof got.is === 'string' && got.is.startsWith('failed')) {
      // What the host cannot draw, the page draws.
      hostPictureFailed.add(hostSourceText(source));
      applySprite(key, phase);
    }
  });
}

// The page draws the pet itself from now on (the placeholder, or a video
// the host cannot draw). The host's last picture stays until the page's own
// is on screen: hiding it at once leaves the pet unseen while the page loads.
function stopHostPicture() {
  if (!hostPicture) return;
  hostPicture = null;
  const sprite = petEl('pet-sprite');
  if (sprite) sprite.style.animation = '';
  if (hostPictureSent && hostPictureSent.state.shown) {
    const handOver = {};
    hostHandOver = handOver;
    setTimeout(() => hostHandOverDone(handOver), HOST_HAND_OVER_MAX_MS);
  }
  hostViewCheck();
}

// The page has its own picture in place: hidden from the host once the view
// has painted it.
function pagePictureShown() {
  const handOver = hostHandOver;
  if (!handOver) return;
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f) => setTimeout(f, 16);
  raf(() => raf(() => hostHandOverDone(handOver)));
}

function hostHandOverDone(handOver) {
  if (hostHandOver !== handOver) return;
  hostHandOver = null;
  if (!hostPicture) hostPictureSend(true);
}

// The animation the style sheet plays on a still or animated image in this
// state (videos stand still).
function hostPictureAnim() {
  const file = spriteFileOf(hostPicture.key, hostPicture.phase) || '';
  if (/\.webm$/i.test(file)) return '';
  const box = petEl('pet');
  if (!box) return '';
  if (petStateIs(box, 'idle')) return 'breathe';
  if (petStateIs(box, 'doze')) return 'rock';
  if (petStateIs(box, 'happy')) return 'pulse';
  return '';
}

// The opacity the pet's layers add up to, read now and then.
function hostPictureOpacity(now) {
  if (now - hostOpacityAt < HOST_OPACITY_EVERY_MS || typeof getComputedStyle !== 'function') return hostOpacity;
  hostOpacityAt = now;
  let o = 1;
  for (let el = petEl('pet-sprite'); el && el.id !== 'stage'; el = el.parentElement) {
    const v = Number(getComputedStyle(el).opacity);
    if (Number.isFinite(v)) o *= v;
  }
  hostOpacity = Math.round(Math.min(1, Math.max(0, o)) * 100) / 100;
  return hostOpacity;
}

function pxOf(text, fallback) {
  const v = parseFloat(text);
  return Number.isFinite(v) ? v : fallback;
}

// ------------------------------------------------------------- box marks

// The box's state class and facing and the tilt layer's turn, while the box
// is out of the layout: written when it comes back. Anything written to the
// page costs its view a rendering pass, even where nothing of it shows, and
// meanwhile the host draws what they say.
const hostBoxMarks = { state: undefined, facingLeft: undefined, tilt: undefined };

function writePetState(box, name) {
  const own = 'state-' + name;
  for (const c of Array.from(box.classList)) if (c.startsWith('state-') && c !== own) box.classList.remove(c);
  if (!box.classList.contains(own)) box.classList.add(own);
}

function writePetFacing(box, left) {
  if (box.classList.contains('facing-left') !== left) box.classList.toggle('facing-left', left);
}

function writePetTilt(el, rad) {
  const t = rad ? 'rotate(' + rad + 'rad)' : '';
  if (el.style.transform !== t) el.style.transform = t;
}

// The state machine's state on the box ("state-" + name).
function markPetState(box, name) {
  if (hostBoxAt.out) hostBoxMarks.state = name;
  else writePetState(box, name);
}

function markPetFacing(box, left) {
  if (hostBoxAt.out) hostBoxMarks.facingLeft = left;
  else writePetFacing(box, left);
}

function markPetTilt(el, rad) {
  if (hostBoxAt.out) hostBoxMarks.tilt = rad;
  else writePetTilt(el, rad);
}

// Whether the box is in state `name`, as marked.
function petStateIs(box, name) {
  if (hostBoxAt.out && hostBoxMarks.state !== undefined) return hostBoxMarks.state === name;
  return box.classList.contains('state-' + name);
}

function writeBoxMarks(box) {
  const m = hostBoxMarks;
  if (m.state !== undefined) writePetState(box, m.state);
  if (m.facingLeft !== undefined) writePetFacing(box, m.facingLeft);
  const tilt = petEl('pet-tilt');
  if (m.tilt !== undefined && tilt) writePetTilt(tilt, m.tilt);
  m.state = m.facingLeft = m.tilt = undefined;
}

// The box's place as the page wrote it into its style, or, while the box is
// out of the layout, as it was last placed: the pet moves every step, and
// measuring it would lay the page out every step.
function hostBoxPlace(box) {
  const at = hostBoxAt.out ? hostBoxAt : boxPlaceOfStyle(box.style);
  const top = at.top != null ? at.top : winH() - at.bottom - petHeight();
  return [at.left, top];
}

function boxPlaceOfStyle(st) {
  const top = st.top && st.top !== 'auto' ? pxOf(st.top, 0) : null;
  return { left: pxOf(st.left, 0), top, bottom: top == null ? pxOf(st.bottom, 0) : null };
}

// Places the pet's box, anchored by its top, or by its bottom when `top` is
// null; a `left` alone keeps the anchor. While the box is out of the layout
// the place is only kept: a style written even to a box that is not shown
// costs the view a rendering pass, at every step of a walk.
export function placePetBox(left, top, bottom) {
  const box = petEl('pet');
  if (!box) return;
  if (arguments.length > 1) {
    hostBoxAt.top = top;
    hostBoxAt.bottom = top == null ? bottom : null;
  }
  hostBoxAt.left = left;
  if (!hostBoxAt.out) writeBoxPlace(box, arguments.length > 1);
}

function writeBoxPlace(box, anchor) {
  const st = box.style;
  st.left = hostBoxAt.left + 'px';
  if (!anchor) return;
  st.top = hostBoxAt.top == null ? 'auto' : hostBoxAt.top + 'px';
  st.bottom = hostBoxAt.top == null ? hostBoxAt.bottom + 'px' : 'auto';
}

// The drawing layer inside the box: the box, or the box grown by the clip's
// canvas padding.
function hostLayerRect(sprite) {
  if (!spritePadOn) return [0, 0, petWidth(), petHeight()];
  const st = sprite.style;
  return [pxOf(st.left, 0), pxOf(st.top, 0), pxOf(st.width, petWidth()), pxOf(st.height, petHeight())];
}

// The state the host is to show now.
export function hostPictureState(now) {
  const hp = hostPicture;
  const box = petEl('pet');
  const sprite = petEl('pet-sprite');
  if (!hp || !box || !sprite || box.classList.contains('hidden')) return { shown: false };
  const [left, top] = hostBoxPlace(box);
  const layer = hostLayerRect(sprite);
  const st = {
    shown: true,
    box: [left + layer[0], top + layer[1], layer[2], layer[3]],
    pivot: [left + petWidth() / 2, top + petHeight() / 2],
    dpr: pageDpr(),
    mirror: (hp.committed ? visualDir() : hp.dir) === -1,
    tilt: Math.round(petTiltRad * 10000) / 10000,
    opacity: hostPictureOpacity(now),
    play: hp.play,
    rate: hostPictureRate(hp.key, hp.phase),
    anim: hostPictureAnim(),
  };
  if (hp.loop !== undefined) st.loop = hp.loop;
  return Object.assign(st, hp.source);
}

// Everything but where the box is and how it moves.
function hostPictureLook(st) {
  if (!st.shown) return 'hidden';
  return JSON.stringify([st.asset, st.character, st.file, st.box[2], st.box[3], st.box[0] - st.pivot[0], st.box[1] - st.pivot[1],
    st.dpr, st.mirror, st.opacity, st.loop, st.play, st.rate, st.anim]);
}

// Whether the pet moves in the ground engine's whole steps, or glides.
function hostPictureStepping() {
  return isGroundEngine() && !state.flying;
}

function hostTrackBox(st, now) {
  if (!st.shown) { hostTrack = null; return; }
  const p = [st.box[0], st.box[1]];
  const t = hostTrack;
  if (!t) { hostTrack = { p, at: now, step: null, seen: [[now, p[0], p[1]]] }; return; }
  // The places of the last moments: a glide's speed over whole pixels is
  // taken over a span, not from one frame to the next.
  t.seen.push([now, p[0], p[1]]);
  while (t.seen.length > 2 && now - t.seen[1][0] >= HOST_GLIDE_SPAN_MS) t.seen.shift();
  const dx = p[0] - t.p[0], dy = p[1] - t.p[1];
  if (dx === 0 && dy === 0) return;
  t.step = [dx, dy];
  t.p = p;
  t.at = now;
}

function hostGlideSpeed(now) {
  const seen = hostTrack.seen;
  const [t0, x0, y0] = seen[0];
  const dt = Math.max(1, now - t0);
  return [(hostTrack.p[0] - x0) * 1000 / dt, (hostTrack.p[1] - y0) * 1000 / dt];
}

// The motion to send: a stepping pet's last step every step time while it
// keeps stepping, a gliding pet's speed while it glides, else none.
function hostPictureMotion(now) {
  const t = hostTrack;
  if (!t || !t.step || now - t.at > HOST_STOPPED_MS) return null;
  if (hostPictureStepping()) {
    // A walk: its own step, however many steps the loop took at once.
    const walk = hostSteps.hostWalkLeft();
    if (walk) return { vx: state.dir * walk.px * 1000 / STEP_MS, vy: 0, every: STEP_MS, steps: walk.steps };
    // Arrived, tripped or turned: it stands where the page has it.
    if (!state.falling && !state.dragging) return null;
    return { vx: t.step[0] * 1000 / STEP_MS, vy: t.step[1] * 1000 / STEP_MS, every: STEP_MS };
  }
  const [vx, vy] = hostGlideSpeed(now);
  return { vx: Math.round(vx * 10) / 10, vy: Math.round(vy * 10) / 10, every: HOST_GLIDE_STEP_MS };
}

// Where the host has the box now, by the last message.
function hostPictureExpected(now) {
  const s = hostPictureSent;
  const m = s.state.motion;
  if (!m) return [s.state.box[0], s.state.box[1]];
  if (s.places) return hostSteps.hostPlanPlace(s, now - s.at);
  let steps = Math.floor((now - s.at) / m.every);
  if (m.steps != null) steps = Math.min(steps, m.steps);
  return [s.state.box[0] + m.vx * steps * m.every / 1000, s.state.box[1] + m.vy * steps * m.every / 1000];
}

// Sends the state when the host's picture would differ from the page's;
// `force` sends it whatever. Answers the host's reply, or null.
export function hostPictureSend(force) {
  if (!hostPictureSink()) return null;
  const now = hostNow();
  // A plan of the pet's steps: the host takes the picture along those still
  // to come, from where the pet is now.
  hostSteps.aheadCatchUp();
  const st = hostPictureState(now);
  hostTrackBox(st, now);
  const last = hostPictureSent;
  const look = hostPictureLook(st);
  const plan = st.shown ? hostSteps.aheadPlanning() : null;
  const planned = plan ? hostSteps.hostPlanMotion(plan, hostBoxPlace(petEl('pet')), st.tilt) : null;
  const motion = planned ? planned.motion : st.shown ? hostPictureMotion(now) : null;
  let need = force || !last || look !== last.look || (planned ? plan : null) !== (last.plan || null);
  if (!need && st.shown) {
    const at = hostPictureExpected(now);
    const step = hostPictureStepping() && hostTrack && hostTrack.step ? Math.max(Math.abs(hostTrack.step[0]), Math.abs(hostTrack.step[1])) : 0;
    const slack = HOST_PICTURE_SLACK + step;
    const strayed = Math.abs(st.box[0] - at[0]) > slack || Math.abs(st.box[1] - at[1]) > slack;
    const turned = Math.abs(st.tilt - (at.length > 2 ? at[2] : last.state.tilt)) > HOST_PICTURE_TILT_SLACK;
    // Set off or come to a stop: the host must know at once.
    const startedOrStopped = !!motion !== !!last.state.motion;
    need = strayed || turned || startedOrStopped;
  }
  if (!need) return null;
  if (motion) st.motion = motion;
  if (last && petDrawSrc && petDrawSrc.rebase && st.rate !== last.state.rate) petDrawSrc.rebase(st.rate);
  hostPictureSent = { state: st, at: now, look, plan: planned ? plan : null, places: planned ? planned.places : null };
  const msg = { pictures: { [HOST_PICTURE]: st } };
  const mask = hostMaskChange();
  if (mask !== undefined) msg.masks = { [HOST_PICTURE]: mask };
  const reply = hostPost(msg);
  hostViewWatch();
  return reply;
}

// ------------------------------------------------------------ pointer watch

// The body mask as the host takes it: a bit for each cell the hit test
// counts as the body, row by row, as base64; null for no mask.
function hostMaskText(mask) {
  if (!mask || !mask.alpha) return null;
  const bytes = new Uint8Array(mask.alpha.length >> 3);
  for (let i = 0; i < mask.alpha.length; i++) {
    if (mask.alpha[i] >= HIT_ALPHA_MIN) bytes[i >> 3] |= 0x80 >> (i & 7);
  }
  let text = '';
  for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}

function hostMaskKeep(url, mask) {
  hostMasks.delete(url);
  hostMasks.set(url, mask);
  if (hostMasks.size > HOST_MASKS_KEPT) hostMasks.delete(hostMasks.keys().next().value);
}

// The mask to send when the host's is not the page's; undefined otherwise.
function hostMaskChange() {
  const mask = spriteMask;
  if (mask === hostMaskSent) return undefined;
  hostMaskSent = mask;
  return hostMaskText(mask);
}

function hostMaskSend() {
  if (!hostPicture || !hostPictureSent) return;
  const mask = hostMaskChange();
  if (mask !== undefined) hostPost({ masks: { [HOST_PICTURE]: mask } });
}

// While the page lets the mouse through, the host watches the pointer and
// answers once it is on the pet's body (as the page's mask has it) or on one
// of `extra`, rectangles of the window that take the mouse too. Answers a
// promise of the pointer's screen point ([x, y]), or of null when the watch
// ended otherwise; null where the host cannot watch.
export function hostPointerOnBody(extra) {
  if (!hostDrawsPet() || !state.clickThrough || state.dragging || !hostPictureSent) return null;
  hostMaskSend();
  const p = hostPost({ watch: { body: [petWidth(), petHeight()], extra } });
  if (!p) return null;
  return hostWatchAnswer(p, (got) => (Array.isArray(got.on) ? got.on : null), null);
}

// A watch's answer: `read` of the host's reply, or `lost` when there is
// none within HOST_WATCH_MAX_MS (the page then asks again).
export function hostWatchAnswer(reply, read, lost) {
  let timer = null;
  const late = new Promise((r) => { timer = setTimeout(() => r(lost), HOST_WATCH_MAX_MS); });
  const got = reply.then((text) => {
    try {
      return read(JSON.parse(text));
    } catch (e) {
      return lost;
    }
  }, () => lost);
  return Promise.race([got, late]).finally(() => clearTimeout(timer));
}

// The page has taken the mouse (its box must be under the pointer) or let
// it go; also called by the hit test the moment it changes.
export function hostMouseCheck() {
  const mouse = !state.clickThrough || state.dragging;
  if (mouse === hostMouseWas) return;
  hostMouseWas = mouse;
  if (hostViewObserver) hostViewCheck();
}

// Once a step of the step loop, after it has moved the pet.
export function hostPictureTick() {
  hostMouseCheck();
  hostViewFollow();
  if (!hostPicture && (hostHandOver || !hostPictureSent || !hostPictureSent.state.shown)) return;
  hostSteps.hostPlanSteps();
  hostPictureSend(false);
  hostSteps.hostPlanSleep();
}

// ---------------------------------------------------------------- view size

// Whether the page shows anything of its own, and where (`viewPartShown`).
function hostPageShows() {
  if (typeof document === 'undefined' || !document.body) return 'full';
  if (!hostDrawsPet()) return 'full';
  return viewPartShown(HOST_PICTURE_LAYERS);
}

// The stage keeps the window's size whatever the view's, so that the
// page's layout never depends on how large the view is at the moment.
function hostPinStage() {
  const stage = petEl('stage');
  if (!stage) return;
  const w = winW() + 'px', h = winH() + 'px';
  if (stage.style.width !== w) stage.style.width = w;
  if (stage.style.height !== h) stage.style.height = h;
}

// While the view is small the pet's box is out of the layout: a laid-out
// box that moves makes the view render a frame, even where nothing of it is
// seen. Its rectangle is then answered from its style, where the page put it.
function hostBoxOut(out) {
  const box = petEl('pet');
  if (!box || out === hostBoxAt.out) return;
  hostBoxAt.out = out;
  if (!out) {
    delete box.getBoundingClientRect;
    delete box.offsetLeft;
    delete box.offsetTop;
    writeBoxPlace(box, true);
    writeBoxMarks(box);
    box.style.display = '';
    return;
  }
  Object.assign(hostBoxAt, boxPlaceOfStyle(box.style));
  box.style.display = 'none';
  box.getBoundingClientRect = () => {
    const [l, t] = hostBoxPlace(box);
    const w = petWidth(), h = petHeight();
    return { left: l, top: t, right: l + w, bottom: t + h, x: l, y: t, width: w, height: h };
  };
  Object.defineProperty(box, 'offsetLeft', { configurable: true, get: () => hostBoxPlace(box)[0] });
  Object.defineProperty(box, 'offsetTop', { configurable: true, get: () => hostBoxPlace(box)[1] });
}

// 'small', 'full', or the box [x, y, w, h] of the window the view covers.
function hostViewWanted() {
  hostPinStage();
  // Looked at with the box in the layout, so that what sits in it counts.
  if (hostViewSmall) hostBoxOut(false);
  const shown = hostPageShows();
  hostViewSmall = shown === null;
  if (hostViewSmall) hostBoxOut(true);
  hostViewShown = Array.isArray(shown) ? shown : null;
  if (!hostViewShown) return hostViewSmall ? 'small' : 'full';
  return viewPartBox(hostViewShown) || 'full';
}

function hostViewCheck() {
  hostViewSend(hostViewWanted());
}

function hostViewSend(view) {
  const key = String(view);
  if (key === hostViewSent) return;
  hostViewSent = key;
  viewPartScroll(Array.isArray(view) ? view : null);
  hostPost({ view });
  hostSteps.hostLoopWake();
}

// What the box goes around moves with the pet: followed at every step.
function hostViewFollow() {
  if (!hostViewShown) return;
  const box = viewPartBox(hostViewShown);
  if (box) hostViewSend(box);
  else hostViewCheck();
}

// The page says where it draws only while its view covers the whole window.
export function pictureViewWhole() {
  return hostViewSent === null || hostViewSent === 'full';
}

// Something was shown or hidden: look again before the view renders.
function hostViewQueueCheck() {
  if (hostViewCheckQueued) return;
  hostViewCheckQueued = true;
  Promise.resolve().then(() => {
    hostViewCheckQueued = false;
    hostViewCheck();
  });
}

// A class changed on the picture's own layers shows nothing of the page;
// anything else may.
function hostViewMayChange(record) {
  const el = record.target;
  if (record.type !== 'attributes' || !el) return true;
  if (HOST_PICTURE_LAYERS.has(el.id)) return false;
  return !(typeof el.closest === 'function' && el.closest('#pet-sprite'));
}

// Watches what the page shows, from the first picture sent.
function hostViewWatch() {
  if (hostViewObserver || typeof MutationObserver === 'undefined' || typeof document === 'undefined' || !document.body) return;
  hostViewObserver = new MutationObserver((records) => {
    if (records.some(hostViewMayChange)) hostViewQueueCheck();
  });
  hostViewObserver.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  hostViewCheck();
}

connectPicture({
  markPetFacing, markPetState, markPetTilt, hostSourceFor, showHostPicture, stopHostPicture, hostPictureSink,
  pagePictureShown, hostDrawsPet,
});
connectWindowModel({ placePetBox });
