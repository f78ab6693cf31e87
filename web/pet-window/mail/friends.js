// The friends centre: the letters from chat-game friends and the friends
// themselves, with a search over names. From here the user replies, writes
// to a friend (this window's pet carries it), copies and deletes letters.
// Opening it marks every letter read, so none of them walks in later.
// Nothing here touches the DOM when the script loads.
import { I18n } from '../../i18n/index.js';
import { PetCharacters } from '../../pet/characters.js';
import { AppError } from '../../pet/errors.js';
import { petEl, petInvoke, state } from '../core.js';
import { setClickThrough } from '../input.js';
import { clearForPanel, makeClearAllBtn, makeCopyBtn, makePanelDraggable, resetPanelPos } from '../widgets/panels.js';
import { fmtClockTime, notifTimeMs } from '../widgets/notice-centre.js';
import { connectHud } from '../hud.js';
import { MAIL_TEXT_MAX, fmail, setFriendUnread, updateFriendBadge } from './inbox.js';
import { startDirectSend } from './reply.js';
import { mailButton, mailPart } from './letter-panel.js';

export let friendData = { friends: [], messages: [] };
let friendsPanel = null;

// ------------------------------------------------------------ pure parts

export function friendDisplayName(name, id) {
  if (typeof name === 'string' && name) return name;
  if (id !== undefined && id !== null && String(id)) return I18n.t('mail.playerFallback', { tail: String(id).slice(-4) });
  return I18n.t('mail.friend');
}

// Letters are stamped in Unix ms; shown as the notification centre shows
// its times, on the user's own clock, so one letter has one time in both.
export function friendTimeStr(t) {
  return fmtClockTime(notifTimeMs(t));
}

function friendNameMatches(name, kw) {
  return !kw || String(name || '').toLowerCase().includes(kw);
}

function friendLists(data, search) {
  const kw = String(search || '').trim().toLowerCase();
  return {
    kw,
    letters: data.messages.filter((m) => m && friendNameMatches(m.name, kw)),
    friends: data.friends.filter((f) => f && friendNameMatches(f.name, kw)),
    unread: data.messages.filter((m) => m && m.read !== true).length,
    deletable: data.messages.filter((m) => m && m.id !== undefined && m.id !== null && m.id !== '').length,
  };
}

// ------------------------------------------------------------- the panel

function buildFriendsPanel(overlay) {
  const panel = mailPart('div', 'panel friends-panel');
  panel.id = 'friends-panel';
  const head = mailPart('div', 'panel-head');
  const title = mailPart('span', 'panel-title');
  const close = mailPart('button', 'panel-close', '✕');
  close.id = 'friends-close';
  close.type = 'button';
  head.append(title, close);
  const search = mailPart('input', 'friends-search');
  search.id = 'friends-search';
  search.type = 'search';
  search.autocomplete = 'off';
  search.setAttribute('autocomplete', 'off');
  const body = mailPart('div', 'friends-body');
  body.id = 'friends-body';
  panel.append(head, search, body);
  overlay.append(panel);
  close.addEventListener('click', closeFriendsPanel);
  overlay.addEventListener('click', (e) => { if (e.target === overlay) closeFriendsPanel(); });
  search.addEventListener('input', renderFriendsPanel);
  makePanelDraggable(panel, head);
  return { overlay, panel, head, title, close, search, body };
}

function friendsPanelOpen() {
  return !!friendsPanel && !friendsPanel.overlay.classList.contains('hidden');
}

export async function openFriendsPanel() {
  const overlay = petEl('friends-overlay');
  if (!overlay) return;
  clearForPanel();
  state.panelOpen = true;
  await setClickThrough(false);
  if (!friendsPanel) friendsPanel = buildFriendsPanel(overlay);
  const p = friendsPanel;
  resetPanelPos(p.panel);
  p.title.textContent = I18n.t('mail.friendsTitle');
  p.title.title = I18n.t('ui.dragTip');
  p.close.title = I18n.t('ui.close');
  p.search.placeholder = I18n.t('mail.searchFriends');
  p.search.value = '';
  p.body.replaceChildren(mailPart('div', 'n-empty', I18n.t('ui.loading')));
  overlay.classList.remove('hidden');
  let ans;
  try {
    ans = await petInvoke('friend_list', {});
  } catch (e) {
    const msg = AppError.is(e, AppError.SESSION_EXPIRED) ? I18n.t('notif.sessionExpired') : AppError.text(e);
    p.body.replaceChildren(mailPart('div', 'n-empty', I18n.t('mail.loadFailed', { msg })));
    return;
  }
  friendData = {
    friends: ans && Array.isArray(ans.friends) ? ans.friends : [],
    messages: ans && Array.isArray(ans.messages) ? ans.messages : [],
  };
  renderFriendsPanel();
  if (friendData.messages.some((m) => m && m.read !== true)) {
    petInvoke('friend_messages_read', {}).catch(() => { /* the badge clears anyway */ });
    setFriendUnread(0);
    updateFriendBadge();
  }
  for (const m of friendData.messages) {
    if (m && m.id !== undefined && m.id !== null && m.id !== '') fmail.seenIds.add(String(m.id));
  }
}

