// The letter scene's figures: the visitor that walks in with a letter,
// waits and leaves, and this window's own pet walking with one. The
// episode ends here and the next letter starts.
import { I18n } from '../../i18n/index.js';
import { PetCharacters } from '../../pet/characters.js';
import { PetConfigSchema } from '../../pet/config-schema.js';
import { currentPetId, petEl, profile, state } from '../core.js';
import { petWidth, winH, winW } from '../window-model.js';
import { STEP_MS, currentEngine } from '../motion-state.js';
import {
  commitDrawDir, cssUrl, curKey, exitHoldActive, footGap, fsm, isVideoSrc, loadableVideoSrc, videoAlphaOk, webpTwinOf,
} from '../picture.js';
import { hostFigureSend, hostSourceOf, hostSourceText } from '../host-picture.js';
import { MotionHooks } from '../engines/motion.js';
import { PET_BASE, hitRewatch } from '../input.js';
import {
  MAIL_POSE_CARRY, MAIL_POSE_HOLD, REMIND_AUTO_LEAVE_MS, connectInbox, fmail, mailResolvePose, mailWalkDurationMs,
  showNextMail, visitorPath,
} from './inbox.js';

// What the letter panel and the reply (later scripts) hand over as they load:
// whether the panel is open, opening it, and a letter written meanwhile.
const visitorScene = { mailPanelOpen: () => false, openMailPanel: () => {}, runQueuedDirectSend: () => false };
export function connectVisitor(fns) {
  Object.assign(visitorScene, fns);
}

// ---------------------------------------------------------------- visitor

export function visitorProfile() {
  const id = fmail.active ? fmail.active.species : currentPetId();
  return PetCharacters.anyProfileOf(id) || null;
}

// Without a profile the visitor is the plain ball at the base size.
function visitorScale(prof) {
  if (!prof) return 1;
  const vs = prof && Number(prof.viewScale) > 0 ? Number(prof.viewScale) : 1;
  const sm = (prof && PetConfigSchema.clampSize(Number(prof.sizeMulDefault))) || 1;
  return state.sizeScale * vs * sm;
}

function sizeVisitor(prof) {
  const w = Math.round(PET_BASE * visitorScale(prof));
  const aspect = prof && Number(prof.canvasAspect) > 0 ? Number(prof.canvasAspect) : 1;
  fmail.vw = w;
  fmail.vh = Math.round(w * aspect);
  const el = petEl('visitor');
  if (el) {
    el.style.width = fmail.vw + 'px';
    el.style.height = fmail.vh + 'px';
  }
}

function visitorFace(dir) {
  const el = petEl('visitor');
  if (el) el.classList.toggle('facing-left', dir < 0);
  visitorHostSend();
}

// The visitor's picture drawn by the host, where it can draw the file: the
// page's own layer then stays empty. {source, key}, or null.
let visitorHost = null;
const visitorHostFailed = new Set();

// The file a character's clip plays (its loop), or null.
function visitorClipFile(prof, key) {
  const d = typeof prof.spriteDef === 'function' ? prof.spriteDef(key) : null;
  return (typeof d === 'string' ? d : d && d.loop) || null;
}

function visitorHostSource(prof, key) {
  if (!prof || !key || typeof hostSourceOf !== 'function') return null;
  const src = hostSourceOf(prof, visitorClipFile(prof, key), key);
  return src && !visitorHostFailed.has(hostSourceText(src)) ? src : null;
}

function visitorHostSend() {
  if (typeof hostFigureSend !== 'function') return;
  const el = petEl('visitor');
  const shown = visitorHost && el && !el.classList.contains('hidden');
  if (!shown) {
    hostFigureSend('visitor', null);
    return;
  }
  const top = winH() + (Number(fmail.vFeet) || 0) - fmail.vh;
  const want = visitorHost;
  const sent = hostFigureSend('visitor', { source: want.source, box: [Math.round(fmail.vx), top, fmail.vw, fmail.vh],
    mirror: el.classList.contains('facing-left') });
  if (!sent) return;
  sent.then((ok) => {
    if (ok || visitorHost !== want) return;
    // What the host cannot draw, the page draws.
    visitorHostFailed.add(hostSourceText(want.source));
    visitorHost = null;
    showVisitorPicture(fmail.visitorPose ? visitorPictureSrc(fmail.visitorPose.prof, fmail.visitorPose.key) : null);
  });
}

