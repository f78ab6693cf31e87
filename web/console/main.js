// The console's entry module and boot. Importing the modules draws nothing;
// this one hands the core the parts above it (plugParts), and once the
// document has been parsed boots the page: the lists from the host, the
// settings, the pages, the account cards and the update box, saving with its
// count of unsaved changes, the detail fields and the host events.
import '../i18n/zh-Hant.js';
import '../i18n/en.js';
import { AppError } from '../pet/errors.js';
import { I18n } from '../i18n/index.js';
import { PetCharacters } from '../pet/characters.js';
import { PetMedia } from '../pet/media.js';
import { PET_ACTION_EMOJI, actionDisplayLabel } from '../pet/sprites.js';
import {
  byId, caps, charMeta, collectGlobals, consoleInvoke, consoleListen, customNameOf, effEnabled, effSizeMul,
  fillBehaviorFields, loadCfg, onPetSizeChanged, petCfg, plugParts, readCaps, refreshInstalled, refreshOwned,
  refreshSlotPicks, renderPreview, snapSaved, state, txt, updateSaveCount,
} from './console.js';
import { firstSelection, listOrder, renderList, selectPet, takeTraySnap } from './roster.js';
import { UpdateBox } from './update-box.js';
import { confirmBox, fmtBytes } from './blocks.js';
import { ConsolePages } from './pages.js';
import { ConsoleAccount } from './account/account.js';
import { ConsoleFurlow } from './account/furlow.js';
import { ConsoleDetail } from './action-editor.js';
import { ScenarioEditor } from './scenario-editor.js';

plugParts({ account: ConsoleAccount, detail: ConsoleDetail });

// ------------------------------------------------------------------ saving

let statusTimer = 0;

function setStatus(text, kind) {
  const s = byId('status');
  if (!s) return;
  s.textContent = text || '';
  s.className = kind ? 'status-' + kind : '';
}

async function saveAll() {
  collectGlobals();
  state.cfg.version = 2;
  const text = JSON.stringify(state.cfg, null, 2);
  try {
    await consoleInvoke('save_config', { json: text });
    setStatus(txt('console.saved'), 'ok');
    snapSaved();
    takeTraySnap();
    renderList();
  } catch (e) {
    setStatus(txt('console.saveFailed', { msg: AppError.text(e) }), 'error');
  }
  clearTimeout(statusTimer);
  statusTimer = setTimeout(() => setStatus(''), 4000);
  updateSaveCount();
}

// -------------------------------------------------- name, size and speed

function wireDetailFields() {
  const name = byId('custom-name');
  name.addEventListener('change', () => {
    if (!state.selected) return;
    const v = name.value.trim();
    if (v) petCfg(state.selected).customName = v;
    else delete petCfg(state.selected).customName;
    renderList();
  });
  const slider = byId('size-slider');
  const num = byId('size-num');
  slider.addEventListener('input', () => {
    if (!state.selected) return;
    num.value = slider.value;
    petCfg(state.selected).sizeMul = Number(slider.value);
    renderPreview();
  });
  num.addEventListener('change', () => {
    const v = Number(num.value);
    if (!state.selected || !Number.isFinite(v) || !(v > 0)) return;
    slider.value = num.value;
    petCfg(state.selected).sizeMul = v;
    renderPreview();
  });
  const speed = byId('walk-speed-slider');
  speed.addEventListener('input', () => {
    if (!state.selected) return;
    const raw = Number(speed.value);
    const v = Number.isFinite(raw) ? raw : 1;
    byId('walk-speed-val').textContent = Math.round(v * 100) + '%';
    if (Math.abs(v - 1) < 0.001) delete petCfg(state.selected).walkSpeed;
    else petCfg(state.selected).walkSpeed = v;
  });
}

// ------------------------------------------------------------- host events

async function onCharactersChanged() {
  await refreshInstalled();
  renderList();
  ConsoleAccount.refresh();
}

// ------------------------------------------------------------------ boot

async function bootConsole() {
  // Whether clips can be shown at all is known before the first picture.
  const alpha = PetMedia.alphaVideo();
  await I18n.ready();
  await readCaps();
  try {
    await PetCharacters.init();
  } catch (e) { /* built-ins stay unregistered */ }
  await refreshInstalled();
  await alpha;
  refreshOwned().then(renderList, () => {});
  await refreshSlotPicks();
  state.cfg = await loadCfg();
  takeTraySnap();
  wireDetailFields();
  fillBehaviorFields();
  state.booted = true;
  renderList();
  state.selected = firstSelection();
  ConsolePages.init();
  snapSaved();
  ConsoleAccount.refresh();
  UpdateBox.init(true);
  consoleListen('characters-changed', () => { onCharactersChanged().catch((e) => console.warn(e)); });
  consoleListen('pet-size-changed', onPetSizeChanged);

  byId('save').addEventListener('click', () => { saveAll(); });
  // Every edit, wherever it happens, after its own handlers have run; and
  // now and then for edits that arrive on their own (an import).
  for (const type of ['input', 'change', 'click']) {
    document.addEventListener(type, () => setTimeout(updateSaveCount, 0), true);
  }
  setInterval(updateSaveCount, 1500);
  updateSaveCount();
  document.documentElement.setAttribute('data-booted', '1');
}

// ------------------------------------------------------------------ Console

const Console = Object.freeze({
  listOrder,
  charMeta,
  effEnabled,
  effSizeMul,
  customNameOf,
  renderList,
  refreshSlotPicks,
  selectPet,
  selected: () => state.selected,
  cfg: () => state.cfg,
  caps,
});

// ------------------------------------------------------------- test hooks

// What the browser and end-to-end tests read on window, lent only when a
// test asks (`__WOMBI_TEST_NAMES__` set before the page loads, or
// `__wombiTestNames()` called later), as the pet page lends its names: the
// published objects (the shared ones the tests read texts and media through
// too), a few functions, and the page state as the names they read and set
// (cfg, selected, ownedSpecies).
function exposeTestNames() {
  Object.assign(window, {
    Console, ConsolePages, ConsoleAccount, ConsoleFurlow, ConsoleDetail, ScenarioEditor,
    caps, petCfg, renderList, selectPet, confirmBox, fmtBytes,
    I18n, PetCharacters, PetMedia, PET_ACTION_EMOJI, actionDisplayLabel,
  });
  for (const key of ['cfg', 'selected', 'ownedSpecies']) {
    Object.defineProperty(window, key, {
      get: () => state[key],
      set: (v) => { state[key] = v; },
      configurable: true,
    });
  }
}

if (typeof window !== 'undefined') {
  window.__wombiTestNames = exposeTestNames;
  if (window.__WOMBI_TEST_NAMES__ === true) exposeTestNames();
}

if (typeof document !== 'undefined') {
  document.addEventListener('DOMContentLoaded', () => {
    bootConsole().catch((e) => console.error('[console] boot failed', e));
  });
}
