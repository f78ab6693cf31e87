// The pet page's one entry module and its boot. It imports every module of
// the page, lowest layer first (the dictionaries before anything reads a
// text), so each has run and handed over its parts before the boot starts.
// Every host failure is caught where it happens and the step's fallback is used. It calls the modules' parts
// through `guarded` (core.js): a part that throws does not stop the boot.
import './i18n/zh-Hant.js';
import './i18n/en.js';
import './pet/errors.js';
import './pet/media.js';
import './pet/config-schema.js';
import './pet/state-machine.js';
import './calendar/cal-core.js';
import './calendar/cal-ui.js';
import { I18n } from './i18n/index.js';
import { PetCharacters } from './pet/characters.js';
import { setCurrentPet } from './pet/sprites.js';
import './pet-window/rehearsal.js';
import {
  PET_SLOT, WIN_PARAMS, currentPetId, guarded, loadConfig, openScriptsGate, petInvoke, setPet, state,
} from './pet-window/core.js';
import { innerH, innerW, pageDpr, petWidth, winW } from './pet-window/window-model.js';
import { currentEngine } from './pet-window/motion-state.js';
import './pet-window/view-part.js';
import { fsm, probeAlphaVideo, setVideoAlphaOk } from './pet-window/picture.js';
import './pet-window/host-picture.js';
import './pet-window/host-steps.js';
import './pet-window/paint-hint.js';
import { attachEngine } from './pet-window/engines/motion.js';
import './pet-window/engines/ahead.js';
import './pet-window/engines/settle.js';
import './pet-window/engines/ground.js';
import './pet-window/engines/ground-jumps.js';
import './pet-window/engines/flyer.js';
import './pet-window/engines/fish-climber.js';
import { say } from './pet-window/social.js';
import { applySize, hitTestLoop, initInput, storedSizeScale } from './pet-window/input.js';
import './pet-window/encounters.js';
import './pet-window/widgets/panels.js';
import { applyHudScale, renderTag, syncToolBtns, tagRestore, tagTick } from './pet-window/widgets.js';
import './pet-window/widgets/reminders.js';
import './pet-window/widgets/notice-centre.js';
import { applyCaps, renderChips, restoreLock } from './pet-window/hud.js';
import { startSyncTimer, syncOnce } from './pet-window/linked-pet.js';
import './pet-window/play-rules.js';
import './pet-window/play.js';
import './pet-window/mail/inbox.js';
import './pet-window/mail/visitor.js';
import './pet-window/mail/reply.js';
import './pet-window/mail/letter-panel.js';
import './pet-window/mail/friends.js';
import './pet-window/test-names.js';

async function optional(cmd, args) {
  try { return { ok: true, value: await petInvoke(cmd, args) }; } catch (e) { return { ok: false, error: e }; }
}

function fallbackMonitor(x, y, w, h) {
  return { mx: x, my: y, mw: w, mh: h, wx: x, wy: y, ww: w, wh: h, scale: pageDpr() };
}

async function boot() {
  try { await I18n.ready(); } catch (e) { /* stays in the fallback language */ }
  // Whether this web view paints alpha video decides which art is used.
  const alphaProbe = probeAlphaVideo().then((ok) => { setVideoAlphaOk(ok); }, () => { setVideoAlphaOk(false); });

  try { await PetCharacters.init(); } catch (e) { console.warn('[main] character init failed', e); }
  await loadConfig();
  guarded('applyHudScale', applyHudScale);

  let bootPick = null;
  if (PET_SLOT === 'a') {
    const r = await optional('startup_picks', {});
    if (r.ok && r.value && typeof r.value === 'object') {
      bootPick = r.value.a;
      if (typeof bootPick === 'string' && bootPick && bootPick !== '@line') setCurrentPet(bootPick);
    }
  }

  let fellBackFrom = null;
  let known = PetCharacters.has(currentPetId());
  if (!known) {
    try { known = await PetCharacters.ensure(currentPetId()); } catch (e) { known = false; }
  }
  if (!known) {
    fellBackFrom = currentPetId();
    setCurrentPet('cat_orange');
  }
  try { await PetCharacters.reload(currentPetId()); } catch (e) { /* keeps the registered one */ }
  state.profile = PetCharacters.profileOf(currentPetId()) || PetCharacters.placeholder || null;

  const ident = await optional('vault_identity_status', {});
  state.vaultIdentity = ident.ok ? ident.value : null;

  const stored = storedSizeScale();
  if (stored) state.sizeScale = stored;
  applySize(state.sizeScale);

  const mons = await optional('list_monitors', {});
  state.monitors = mons.ok && Array.isArray(mons.value) ? mons.value : [];

  const wa = await optional('cover_work_area', {});
  if (wa.ok && wa.value && typeof wa.value === 'object') {
    const r = wa.value;
    state.workArea = { x: r.x, y: r.y, width: r.width, height: r.height };
    state.canHeadroom = true;
    if (!state.monitors.length) {
      state.monitors = [fallbackMonitor(r.x, r.y, r.width, r.height)];
      state.home = 0;
    } else {
      const i = state.monitors.findIndex((m) => m.wx === r.x && m.wy === r.y);
      state.home = i >= 0 ? i : 0;
    }
  } else {
    // Outside the shell: the page itself is the desktop.
    state.monitors = [fallbackMonitor(0, 0, innerW(), innerH())];
    state.home = 0;
    state.workArea = { x: 0, y: 0, width: innerW(), height: innerH() };
  }

  await alphaProbe;

  try { await attachEngine(null); } catch (e) { console.warn('[main] attach failed', e); }
  // Start somewhere along the floor, so companions do not stand in a heap.
  if (!state.x) state.x = Math.round(Math.random() * Math.max(0, winW() - petWidth()));
  currentEngine().reclamp();

  state.ready = true;
  fsm.set('idle');
  guarded('renderChips', renderChips);

  if (fellBackFrom) {
    say(I18n.t('pet.fallback', { name: fellBackFrom }), 3600);
  }

  restoreLock();

  hitTestLoop();

  const ed = await optional('app_edition', {});
  state.caps.furlow = !(ed.ok && ed.value === 'retail');
  guarded('applyCaps', applyCaps);

  if (PET_SLOT === 'a' && state.caps.furlow) {
    state.skinPet = typeof bootPick === 'string' && bootPick && bootPick !== '@line' && bootPick === currentPetId()
      ? bootPick : null;
    const st = await optional('pet_status', {});
    if (st.ok && st.value && st.value.loggedIn) {
      guarded('syncOnce', syncOnce, false);
      guarded('startSyncTimer', startSyncTimer);
    }
  } else if (PET_SLOT !== 'a' && WIN_PARAMS.pet === '@line' && state.caps.furlow) {
    setPet('@line');
  }
}

initInput();
boot().catch((e) => console.error('[main] boot failed', e));
guarded('tagRestore', tagRestore);
guarded('syncToolBtns', syncToolBtns);
guarded('renderTag', renderTag);
setInterval(() => guarded('tagTick', tagTick), 500);
openScriptsGate();
