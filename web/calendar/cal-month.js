// The calendar view's month: the grid with its holiday and event dots, the
// month's navigation and the chosen day's plan. One per mount of CalUI
// (cal-ui.js), which hands it the view's text and element helpers (`kit`)
// and the mount's state and drawing (`v`).
// Loaded before cal-ui.js on both pages.
import { CalCore } from './cal-core.js';

export function CalMonth(kit, v) {
  const { WD_ZH, t, english, monthTitle, fmtDay, fmtTime, holidayKind, holidayName, el, button, ymOf } = kit;
  const { st, todayKey, mascotSlot, render, show } = v;

  const WD_INITIAL_EN = ['S', 'M', 'T', 'W', 'T', 'F', 'S'];
  const HOL_ICON = { work: '💼', off: '🎌', obs: '📌' };
  const HOL_TAG = { work: 'cal.hol.workTag', off: 'cal.hol.offTag', obs: 'cal.hol.obsTag' };

  function shiftMonth(n) {
    let { y, m } = st.ym;
    m += n;
    while (m < 1) { m += 12; y -= 1; }
    while (m > 12) { m -= 12; y += 1; }
    st.ym = { y, m };
    render();
  }

  function goToday() {
    st.sel = todayKey();
    st.ym = ymOf(st.sel);
    render();
  }

  // Categories per day of the grid, in the order they were met.
  function dotsFor(days) {
    const map = new Map();
    const first = days[0];
    const last = days[days.length - 1];
    for (const ev of st.events) {
      if (ev.done && ev.repeat === 'none') continue;
      const span = CalCore.spanOf(ev);
      for (const occ of CalCore.occurrences(ev, first, last)) {
        const at = CalCore.diffDays(first, occ);
        for (let i = Math.max(0, at); i <= Math.min(days.length - 1, at + span); i += 1) {
          let cats = map.get(days[i]);
          if (!cats) map.set(days[i], (cats = []));
          if (!cats.includes(ev.category)) cats.push(ev.category);
        }
      }
    }
    return map;
  }

  function navButton(cls, text, labelKey, fn) {
    const b = button(cls, text, fn);
    b.title = t(labelKey);
    b.setAttribute('aria-label', t(labelKey));
    return b;
  }

  function drawMonth(body) {
    const { y, m } = st.ym;
    const today = todayKey();
    const screen = el('div', 'cal-month');

    const nav = el('div', 'cal-nav');
    nav.append(navButton('cal-prev', '‹', 'cal.prevMonth', () => shiftMonth(-1)),
      el('div', 'cal-mtitle', monthTitle(y, m)),
      navButton('cal-next', '›', 'cal.nextMonth', () => shiftMonth(1)),
      button('cal-today', t('cal.today'), goToday));

    const cols = el('div', 'cal-cols');
    const gridBox = el('div', 'cal-gridbox');
    const head = el('div', 'cal-wdays');
    for (let i = 0; i < 7; i += 1) {
      head.appendChild(el('div', 'cal-wd' + (i === 0 ? ' sun' : ''), english() ? WD_INITIAL_EN[i] : WD_ZH[i]));
    }
    const grid = el('div', 'cal-grid');
    const days = CalCore.monthGrid(y, m);
    const dots = dotsFor(days);
    for (const day of days) grid.appendChild(dayCell(day, m, today, dots.get(day)));
    gridBox.append(head, grid);

    const plan = el('div', 'cal-plan');
    v.ui.grid = grid;
    v.ui.plan = plan;
    fillPlan(plan);
    cols.append(gridBox, plan);
    screen.append(nav, cols);
    body.appendChild(screen);
  }

  function dayCell(day, month, today, cats) {
    const p = CalCore.parseKey(day);
    const c = button('cal-day');
    c.dataset.day = day;
    if (p.m !== month) c.classList.add('out');
    if (day === today) c.classList.add('today');
    if (day === st.sel) c.classList.add('sel');
    if (CalCore.weekday(day) === 0) c.classList.add('sun');
    c.appendChild(el('span', 'cal-dnum', p.d));
    const item = CalCore.holidayOf(day);
    if (item) {
      const name = holidayName(item);
      c.classList.add('hol-' + holidayKind(item));
      c.appendChild(el('span', 'cal-hol', name));
      c.title = fmtDay(day) + ' ' + name;
    }
    if (cats && cats.length) {
      const box = el('span', 'cal-dots');
      for (const id of cats.slice(0, 3)) {
        const dot = el('i', 'cal-dot');
        dot.style.background = CalCore.category(id).color;
        box.appendChild(dot);
      }
      c.appendChild(box);
    }
    c.addEventListener('click', () => chooseDay(day));
    c.addEventListener('dblclick', () => v.openForm({ date: day }));
    return c;
  }

  // Choosing a day leaves the grid's cells in place (a double click lands
  // on the same cell) and redraws the day plan.
  function chooseDay(day) {
    st.sel = day;
    if (!v.ui.grid) return;
    for (const c of v.ui.grid.children) c.classList.toggle('sel', c.dataset.day === day);
    fillPlan(v.ui.plan);
  }

  function fillPlan(plan) {
    plan.replaceChildren();
    const isToday = st.sel === todayKey();
    const head = el('div', 'cal-plan-head');
    head.append(el('span', 'cal-plan-title', isToday ? '☀️ ' + t('cal.todayPlan') : '📌 ' + t('cal.dayPlan')),
      el('span', 'cal-plan-day', fmtDay(st.sel)));
    plan.appendChild(head);

    const item = CalCore.holidayOf(st.sel);
    if (item) {
      const kind = holidayKind(item);
      plan.appendChild(el('div', 'cal-holbar hol-' + kind,
        HOL_ICON[kind] + ' ' + holidayName(item) + ' · ' + t(HOL_TAG[kind])));
    }

    const list = el('div', 'cal-plan-list');
    const items = CalCore.eventsOnDay(st.events, st.sel);
    for (const { ev, occ } of items) {
      const b = button('cal-item' + (ev.done ? ' done' : ''), null, () => v.openForm({ id: ev.id }));
      b.style.setProperty('--cat', CalCore.category(ev.category).color);
      b.append(el('span', 'cal-item-time', fmtTime(ev)), el('span', 'cal-item-title', ev.title));
      if (occ < st.sel) b.appendChild(el('span', 'cal-item-cont', t('cal.continued')));
      list.appendChild(b);
    }
    if (!items.length && st.loaded) list.appendChild(el('div', 'cal-empty', isToday ? t('cal.emptyToday') : t('cal.emptyDay')));
    plan.appendChild(list);

    const actions = el('div', 'cal-actions');
    actions.append(button('cal-add primary', '＋ ' + t('cal.add'), () => v.openForm({ date: st.sel })),
      button('cal-to-list', '☰ ' + t('cal.viewList'), () => show('list')));
    plan.appendChild(actions);
    plan.appendChild(mascotSlot());
  }

  return { drawMonth };
}
