import { AppError } from '../../pet/errors.js';
import { I18n } from '../../i18n/index.js';
import { PetCharacters } from '../../pet/characters.js';
import { byId, consoleInvoke, consoleListen, el, installedEntry, isRecord, isText, refreshInstalled, state, txt } from '../console.js';
import { firstSelection, listOrder, renderList, selectPet } from '../roster.js';
import { confirmBox } from '../blocks.js';

// The console's character downloads: the service's character list behind the
// roster's status chips and buttons, installing and deleting from a roster
// card with the install's progress in place of its buttons, and downloading
// every offered character again. Its functions are members of
// ConsoleAccount (account.js), and the renewal of the service's list is a
// step of ConsoleAccount.refresh; the roster reaches them through the account
// part main.js hands the core. Outside text (names, file names, the host's
// messages) reaches the page as text only.

// Character id -> the progress text its roster card shows while it installs.
const downloading = {};
// The service's ServiceCharacter records; the last list obtained stays when
// renewing it fails, so what was offered stays offered offline.
let serviceList = [];

const textList = (v) => (Array.isArray(v) ? v.filter(isText) : []);

function recordOf(id) {
  return serviceList.find((r) => r.character_id === id) || null;
}

export function statusFor(id) {
  const rec = recordOf(id);
  const acts = rec && isRecord(rec.actions) ? rec.actions : {};
  const extra = textList(acts.extra);
  return {
    offered: !!rec,
    availRev: rec && Number.isInteger(rec.rev) ? rec.rev : 0,
    extra,
    offeredActions: textList(acts.base).concat(extra),
    progress: Object.prototype.hasOwnProperty.call(downloading, id) ? downloading[id] : null,
  };
}

export function offeredIds() {
  const out = [];
  for (const r of serviceList) if (!out.includes(r.character_id)) out.push(r.character_id);
  return out;
}

export function metaFor(id) {
  const rec = recordOf(id);
  return rec ? { display_name: rec.display_name, emoji: rec.emoji } : null;
}

function displayNameFor(id) {
  const rec = recordOf(id);
  if (rec && isText(rec.display_name) && rec.display_name) return rec.display_name;
  const inst = installedEntry(id);
  if (inst && isText(inst.displayName) && inst.displayName) return inst.displayName;
  return id;
}

// The console's message line, shared with the identity card; made beside
// the save status when no other module has made it yet.
function msgLine() {
  let line = byId('redeem-msg');
  if (!line) {
    line = el('span', 'redeem-msg');
    line.id = 'redeem-msg';
    line.setAttribute('role', 'status');
    const status = byId('status');
    if (status && status.parentNode) status.parentNode.insertBefore(line, status.nextSibling);
    else document.body.appendChild(line);
  }
  return line;
}

function showMsg(text, ok) {
  const line = msgLine();
  line.textContent = text || '';
  line.style.color = ok === true ? '#7c7' : ok === false ? '#e88' : '';
}

// The progress of one "vault-progress" payload, applied to `table`;
// answers whether it changed anything.
export function applyProgress(table, payload) {
  const p = isRecord(payload) ? payload : {};
  if (!isText(p.characterId) || !p.characterId) return false;
  if (p.phase === 'done') {
    delete table[p.characterId];
  } else {
    table[p.characterId] = txt('link.dl.progress', {
      done: (Number(p.done) || 0) + 1,
      total: Number(p.total) || 0,
      file: isText(p.file) ? p.file : '',
    });
  }
  return true;
}

function onProgress(payload) {
  if (applyProgress(downloading, payload)) renderList();
}

// Installs or updates one character; answers whether it succeeded.
export async function download(id, redownload) {
  downloading[id] = txt('link.dl.preparing');
  renderList();
  try {
    await consoleInvoke('vault_download_character', { characterId: id, redownload: !!redownload });
  } catch (e) {
    delete downloading[id];
    renderList();
    showMsg(txt('link.dl.failed', { msg: AppError.text(e) }), false);
    return false;
  }
  delete downloading[id];
  await refreshInstalled();
  renderList();
  return true;
}

// A modal choice: "purge", "keep" or null.
export function chooseRemoval(displayName) {
  return new Promise((resolve) => {
    const overlay = el('div', 'confirm-overlay');
    const card = el('div', 'confirm-card');
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    const body = el('p', 'confirm-text');
    body.innerHTML = I18n.html('link.del.body');
    const actions = el('div', 'confirm-actions');
    const purge = el('button', 'mini danger', txt('link.del.purge'));
    const keep = el('button', 'mini', txt('link.del.keep'));
    const cancel = el('button', 'mini', txt('ui.cancel'));
    actions.append(purge, keep, cancel);
    card.append(el('h3', 'confirm-title', txt('link.del.title', { name: displayName })), body, actions);
    overlay.appendChild(card);
    const done = (choice) => {
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      resolve(choice);
    };
    const onKey = (e) => { if (e.key === 'Escape') done(null); };
    purge.addEventListener('click', () => done('purge'));
    keep.addEventListener('click', () => done('keep'));
    cancel.addEventListener('click', () => done(null));
    overlay.addEventListener('click', (e) => { if (e.target === overlay) done(null); });
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    cancel.focus();
  });
}

export async function remove(id) {
  const choice = await chooseRemoval(displayNameFor(id));
  if (choice === null) return;
  const renounce = choice === 'purge';
  try {
    await consoleInvoke('vault_delete_character', { characterId: id, renounce });
  } catch (e) {
    showMsg(txt('link.del.failed', { msg: AppError.text(e) }), false);
    return;
  }
  PetCharacters.unregister(id);
  showMsg(txt(renounce ? 'link.del.purgeOk' : 'link.del.keepOk'), true);
  await refreshInstalled();
  renderList();
  // The detail pane must not keep editing files that are gone.
  if (state.selected === id) {
    const next = listOrder().includes(id) ? id : firstSelection();
    if (next) selectPet(next);
  }
}

// Renews the service's list and redraws the roster.
export async function refreshList() {
  try {
    const list = await consoleInvoke('vault_list_characters');
    if (Array.isArray(list)) serviceList = list.filter((r) => isRecord(r) && isText(r.character_id) && r.character_id);
  } catch (e) { /* the last list stays */ }
  renderList();
}

// Every offered character of the roster again, one after another; a
// failure shows its message and the next one starts.
export async function redownloadAll() {
  const ids = listOrder().filter((id) => statusFor(id).offered);
  if (!ids.length) return;
  const yes = await confirmBox('row.redownload', 'row.redownloadConfirm', { n: ids.length }, 'ui.start', false);
  if (!yes) return;
  for (const id of ids) await download(id, true);
}

consoleListen('vault-progress', onProgress);

