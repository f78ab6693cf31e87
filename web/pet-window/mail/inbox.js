// Friend mail: the letter scene's record and constants, the main pet's
// inbox poll, the queue of letters and the demo letter. A visitor walks in
// holding each letter (visitor.js), a click opens it (letter-panel.js) and a
// reply is carried off by a pet (reply.js). Calendar reminders use the same
// scene with this window's own character as the visitor.
// Nothing here touches the DOM when the script loads; `initMail` (reply.js)
// binds the handlers once the load gate opened.
import { I18n } from '../../i18n/index.js';
import { PetCharacters } from '../../pet/characters.js';
import { PET_SLOT, currentPetId, petEl, petInvoke, state } from '../core.js';
import { STEP_MS, currentEngine } from '../motion-state.js';
import { fsm } from '../picture.js';
import { WALK_SPEED, groundFlightIfAny } from '../engines/motion.js';

const MAIL_GAP = 72;
export const MAIL_RETURN_DELAY_MS = 10000;
export const REMIND_AUTO_LEAVE_MS = 60000;
const FRIEND_POLL_MS = 25000;
export const FRIEND_FIRST_POLL_MS = 16000;
export const MAIL_HAPPY_MS = 1400;
export const MAIL_FAIL_SAY_MS = 4200;
export const MAIL_BACK_SAY_MS = 2600;
export const MAIL_TEXT_MAX = 200;
export const MAIL_PICK_RAISE = 6;
export const MAIL_SLOT = /^[a-d]$/;
// The store's rule for character ids; anything else from a letter is not
// looked up.
const MAIL_CHARACTER_ID = /^[a-z0-9_]+$/;

const MAIL_ACTIONS = new Set(['mail_hold', 'mail_pick', 'mail_carry']);
// A character's own mail art first; flight and swimming poses last, so a
// flyer or swimmer without idle or walk art still shows something real.
// Never `happy`: it reads as asking to be petted.
export const MAIL_POSE_HOLD = ['mail_hold', 'idle', 'sit', 'hover', 'idle_fly_set', 'fly', 'idle_fly_side', 'swim'];
export const MAIL_POSE_PICK = ['mail_pick', 'idle', 'sit', 'hover', 'idle_fly_set', 'fly', 'idle_fly_side', 'swim'];
export const MAIL_POSE_CARRY = ['mail_carry', 'walk', 'fly', 'idle_fly_side', 'swim'];

export const fmail = {
  active: null,
  queue: [],
  visitorShown: false,
  entrySide: 'right',
  vx: 0,
  vw: 0,
  vh: 0,
  vFeet: 0,
  visitorSrc: null,
  visitorVideo: null,
  vAnim: null,
  petAnim: null,
  picking: false,
  pendingReply: null,
  homeX: 0,
  returnTimer: null,
  loading: false,
  autoLeave: null,
  seenIds: new Set(),
  replyTo: null,
  replyDemo: false,
  postError: null,
  pickCandidate: false,
  postAuthority: false,
  posted: false,
  // The carrier is on its way out, away, or walking back.
  away: false,
};

// Unread inbox letters at the last poll.
export let friendUnread = 0;
export function setFriendUnread(n) {
  friendUnread = n;
}
// Letters from the friends centre written while a scene runs: they start
// when it ends.
export const directSends = [];
export let mailPanel = null;
export function setMailPanel(p) {
  mailPanel = p;
}

// The scene's figures (mail/visitor.js, loaded later) hand these over as
// they load; until then a letter waits in the queue.
const inboxScene = { spawnVisitor: () => {}, endMailEpisode: () => {} };
export function connectInbox(fns) {
  Object.assign(inboxScene, fns);
}

// ------------------------------------------------------------ pure parts

// A letter as the scene keeps it. Texts from other people stay texts; a
// species that is not a character id becomes this window's character.
export function mailLetterOf(raw, fallbackSpecies) {
  if (!raw || typeof raw !== 'object') return null;
  const text = (v) => (v === undefined || v === null ? '' : String(v));
  const species = typeof raw.species === 'string' && MAIL_CHARACTER_ID.test(raw.species) ? raw.species : fallbackSpecies;
  const cal = raw.cal && typeof raw.cal === 'object' && raw.cal.evId != null && raw.cal.occ != null
    ? { evId: String(raw.cal.evId), occ: String(raw.cal.occ) } : null;
  return {
    id: text(raw.id), from: text(raw.from), name: text(raw.name), text: text(raw.text), species,
    demo: raw.demo === true, reminder: raw.reminder === true, cal,
  };
}

// The inbox is newest first: walked from its end, the oldest letter plays
// first. Every id met goes into `seen`; letters already read are not played.
export function friendInboxLetters(messages, seen, friendWord) {
  const out = [];
  const list = Array.isArray(messages) ? messages : [];
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i];
    if (!m || typeof m !== 'object' || m.id === undefined || m.id === null || m.id === '') continue;
    const id = String(m.id);
    if (seen.has(id)) continue;
    seen.add(id);
    if (m.read === true) continue;
    out.push({ id, from: m.from, name: m.name ? m.name : friendWord, text: m.text ? m.text : '', species: m.species });
  }
  return out;
}

