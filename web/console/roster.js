import { I18n } from '../i18n/index.js';
import { PetCharacters } from '../pet/characters.js';
import {
  accountPart, byId, charMeta, customNameOf, detailPart, effEnabled, effSizeMul, effWalkSpeed, el, installedEntry, isRecord,
  isText, mediaFor, partCall, petCfg, profileOf, setSizeFields, state, storeStatus, txt, walksOnGround,
} from './console.js';

// The console's character roster (the block `pet-list`): the order, the two
// sections with the tray-visibility snapshot, the groups and their filter,
// the cards with their status, actions and thumbnails, and the selection.
// Download and deletion belong to the downloads part of ConsoleAccount; a
// card offers them only when that part is there.

const LOCO_ORDER = ['ground', 'flyer', 'fish', 'climber', 'legacy'];

let listExpanded = false;
let petFilter = (() => {
  try {
    return localStorage.getItem('wombi_console_petfilter') || 'all';
  } catch (e) {
    return 'all';
  }
})();
let trayHiddenSnap = new Set();
let rosterGen = 0;          // a thumbnail for an older drawing is dropped
let thumbWatch = null;      // IntersectionObserver of the cards' thumbnails
let openCardMenu = null;

export function listOrder() {
  const out = [];
  const add = (id) => { if (isText(id) && id && !out.includes(id)) out.push(id); };
  for (const c of state.installedChars) add(c.id);
  const acc = accountPart();
  const offered = acc ? acc.offeredIds : null;
  if (Array.isArray(offered)) for (const id of offered) add(id);
  for (const id of state.ownedSpecies) add(id);
  return out.filter((id) => !state.removedChars.includes(id));
}

// Who is hidden from the tray, as of boot or the last save: ticking a box
// does not move its card until the next save.
export function takeTraySnap() {
  trayHiddenSnap = new Set(listOrder().filter((id) => !effEnabled(id)));
}

export function rosterSections() {
  const order = listOrder();
  const installed = order.filter((id) => installedEntry(id));
  return {
    main: installed.filter((id) => !trayHiddenSnap.has(id)),
    rest: installed.filter((id) => trayHiddenSnap.has(id)).concat(order.filter((id) => !installedEntry(id))),
  };
}

function groupOf(id) {
  const meta = charMeta(id);
  if (meta.source === 'legacy' || !meta.animated) return '@loco:legacy';
  const loco = profileOf(id).locomotion;
  const mode = loco && loco.mode;
  return '@loco:' + (LOCO_ORDER.includes(mode) ? mode : 'ground');
}

function groupRank(key) {
  const i = LOCO_ORDER.indexOf(key.replace(/^@loco:/, ''));
  return i < 0 ? 999 : i;
}

function sortGroups(keys) {
  return keys.slice().sort((a, b) => groupRank(a) - groupRank(b) || (a < b ? -1 : a > b ? 1 : 0));
}

const groupLabel = (key) => txt('console.group.' + key.replace(/^@loco:/, ''));

function slotOf(id) {
  for (const s of ['a', 'b', 'c', 'd']) if (state.slotPicks[s] === id) return s;
  return null;
}

function installedActions(id) {
  const p = PetCharacters.profileOf(id);
  const acts = p && p.manifest && isRecord(p.manifest.actions) ? p.manifest.actions : null;
  return acts ? Object.keys(acts) : null;
}

function canUpdate(id, st) {
  const inst = installedEntry(id);
  if (!inst || !st.offered) return false;
  if (st.availRev > (Number(inst.rev) || 0)) return true;
  const have = installedActions(id);
  return !!have && st.offeredActions.some((a) => !have.includes(a));
}

export function statusChip(id, st) {
  const inst = installedEntry(id);
  if (canUpdate(id, st)) return ['update', txt('console.st.update')];
  if (inst && inst.source === 'builtin') return ['builtin', txt('console.st.builtin')];
  if (inst) return ['installed', txt('console.st.installed')];
  if (st.offered) return ['none', txt('console.st.notInstalled')];
  return ['furlow', txt('console.st.furlow')];
}

// The main button and the "⋯" items of a card; nothing without the downloads
// part of the module (the identity card alone offers no downloads).
export function cardActions(id, st) {
  const acc = accountPart();
  const out = { main: null, menu: [] };
  if (!acc || typeof acc.statusFor !== 'function') return out;
  const inst = installedEntry(id);
  const download = (re) => () => partCall(accountPart, 'download', id, re);
  const upd = canUpdate(id, st);
  if (inst && inst.source === 'builtin') {
    if (upd) out.main = { label: txt('console.act.update'), run: download(false) };
    else if (st.offered && inst.downloaded === true && (Number(inst.rev) || 0) === st.availRev) {
      out.menu.push({ label: txt('console.act.redownload'), run: download(true) });
    }
  } else if (inst && inst.source === 'vault') {
    if (upd) out.main = { label: txt('console.act.update'), run: download(false) };
    else if (st.offered) out.menu.push({ label: txt('console.act.redownload'), run: download(true) });
    out.menu.push({ label: txt('console.act.delete'), danger: true, run: () => partCall(accountPart, 'remove', id) });
  } else if (!inst && st.offered) {
    out.main = { label: txt('console.act.download'), run: download(false) };
  }
  return out;
}

