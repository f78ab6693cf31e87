// Fixed tables shared by every page: the characters that come with the pages,
// the still-image art of the legacy characters, action words and emoji, and
// the factory values of the settings record.
import { I18n } from '../i18n/index.js';

// Characters that come with the pages: the two animated built-ins first, then
// the still-image characters (one 1024 x 1024 picture per state).
export const PET_CATALOG = Object.freeze({
  cat_orange: Object.freeze({ name: '小橘', emoji: '🐱', animated: true }),
  arowana_silver: Object.freeze({ name: '銀龍魚', emoji: '🐟', animated: true }),
  shiba: Object.freeze({ name: '小柴', emoji: '🐕', animated: false }),
  bunny: Object.freeze({ name: '雪球', emoji: '🐰', animated: false }),
  hamster: Object.freeze({ name: '金金', emoji: '🐹', animated: false }),
});

// Still-image state key -> file in the character's asset folder.
export const PET_SPRITES = Object.freeze({
  idle: 'idle.webp',
  walk: 'run.webp',
  doze: 'sleep.webp',
  happy: 'happy.webp',
  eat: 'eat.webp',
  sit: 'sit.webp',
  fall: 'fall.webp',
  cling: 'cling.webp',
});

// How far each still is lowered in a 160 px frame so the figure stands on the
// ground: (1024 - lowest opaque row) x 160 / 1024, measured by scripts/make-art.
// make-art:foot-gaps begin
export const PET_FOOT_GAP = Object.freeze({
  shiba: Object.freeze({ idle: 7.97, walk: 13.28, doze: 3.75, happy: 16.56, eat: 7.97, sit: 7.66, fall: 11.88, cling: 3.12 }),
  bunny: Object.freeze({ idle: 7.97, walk: 13.28, doze: 3.75, happy: 16.56, eat: 7.97, sit: 7.66, fall: 4.06, cling: 3.12 }),
  hamster: Object.freeze({ idle: 7.97, walk: 13.28, doze: 3.75, happy: 16.56, eat: 7.97, sit: 7.66, fall: 9.22, cling: 3.12 }),
});
// make-art:foot-gaps end

export const PET_ACTION_EMOJI = Object.freeze({
  idle: '🧍', walk: '🚶', run: '🚶', fly: '🪽', hover: '🪽', swim: '🐟', crawl: '🦎',
  jump: '🐾', turn: '↩️', sprint: '💨', swim_up: '⬆️', glass: '🪟', rest: '😴',
  happy: '🫳', sit: '🪑', eat: '🍖', eat_big: '😋', sleep: '😴', doze: '😴',
  stretch: '🙆', yawn: '🥱', fall: '💫', cling: '🫧', greet: '👋', chase: '🏃',
  mail_carry: '📨', mail_hold: '✉️',
});

// Words used when neither the manifest nor the dictionary has one.
export const PET_ACTION_WORD = Object.freeze({
  idle: '待機', walk: '走走', run: '走走', fly: '飛行', hover: '懸停', swim: '游泳',
  crawl: '爬行', jump: '跳躍', turn: '轉身', sprint: '衝刺', swim_up: '上游',
  glass: '貼缸', rest: '趴底', happy: '拍拍', sit: '坐下', eat: '吃飯',
  eat_big: '大口吞', sleep: '睡覺', doze: '睡覺', stretch: '伸懶腰', yawn: '打呵欠',
  fall: '跌倒', cling: '攀附', greet: '打招呼', chase: '追食物',
  mail_carry: '送信', mail_hold: '拿信',
});

// The character this page shows; the main slot's default and every page's
// fallback.
export let CURRENT_PET = 'cat_orange';

// Which character this page shows; only the page's boot and its switches change it.
export function setCurrentPet(id) {
  CURRENT_PET = id;
}

// Factory values of the settings record; readers copy before changing them.
export const PET_BEHAVIOR_DEFAULT = { idleTickMs: 5000, actChance: 0.72 };

export const PET_ENABLED_DEFAULT = { cat_orange: true, arowana_silver: true };

export const PET_INTERACTIONS_DEFAULT = [
  {
    id: 'greet', name: '打招呼', actor: '*', target: '*', chance: 0.30,
    actorAction: 'happy', cooldownMs: 45000, command: { action: 'happy' },
  },
  {
    id: 'nap', name: '作伴睡', actor: '*', target: '*', chance: 0.35,
    actorAction: 'sleep', cooldownMs: 90000, command: { action: 'sleep' },
  },
];

function spritesDictHas(key) {
  return I18n.has(key);
}

function spritesDictHolds(key, text) {
  return I18n.holds(key, text);
}

// A character's name: the dictionary's, else the catalogue's, else the
// caller's fallback, else the id. The pet page's own name for the pet it
// shows puts the user's name first (currentPetName).
export function petDisplayName(id, fallback) {
  const key = 'pet.name.' + id;
  if (spritesDictHas(key)) return I18n.t(key);
  const entry = Object.prototype.hasOwnProperty.call(PET_CATALOG, id) ? PET_CATALOG[id] : null;
  if (entry && entry.name) return entry.name;
  if (typeof fallback === 'string' && fallback) return fallback;
  return String(id);
}

// The label of an action: its emoji, a space and its word. The word is the
// manifest's label, else the dictionary's, else the fallback table's, else
// the id itself. A manifest label that is a dictionary's own word for the
// action (the built-in manifests use them) is that word in the current
// language.
export function actionDisplayLabel(actionId, word) {
  let w = word === null || word === undefined ? '' : String(word).trim();
  const key = 'action.' + actionId;
  if (w && spritesDictHolds(key, w)) w = I18n.t(key);
  if (!w && spritesDictHas(key)) {
    w = I18n.t(key);
  } else if (!w) {
    w = Object.prototype.hasOwnProperty.call(PET_ACTION_WORD, actionId) ? PET_ACTION_WORD[actionId] : String(actionId);
  }
  const emoji = Object.prototype.hasOwnProperty.call(PET_ACTION_EMOJI, actionId) ? PET_ACTION_EMOJI[actionId] : '';
  return emoji ? emoji + ' ' + w : w;
}
