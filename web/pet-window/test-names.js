// The names the browser and end-to-end tests read on the pet page, as they
// read them when the page's scripts shared one scope: each becomes a
// page-wide getter once a test asks (`__WOMBI_TEST_NAMES__` set before the
// page loads, or `__wombiTestNames()` called later). A user's page shares
// nothing but that one function.
import { CalCore } from '../calendar/cal-core.js';
import { CalUI } from '../calendar/cal-ui.js';
import { I18n } from '../i18n/index.js';
import {
  PET_CONFIG, PET_SLOT, currentPetId, petCfg, petDoor, petEl, petInvoke, petListen, sizeMul, state, switchSpecies,
} from './core.js';
import { beatOnTheClock, freshPeer, heartbeat, livePeers } from './encounters.js';
import { MotionHooks, motionSettle, placePet, stepLoop, stepLoopTick } from './engines/motion.js';
import { settle } from './engines/settle.js';
import {
  hostBoxAt, hostDrawsPet, hostPicture, hostPictureSent, hostPictureState, pictureViewSmall,
} from './host-picture.js';
import { closeHud, connectHud, openHud, quickButtons, renderChips } from './hud.js';
import { drag, hitPaused, petBoxRect, setSize } from './input.js';
import { feedPet, hudFortuneFull, syncEpoch, syncOnce, syncTimer } from './linked-pet.js';
import { friendData, openFriendsPanel } from './mail/friends.js';
import { fmail, friendUnread, mailDemo, receiveMail, setFriendUnread, updateFriendBadge } from './mail/inbox.js';
import { openMailPanel, reminderActions } from './mail/letter-panel.js';
import { startDirectSend } from './mail/reply.js';
import { dismissVisitor, endMailEpisode } from './mail/visitor.js';
import { STEP_MS, currentEngine } from './motion-state.js';
import {
  applySprite, canvasAspect, commitDrawDir, footGap, fsm, petDrawDir, petDrawKey, petDrawSrc, setPetTilt, spriteDef,
  spriteMask, spriteSrc, videoAlphaOk, videoFront, viewScale, visualDir,
} from './picture.js';
import { attachBottleDrag, held, pelletSeq, pellets, shake } from './play.js';
import { BehaviorHooks, actChance, say } from './social.js';
import { closePomoPanel, hideThisPet, openPomoPanel, pomoPanel, sysToggle, tagTick } from './widgets.js';
import {
  notice, notifPoll, openNotifPanel, renderNotifPanel, unreadTotal, updateCheck,
} from './widgets/notice-centre.js';
import { makeCopyBtn } from './widgets/panels.js';
import {
  calCardDone, calCardSnooze, connectReminders, openCalPanel, remind, remindCheck, remindSave,
} from './widgets/reminders.js';
import { home, originY, petHeight, petWidth, scale, topPad, winH, winW } from './window-model.js';
import { PetCharacters } from '../pet/characters.js';
import { PetConfigSchema } from '../pet/config-schema.js';
import { AppError } from '../pet/errors.js';
import { PetMedia } from '../pet/media.js';
import {
  CURRENT_PET, PET_ACTION_EMOJI, PET_ACTION_WORD, PET_BEHAVIOR_DEFAULT, PET_CATALOG, PET_ENABLED_DEFAULT,
  PET_FOOT_GAP, PET_INTERACTIONS_DEFAULT, PET_SPRITES, actionDisplayLabel,
} from '../pet/sprites.js';
import { PetFSM } from '../pet/state-machine.js';

