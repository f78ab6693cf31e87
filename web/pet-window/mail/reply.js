// A reply on its way: the pick phase across the pet windows, the one send
// to the service, and the carrier's walk off the screen and back. Also the
// letter scene's hit areas, its keys and its start.
import { I18n } from '../../i18n/index.js';
import { AppError } from '../../pet/errors.js';
import {
  PET_SLOT, afterScriptsLoaded, currentPetId, guarded, petEl, petEmit, petInvoke, petListen, state,
} from '../core.js';
import { petWidth, winW } from '../window-model.js';
import { fsm } from '../picture.js';
import { groundFlightIfAny, placePet } from '../engines/motion.js';
import { connectSocial, say } from '../social.js';
import { HIT_PAD, connectInput, hitRewatch, petBoxRect } from '../input.js';
import { freshPeer } from '../encounters.js';
import { connectReminders } from '../widgets/reminders.js';
import { connectHud, hideChips } from '../hud.js';
import { stopSync } from '../linked-pet.js';
import {
  FRIEND_FIRST_POLL_MS, MAIL_BACK_SAY_MS, MAIL_FAIL_SAY_MS, MAIL_HAPPY_MS, MAIL_PICK_RAISE, MAIL_POSE_CARRY,
  MAIL_POSE_PICK, MAIL_RETURN_DELAY_MS, MAIL_SLOT, directSends, fmail, friendMailTick, mailDemo, mailWalkDurationMs,
  receiveMail, updateFriendBadge,
} from './inbox.js';
import {
  connectVisitor, dismissVisitor, endMailEpisode, onVisitorClick, ownMailPose, releaseCandidate, tweenPetX,
} from './visitor.js';

// --------------------------------------------------------- sending a reply

function mailPrepareSend(text, recipient, demo) {
  const letter = fmail.active;
  fmail.pendingReply = text;
  fmail.replyTo = recipient !== undefined && recipient !== null ? recipient : (letter ? letter.from : null);
  fmail.replyDemo = demo !== undefined ? !!demo : !!(letter && letter.demo);
  fmail.posted = false;
  fmail.postAuthority = true;
}

export function startPickPhase(text) {
  mailPrepareSend(text);
  showPickHere();
  if (freshPeer()) petEmit('mail-pick-offer', { fromSlot: PET_SLOT });
}

function showPickHere() {
  state.mailBusy = true;
  groundFlightIfAny();
  ownMailPose(MAIL_POSE_PICK);
  fmail.picking = true;
  const btn = petEl('mail-pick-btn');
  if (!btn) return;
  btn.textContent = I18n.t('pet.pickMe');
  btn.classList.remove('hidden');
  positionPickButton();
  hitRewatch();
}

// Centred above the pet box, a little over its top.
function positionPickButton() {
  const btn = petEl('mail-pick-btn');
  const r = petBoxRect();
  if (!btn || !r) return;
  btn.style.left = Math.round(r.left + r.width / 2) + 'px';
  btn.style.top = Math.round(r.top - MAIL_PICK_RAISE) + 'px';
}

function hidePickButton() {
  fmail.picking = false;
  const btn = petEl('mail-pick-btn');
  if (btn) btn.classList.add('hidden');
  hitRewatch();
}

function mailPickConfirm() {
  if (!fmail.picking) return;
  hidePickButton();
  const pet = currentPetId();
  petEmit('mail-pick-taken', { fromSlot: PET_SLOT, pet });
  if (fmail.postAuthority) authorityPost(pet);
  mailDeliverAnimation();
}

// Another pet window's slot letter.
function mailPeerSlot(slot) {
  return typeof slot === 'string' && MAIL_SLOT.test(slot) && slot !== PET_SLOT;
}

function onPickOffer(p) {
  if (!p || typeof p !== 'object' || !mailPeerSlot(p.fromSlot)) return;
  if (!state.ready || fmail.picking || state.mailBusy || state.dragging || state.falling || state.crossing) return;
  fmail.pickCandidate = true;
  fmail.postAuthority = false;
  showPickHere();
}

// Only a window that is picking, or waiting to send, listens: a stray or
// late "taken" changes nothing elsewhere.
function onPickTaken(p) {
  if (!p || typeof p !== 'object' || !mailPeerSlot(p.fromSlot)) return;
  const waitingToPost = fmail.postAuthority && !fmail.posted && fmail.pendingReply !== null;
  if (!fmail.picking && !waitingToPost) return;
  hidePickButton();
  const mark = petEl('pet-mail');
  if (mark) mark.classList.add('hidden');
  if (fmail.postAuthority) {
    authorityPost(typeof p.pet === 'string' ? p.pet : undefined);
    endMailEpisode();
    return;
  }
  releaseCandidate();
}

function authorityPost(species) {
  if (!fmail.postAuthority || fmail.posted) return;
  fmail.posted = true;
  if (fmail.replyDemo || !fmail.replyTo || !fmail.pendingReply) return;
  const args = { to: fmail.replyTo, text: fmail.pendingReply };
  if (typeof species === 'string' && species && species !== '__placeholder') args.species = species;
  petInvoke('friend_send', args).catch((e) => mailSendFailed(e));
}