// Where a visitor of width w enters, stops and leaves, in window CSS px: it
// comes from the side the pet has more room on and stops MAIL_GAP beside it,
// never past the window's edge.
export function visitorPath(petX, petW, W, w) {
  if (petX + petW / 2 < W / 2) {
    return { side: 'right', start: W + 10, target: Math.min(W - w, petX + petW + MAIL_GAP), exit: W + w + 20 };
  }
  return { side: 'left', start: -w - 10, target: Math.max(0, petX - MAIL_GAP - w), exit: -w - 20 };
}

// The first pose of the list the character has art for; the emblem shows
// when that pose does not already hold a letter.
export function mailResolvePose(prof, list) {
  for (const key of list) {
    const src = prof && typeof prof.spriteUrl === 'function' ? prof.spriteUrl(key) : null;
    if (src) return { key, src, emblem: !MAIL_ACTIONS.has(key) };
  }
  return { key: list[list.length - 1], src: null, emblem: true };
}

function mailWalkStep() {
  const eng = currentEngine();
  const s = eng && typeof eng._stepPx === 'function' ? Number(eng._stepPx()) : NaN;
  return s > 0 ? s : WALK_SPEED;
}

// Letters move at the pet's everyday walking speed.
export function mailWalkDurationMs(from, to) {
  return Math.max(STEP_MS, Math.round(Math.abs(to - from) / mailWalkStep()) * STEP_MS);
}

// ------------------------------------------------------------ inbox poll

export function friendMailTick() {
  setTimeout(friendMailTick, FRIEND_POLL_MS);
  friendMailPoll().catch(() => { /* the next tick tries again */ });
}

async function friendMailPoll() {
  if (!state.ready || PET_SLOT !== 'a' || !state.caps.furlow) return;
  let ans;
  try {
    ans = await petInvoke('friend_list', {});
  } catch (e) {
    return; // not linked, expired or offline: silent
  }
  const messages = ans && Array.isArray(ans.messages) ? ans.messages : [];
  friendUnread = messages.filter((m) => m && m.read !== true).length;
  updateFriendBadge();
  friendInboxTick(messages);
}

function friendInboxTick(messages) {
  for (const letter of friendInboxLetters(messages, fmail.seenIds, I18n.t('mail.friend'))) receiveMail(letter);
}

export function updateFriendBadge() {
  const el = petEl('hud-friends-count');
  if (!el) return;
  el.textContent = friendUnread > 0 ? '(' + friendUnread + ')' : '';
  el.classList.toggle('hidden', !(friendUnread > 0));
}

// ----------------------------------------------------------------- queue

export function receiveMail(raw) {
  if (PET_SLOT !== 'a') return;
  const letter = mailLetterOf(raw, currentPetId());
  if (!letter) return;
  fmail.queue.push(letter);
  if (!fmail.active && !fmail.loading && !sceneBusyElsewhere()) showNextMail();
}

// A carry or a pick phase of this window's own: the letter waits its turn.
function sceneBusyElsewhere() {
  return fmail.picking || fmail.away || fmail.postAuthority;
}

// The sender's character, else its public display package, else a
// character this machine has.
async function mailVisitorSpecies(id) {
  try { if (await PetCharacters.ensure(id)) return id; } catch (e) { /* next */ }
  try { if (await PetCharacters.ensureDisplay(id)) return id; } catch (e) { /* next */ }
  const cur = currentPetId();
  const list = PetCharacters.list().filter((x) => x !== '__placeholder');
  if (list.includes(cur)) return cur;
  return list.length ? list[0] : cur;
}

export async function showNextMail() {
  fmail.loading = true;
  const letter = fmail.queue.shift();
  if (!letter) {
    fmail.loading = false;
    inboxScene.endMailEpisode();
    return;
  }
  letter.species = await mailVisitorSpecies(letter.species);
  fmail.active = letter;
  fmail.loading = false;
  state.mailBusy = true;
  groundFlightIfAny();
  if (fsm.current !== 'idle') fsm.set('idle');
  inboxScene.spawnVisitor();
}

// ------------------------------------------------------------------ demo

export function mailDemo(species, name, text) {
  const others = PetCharacters.list().filter((id) => id !== currentPetId() && id !== '__placeholder');
  const pick = others.length ? others[Math.floor(Math.random() * others.length) % others.length] : currentPetId();
  receiveMail({
    id: 'demo_' + Date.now(),
    from: 'demo',
    name: name || I18n.t('mail.demoName'),
    text: text || I18n.t('mail.demoText'),
    species: species || pick,
    demo: true,
  });
}
