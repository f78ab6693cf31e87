// The names the browser and end-to-end tests read on the pet page: every
// exported name of every module becomes a page-wide getter once a test asks
// (`__WOMBI_TEST_NAMES__` set before the page loads, or `__wombiTestNames()`
// called later). A user's page shares nothing but that one function.
import * as petErrorsModule from '../pet/errors.js';
import * as petMediaModule from '../pet/media.js';
import * as petConfigSchemaModule from '../pet/config-schema.js';
import * as petStateMachineModule from '../pet/state-machine.js';
import * as calendarCalCoreModule from '../calendar/cal-core.js';
import * as calendarCalUiModule from '../calendar/cal-ui.js';
import * as i18nIndexModule from '../i18n/index.js';
import * as petCharactersModule from '../pet/characters.js';
import * as petSpritesModule from '../pet/sprites.js';
import * as rehearsalModule from './rehearsal.js';
import * as coreModule from './core.js';
import * as windowModelModule from './window-model.js';
import * as motionStateModule from './motion-state.js';
import * as viewPartModule from './view-part.js';
import * as pictureModule from './picture.js';
import * as hostPictureModule from './host-picture.js';
import * as hostStepsModule from './host-steps.js';
import * as paintHintModule from './paint-hint.js';
import * as enginesMotionModule from './engines/motion.js';
import * as enginesAheadModule from './engines/ahead.js';
import * as enginesSettleModule from './engines/settle.js';
import * as enginesGroundModule from './engines/ground.js';
import * as enginesFlyerModule from './engines/flyer.js';
import * as enginesFishClimberModule from './engines/fish-climber.js';
import * as socialModule from './social.js';
import * as inputModule from './input.js';
import * as encountersModule from './encounters.js';
import * as widgetsPanelsModule from './widgets/panels.js';
import * as widgetsModule from './widgets.js';
import * as widgetsRemindersModule from './widgets/reminders.js';
import * as widgetsNoticeCentreModule from './widgets/notice-centre.js';
import * as hudModule from './hud.js';
import * as linkedPetModule from './linked-pet.js';
import * as playRulesModule from './play-rules.js';
import * as playModule from './play.js';
import * as mailInboxModule from './mail/inbox.js';
import * as mailVisitorModule from './mail/visitor.js';
import * as mailReplyModule from './mail/reply.js';
import * as mailLetterPanelModule from './mail/letter-panel.js';
import * as mailFriendsModule from './mail/friends.js';

// Lowest layer first, as main.js imports them.
const MODULES = [
  petErrorsModule, petMediaModule, petConfigSchemaModule, petStateMachineModule, calendarCalCoreModule,
  calendarCalUiModule, i18nIndexModule, petCharactersModule, petSpritesModule, rehearsalModule, coreModule,
  windowModelModule, motionStateModule, viewPartModule, pictureModule, hostPictureModule, hostStepsModule,
  paintHintModule, enginesMotionModule, enginesAheadModule, enginesSettleModule, enginesGroundModule,
  enginesFlyerModule, enginesFishClimberModule, socialModule, inputModule, encountersModule,
  widgetsPanelsModule, widgetsModule, widgetsRemindersModule, widgetsNoticeCentreModule, hudModule,
  linkedPetModule, playRulesModule, playModule, mailInboxModule, mailVisitorModule, mailReplyModule,
  mailLetterPanelModule, mailFriendsModule,
];

function exposeTestNames() {
  for (const ns of MODULES) {
    for (const name of Object.keys(ns)) {
      if (Object.prototype.hasOwnProperty.call(window, name)) continue;
      Object.defineProperty(window, name, { get: () => ns[name], configurable: true });
    }
  }
}

window.__wombiTestNames = exposeTestNames;
if (window.__WOMBI_TEST_NAMES__ === true) exposeTestNames();