function closeFriendsPanel() {
  if (friendsPanel) friendsPanel.overlay.classList.add('hidden');
  state.panelOpen = false;
}

function renderFriendsPanel() {
  if (!friendsPanel) return;
  const p = friendsPanel;
  const view = friendLists(friendData, p.search.value);
  const out = [];

  const inbox = mailPart('div', 'f-sec');
  const unread = view.unread > 0 ? I18n.t('mail.inboxUnread', { n: view.unread }) : '';
  inbox.append(mailPart('span', 'f-sec-label', I18n.t('mail.inbox', { unread })));
  // Hidden while searching: it would also delete what the filter hides.
  if (!view.kw && view.deletable > 0) {
    inbox.append(makeClearAllBtn(I18n.t('mail.clearAll', { n: view.deletable }), clearAllFriendMessages));
  }
  out.push(inbox);
  if (!view.letters.length) out.push(mailPart('div', 'n-empty', I18n.t(view.kw ? 'mail.noMatch' : 'mail.empty')));
  for (const m of view.letters) out.push(friendLetterItem(m));

  out.push(mailPart('div', 'f-sec', I18n.t('mail.friends', { n: friendData.friends.length })));
  if (!friendData.friends.length) out.push(mailPart('div', 'n-empty', I18n.t('mail.noFriends')));
  else if (!view.friends.length) out.push(mailPart('div', 'n-empty', I18n.t('mail.noFriendMatch')));
  for (const f of view.friends) out.push(friendItem(f));
  p.body.replaceChildren(...out);
}

function letterIcon(species) {
  const prof = typeof species === 'string' && species ? PetCharacters.anyProfileOf(species) : null;
  return prof && prof.emoji ? prof.emoji : '✉️';
}

function friendLetterItem(m) {
  const item = mailPart('div', m.read === true ? 'n-item' : 'n-item unread');
  const head = mailPart('div', 'n-head');
  const name = friendDisplayName(m.name, m.from);
  head.append(mailPart('span', 'n-title', letterIcon(m.species) + ' ' + name), mailPart('span', 'n-time', friendTimeStr(m.at)));
  item.append(head);
  const text = m.text === undefined || m.text === null ? '' : String(m.text);
  if (text) item.append(mailPart('div', 'n-body', text));
  const actions = mailPart('div', 'n-actions');
  if (m.from) actions.append(mailButton(I18n.t('mail.replyBack'), 'primary', () => openComposeBox(item, String(m.from), name)));
  if (text) actions.append(makeCopyBtn(() => text));
  if (m.id !== undefined && m.id !== null && m.id !== '') {
    const del = mailButton(I18n.t('ui.delete'), 'danger', async () => {
      if (del.disabled) return;
      del.disabled = true;
      try {
        await petInvoke('friend_message_delete', { id: String(m.id) });
      } catch (e) {
        del.disabled = false;
        del.textContent = I18n.t(AppError.is(e, AppError.SESSION_EXPIRED) ? 'notif.loginExpired' : 'notif.deleteRetry');
        return;
      }
      friendData.messages = friendData.messages.filter((x) => x !== m);
      renderFriendsPanel();
    });
    actions.append(del);
  }
  item.append(actions);
  return item;
}

function friendItem(f) {
  const item = mailPart('div', 'n-item f-friend');
  const head = mailPart('div', 'n-head');
  const name = friendDisplayName(f.name, f.id);
  head.append(mailPart('span', 'n-title', '🐾 ' + name), mailPart('span', 'f-chevron', '✉️'));
  if (f.id) head.addEventListener('click', () => openComposeBox(item, String(f.id), name));
  item.append(head);
  return item;
}

function openComposeBox(item, id, name) {
  const open = item.querySelector('.n-reply');
  if (open) {
    const area = open.querySelector('textarea');
    if (area) area.focus();
    return;
  }
  const box = mailPart('div', 'n-reply');
  const area = mailPart('textarea');
  area.maxLength = MAIL_TEXT_MAX;
  area.placeholder = I18n.t('mail.toPlaceholder', { name: friendDisplayName(name, id) });
  const row = mailPart('div', 'n-actions');
  const send = mailButton(I18n.t('mail.sendTo'), 'primary', () => {
    const text = String(area.value || '').trim();
    if (!text) {
      area.focus();
      return;
    }
    closeFriendsPanel();
    startDirectSend(text, id, false);
  });
  const cancel = mailButton(I18n.t('ui.cancel'), 'friend-cancel', () => box.remove());
  row.append(send, cancel);
  box.append(area, row);
  item.append(box);
  area.focus();
}

// One at a time: the service has no batch deletion. A failure stops the run
// and the button says so; what was deleted stays out.
async function clearAllFriendMessages(setLabel) {
  const doomed = friendData.messages.filter((m) => m && m.id !== undefined && m.id !== null && m.id !== '');
  for (let i = 0; i < doomed.length; i++) {
    setLabel(I18n.t('mail.deletingN', { i: i + 1, total: doomed.length }));
    await petInvoke('friend_message_delete', { id: String(doomed[i].id) });
    friendData.messages = friendData.messages.filter((x) => x !== doomed[i]);
  }
  setFriendUnread(0);
  updateFriendBadge();
  renderFriendsPanel();
}

connectHud({ openFriendsPanel });
