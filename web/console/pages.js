import { PetCharacters } from '../pet/characters.js';
import { CalUI } from '../calendar/cal-ui.js';
import { byId, consoleInvoke, consoleListen, consoleListenRaw, el, isRecord, isText, state, txt } from './console.js';
import { renderList, selectPet } from './roster.js';
import { UpdateBox } from './update-box.js';
import { adopt, applyTheme, card, handNavigation, releaseBlocks, renderAccount, uiValue } from './blocks.js';
import { drawDesktopPage } from './desktop-page.js';
import { drawGenPage, drawLinkPage } from './general-pages.js';
import { ScenarioEditor } from './scenario-editor.js';

// The console's pages and side bar: the page list and navigation, the
// version pill, the help drawer and the characters, calendar and
// encounter-rule pages. The desktop page (desktop-page.js) and the link and
// general pages (general-pages.js) are drawn from here; the pieces every
// page draws with are in blocks.js, which this module hands the navigation.

// Line drawings on a 24-unit grid, stroked in the text colour; the paw is filled.
const NAV_ICONS = {
  paw: { fill: true, d: ['M12 13.5c-3 0-5.5 2.6-5.5 4.8 0 1.6 1.3 2.2 2.7 2.2 1.2 0 1.8-.6 2.8-.6s1.6.6 2.8.6c1.4 0 2.7-.6 2.7-2.2 0-2.2-2.5-4.8-5.5-4.8z',
    'M6.2 11.6a1.9 2.4 0 1 0 0-.1z', 'M9.6 7.8a1.9 2.5 0 1 0 0-.1z', 'M14.4 7.8a1.9 2.5 0 1 0 0-.1z', 'M17.8 11.6a1.9 2.4 0 1 0 0-.1z'] },
  calendar: { d: ['M4 6h16v14H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4'] },
  bolt: { d: ['M13 2L4 14h7l-1 8 9-12h-7z'] },
  desktop: { d: ['M3 4h18v12H3z', 'M8 20h8', 'M12 16v4'] },
  link: { d: ['M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1', 'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'] },
  gear: { d: ['M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z',
    'M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1'] },
};

function navIcon(name) {
  const NS = 'http://www.w3.org/2000/svg';
  const spec = NAV_ICONS[name];
  const svg = document.createElementNS(NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'nav-icon');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of spec.d) {
    const p = document.createElementNS(NS, 'path');
    p.setAttribute('d', d);
    if (spec.fill) {
      p.setAttribute('fill', 'currentColor');
    } else {
      p.setAttribute('fill', 'none');
      p.setAttribute('stroke', 'currentColor');
      p.setAttribute('stroke-width', '2');
      p.setAttribute('stroke-linecap', 'round');
      p.setAttribute('stroke-linejoin', 'round');
    }
    svg.appendChild(p);
  }
  return svg;
}

// Keys, not texts: the language is settled only when a page is drawn.
const PAGES = [
  { id: 'char', group: 'nav.group.pet', icon: 'paw', label: 'nav.char', title: 'page.char.title', sub: 'page.char.sub', draw: () => drawCharPage() },
  { id: 'cal', group: 'nav.group.pet', icon: 'calendar', label: 'nav.cal', title: 'page.cal.title', sub: 'page.cal.sub', draw: () => drawCalPage(), leave: () => leaveCalPage() },
  { id: 'scenario', group: 'nav.group.pet', icon: 'bolt', label: 'nav.scenario', title: 'page.scenario.title', sub: 'page.scenario.sub', draw: () => drawScenarioPage() },
  { id: 'desktop', group: 'nav.group.sys', icon: 'desktop', label: 'nav.desktop', title: 'page.desktop.title', sub: 'page.desktop.sub', draw: () => drawDesktopPage() },
  { id: 'link', group: 'nav.group.sys', icon: 'link', label: 'nav.link', title: 'page.link.title', sub: 'page.link.sub', draw: () => drawLinkPage() },
  { id: 'gen', group: 'nav.group.sys', icon: 'gear', label: 'nav.gen', title: 'page.gen.title', sub: 'page.gen.sub', draw: () => drawGenPage() },
];

