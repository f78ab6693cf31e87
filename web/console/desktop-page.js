import { PetCharacters } from '../pet/characters.js';
import { PetConfigSchema } from '../pet/config-schema.js';
import { byId, caps, charMeta, consoleInvoke, customNameOf, effEnabled, el, isRecord, mediaFor, refreshSlotPicks, txt } from './console.js';
import { listOrder, renderList } from './roster.js';
import { currentPageId, goToPage, setUiValue, uiValue } from './blocks.js';

// The console's desktop page: the pets' size, the head display's colour and
// text size, start at login, and the four slot cards with their pickers.
// The size, start at login and the slots go through the tray's own actions
// (menu_action), so the tray and the console never disagree; each redraw
// waits for the action's answer, so it never shows the state before it.

const SIZE_PILLS = [[1, 'row.sizeBig'], [0.7, 'row.sizeSmall']];
const HUD_SCALES = ['small', 'medium', 'large'];
const HUD_LABEL = { small: 'row.fsSmall', medium: 'row.fsMedium', large: 'row.fsLarge' };
const SLOT_LETTERS = ['a', 'b', 'c', 'd'];

function traySize() {
  let raw = null;
  try { raw = localStorage.getItem('wombi_size'); } catch (e) { raw = null; }
  const v = raw === null ? NaN : Number(raw);
  return Number.isFinite(v) ? v : 1;
}

function tagColors() {
  const s = typeof PetConfigSchema !== 'undefined' && PetConfigSchema && Array.isArray(PetConfigSchema.UI_TAG_COLORS)
    ? PetConfigSchema.UI_TAG_COLORS : null;
  return s || ['white', 'green', 'blue', 'red', 'amber', 'purple'];
}

// A row of pills; `current` is marked, a pick calls onPick(value).
export function pills(options, current, onPick) {
  const row = el('div', 'pills');
  for (const [value, label] of options) {
    const b = el('button', 'pill' + (value === current ? ' on' : ''), label);
    b.dataset.value = String(value);
    b.addEventListener('click', () => onPick(value, b));
    row.appendChild(b);
  }
  return row;
}

function smallCard(titleKey, control, cls) {
  const c = el('section', 'card small-card' + (cls ? ' ' + cls : ''));
  c.append(el('h2', 'card-title', txt(titleKey)), control);
  return c;
}

// The desktop page is drawn again only while it is still the page shown.
function redrawDesktop() {
  if (currentPageId() === 'desktop') goToPage('desktop');
}

function slotOptions() {
  const out = [];
  if (caps.furlow) out.push(['@line', txt('row.linePet')]);
  for (const id of listOrder()) {
    if (!effEnabled(id)) continue;
    const meta = charMeta(id);
    out.push([id, meta.emoji + ' ' + (customNameOf(id).trim() || meta.name)]);
  }
  return out;
}

async function slotPicture(pick) {
  if (!pick) return el('div', 'slot-empty', txt('desk.slotEmpty'));
  if (pick === '@line') return el('div', 'slot-emoji', '🔗');
  try { await PetCharacters.ensure(pick); } catch (e) { /* shown from what is there */ }
  const p = PetCharacters.profileOf(pick);
  const emoji = () => el('div', 'slot-emoji', charMeta(pick).emoji || '🐾');
  if (!p) return emoji();
  let src = null;
  for (const k of ['walk', 'idle', 'swim', 'fly', 'crawl']) {
    src = p.spriteUrl(k);
    if (src) break;
  }
  if (!src) return emoji();
  const m = mediaFor(src, 96);
  m.addEventListener('error', () => m.replaceWith(emoji()));
  return m;
}

