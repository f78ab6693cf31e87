// The letter panel a click on the visitor opens: the letter as text, and
// its reply box or a reminder's buttons.
import { CalCore } from '../../calendar/cal-core.js';
import { I18n } from '../../i18n/index.js';
import { guarded, petEl, petInvoke, state } from '../core.js';
import { setClickThrough } from '../input.js';
import { clearForPanel, makeCopyBtn, makePanelDraggable, resetPanelPos } from '../widgets/panels.js';
import { calCardDone, calCardSnooze, openCalPanel } from '../widgets/reminders.js';
import { MAIL_TEXT_MAX, fmail, mailPanel, setMailPanel } from './inbox.js';
import { cancelAutoLeave, connectVisitor, dismissVisitor, endMailEpisode, visitorProfile } from './visitor.js';
import { startPickPhase } from './reply.js';

// ------------------------------------------------------------ the panel

function mailPanelOpen() {
  return !!mailPanel && !mailPanel.overlay.classList.contains('hidden');
}

export function mailPart(tag, cls, text) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (text !== undefined) el.textContent = text;
  return el;
}

function buildMailPanel(overlay) {
  const panel = mailPart('div', 'panel mail-panel');
  panel.id = 'mail-panel';
  const head = mailPart('div', 'panel-head');
  const title = mailPart('span', 'panel-title');
  const close = mailPart('button', 'panel-close', '✕');
  close.id = 'mail-panel-close';
  close.type = 'button';
  head.append(title, close);
  const body = mailPart('div', 'mail-panel-body');
  body.id = 'mail-panel-body';
  panel.append(head, body);
  overlay.append(panel);
  close.addEventListener('click', closeMailPanelDismiss);
  overlay.addEventListener('click', (e) => { if (e.target === overlay) closeMailPanelDismiss(); });
  makePanelDraggable(panel, head);
  return { overlay, panel, head, title, close, body };
}

export function mailButton(text, cls, run) {
  const b = mailPart('button', cls || '', text);
  b.type = 'button';
  b.addEventListener('click', run);
  return b;
}

// What the reminder's own buttons run (widgets/reminders.js); a test may
// put recorders in their place.
export const reminderActions = { done: calCardDone, snooze: calCardSnooze, edit: openCalPanel };

function reminderButtons(cal) {
  const n = typeof CalCore !== 'undefined' && CalCore.SNOOZE_MIN ? CalCore.SNOOZE_MIN : 10;
  return [
    mailButton('✓ ' + I18n.t('cal.done'), 'primary', () => {
      guarded('calCardDone', reminderActions.done, cal);
      closeMailPanelDismiss();
    }),
    mailButton('🕘 ' + I18n.t('cal.snooze', { n }), '', () => {
      guarded('calCardSnooze', reminderActions.snooze, cal);
      closeMailPanelDismiss();
    }),
    mailButton('✏️ ' + I18n.t('cal.edit'), '', () => {
      closeMailPanelDismiss();
      guarded('openCalPanel', reminderActions.edit, 'form', { id: cal.evId });
    }),
  ];
}

function addReplyBox(item, actions) {
  if (item.querySelector('.n-reply')) return;
  const box = mailPart('div', 'n-reply');
  const area = mailPart('textarea');
  area.maxLength = MAIL_TEXT_MAX;
  area.placeholder = I18n.t('mail.replyPlaceholder');
  const send = mailButton(I18n.t('mail.send'), 'primary', () => {
    const text = String(area.value || '').trim();
    if (!text) {
      area.focus();
      return;
    }
    closeMailPanel();
    dismissVisitor(() => startPickPhase(text));
  });
  box.append(area, send);
  item.insertBefore(box, actions.nextSibling);
  area.focus();
}

export function openMailPanel() {
  const letter = fmail.active;
  const overlay = petEl('mail-overlay');
  if (!letter || !overlay) return;
  cancelAutoLeave();
  clearForPanel();
  state.panelOpen = true;
  setClickThrough(false);
  if (!mailPanel) setMailPanel(buildMailPanel(overlay));
  const p = mailPanel;
  p.title.textContent = I18n.t(letter.reminder ? 'remind.panelTitle' : 'mail.panelTitle');
  p.title.title = I18n.t('ui.dragTip');
  p.close.title = I18n.t('ui.close');
  const prof = visitorProfile();
  const emoji = letter.reminder ? '⏰' : (prof && prof.emoji) || '🐾';
  const item = mailPart('div', 'n-item');
  const head = mailPart('div', 'n-head');
  head.append(mailPart('span', 'n-title', emoji + ' ' + letter.name));
  item.append(head, mailPart('div', 'n-body', letter.text));
  const actions = mailPart('div', 'n-actions');
  if (letter.reminder && letter.cal) {
    actions.append(...reminderButtons(letter.cal));
  }
  if (letter.reminder && !actions.children.length) {
    actions.append(mailButton(I18n.t('mail.ok'), 'primary', closeMailPanelDismiss));
  } else if (!letter.reminder && (letter.from || letter.demo)) {
    // A letter without a sender has nobody to answer: no reply that would
    // walk off and come back as if delivered.
    actions.append(mailButton(I18n.t('mail.reply'), 'primary', () => addReplyBox(item, actions)));
  }
  if (!letter.cal) actions.append(makeCopyBtn(() => letter.text));
  item.append(actions);
  p.body.replaceChildren(item);
  resetPanelPos(p.panel);
  overlay.classList.remove('hidden');
  if (!letter.reminder && !letter.demo) {
    // The service marks every letter read; none plays again after a restart.
    petInvoke('friend_messages_read', {}).catch(() => {});
  }
}

function closeMailPanel() {
  if (mailPanel) mailPanel.overlay.classList.add('hidden');
  state.panelOpen = false;
}

function closeMailPanelDismiss() {
  closeMailPanel();
  dismissVisitor(endMailEpisode);
}

connectVisitor({ mailPanelOpen, openMailPanel });