const NAMES = {
  AppError: () => AppError, BehaviorHooks: () => BehaviorHooks, CURRENT_PET: () => CURRENT_PET,
  CalCore: () => CalCore, CalUI: () => CalUI, I18n: () => I18n, MotionHooks: () => MotionHooks,
  PET_ACTION_EMOJI: () => PET_ACTION_EMOJI, PET_ACTION_WORD: () => PET_ACTION_WORD,
  PET_BEHAVIOR_DEFAULT: () => PET_BEHAVIOR_DEFAULT, PET_CATALOG: () => PET_CATALOG, PET_CONFIG: () => PET_CONFIG,
  PET_ENABLED_DEFAULT: () => PET_ENABLED_DEFAULT, PET_FOOT_GAP: () => PET_FOOT_GAP,
  PET_INTERACTIONS_DEFAULT: () => PET_INTERACTIONS_DEFAULT, PET_SLOT: () => PET_SLOT, PET_SPRITES: () => PET_SPRITES,
  PetCharacters: () => PetCharacters, PetConfigSchema: () => PetConfigSchema, PetFSM: () => PetFSM,
  PetMedia: () => PetMedia, STEP_MS: () => STEP_MS, actChance: () => actChance,
  actionDisplayLabel: () => actionDisplayLabel, applySprite: () => applySprite,
  attachBottleDrag: () => attachBottleDrag, beatOnTheClock: () => beatOnTheClock, calCardDone: () => calCardDone,
  calCardSnooze: () => calCardSnooze, canvasAspect: () => canvasAspect, closeHud: () => closeHud,
  closePomoPanel: () => closePomoPanel, commitDrawDir: () => commitDrawDir, connectHud: () => connectHud,
  connectReminders: () => connectReminders, currentEngine: () => currentEngine, currentPetId: () => currentPetId,
  dismissVisitor: () => dismissVisitor, drag: () => drag, endMailEpisode: () => endMailEpisode,
  feedPet: () => feedPet, fmail: () => fmail, footGap: () => footGap, freshPeer: () => freshPeer,
  friendData: () => friendData, friendUnread: () => friendUnread, fsm: () => fsm, heartbeat: () => heartbeat,
  held: () => held, hideThisPet: () => hideThisPet, hitPaused: () => hitPaused, home: () => home,
  hostBoxAt: () => hostBoxAt, hostDrawsPet: () => hostDrawsPet, hostPicture: () => hostPicture,
  hostPictureSent: () => hostPictureSent, hostPictureState: () => hostPictureState,
  hudFortuneFull: () => hudFortuneFull, livePeers: () => livePeers, mailDemo: () => mailDemo,
  makeCopyBtn: () => makeCopyBtn, motionSettle: () => motionSettle, notice: () => notice, notifPoll: () => notifPoll,
  openCalPanel: () => openCalPanel, openFriendsPanel: () => openFriendsPanel, openHud: () => openHud,
  openMailPanel: () => openMailPanel, openNotifPanel: () => openNotifPanel, openPomoPanel: () => openPomoPanel,
  originY: () => originY, pelletSeq: () => pelletSeq, pellets: () => pellets, petBoxRect: () => petBoxRect,
  petCfg: () => petCfg, petDoor: () => petDoor, petDrawDir: () => petDrawDir, petDrawKey: () => petDrawKey,
  petDrawSrc: () => petDrawSrc, petEl: () => petEl, petHeight: () => petHeight, petInvoke: () => petInvoke,
  petListen: () => petListen, petWidth: () => petWidth, pictureViewSmall: () => pictureViewSmall,
  placePet: () => placePet, pomoPanel: () => pomoPanel, quickButtons: () => quickButtons,
  receiveMail: () => receiveMail, remind: () => remind, remindCheck: () => remindCheck, remindSave: () => remindSave,
  reminderActions: () => reminderActions, renderChips: () => renderChips, renderNotifPanel: () => renderNotifPanel,
  say: () => say, scale: () => scale, setFriendUnread: () => setFriendUnread, setPetTilt: () => setPetTilt,
  setSize: () => setSize, settle: () => settle, shake: () => shake, sizeMul: () => sizeMul,
  spriteDef: () => spriteDef, spriteMask: () => spriteMask, spriteSrc: () => spriteSrc,
  startDirectSend: () => startDirectSend, state: () => state, stepLoop: () => stepLoop,
  stepLoopTick: () => stepLoopTick, switchSpecies: () => switchSpecies, syncEpoch: () => syncEpoch,
  syncOnce: () => syncOnce, syncTimer: () => syncTimer, sysToggle: () => sysToggle, tagTick: () => tagTick,
  topPad: () => topPad, unreadTotal: () => unreadTotal, updateCheck: () => updateCheck,
  updateFriendBadge: () => updateFriendBadge, videoAlphaOk: () => videoAlphaOk, videoFront: () => videoFront,
  viewScale: () => viewScale, visualDir: () => visualDir, winH: () => winH, winW: () => winW,
};

function exposeTestNames() {
  for (const [name, get] of Object.entries(NAMES)) {
    if (!Object.prototype.hasOwnProperty.call(window, name)) Object.defineProperty(window, name, { get, configurable: true });
  }
}

window.__wombiTestNames = exposeTestNames;
if (window.__WOMBI_TEST_NAMES__ === true) exposeTestNames();
