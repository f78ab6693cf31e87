// The calendar view's list: the coming and past events with their row
// menus, and the calendar's switches. One per mount of CalUI (cal-ui.js),
// which hands it the view's text and element helpers (`kit`) and the
// mount's state and drawing (`v`).
// Loaded before cal-ui.js on both pages.
import { CalCore } from './cal-core.js';

export function CalList(kit, v) {
  const { t, shortWeekday, fmtDay, fmtTime, alertLabel, alertSummary, repeatLabel, el, button } = kit;
  const { st, call, holidaysShown, load, mascotSlot, render } = v;

  const LIST_DAYS = 400;
  const LIST_MAX = 200;

  function closeRowMenu() {
    if (!v.ui.openRowMenu) return;
    v.ui.openRowMenu.classList.remove('open');
    v.ui.openRowMenu = null;
  }

  async function toggleSetting(key, value) {
    if (st.busy) return;
    st.busy = true;
    const asked = st.holAsk;
    // Switching holidays on asks again; the reload after the host's
    // "calendar-changed" then shares that one request.
    if (key === 'showHolidays') st.holAsk = null;
    try {
      await call('calendar_set', { key, value });
    } catch (_) {
      if (key === 'showHolidays' && st.holAsk === null) st.holAsk = asked;
      return;
    } finally {
      st.busy = false;
    }
    if (!st.alive) return;
    await load();
    if (st.alive && st.view !== 'form') render();
  }

  function switchButton(key, on, labelKey, tipKey) {
    const b = button('cal-switch' + (on ? ' on' : ''), null, () => toggleSetting(key, !on));
    b.dataset.key = key;
    b.setAttribute('role', 'switch');
    b.setAttribute('aria-checked', String(on));
    b.title = t(tipKey);
    b.append(el('span', 'cal-switch-track'), el('span', 'cal-switch-label', t(labelKey)));
    return b;
  }

  function listRows() {
    if (st.tab === 'all') {
      const when = (ev) => ev.date + (ev.allDay || !ev.time ? '' : ev.time);
      return st.events.map((ev) => ({ ev, occ: ev.date }))
        .sort((a, b) => (when(a.ev) < when(b.ev) ? -1 : when(a.ev) > when(b.ev) ? 1 : 0));
    }
    const seen = new Set();
    const out = [];
    for (const u of CalCore.upcoming(st.events, Date.now(), LIST_DAYS)) {
      if (seen.has(u.ev)) continue;
      seen.add(u.ev);
      if (st.tab !== 'upcoming' && u.ev.category !== st.tab) continue;
      out.push(u);
    }
    return out;
  }

  function drawList(body) {
    const screen = el('div', 'cal-list');
    const head = el('div', 'cal-list-head');
    const switches = el('div', 'cal-switches');
    switches.append(
      switchButton('showHolidays', holidaysShown(st.settings), 'cal.showHolidays', 'cal.showHolidaysTip'),
      switchButton('desktopNotify', st.settings.desktopNotify !== false, 'cal.desktopNotify', 'cal.desktopNotifyTip'));
    head.append(el('div', 'cal-list-title', '☰ ' + t('cal.listTitle')), switches);
    screen.appendChild(head);

    const tabs = el('div', 'cal-tabs');
    const tab = (id, label, color) => {
      const b = button('cal-tab' + (st.tab === id ? ' on' : ''), label, () => { st.tab = id; render(); });
      b.dataset.tab = id;
      if (color) b.style.setProperty('--cat', color);
      return b;
    };
    tabs.append(tab('upcoming', t('cal.tab.upcoming')), tab('all', t('cal.tab.all')));
    for (const c of CalCore.CATEGORIES) tabs.appendChild(tab(c.id, t('cal.cat.' + c.id), c.color));
    screen.appendChild(tabs);

    const rows = el('div', 'cal-rows');
    const list = listRows();
    for (const { ev, occ } of list.slice(0, LIST_MAX)) rows.appendChild(listRow(ev, occ));
    if (!list.length && st.loaded) rows.appendChild(el('div', 'cal-empty', t('cal.emptyList')));
    screen.appendChild(rows);

    const foot = el('div', 'cal-list-foot');
    foot.append(el('div', 'cal-bubble', t('cal.bubble.list')), mascotSlot());
    screen.appendChild(foot);
    body.appendChild(screen);
  }

  function listRow(ev, occ) {
    const row = el('div', 'cal-row' + (ev.done ? ' done' : ''));
    row.dataset.id = ev.id;
    const cat = CalCore.category(ev.category);
    row.style.setProperty('--cat', cat.color);
    const p = CalCore.parseKey(occ);
    const date = el('div', 'cal-row-date');
    date.append(el('span', 'cal-row-md', p.m + '/' + p.d), el('span', 'cal-row-wd', shortWeekday(occ)));
    row.append(date, el('div', 'cal-row-time', fmtTime(ev)));

    const main = button('cal-row-main', null, () => v.openForm({ id: ev.id }));
    main.append(el('span', 'cal-row-icon', cat.icon), el('span', 'cal-row-title', ev.title));
    let extra = '';
    if (ev.repeat !== 'none') extra += ' · ' + repeatLabel(ev.repeat, ev.date);
    const span = CalCore.spanOf(ev);
    if (span > 0) extra += ' · ' + t('cal.until', { d: fmtDay(CalCore.addDays(occ, span)) });
    if (extra) main.appendChild(el('span', 'cal-row-extra', extra));
    row.appendChild(main);

    if (ev.alerts.length) {
      const more = ev.alerts.length - 1;
      const onlyAt = ev.alerts.length === 1 && ev.alerts[0] === 'at';
      const badge = el('span', 'cal-badge' + (onlyAt ? ' at-only' : ''),
        t('cal.alert.badge', { label: alertLabel(ev.alerts[0]) }) + (more ? ' +' + more : ''));
      badge.title = alertSummary(ev.alerts);
      row.appendChild(badge);
    }

    const menuBox = el('div', 'cal-row-menu');
    const dots = button('cal-more', '⋮', () => {
      const open = v.ui.openRowMenu === menuBox;
      closeRowMenu();
      if (!open) {
        menuBox.classList.add('open');
        v.ui.openRowMenu = menuBox;
      }
    });
    dots.title = t('cal.more');
    dots.setAttribute('aria-label', t('cal.more'));
    const menu = el('div', 'cal-menu');
    menu.appendChild(button('cal-menu-edit', '✏️ ' + t('cal.edit'), () => v.openForm({ id: ev.id })));
    if (ev.repeat === 'none') {
      menu.appendChild(button('cal-menu-done', ev.done ? '↩️ ' + t('cal.undone') : '✓ ' + t('cal.markDone'),
        () => setDone(ev, !ev.done)));
    }
    let armed = false;
    const del = button('cal-menu-delete danger', t('ui.delete'), async () => {
      if (!armed) {
        armed = true;
        del.textContent = t('cal.confirmDelete');
        del.classList.add('armed');
        return;
      }
      try {
        await call('calendar_delete', { id: ev.id });
      } catch (_) {
        return;
      }
      if (!st.alive) return;
      await load();
      if (st.alive && st.view === 'list') render();
    });
    menu.appendChild(del);
    menuBox.append(dots, menu);
    row.appendChild(menuBox);
    return row;
  }

  async function setDone(ev, done) {
    closeRowMenu();
    const event = Object.assign({}, ev, { done, updated: Date.now() });
    try {
      await call('calendar_upsert', { event });
    } catch (_) {
      return;
    }
    if (!st.alive) return;
    await load();
    if (st.alive && st.view === 'list') render();
  }

  return { closeRowMenu, drawList };
}
