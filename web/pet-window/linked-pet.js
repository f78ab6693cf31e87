// The linked chat-game pet: the poll that mirrors it in the main window, the
// card's game rows, feeding, training, the fortune panel, the "@line" pick
// and the two page events the console sends on a link or an unlink.
// The service owns the values and the kind; walking and animation stay
// local. Nothing here touches the DOM when the script loads.
import { I18n } from '../i18n/index.js';
import { AppError } from '../pet/errors.js';
import {
  PET_SLOT, afterScriptsLoaded, connectCore, petEl, petInvoke, petListen, state, switchSpecies,
} from './core.js';
import { fsm, hasAction, scheduleIdle } from './picture.js';
import { autoDurationOf, feedAction, say, throughLandingGate } from './social.js';
import { setClickThrough } from './input.js';
import { makePanelDraggable, resetPanelPos } from './widgets/panels.js';
import { applyCaps, closeHud, connectHud, hideChips, setHudMsg, setHudText, syncFromRes } from './hud.js';

// ------------------------------------------------------------ constants

const SYNC_POLL_MS = 15000;
const SYNC_EXPIRED_SAY_MS = 3200;
const SYNCED_SAY_MS = 2600;
const SWITCHED_SAY_MS = 2200;
const NEED_LINK_SAY_MS = 3000;
const ACTION_OK_SAY_MS = 1800;
const ACTION_FAIL_SAY_MS = 2600;
const UNLINKED_SAY_MS = 2600;

const TRAIN_KINDS = [
  { key: 'dummy', cooldown: 'train', minLevel: 1, okKey: 'hud.train.dummy', tipKey: 'hud.train.dummyTip' },
  { key: 'spar', cooldown: 'trainSpar', minLevel: 10, okKey: 'hud.train.spar', tipKey: 'hud.train.sparTip' },
];
const FORTUNE_CATS = ['overall', 'work', 'love', 'money', 'health', 'detail'];
// Joins the placements and the luck line, as the game itself writes them.
const IDEO_SPACE = '\u3000';

export let syncTimer = null;
// Bumped by stopSync: a poll that was under way when the link ended must not
// bring the game rows back.
export let syncEpoch = 0;

// ------------------------------------------------------------ reading a record

const isGameRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const gameNum = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const gameText = (v) => (typeof v === 'string' && v ? v : null);

function petOfAnswer(res) {
  return isGameRecord(res) && isGameRecord(res.pet) ? res.pet : null;
}

// Bubbles name the pet by its own name, else by its kind.
function bubbleName(pet) {
  return gameText(pet.name) || gameText(pet.species) || '';
}

// A bar's value: rounded and held to 0..100, 0 when absent.
function barValue(v) {
  const n = gameNum(v);
  return n === null ? 0 : Math.min(100, Math.max(0, Math.round(n)));
}

// Only what was gathered is shown; no amount to go means the top level.
function expRow(pet) {
  const next = gameNum(pet.expToNext) || 0;
  const cur = gameNum(pet.exp) || 0;
  if (next > 0) return { width: Math.min(100, Math.max(0, cur / next * 100)), text: String(cur) };
  return { width: 100, text: 'MAX' };
}

function goldText(v) {
  const n = gameNum(v);
  return n === null ? '–' : n.toLocaleString();
}

// ------------------------------------------------------------ the poll

export function stopSync() {
  syncEpoch++;
  state.synced = false;
  applyCaps();
  state.petMeta = null;
  if (syncTimer != null) clearInterval(syncTimer);
  syncTimer = null;
}

export function startSyncTimer() {
  if (syncTimer != null) clearInterval(syncTimer);
  syncTimer = setInterval(() => { syncOnce(false); }, SYNC_POLL_MS);
}

// One poll. Failures other than an expired link change nothing: the next
// timed poll tries again.
export async function syncOnce(announce) {
  const epoch = syncEpoch;
  let res;
  try {
    res = await petInvoke('fetch_pet_me', {});
  } catch (e) {
    if (epoch === syncEpoch && AppError.is(e, AppError.SESSION_EXPIRED)) {
      stopSync();
      say(I18n.t('pet.syncExpired'), SYNC_EXPIRED_SAY_MS);
    }
    return;
  }
  if (epoch !== syncEpoch) return;
  state.synced = true;
  applyCaps();
  const pet = petOfAnswer(res);
  if (!pet) {
    state.petMeta = null;
    return;
  }
  state.petMeta = pet;
  const changed = state.skinPet ? false : switchSpecies(gameText(pet.species));
  if (announce) {
    const level = pet.level === null || pet.level === undefined ? '?' : pet.level;
    say(I18n.t('pet.synced', { name: bubbleName(pet), level }), SYNCED_SAY_MS);
  } else if (changed) {
    say(I18n.t('pet.switched', { name: bubbleName(pet) }), SWITCHED_SAY_MS);
  }
}