// The visitor stands on the stage's bottom; its bubble and emblem go with it.
function placeVisitor() {
  const el = petEl('visitor');
  if (!el) return;
  el.style.left = Math.round(fmail.vx) + 'px';
  const feet = fmail.vFeet;
  el.style.bottom = -feet + 'px';
  visitorHostSend();
  const top = fmail.vh - feet;
  const bubble = petEl('visitor-bubble');
  if (bubble) {
    bubble.style.left = Math.round(fmail.vx + fmail.vw / 2) + 'px';
    bubble.style.bottom = Math.round(top + 6) + 'px';
  }
  const mark = petEl('visitor-mail');
  if (mark) {
    mark.style.left = Math.round(fmail.vx + fmail.vw * 0.62) + 'px';
    mark.style.bottom = Math.round(Math.max(0, top) * 0.3) + 'px';
  }
}

// The picture of another character, through the pet's own picture helpers:
// a still twin where this web view cannot paint alpha video.
function visitorPictureSrc(prof, key) {
  const url = prof.spriteUrl(key);
  if (!url || !isVideoSrc(url) || videoAlphaOk !== false) return url;
  if (!url.startsWith('data:') && !url.startsWith('blob:')) return webpTwinOf(url);
  const file = visitorClipFile(prof, key);
  const twin = file ? file.replace(/\.webm$/i, '.webp') : null;
  return twin && prof.files && prof.files[twin] ? prof.files[twin] : url;
}

// src: the page's own picture; prof and key: the clip, for the host.
function showVisitorPicture(src, prof, key) {
  const sprite = petEl('visitor-sprite');
  const video = petEl('visitor-video');
  if (!sprite) return;
  const hostSrc = src ? visitorHostSource(prof, key) : null;
  visitorHost = hostSrc ? { source: hostSrc, key } : null;
  if (hostSrc) src = null;
  if (src && isVideoSrc(src) && video) {
    sprite.classList.remove('no-sprite');
    sprite.style.backgroundImage = '';
    video.classList.remove('hidden');
    video.loop = true;
    fmail.visitorSrc = src;
    loadableVideoSrc(src).then((u) => {
      if (fmail.visitorSrc !== src) return;
      if (fmail.visitorVideo !== u) {
        fmail.visitorVideo = u;
        video.src = u;
      }
      try { Promise.resolve(video.play()).catch(() => {}); } catch (e) { /* a failing play is ignored */ }
    }, () => {});
    return;
  }
  fmail.visitorSrc = src || null;
  if (video) {
    try { video.pause(); } catch (e) { /* not playing */ }
    video.removeAttribute('src');
    fmail.visitorVideo = null;
    video.classList.add('hidden');
  }
  if (src || hostSrc) {
    sprite.classList.remove('no-sprite');
    sprite.style.backgroundImage = src ? cssUrl(src) : '';
  } else {
    // The style sheet draws the orange ball.
    sprite.classList.add('no-sprite');
    sprite.style.backgroundImage = '';
  }
  if (!visitorHost) visitorHostSend();
}

function setVisitorPose(list) {
  const prof = visitorProfile();
  const pose = mailResolvePose(prof, list);
  const mark = petEl('visitor-mail');
  if (mark) mark.classList.toggle('hidden', !pose.emblem);
  fmail.visitorPose = prof ? { prof, key: pose.key } : null;
  showVisitorPicture(pose.src && prof ? visitorPictureSrc(prof, pose.key) : null, prof, pose.key);
  const gap = prof && typeof prof.footGap === 'function' ? Number(prof.footGap(pose.key)) || 0 : 0;
  fmail.vFeet = gap * visitorScale(prof);
  placeVisitor();
  return pose;
}

function stopWalk(which) {
  if (fmail[which] != null) clearInterval(fmail[which]);
  fmail[which] = null;
}

// The pointer watch is renewed as the visitor sets off and once it stands.
function tweenVisitorX(to, ms, done) {
  stopWalk('vAnim');
  const from = fmail.vx;
  const ticks = Math.max(1, Math.round(ms / STEP_MS));
  if (to !== from) visitorFace(to > from ? 1 : -1);
  let i = 0;
  fmail.vAnim = setInterval(() => {
    i++;
    fmail.vx = i >= ticks ? to : from + (to - from) * i / ticks;
    placeVisitor();
    if (i < ticks) return;
    stopWalk('vAnim');
    if (done) done();
    hitRewatch();
  }, STEP_MS);
  hitRewatch();
}

function showVisitorBubble(text) {
  const el = petEl('visitor-bubble');
  if (!el) return;
  el.textContent = text;
  el.classList.remove('hidden');
}

function hideVisitorBubble() {
  const el = petEl('visitor-bubble');
  if (el) el.classList.add('hidden');
}

export function cancelAutoLeave() {
  if (fmail.autoLeave != null) clearTimeout(fmail.autoLeave);
  fmail.autoLeave = null;
}