const HELP_PAIRS = { char: 4, cal: 4, scenario: 3, desktop: 3, link: 2, gen: 3 };
const HELP_FAMILY = { char: 'char', cal: 'cal', scenario: 'scn', desktop: 'desktop', link: 'link', gen: 'gen' };
const HELP = Object.fromEntries(Object.keys(HELP_PAIRS).map((page) => [page,
  Array.from({ length: HELP_PAIRS[page] }, (_, i) => {
    const base = 'help.' + HELP_FAMILY[page] + '.' + (i + 1);
    return [base + '.q', base + '.a'];
  })]));

let currentPage = null;
let helpOpen = false;
let versionInfo = null;  // the update check_update answered for the pill

const pageById = (id) => PAGES.find((p) => p.id === id) || null;

// ------------------------------------------------------------------ side bar

function buildNav() {
  const nav = byId('nav');
  const frag = document.createDocumentFragment();
  let group = null;
  for (const p of PAGES) {
    if (p.group !== group) {
      group = p.group;
      frag.appendChild(el('div', 'nav-group', txt(group)));
    }
    const item = el('button', 'nav-item' + (p.id === currentPage ? ' on' : ''));
    item.dataset.page = p.id;
    item.append(navIcon(p.icon), el('span', '', txt(p.label)));
    item.addEventListener('click', () => go(p.id));
    frag.appendChild(item);
  }
  nav.replaceChildren(frag);
}

function versionBadgeTip() {
  const badge = byId('ver-new');
  if (!versionInfo) return;
  badge.title = isText(versionInfo.version) && versionInfo.version
    ? txt('console.verNewTip', { ver: versionInfo.version })
    : txt('console.verNewTipStore');
}

async function renderVersion() {
  let v = null;
  try {
    v = await consoleInvoke('app_version');
  } catch (e) {
    v = null;
  }
  byId('app-ver').textContent = isText(v) && v ? 'V' + v : 'dev';
  const badge = byId('ver-new');
  try {
    const info = await consoleInvoke('check_update');
    versionInfo = info === null || info === undefined ? null : (isRecord(info) ? info : {});
  } catch (e) {
    versionInfo = null;
  }
  badge.hidden = !versionInfo;
  versionBadgeTip();
}

// ------------------------------------------------------------------ help

function renderHelp() {
  const items = byId('help-items');
  const frag = document.createDocumentFragment();
  for (const [q, a] of HELP[currentPage] || []) {
    frag.append(el('h3', 'help-q', txt(q)), el('p', 'help-a', txt(a)));
  }
  items.replaceChildren(frag);
}

function setHelpOpen(open) {
  helpOpen = open;
  byId('help-drawer').hidden = !open;
  byId('help-btn').classList.toggle('on', open);
  if (open) renderHelp();
}

function setupHelp() {
  byId('help-btn').addEventListener('click', () => setHelpOpen(!helpOpen));
  byId('help-close').addEventListener('click', () => setHelpOpen(false));
  const terse = byId('help-mode');
  let stored = '0';
  try { stored = localStorage.getItem('wombi_console_nohint') || '0'; } catch (e) { /* none */ }
  terse.checked = stored === '1';
  document.body.classList.toggle('no-hint', terse.checked);
  terse.addEventListener('change', () => {
    document.body.classList.toggle('no-hint', terse.checked);
    try { localStorage.setItem('wombi_console_nohint', terse.checked ? '1' : '0'); } catch (e) { /* not kept */ }
  });
  setHelpOpen(false);
}

// ------------------------------------------------------------------ navigation

function go(id) {
  const page = pageById(id) || PAGES[0];
  const was = pageById(currentPage);
  if (was && was.leave) {
    try { was.leave(); } catch (e) { console.warn('[console] leaving ' + was.id + ' failed', e); }
  }
  currentPage = page.id;
  for (const item of document.querySelectorAll('.nav-item')) item.classList.toggle('on', item.dataset.page === page.id);
  byId('page-title').textContent = txt(page.title);
  byId('page-sub').textContent = txt(page.sub);
  byId('head-extra').replaceChildren();
  releaseBlocks();
  const root = byId('page-root');
  root.replaceChildren();
  root.scrollTop = 0;
  root.dataset.page = page.id;
  try {
    page.draw();
  } catch (e) {
    console.error('[console] drawing ' + page.id + ' failed', e);
  }
  if (helpOpen) renderHelp();
}

function relocalize() {
  buildNav();
  renderAccount();
  versionBadgeTip();
  UpdateBox.render();
  go(currentPage || 'char');
}

function pageFromAddress() {
  try {
    const p = new URLSearchParams(location.search).get('page');
    return pageById(p) ? p : 'char';
  } catch (e) {
    return 'char';
  }
}