// ------------------------------------------------------------ "@line"

// Slot a forgets its skin and shows the mirrored pet; a companion reads the
// linked pet once and follows no later change.
async function showLinePet() {
  if (!state.caps.furlow) return;
  if (PET_SLOT === 'a') {
    state.skinPet = null;
    const pet = state.petMeta;
    if (!state.synced || !pet) {
      say(I18n.t('pet.needLink'), NEED_LINK_SAY_MS);
      return;
    }
    if (switchSpecies(gameText(pet.species))) say(I18n.t('pet.backToMine', { name: bubbleName(pet) }), SWITCHED_SAY_MS);
    return;
  }
  try {
    const st = await petInvoke('pet_status', {});
    if (!st || st.loggedIn !== true) {
      say(I18n.t('pet.needLink'), NEED_LINK_SAY_MS);
      return;
    }
    const pet = petOfAnswer(await petInvoke('fetch_pet_me', {}));
    if (pet && switchSpecies(gameText(pet.species))) say(I18n.t('pet.companionMine', { name: bubbleName(pet) }), SWITCHED_SAY_MS);
  } catch (e) {
    say(I18n.t('pet.readLineFailed'), SWITCHED_SAY_MS);
  }
}

// ------------------------------------------------------------ page events

async function onFurlowLinked() {
  if (PET_SLOT !== 'a' || !state.caps.furlow) return;
  await syncOnce(true);
  startSyncTimer();
  // The tray picks "@line" and sends "set-pet" back, so its check mark and
  // this window agree; it refuses when another slot already has it.
  try { await petInvoke('menu_action', { id: 'setpet:a:@line' }); } catch (e) { /* slot a keeps its pick */ }
}

function onFurlowUnlinked() {
  stopSync();
  if (state.ready) say(I18n.t('pet.unlinked'), UNLINKED_SAY_MS);
}

// ------------------------------------------------------------ status card

function setGameBar(id, width, text) {
  const bar = petEl(id);
  if (bar) bar.style.width = width + '%';
  setHudText(id + '-num', text);
}

// The card's rows in chat-game mode (the frame calls it with a record).
function renderHudGame(pet) {
  const p = isGameRecord(pet) ? pet : {};
  const hint = petEl('hud-hint');
  if (hint) hint.classList.add('hidden');
  const satiety = barValue(p.satiety);
  const energy = barValue(p.energy);
  setGameBar('hud-satiety', satiety, String(satiety));
  setGameBar('hud-energy', energy, String(energy));
  const exp = expRow(p);
  setGameBar('hud-exp', exp.width, exp.text);
  setHudText('hud-gold-num', goldText(p.gold));
  setHudText('hud-emoji', gameText(p.emoji) || '🐾');
  setHudText('hud-name', gameText(p.name) || gameText(p.speciesName) || gameText(p.species) || I18n.t('hud.pet'));
  setHudText('hud-level', p.level === null || p.level === undefined ? '–' : 'Lv.' + p.level);
  const evo = petEl('hud-evo');
  if (evo) {
    evo.textContent = I18n.t('hud.evo', { n: gameNum(p.evoStage) || 0 });
    evo.classList.remove('hidden');
  }
  renderTrainButton(p);
  const fortune = petEl('hud-fortune-full');
  if (fortune) fortune.disabled = false;
}

// ------------------------------------------------------------ actions

// One request for the linked pet: the pet plays animKey meanwhile, and the
// service's own refusal (too full, resting) is said by the pet.
async function hudApiAction(cmd, animKey, okSay, args) {
  // An airborne flyer lands first, as for the local feeding.
  if (animKey) throughLandingGate(animKey, () => fsm.set(animKey));
  try {
    const res = await petInvoke(cmd, args || {});
    syncFromRes(res);
    if (okSay) say(okSay, ACTION_OK_SAY_MS);
  } catch (e) {
    if (AppError.is(e, AppError.SESSION_EXPIRED)) {
      stopSync();
      say(I18n.t('pet.linkExpired'), NEED_LINK_SAY_MS);
    } else {
      say(AppError.text(e), ACTION_FAIL_SAY_MS);
    }
  }
  // Counted from the answer, so the action plays in full.
  if (animKey) scheduleIdle(animKey, autoDurationOf(animKey));
}