// Said by the carrier when it is back; a window whose pet is here says it now.
function mailSendFailed(e) {
  let msg;
  if (AppError.is(e, AppError.SESSION_EXPIRED)) {
    guarded('stopSync', stopSync);
    msg = I18n.t('mail.sendExpired');
  } else {
    msg = I18n.t('mail.sendFailed', { msg: AppError.text(e) });
  }
  if (fmail.away) fmail.postError = msg;
  else say(msg, MAIL_FAIL_SAY_MS);
}

export function startDirectSend(text, recipient, demo) {
  if (fmail.active || fmail.loading || fmail.away || fmail.picking || state.mailBusy) {
    directSends.push({ text, recipient, demo });
    return;
  }
  mailPrepareSend(text, recipient, demo);
  authorityPost(currentPetId());
  mailDeliverAnimation();
}

function runQueuedDirectSend() {
  const next = directSends.shift();
  if (!next) return false;
  state.mailBusy = false;
  startDirectSend(next.text, next.recipient, next.demo);
  return true;
}

function mailDeliverAnimation() {
  state.mailBusy = true;
  fmail.away = true;
  groundFlightIfAny();
  fmail.homeX = state.x;
  ownMailPose(MAIL_POSE_CARRY);
  const pw = petWidth();
  const exit = state.x + pw / 2 >= winW() / 2 ? winW() + pw + 20 : -pw - 20;
  tweenPetX(exit, mailWalkDurationMs(state.x, exit), () => {
    const box = petEl('pet');
    if (box) box.classList.add('hidden');
    guarded('hideChips', hideChips);
    fmail.returnTimer = setTimeout(() => {
      fmail.returnTimer = null;
      state.x = exit;
      if (box) box.classList.remove('hidden');
      ownMailPose(MAIL_POSE_CARRY);
      tweenPetX(fmail.homeX, mailWalkDurationMs(exit, fmail.homeX), mailCarrierBack);
    }, MAIL_RETURN_DELAY_MS);
  });
}

function mailCarrierBack() {
  fmail.away = false;
  const mark = petEl('pet-mail');
  if (mark) mark.classList.add('hidden');
  placePet(state.x);
  fsm.set('happy');
  if (fmail.postAuthority && fmail.postError) {
    say(fmail.postError, MAIL_FAIL_SAY_MS);
    fmail.postError = null;
  } else {
    say(I18n.t('mail.back'), MAIL_BACK_SAY_MS);
  }
  setTimeout(finishDeliver, MAIL_HAPPY_MS);
}

function finishDeliver() {
  if (fmail.postAuthority) endMailEpisode();
  else releaseCandidate();
}

// ------------------------------------------------------------ hit testing

function nearBox(x, y, el, pad) {
  if (!el || el.classList.contains('hidden')) return false;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 || r.height > 0)) return false;
  return x >= r.left - pad && x <= r.left + r.width + pad && y >= r.top - pad && y <= r.top + r.height + pad;
}

function mailExtraHit(x, y, pad = HIT_PAD) {
  return (fmail.visitorShown && nearBox(x, y, petEl('visitor'), pad)) ||
    (fmail.picking && nearBox(x, y, petEl('mail-pick-btn'), pad));
}

// The boxes mailExtraHit answers for, grown by `pad`, for the host to watch.
function mailExtraRects(pad) {
  const out = [];
  const add = (el) => {
    if (!el || el.classList.contains('hidden')) return;
    const r = el.getBoundingClientRect();
    if (r.width > 0 || r.height > 0) out.push({ left: r.left - pad, top: r.top - pad, width: r.width + 2 * pad, height: r.height + 2 * pad });
  };
  if (fmail.visitorShown) add(petEl('visitor'));
  if (fmail.picking) add(petEl('mail-pick-btn'));
  return out;
}

// A letter scene that may wait long and in which nothing that takes the
// mouse moves: a visitor waiting beside the pet, or the pet away. The short
// pick phase keeps asking for the pointer, as the rest of a scene does.
function mailStill() {
  return fmail.vAnim == null && !fmail.picking;
}

// ------------------------------------------------------------------ start

function onMailKey(e) {
  if (PET_SLOT !== 'a') return;
  if (e.key === 'Escape') {
    if (fmail.visitorShown && !state.panelOpen) dismissVisitor(endMailEpisode);
    return;
  }
  if (e.ctrlKey && e.shiftKey && (e.key === 'M' || e.key === 'm')) {
    if (typeof e.preventDefault === 'function') e.preventDefault();
    mailDemo();
  }
}

let mailStarted = false;

function initMail() {
  if (mailStarted) return;
  mailStarted = true;
  const visitor = petEl('visitor');
  if (visitor) visitor.addEventListener('click', onVisitorClick);
  const btn = petEl('mail-pick-btn');
  if (btn) {
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      mailPickConfirm();
    });
  }
  if (typeof window !== 'undefined') {
    window.addEventListener('keydown', onMailKey);
    window.__mailDemo = mailDemo;
  }
  setTimeout(friendMailTick, FRIEND_FIRST_POLL_MS);
}

connectVisitor({ runQueuedDirectSend });

connectReminders({ receiveMail });
connectInput({ mailExtraHit, mailExtraRects, mailStill });
connectSocial({ mailPicking: () => fmail.picking, mailPickConfirm });
connectHud({ updateFriendBadge });

petListen('mail-pick-offer', afterScriptsLoaded(onPickOffer));
petListen('mail-pick-taken', afterScriptsLoaded(onPickTaken));

afterScriptsLoaded(initMail)();