function slotCard(slot, picks, options) {
  const up = slot.toUpperCase();
  const c = el('section', 'card slot-card');
  c.dataset.slot = slot;
  const head = el('div', 'slot-head');
  head.append(el('span', 'slot-name', slot === 'a' ? txt('desk.slotA') : txt('desk.slotN', { slot: up })),
    el('span', 'tag ' + (slot === 'a' ? 'main' : 'companion'), txt(slot === 'a' ? 'desk.tagMain' : 'desk.tagCompanion')));
  const pic = el('div', 'slot-pic');
  const mine = picks[slot] || null;
  slotPicture(mine).then((node) => pic.replaceChildren(node));

  const select = el('select', 'slot-select');
  select.dataset.slot = slot;
  const held = SLOT_LETTERS.filter((s) => s !== slot).map((s) => picks[s]).filter(Boolean);
  if (slot !== 'a') select.appendChild(new Option(txt('row.slotNone'), ''));
  for (const [id, label] of options) {
    if (held.includes(id) && id !== mine) continue;
    select.appendChild(new Option(label, id));
  }
  // The slot's own pick stays offered even when the tray no longer lists it.
  if (mine && !options.some(([id]) => id === mine)) select.appendChild(new Option(mine, mine));
  select.value = mine || '';
  select.addEventListener('change', async () => {
    select.disabled = true;
    try {
      await consoleInvoke('menu_action', { id: 'setpet:' + slot + ':' + select.value });
    } catch (e) { /* the picks read back show what happened */ }
    await refreshSlotPicks();
    renderList();
    redrawDesktop();
  });
  c.append(head, pic, select);
  return c;
}

export async function drawDesktopPage() {
  const root = byId('page-root');
  const page = el('div', 'desktop-page');
  root.appendChild(page);

  const row = el('div', 'row-cards desk-cards');
  const size = traySize();
  row.appendChild(smallCard('row.petSize', pills(SIZE_PILLS.map(([v, k]) => [v, txt(k)]), size, async (v) => {
    try { localStorage.setItem('wombi_size', String(v)); } catch (e) { /* not kept */ }
    try { await consoleInvoke('menu_action', { id: 'setsize:' + v }); } catch (e) { /* the pets keep theirs */ }
    redrawDesktop();
  }), 'size-card'));

  const color = el('select', 'tag-color');
  for (const c of tagColors()) color.appendChild(new Option(txt('color.' + c), c));
  color.value = uiValue('tagColor', 'green');
  color.addEventListener('change', () => {
    setUiValue('tagColor', color.value);
    consoleInvoke('set_ui_pref', { key: 'tagColor', value: color.value })
      .catch((e) => console.warn('[console] tagColor not stored', e));
  });
  row.appendChild(smallCard('row.tagColor', color, 'color-card'));

  row.appendChild(smallCard('row.hudScale', pills(HUD_SCALES.map((v) => [v, txt(HUD_LABEL[v])]), uiValue('hudScale', 'small'), (v) => {
    setUiValue('hudScale', v);
    consoleInvoke('set_ui_pref', { key: 'hudScale', value: v }).catch((e) => console.warn('[console] hudScale not stored', e));
    redrawDesktop();
  }), 'hud-card'));

  const autoBox = el('div', 'pills-slot');
  row.appendChild(smallCard('row.autostart', autoBox, 'autostart-card'));
  page.appendChild(row);

  const display = el('div', 'section-head');
  display.append(el('h2', 'card-title', txt('card.display')), el('div', 'card-sub', txt('card.displaySub')));
  page.appendChild(display);
  const slots = el('div', 'slot-cards');
  page.appendChild(slots);

  // The two host answers come in after the static cards.
  let auto = false;
  try { auto = (await consoleInvoke('autostart_status')) === true; } catch (e) { auto = false; }
  autoBox.appendChild(pills([[true, txt('ui.on')], [false, txt('ui.off')]], auto, async (v) => {
    if (v === auto) return;
    try { await consoleInvoke('menu_action', { id: 'autostart' }); } catch (e) { /* shown as the host has it */ }
    redrawDesktop();
  }));

  let picks;
  try {
    const p = await consoleInvoke('startup_picks');
    picks = isRecord(p) ? p : { a: '', b: null, c: null, d: null };
  } catch (e) {
    picks = { a: '', b: null, c: null, d: null };
  }
  const options = slotOptions();
  for (const s of SLOT_LETTERS) slots.appendChild(slotCard(s, picks, options));
}