function spawnVisitor() {
  const letter = fmail.active;
  sizeVisitor(visitorProfile());
  const path = visitorPath(state.x, petWidth(), winW(), fmail.vw);
  fmail.entrySide = path.side;
  fmail.vx = path.start;
  hideVisitorBubble();
  const mark = petEl('visitor-mail');
  if (mark) mark.classList.add('hidden');
  const el = petEl('visitor');
  if (el) el.classList.remove('hidden');
  fmail.visitorShown = true;
  facePet(path.side === 'right' ? 1 : -1);
  setVisitorPose(MAIL_POSE_CARRY);
  tweenVisitorX(path.target, mailWalkDurationMs(path.start, path.target), () => {
    setVisitorPose(MAIL_POSE_HOLD);
    visitorFace(path.side === 'right' ? -1 : 1);
    showVisitorBubble(I18n.t(letter.reminder ? 'remind.hello' : 'mail.hello'));
    // Friend letters wait for ever; a reminder nobody opens leaves, its
    // text staying in the notification centre.
    if (letter.reminder && !visitorScene.mailPanelOpen()) {
      cancelAutoLeave();
      fmail.autoLeave = setTimeout(() => {
        fmail.autoLeave = null;
        if (fmail.visitorShown && fmail.active === letter) dismissVisitor(endMailEpisode);
      }, REMIND_AUTO_LEAVE_MS);
    }
  });
}

export function dismissVisitor(then) {
  cancelAutoLeave();
  hideVisitorBubble();
  if (!fmail.visitorShown) {
    if (then) then();
    return;
  }
  // A leaving visitor cannot be clicked.
  fmail.visitorShown = false;
  setVisitorPose(MAIL_POSE_CARRY);
  const exit = fmail.entrySide === 'right' ? winW() + fmail.vw + 20 : -fmail.vw - 20;
  tweenVisitorX(exit, mailWalkDurationMs(fmail.vx, exit), () => {
    const el = petEl('visitor');
    if (el) el.classList.add('hidden');
    showVisitorPicture(null);
    if (then) then();
  });
}

export function onVisitorClick(e) {
  if (e && typeof e.stopPropagation === 'function') e.stopPropagation();
  if (fmail.active && fmail.visitorShown) visitorScene.openMailPanel();
}

// ------------------------------------------------------------- the pet

function facePet(dir) {
  if (state.dir === dir) return;
  state.dir = dir;
  commitDrawDir();
}

// Stands on its floor, a flyer too, in the pose's own foot gap.
function mailFloorAnchor() {
  MotionHooks.drawBoxBottom(state.x, (state.floorUpCss || 0) - footGap(curKey()));
}

export function ownMailPose(list) {
  const pose = mailResolvePose(profile(), list);
  fsm.set(pose.key);
  const mark = petEl('pet-mail');
  if (mark) mark.classList.toggle('hidden', !pose.emblem);
  mailFloorAnchor();
  return pose;
}

export function tweenPetX(to, ms, done) {
  stopWalk('petAnim');
  const from = state.x;
  const ticks = Math.max(1, Math.round(ms / STEP_MS));
  if (to !== from) facePet(to > from ? 1 : -1);
  let i = 0;
  fmail.petAnim = setInterval(() => {
    // The pet first finishes standing up.
    if (exitHoldActive()) return;
    i++;
    state.x = i >= ticks ? to : from + (to - from) * i / ticks;
    mailFloorAnchor();
    if (i < ticks) return;
    stopWalk('petAnim');
    if (done) done();
  }, STEP_MS);
}

function mailFlyerHeal() {
  if (currentEngine().mode !== 'flyer') return;
  state.flyerGrounded = true;
  state.flyerLanding = false;
  state.flyerPendingAction = null;
  state.flyerPendingKey = null;
}

function backToIdle() {
  if (state.dragging || state.falling || state.crossing) return;
  if (fsm.current !== 'idle') fsm.set('idle');
}

export function endMailEpisode() {
  cancelAutoLeave();
  const mark = petEl('pet-mail');
  if (mark) mark.classList.add('hidden');
  fmail.pendingReply = null;
  fmail.replyTo = null;
  fmail.posted = false;
  fmail.postError = null;
  fmail.pickCandidate = false;
  fmail.postAuthority = false;
  fmail.active = null;
  if (visitorScene.runQueuedDirectSend()) return;
  if (fmail.queue.length) {
    showNextMail();
    return;
  }
  state.mailBusy = false;
  mailFlyerHeal();
  backToIdle();
}

// A candidate that was not picked, or has come back: this window is free.
export function releaseCandidate() {
  fmail.pickCandidate = false;
  state.mailBusy = false;
  mailFlyerHeal();
  backToIdle();
  visitorScene.runQueuedDirectSend();
}

connectInbox({ spawnVisitor, endMailEpisode });
