// What every panel of the pet window shares: dragging a panel by its title,
// putting it back in the middle when it opens, copying a text, and the
// two-step delete-all button.
// Nothing here touches the DOM when the script loads.
import { I18n } from '../../i18n/index.js';
import { AppError } from '../../pet/errors.js';
import { guarded } from '../core.js';

// At least this much of a dragged panel stays inside its overlay.
const PANEL_KEEP_X = 60;
const PANEL_KEEP_Y = 40;
// A press on one of these inside the handle is theirs, not a drag.
const PANEL_NO_DRAG = 'button, input, select, textarea, a, label';

// A panel opening closes the status card and hides the quick buttons
// (hud.js, a later script, hands them over as it loads).
const panelLinks = { closeHud: () => {}, hideChips: () => {} };
export function connectPanels(fns) {
  Object.assign(panelLinks, fns);
}

export function clearForPanel() {
  guarded('closeHud', panelLinks.closeHud);
  guarded('hideChips', panelLinks.hideChips);
}

function clampPanel(v, lo, hi) {
  return Math.min(Math.max(v, lo), hi);
}

// A left press on the handle takes the panel out of its centred place and
// moves it with the pointer, kept partly visible.
export function makePanelDraggable(panel, handle) {
  if (!panel || !handle) return;
  let grab = null;
  const place = (clientX, clientY) => {
    const overlay = panel.parentElement;
    if (!overlay) return;
    const o = overlay.getBoundingClientRect();
    const p = panel.getBoundingClientRect();
    const left = clampPanel(clientX - o.left - grab.dx, PANEL_KEEP_X - p.width, o.width - PANEL_KEEP_X);
    const top = clampPanel(clientY - o.top - grab.dy, 0, o.height - PANEL_KEEP_Y);
    panel.style.left = left + 'px';
    panel.style.top = top + 'px';
  };
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const t = e.target;
    if (t && t !== handle && typeof t.closest === 'function' && t.closest(PANEL_NO_DRAG)) return;
    const overlay = panel.parentElement;
    if (!overlay) return;
    const o = overlay.getBoundingClientRect();
    const p = panel.getBoundingClientRect();
    panel.style.position = 'absolute';
    panel.style.margin = '0';
    panel.style.transform = 'none';
    panel.style.left = (p.left - o.left) + 'px';
    panel.style.top = (p.top - o.top) + 'px';
    grab = { dx: e.clientX - p.left, dy: e.clientY - p.top };
    try { handle.setPointerCapture(e.pointerId); } catch (err) { /* a refused capture is ignored */ }
    e.preventDefault();
  });
  handle.addEventListener('pointermove', (e) => {
    if (grab) place(e.clientX, e.clientY);
  });
  const end = (e) => {
    if (!grab) return;
    grab = null;
    try { handle.releasePointerCapture(e.pointerId); } catch (err) { /* ignore */ }
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
}

// Back to the centre: every panel calls this when it opens.
export function resetPanelPos(panel) {
  if (!panel) return;
  for (const k of ['position', 'left', 'top', 'margin', 'transform']) panel.style[k] = '';
}

// ---------------------------------------------------------------- copying

const COPY_SHOW_MS = 1400;

// Writes the text to the clipboard; answers whether it worked. The web
// view's clipboard first; where that is missing or refuses, the document's
// copy command on a text field out of sight.
export async function copyToClipboard(text) {
  const s = text == null ? '' : String(text);
  const clip = typeof navigator !== 'undefined' && navigator ? navigator.clipboard : null;
  if (clip && typeof clip.writeText === 'function') {
    try {
      await clip.writeText(s);
      return true;
    } catch (e) { /* the copy command below */ }
  }
  return copyThroughField(s);
}

function copyThroughField(s) {
  if (typeof document === 'undefined' || !document.body || typeof document.execCommand !== 'function') return false;
  const field = document.createElement('textarea');
  field.value = s;
  field.setAttribute('readonly', '');
  // Selectable, so not display:none; outside the view, so nothing flashes.
  field.style.position = 'fixed';
  field.style.left = '-9999px';
  field.style.top = '0';
  field.style.opacity = '0';
  document.body.appendChild(field);
  try {
    field.select();
    return document.execCommand('copy') === true;
  } catch (e) {
    return false;
  } finally {
    field.remove();
  }
}

// A copy button: the press copies what getText answers then, and the label
// says how it went for a moment, the button disabled meanwhile.
export function makeCopyBtn(getText) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.textContent = I18n.t('notif.copy');
  btn.addEventListener('click', async () => {
    if (btn.disabled) return;
    btn.disabled = true;
    let text = '';
    try { text = getText(); } catch (err) { /* nothing to copy */ }
    const ok = await copyToClipboard(text);
    btn.textContent = I18n.t(ok ? 'notif.copied' : 'notif.copyFailed');
    setTimeout(() => {
      btn.textContent = I18n.t('notif.copy');
      btn.disabled = false;
    }, COPY_SHOW_MS);
  });
  return btn;
}

// -------------------------------------------------------------- delete all

const CLEAR_ARM_MS = 4000;

// A delete-all button that asks twice. The first press arms it for a few
// seconds; a press while armed runs run(setLabel), which may report its
// progress on the label. A failure leaves it armed, so one press retries;
// on success the caller draws its panel anew.
export function makeClearAllBtn(label, run) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.textContent = label;
  let armed = false;
  let disarm = null;
  const setLabel = (text) => { btn.textContent = String(text); };
  btn.addEventListener('click', async () => {
    if (btn.disabled) return;
    if (!armed) {
      armed = true;
      btn.textContent = I18n.t('notif.confirmAgain');
      disarm = setTimeout(() => {
        armed = false;
        disarm = null;
        btn.textContent = label;
      }, CLEAR_ARM_MS);
      return;
    }
    if (disarm !== null) clearTimeout(disarm);
    disarm = null;
    btn.disabled = true;
    btn.textContent = I18n.t('notif.deleting');
    try {
      await run(setLabel);
    } catch (err) {
      btn.disabled = false;
      btn.textContent = I18n.t(AppError.is(err, AppError.SESSION_EXPIRED) ? 'notif.loginExpired' : 'notif.deleteRetry');
    }
  });
  return btn;
}