function closeCardMenu() {
  if (openCardMenu) openCardMenu.remove();
  openCardMenu = null;
}

function showCardMenu(button, items) {
  closeCardMenu();
  const menu = el('div', 'card-menu');
  for (const it of items) {
    const b = el('button', 'card-menu-item' + (it.danger ? ' danger' : ''), it.label);
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      closeCardMenu();
      it.run();
    });
    menu.appendChild(b);
  }
  const r = button.getBoundingClientRect();
  menu.style.top = (r.bottom + 4) + 'px';
  menu.style.left = Math.max(8, r.right - 130) + 'px';
  document.body.appendChild(menu);
  openCardMenu = menu;
}

if (typeof document !== 'undefined') {
  document.addEventListener('click', (e) => {
    if (openCardMenu && !openCardMenu.contains(e.target)) closeCardMenu();
  });
}

// Thumbnails load when a card comes within 200 px of the view; a video
// pauses while its card is out of view.
function watchThumbs() {
  if (thumbWatch) thumbWatch.disconnect();
  if (typeof IntersectionObserver !== 'function') {
    thumbWatch = null;
    return;
  }
  thumbWatch = new IntersectionObserver((entries) => {
    for (const en of entries) {
      const box = en.target;
      if (en.isIntersecting) {
        if (!box.dataset.asked) loadThumb(box);
        const v = box.querySelector('video');
        if (v && v.paused) v.play().catch(() => {});
      } else {
        const v = box.querySelector('video');
        if (v && !v.paused) v.pause();
      }
    }
  }, { rootMargin: '200px' });
}

function loadThumb(box) {
  box.dataset.asked = '1';
  const id = box.dataset.id;
  const gen = rosterGen;
  Promise.resolve(PetCharacters.thumbSrc(id)).then((src) => {
    if (gen !== rosterGen || !box.isConnected) return;
    if (!src) return;
    const m = mediaFor(src, 64);
    m.addEventListener('error', () => { box.textContent = '?'; });
    box.textContent = '';
    box.appendChild(m);
  }, () => {});
}

function slotBadge(id) {
  const s = slotOf(id);
  if (!s) return null;
  const up = s.toUpperCase();
  const b = el('span', 'slot-badge ' + (s === 'a' ? 'main' : 'companion'), up);
  b.title = s === 'a' ? txt('console.list.slotMain') : txt('console.list.slotN', { slot: up });
  return b;
}

function petCard(id) {
  const meta = charMeta(id);
  const inst = installedEntry(id);
  const st = storeStatus(id);
  const card = el('div', 'pet-card' + (id === state.selected ? ' selected' : '') + (inst ? '' : ' dim'));
  card.title = id;
  card.dataset.id = id;

  const tick = el('input', 'tray-tick');
  tick.type = 'checkbox';
  tick.checked = effEnabled(id);
  tick.title = txt('console.list.trayTip');
  tick.addEventListener('click', (e) => {
    e.stopPropagation();
    petCfg(id).enabled = tick.checked;
  });
  card.appendChild(tick);
  const badge = slotBadge(id);
  if (badge) card.appendChild(badge);

  const thumb = el('div', 'thumb', '?');
  thumb.dataset.id = id;
  card.appendChild(thumb);
  if (inst) {
    if (thumbWatch) thumbWatch.observe(thumb);
    else loadThumb(thumb);
  }

  const rev = st.offered ? st.availRev : (inst ? Number(inst.rev) || 0 : 0);
  card.appendChild(el('div', 'pet-name', (customNameOf(id).trim() || meta.name) + (rev > 0 ? ' r' + rev : '')));

  const foot = el('div', 'pet-foot');
  if (st.progress) {
    foot.appendChild(el('span', 'pet-progress', st.progress));
  } else {
    const [kind, label] = statusChip(id, st);
    foot.appendChild(el('span', 'chip st-' + kind, label));
    const acts = cardActions(id, st);
    if (acts.main) {
      const b = el('button', 'mini primary', acts.main.label);
      b.addEventListener('click', (e) => { e.stopPropagation(); acts.main.run(); });
      foot.appendChild(b);
    }
    if (acts.menu.length) {
      const more = el('button', 'mini more', '⋯');
      more.title = txt('console.act.more');
      more.addEventListener('click', (e) => { e.stopPropagation(); showCardMenu(more, acts.menu); });
      foot.appendChild(more);
    }
  }
  card.appendChild(foot);
  card.addEventListener('click', () => selectPet(id));
  return card;
}