// The one feeding entry. Without eat art the value still changes, but no
// animation is forced: the pet would freeze on the placeholder.
export function feedPet() {
  if (!state.synced) {
    feedAction();
    return undefined;
  }
  return hudApiAction('pet_feed', hasAction('eat') ? 'eat' : null, I18n.t('hud.fed'));
}

// The first kind the pet may do now, or null.
export function nextTrainKind(pet, now = Date.now()) {
  const p = isGameRecord(pet) ? pet : {};
  const gates = isGameRecord(p.gates) ? p.gates : {};
  if (gates.lowEnergy === true) return null;
  const level = gameNum(p.level) || 1;
  const kinds = isGameRecord(p.trainKinds) ? p.trainKinds : {};
  const cooldowns = isGameRecord(p.cooldowns) ? p.cooldowns : {};
  for (const kind of TRAIN_KINDS) {
    const own = isGameRecord(kinds[kind.key]) ? gameNum(kinds[kind.key].minLevel) : null;
    const min = own || kind.minLevel;
    const until = gameNum(cooldowns[kind.cooldown]) || 0;
    if (level >= min && now >= until) return kind;
  }
  return null;
}

function renderTrainButton(pet) {
  const btn = petEl('hud-train');
  if (!btn) return;
  const kind = nextTrainKind(pet);
  btn.disabled = !kind;
  if (kind) {
    btn.title = I18n.t(kind.tipKey);
  } else {
    const gates = isGameRecord(pet) && isGameRecord(pet.gates) ? pet.gates : {};
    btn.title = I18n.t(gates.lowEnergy === true ? 'hud.train.lowEnergy' : 'hud.train.cooldown');
  }
}

export function hudTrain() {
  closeHud();
  if (!state.synced) {
    say(I18n.t('hud.train.needLink'), SWITCHED_SAY_MS);
    return undefined;
  }
  const kind = nextTrainKind(state.petMeta);
  if (!kind) {
    say(I18n.t('hud.train.resting'), 2000);
    return undefined;
  }
  return hudApiAction('pet_train', hasAction('happy') ? 'happy' : null, I18n.t(kind.okKey), { kind: kind.key });
}

// ------------------------------------------------------------ fortune

// Scores come on a 0..5 or a 0..100 scale; no score, no stars.
export function starsOf(score) {
  let n = NaN;
  if (typeof score === 'number') n = score;
  else if (typeof score === 'string' && score.trim()) n = Number(score);
  if (!Number.isFinite(n)) return '';
  if (n > 5) n /= 20;
  n = Math.min(5, Math.max(0, Math.round(n)));
  return '★'.repeat(n) + '☆'.repeat(5 - n);
}