function init() {
  const holder = byId('legacy-holder');
  for (const b of Array.from(holder.children)) b.setAttribute('data-adoptable', '');
  applyTheme(uiValue('theme', 'auto'));
  if (typeof matchMedia === 'function') {
    const mq = matchMedia('(prefers-color-scheme: dark)');
    const again = () => applyTheme(uiValue('theme', 'auto'));
    if (typeof mq.addEventListener === 'function') mq.addEventListener('change', again);
  }
  buildNav();
  setupHelp();
  renderVersion();
  renderAccount();
  byId('ver-new').addEventListener('click', () => go('gen'));
  consoleListen('console-goto', (p) => { if (isText(p) && pageById(p)) go(p); });
  go(pageFromAddress());
}

// ------------------------------------------------------------ characters page

function drawCharPage() {
  const root = byId('page-root');
  const cols = el('div', 'cols char-cols');
  const left = el('div', 'col');
  const prev = card('card.preview', { sub: 'card.previewSub' });
  adopt('preview', prev.body);
  const mine = card('card.myPets');
  const count = el('span', 'card-count');
  count.id = 'pet-count';
  mine.head.querySelector('.card-title').appendChild(count);
  adopt('pet-list', mine.body);
  left.append(prev.card, mine.card);
  const right = el('div', 'col');
  const det = el('section', 'card detail-card');
  adopt('pet-title', det);
  adopt('pet-detail', det);
  right.appendChild(det);
  cols.append(left, right);
  root.appendChild(cols);

  const adv = el('label', 'toggle');
  const box = el('input');
  box.type = 'checkbox';
  box.id = 'adv-toggle';
  let on = false;
  try { on = localStorage.getItem('wombi_console_adv') === '1'; } catch (e) { /* off */ }
  box.checked = on;
  const applyAdv = () => { const a = byId('actions'); if (a) a.classList.toggle('adv', box.checked); };
  applyAdv();
  box.addEventListener('change', () => {
    applyAdv();
    try { localStorage.setItem('wombi_console_adv', box.checked ? '1' : '0'); } catch (e) { /* not kept */ }
  });
  adv.append(box, el('span', '', txt('ui.advanced')));
  byId('head-extra').appendChild(adv);

  renderList();
  if (state.selected) selectPet(state.selected);
}

// ------------------------------------------------------------ calendar page

let calMount = null;

function leaveCalPage() {
  if (!calMount) return;
  try { calMount.destroy(); } catch (e) { console.warn('[console] calendar destroy failed', e); }
  calMount = null;
}

// Slot a's character, else the first real one; its thumbnail or null.
async function calMascot() {
  let id = null;
  try {
    const picks = await consoleInvoke('startup_picks');
    id = isRecord(picks) && isText(picks.a) ? picks.a : null;
  } catch (e) {
    id = null;
  }
  if (!id || !PetCharacters.has(id)) id = PetCharacters.list().find((x) => x !== '__placeholder') || null;
  if (!id) return null;
  try {
    return (await PetCharacters.thumbSrc(id)) || null;
  } catch (e) {
    return null;
  }
}

function drawCalPage() {
  leaveCalPage();
  const c = card('page.cal.title', { cls: 'cal-card' });
  c.head.remove();
  byId('page-root').appendChild(c.card);
  if (typeof CalUI === 'undefined' || !CalUI || typeof CalUI.mount !== 'function') return;
  calMount = CalUI.mount(c.body, {
    host: 'console',
    invoke: (cmd, args) => consoleInvoke(cmd, args),
    listen: (name, fn) => consoleListenRaw(name, fn),
    mascot: () => calMascot(),
  });
}

// ------------------------------------------------------------ encounter rules

function drawScenarioPage() {
  const c = card('scn.rules');
  const q = el('span', 'q', '?');
  q.title = ['help.scn.1.a', 'help.scn.2.a', 'help.scn.3.a'].map((k) => txt(k)).join('\n\n');
  c.head.querySelector('.card-title').appendChild(q);
  const ed = adopt('scenario-editor', c.body);
  byId('page-root').appendChild(c.card);
  if (ed) {
    ed.hidden = false;
    ScenarioEditor.open();
  }
}

export const ConsolePages = Object.freeze({
  init,
  go,
  relocalize,
  current: () => currentPage,
});
handNavigation({ current: ConsolePages.current, go, relocalize });
