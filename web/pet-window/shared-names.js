// The shared modules' names as page-wide names, for the pet page's scripts
// that are not modules yet and still read them that way. Every script of the
// page is deferred, so they run in document order after this module and the
// modules it imports have run.
import '../i18n/zh-Hant.js';
import '../i18n/en.js';
import { AppError } from '../pet/errors.js';
import { I18n } from '../i18n/index.js';
import {
  CURRENT_PET, PET_ACTION_EMOJI, PET_ACTION_WORD, PET_BEHAVIOR_DEFAULT, PET_CATALOG, PET_ENABLED_DEFAULT, PET_FOOT_GAP,
  PET_INTERACTIONS_DEFAULT, PET_SPRITES, actionDisplayLabel,
} from '../pet/sprites.js';
import { PetCharacters } from '../pet/characters.js';
import { PetConfigSchema } from '../pet/config-schema.js';
import { PetMedia } from '../pet/media.js';
import { PetFSM } from '../pet/state-machine.js';
import { CalCore } from '../calendar/cal-core.js';
import { CalUI } from '../calendar/cal-ui.js';

Object.assign(window, {
  AppError, I18n, PetCharacters, PetConfigSchema, PetMedia, PetFSM, CalCore, CalUI,
  CURRENT_PET, PET_ACTION_EMOJI, PET_ACTION_WORD, PET_BEHAVIOR_DEFAULT, PET_CATALOG, PET_ENABLED_DEFAULT, PET_FOOT_GAP,
  PET_INTERACTIONS_DEFAULT, PET_SPRITES, actionDisplayLabel,
});