// Service text goes into markup escaped, quotes included, so it can become
// neither an element nor an attribute.
function fortuneEsc(v) {
  return String(v).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

function fortuneValue(v) {
  if (typeof v === 'string') return v;
  return typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
}

const fortunePart = (cls, inner) => '<div class="' + cls + '">' + inner + '</div>';

// The panel's content as markup: dictionary texts are ours (I18n.html
// escapes what goes into them), everything from the reply is escaped.
export function renderFortuneHtml(reply) {
  if (!isGameRecord(reply) || reply.hasBirth === false) {
    return '<p class="f-note">' + I18n.html('fortune.noBirthday') + '</p>';
  }
  const out = [];
  const sign = fortuneValue(reply.signZh);
  if (sign) out.push(fortunePart('f-sign', I18n.html('fortune.rising', { sign })));
  const date = fortuneValue(reply.date);
  if (date) out.push(fortunePart('f-date', fortuneEsc(date)));

  const pl = isGameRecord(reply.placements) ? reply.placements : {};
  const places = [['sun_zh', 'fortune.sun'], ['moon_zh', 'fortune.moon'], ['rising_zh', 'fortune.risingPl'], ['venus_zh', 'fortune.venus']]
    .filter(([k]) => fortuneValue(pl[k]))
    .map(([k, key]) => I18n.html(key, { sign: fortuneValue(pl[k]) }));
  if (places.length) out.push(fortunePart('f-placements', places.join(IDEO_SPACE)));

  const free = isGameRecord(reply.free) ? reply.free : {};
  const luck = [];
  const color = fortuneValue(free.lucky_color);
  if (color) luck.push(I18n.html('fortune.luckyColor', { v: color }));
  const number = fortuneValue(free.lucky_number);
  if (number) luck.push(I18n.html('fortune.luckyNumber', { v: number }));
  const lines = [fortuneEsc(fortuneValue(free.short_summary)), luck.join(IDEO_SPACE)].filter(Boolean);
  if (lines.length) out.push(fortunePart('f-free', lines.join('<br>')));

  const scores = isGameRecord(reply.scores) ? reply.scores : {};
  const cats = isGameRecord(reply.cats) ? reply.cats : {};
  for (const key of FORTUNE_CATS) {
    const cat = isGameRecord(cats[key]) ? cats[key] : {};
    const text = fortuneValue(cat.text) || '–';
    out.push(fortunePart('f-cat',
      fortunePart('f-cat-head', '<span class="f-cat-name">' + I18n.html('fortune.cat.' + key) + '</span>'
        + '<span class="f-stars">' + starsOf(scores[key]) + '</span>')
      + fortunePart('f-cat-text', fortuneEsc(text))));
  }
  return out.join('');
}

// The panel's parts, built the first time it opens.
let fortuneView = null;

function fortuneEl(tag, id, cls, text) {
  const el = document.createElement(tag);
  if (id) el.id = id;
  if (cls) el.classList.add(...cls.split(' '));
  if (text !== undefined) el.textContent = text;
  return el;
}

function buildFortunePanel(overlay) {
  const panel = fortuneEl('div', 'fortune-panel', 'panel fortune-panel');
  const head = fortuneEl('div', '', 'panel-head');
  const title = fortuneEl('span', '', 'panel-title');
  const close = fortuneEl('button', 'fortune-close', 'panel-close', '×');
  close.type = 'button';
  head.append(title, close);
  const body = fortuneEl('div', 'fortune-body', 'fortune-body');
  panel.append(head, body);
  overlay.append(panel);
  close.addEventListener('click', closeFortune);
  overlay.addEventListener('click', (e) => { if (e.target === overlay) closeFortune(); });
  makePanelDraggable(panel, head);
  return { overlay, panel, title, close, body };
}

function openFortune(reply) {
  const overlay = petEl('fortune-overlay');
  if (!overlay) return;
  hideChips();
  state.panelOpen = true;
  setClickThrough(false);
  if (!fortuneView) fortuneView = buildFortunePanel(overlay);
  fortuneView.title.textContent = I18n.t('fortune.title');
  fortuneView.close.title = I18n.t('ui.close');
  fortuneView.body.innerHTML = renderFortuneHtml(reply);
  resetPanelPos(fortuneView.panel);
  overlay.classList.remove('hidden');
}

function closeFortune() {
  const overlay = petEl('fortune-overlay');
  if (overlay) overlay.classList.add('hidden');
  state.panelOpen = false;
}

export async function hudFortuneFull() {
  if (!state.synced) {
    closeHud();
    say(I18n.t('fortune.needLink'), NEED_LINK_SAY_MS);
    return;
  }
  const btn = petEl('hud-fortune-full');
  if (btn) btn.disabled = true;
  setHudMsg(I18n.t('fortune.loading'));
  try {
    const reply = await petInvoke('fetch_fortune', {});
    setHudMsg('');
    closeHud();
    openFortune(reply);
  } catch (e) {
    if (AppError.is(e, AppError.SESSION_EXPIRED)) {
      stopSync();
      setHudMsg(I18n.t('fortune.expired'), 'err');
    } else {
      setHudMsg(AppError.text(e), 'err');
    }
  } finally {
    if (btn) btn.disabled = false;
  }
}

// ------------------------------------------------------------ registration

connectCore({ showLinePet });
connectHud({ renderHudGame, hudTrain, hudFortuneFull, feedPet });

petListen('furlow-linked', afterScriptsLoaded(() => onFurlowLinked()));
petListen('furlow-unlinked', onFurlowUnlinked);