function groupHead(label, n) {
  const h = el('div', 'group-head');
  h.append(el('span', '', label), el('span', 'group-n', String(n)));
  return h;
}

export function renderList() {
  const box = byId('pet-list');
  if (!box || !state.booted) return;
  rosterGen++;
  closeCardMenu();
  watchThumbs();
  const { main, rest } = rosterSections();
  const present = sortGroups([...new Set([...main, ...rest].map(groupOf))]);
  if (petFilter !== 'all' && !present.includes(petFilter)) petFilter = 'all';
  const passes = (id) => petFilter === 'all' || groupOf(id) === petFilter;
  const frag = document.createDocumentFragment();

  if (present.length > 1) {
    const row = el('div', 'filter-row');
    const all = main.length + rest.length;
    const chip = (key, label, n) => {
      const c = el('button', 'filter-chip' + (petFilter === key ? ' on' : ''));
      c.dataset.filter = key;
      c.append(el('span', '', label), el('span', 'group-n', String(n)));
      c.addEventListener('click', () => {
        petFilter = key;
        try { localStorage.setItem('wombi_console_petfilter', key); } catch (e) { /* not kept */ }
        renderList();
      });
      row.appendChild(c);
    };
    chip('all', I18n.locale === 'en' ? 'All' : '全部', all);
    for (const g of present) chip(g, groupLabel(g), [...main, ...rest].filter((id) => groupOf(id) === g).length);
    frag.appendChild(row);
  }

  for (const g of present) {
    if (petFilter !== 'all' && g !== petFilter) continue;
    const ids = main.filter((id) => groupOf(id) === g);
    if (!ids.length) continue;
    const sec = el('div', 'pet-group');
    sec.dataset.group = g;
    sec.appendChild(groupHead(groupLabel(g), ids.length));
    const grid = el('div', 'pet-grid');
    for (const id of ids) grid.appendChild(petCard(id));
    sec.appendChild(grid);
    frag.appendChild(sec);
  }

  const restShown = rest.filter(passes);
  if (restShown.length) {
    if (listExpanded) {
      const sec = el('div', 'pet-group rest');
      sec.dataset.group = 'rest';
      sec.appendChild(groupHead(txt('console.group.rest'), restShown.length));
      const grid = el('div', 'pet-grid');
      for (const id of restShown) grid.appendChild(petCard(id));
      sec.appendChild(grid);
      frag.appendChild(sec);
    }
    const toggle = el('button', 'list-toggle',
      listExpanded ? txt('console.list.collapse') : txt('console.list.expand', { n: restShown.length }));
    toggle.addEventListener('click', () => {
      listExpanded = !listExpanded;
      renderList();
    });
    frag.appendChild(toggle);
  }

  box.replaceChildren(frag);
  const count = byId('pet-count');
  if (count) {
    const ids = listOrder();
    count.textContent = txt('card.myPets.count', { on: ids.filter(effEnabled).length, all: ids.length });
  }
}

// The first card selected: the orange cat where it is in the main section,
// else the first card.
export function firstSelection() {
  const { main, rest } = rosterSections();
  if (main.includes('cat_orange')) return 'cat_orange';
  return main[0] || rest[0] || null;
}

export async function selectPet(id) {
  state.selected = id;
  renderList();
  const title = byId('pet-title');
  const detail = byId('pet-detail');
  title.removeAttribute('data-i18n');
  const meta = charMeta(id);
  const head = txt('console.pet.title', { name: customNameOf(id).trim() || meta.name, id });
  let ok = false;
  try {
    ok = await PetCharacters.ensure(id);
  } catch (e) {
    ok = false;
  }
  if (state.selected !== id) return;
  if (!ok) {
    title.textContent = head + ' — ' + txt('console.pet.notDownloaded');
    detail.hidden = true;
    byId('preview').replaceChildren();
    return;
  }
  title.textContent = meta.animated ? head : head + ' — ' + txt('console.pet.legacy');
  detail.hidden = false;
  setSizeFields(effSizeMul(id));
  byId('custom-name').value = customNameOf(id);
  const ground = walksOnGround(id);
  byId('walk-speed-fld').hidden = !ground;
  if (ground) {
    const v = effWalkSpeed(id);
    byId('walk-speed-slider').value = String(v);
    byId('walk-speed-val').textContent = Math.round(v * 100) + '%';
  }
  partCall(detailPart, 'render');
}
