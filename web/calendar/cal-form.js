// The calendar view's event form: a new or an existing event, its date,
// time, repeat, category and alerts, saving and deleting. One per mount of
// CalUI (cal-ui.js), which hands it the view's text and element helpers
// (`kit`) and the mount's state and drawing (`v`).
// Loaded before cal-ui.js on both pages.
import { CalCore } from './cal-core.js';

export function CalForm(kit, v) {
  const { t, isObject, pad2, shortWeekday, alertLabel, alertSummary, repeatLabel, el, button, ymOf, failureText } = kit;
  const { doc, root, call, st, todayKey, load, mascotSlot, render, show } = v;

  const TITLE_MAX = 100;
  const NOTE_MAX = 200;

  function newForm(date) {
    const today = todayKey();
    const day = CalCore.parseKey(date) ? date : CalCore.parseKey(st.sel) ? st.sel : today;
    const hour = day === today ? Math.min(23, new Date().getHours() + 1) : 9;
    return {
      id: null, date: day, endDate: '', title: '', note: '',
      h12: hour % 12 || 12, min: 0, pm: hour >= 12, allDay: false,
      category: 'work', repeat: 'none', alerts: ['at'], done: false, created: 0,
      alertOpen: false, delArmed: false, err: '',
    };
  }

  function editForm(ev) {
    const hm = CalCore.parseHm(ev.time) || { h: 9, m: 0 };
    return {
      id: ev.id, date: ev.date, endDate: ev.endDate || '', title: ev.title, note: ev.note,
      h12: hm.h % 12 || 12, min: hm.m, pm: hm.h >= 12, allDay: ev.allDay,
      category: ev.category, repeat: ev.repeat, alerts: ev.alerts.slice(), done: ev.done, created: ev.created,
      alertOpen: false, delArmed: false, err: '',
    };
  }

  // arg: { date } for a new event, { id } for an existing one (gone: the month).
  function openForm(arg) {
    const a = isObject(arg) ? arg : {};
    if (a.id !== undefined && a.id !== null) {
      const ev = st.events.find((e) => e.id === String(a.id));
      if (!ev) {
        show('month');
        return;
      }
      st.form = editForm(ev);
    } else {
      st.form = newForm(a.date);
    }
    st.view = 'form';
    render();
    if (!st.form.id && v.ui.titleInput) v.ui.titleInput.focus();
  }

  const clampInt = (text, lo, hi, otherwise) => {
    const n = parseInt(String(text).trim(), 10);
    if (!Number.isFinite(n)) return otherwise;
    return Math.min(hi, Math.max(lo, n));
  };

  // Takes what is typed in the hour and minute fields into the working copy.
  function syncTime() {
    const f = st.form;
    if (!f || !v.ui.hourInput) return;
    f.h12 = clampInt(v.ui.hourInput.value, 1, 12, 12);
    f.min = clampInt(v.ui.minInput.value, 0, 59, 0);
    v.ui.hourInput.value = pad2(f.h12);
    v.ui.minInput.value = pad2(f.min);
  }

  function nearestScroller() {
    for (let n = root; n && n !== doc.documentElement && n !== doc.body; n = n.parentElement) {
      const s = doc.defaultView.getComputedStyle(n);
      if (/(auto|scroll)/.test(s.overflowY) && n.scrollHeight > n.clientHeight) return n;
    }
    return doc.scrollingElement || doc.documentElement;
  }

  // Redraws the form where it was scrolled to.
  function redrawForm() {
    syncTime();
    const box = nearestScroller();
    const top = box.scrollTop;
    const inner = box !== root && root.contains(box) ? 'cal-body' : null;
    render();
    const again = inner ? root.querySelector('.' + inner) : box;
    if (again) again.scrollTop = top;
  }

  function field(labelKey, cls) {
    const wrap = el('div', 'cal-field' + (cls ? ' ' + cls : ''));
    wrap.appendChild(el('div', 'cal-label', t(labelKey)));
    return wrap;
  }

  function drawForm(body) {
    const f = st.form;
    const cat = CalCore.category(f.category);
    const form = el('div', 'cal-form');
    form.style.setProperty('--cat', cat.color);
    form.appendChild(el('div', 'cal-form-title', t(f.id ? 'cal.editTitle' : 'cal.addTitle')));

    // Date card over the system date picker.
    const top = el('div', 'cal-form-top');
    const card = button('cal-datecard');
    const p = CalCore.parseKey(f.date);
    card.append(el('span', 'cal-dc-icon', '📅'),
      el('span', 'cal-dc-md', p ? p.m + '/' + p.d : '—'),
      el('span', 'cal-dc-wd', shortWeekday(f.date)));
    card.title = t('cal.f.date');
    const picker = el('input', 'cal-datepick');
    picker.type = 'date';
    picker.value = p ? f.date : '';
    picker.tabIndex = -1;
    picker.setAttribute('aria-hidden', 'true');
    picker.addEventListener('change', () => {
      if (CalCore.parseKey(picker.value)) {
        f.date = picker.value;
        redrawForm();
      }
    });
    card.addEventListener('click', () => {
      try {
        picker.showPicker();
      } catch (_) {
        picker.focus();
        picker.click();
      }
    });
    const dateBox = el('div', 'cal-datebox');
    dateBox.append(card, picker);
    const hello = el('div', 'cal-hello');
    hello.append(el('div', 'cal-bubble', t('cal.bubble.form')), mascotSlot('small'));
    top.append(dateBox, hello);
    form.appendChild(top);

    // Title, framed in the category's colour.
    const titleField = field('cal.f.title', 'cal-title-field');
    const titleRow = el('label', 'cal-title-row');
    const titleInput = el('input', 'cal-title');
    titleInput.type = 'text';
    titleInput.maxLength = TITLE_MAX;
    titleInput.required = true;
    titleInput.placeholder = t('cal.f.titlePh');
    titleInput.value = f.title;
    titleInput.addEventListener('input', () => { f.title = titleInput.value; });
    titleInput.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing && v.ui.saveBtn && !v.ui.saveBtn.disabled) v.ui.saveBtn.click();
    });
    titleRow.append(el('span', 'cal-title-icon', cat.icon), titleInput);
    titleField.appendChild(titleRow);
    form.appendChild(titleField);
    v.ui.titleInput = titleInput;

    // Note with its counter.
    const noteField = field('cal.f.note', 'cal-note-field');
    const note = el('textarea', 'cal-note');
    note.maxLength = NOTE_MAX;
    note.rows = 3;
    note.placeholder = t('cal.f.notePh');
    note.value = f.note;
    const counter = el('div', 'cal-count', f.note.length + '/' + NOTE_MAX);
    note.addEventListener('input', () => {
      f.note = note.value;
      counter.textContent = note.value.length + '/' + NOTE_MAX;
    });
    noteField.append(note, counter);
    form.appendChild(noteField);

    // Time.
    const timeField = field('cal.f.time', 'cal-time-field');
    const timeRow = el('div', 'cal-time-row' + (f.allDay ? ' off' : ''));
    const hour = el('input', 'cal-hour');
    hour.type = 'number';
    hour.min = '1';
    hour.max = '12';
    hour.value = pad2(f.h12);
    hour.title = t('cal.f.hour');
    hour.setAttribute('aria-label', t('cal.f.hour'));
    const minute = el('input', 'cal-minute');
    minute.type = 'number';
    minute.min = '0';
    minute.max = '59';
    minute.step = '5';
    minute.value = pad2(f.min);
    minute.title = t('cal.f.minute');
    minute.setAttribute('aria-label', t('cal.f.minute'));
    hour.addEventListener('change', syncTime);
    minute.addEventListener('change', syncTime);
    v.ui.hourInput = hour;
    v.ui.minInput = minute;
    const am = button('cal-am' + (f.pm ? '' : ' on'), t('cal.am'), () => { f.pm = false; redrawForm(); });
    const pm = button('cal-pm' + (f.pm ? ' on' : ''), t('cal.pm'), () => { f.pm = true; redrawForm(); });
    for (const c of [hour, minute, am, pm]) c.disabled = !!f.allDay;
    const allDay = el('label', 'cal-allday');
    const allBox = el('input', 'cal-allday-box');
    allBox.type = 'checkbox';
    allBox.checked = !!f.allDay;
    allBox.addEventListener('change', () => { f.allDay = allBox.checked; redrawForm(); });
    allDay.append(allBox, el('span', null, t('cal.allDay')));
    timeRow.append(hour, el('span', 'cal-colon', ':'), minute, am, pm, allDay);
    timeField.appendChild(timeRow);
    form.appendChild(timeField);

    // End date.
    const endField = field('cal.f.end', 'cal-end-field');
    const endRow = el('div', 'cal-end-row');
    const end = el('input', 'cal-end');
    end.type = 'date';
    end.min = CalCore.addDays(f.date, 1) || '';
    end.value = f.endDate;
    end.addEventListener('change', () => { f.endDate = end.value; });
    endRow.append(end, button('cal-single', t('cal.f.single'), () => { f.endDate = ''; redrawForm(); }));
    endField.append(endRow, el('div', 'cal-hint', t('cal.f.endHint')));
    form.appendChild(endField);

    // Category.
    const catField = field('cal.f.category', 'cal-cat-field');
    const cats = el('div', 'cal-cats');
    for (const c of CalCore.CATEGORIES) {
      const b = button('cal-cat' + (c.id === f.category ? ' on' : ''), c.icon + ' ' + t('cal.cat.' + c.id),
        () => { f.category = c.id; redrawForm(); });
      b.dataset.cat = c.id;
      b.style.setProperty('--cat', c.color);
      cats.appendChild(b);
    }
    catField.appendChild(cats);
    form.appendChild(catField);

    // Repeat.
    const repField = field('cal.f.repeat', 'cal-repeat-field');
    const rep = el('select', 'cal-repeat');
    for (const r of CalCore.REPEATS) {
      const o = el('option', null, r === 'none' ? t('cal.repeat.none') : repeatLabel(r, f.date));
      o.value = r;
      o.selected = r === f.repeat;
      rep.appendChild(o);
    }
    rep.addEventListener('change', () => { f.repeat = rep.value; redrawForm(); });
    repField.appendChild(rep);
    form.appendChild(repField);

    // Alerts: a menu of checkmarks that stays open while choices are clicked.
    const alertField = field('cal.f.alert', 'cal-alert-field');
    const alertRow = el('div', 'cal-alert-row');
    const alertBox = el('div', 'cal-alerts');
    const alertBtn = button('cal-alert-btn', alertSummary(f.alerts) + ' ▾', () => {
      f.alertOpen = !f.alertOpen;
      alertMenu.classList.toggle('hidden', !f.alertOpen);
      alertBtn.setAttribute('aria-expanded', String(f.alertOpen));
    });
    alertBtn.setAttribute('aria-haspopup', 'true');
    alertBtn.setAttribute('aria-expanded', String(f.alertOpen));
    const alertMenu = el('div', 'cal-alert-menu' + (f.alertOpen ? '' : ' hidden'));
    const choice = (id, on, label, fn) => {
      const b = button('cal-alert-opt' + (on ? ' on' : ''), null, fn);
      b.dataset.alert = id;
      b.setAttribute('role', 'menuitemcheckbox');
      b.setAttribute('aria-checked', String(on));
      b.append(el('span', 'cal-check', on ? '✓' : ''), el('span', null, label));
      return b;
    };
    alertMenu.appendChild(choice('none', f.alerts.length === 0, t('cal.alert.none'), () => {
      f.alerts = [];
      redrawForm();
    }));
    for (const id of CalCore.ALERT_IDS) {
      alertMenu.appendChild(choice(id, f.alerts.includes(id), alertLabel(id), () => {
        const next = f.alerts.includes(id) ? f.alerts.filter((a) => a !== id) : f.alerts.concat([id]);
        f.alerts = CalCore.normalizeAlerts({ alerts: next });
        redrawForm();
      }));
    }
    alertBox.append(alertBtn, alertMenu);
    alertRow.append(alertBox, el('div', 'cal-bubble small', t('cal.bubble.alert')));
    alertField.appendChild(alertRow);
    form.appendChild(alertField);
    v.ui.alertBox = alertBox;
    v.ui.alertBtn = alertBtn;
    v.ui.alertMenu = alertMenu;

    const err = el('div', 'cal-err' + (f.err ? '' : ' hidden'), f.err);
    err.setAttribute('role', 'alert');
    form.appendChild(err);
    v.ui.err = err;

    // Buttons.
    const buttons = el('div', 'cal-form-buttons');
    if (f.id) {
      const del = button('cal-delete danger' + (f.delArmed ? ' armed' : ''),
        f.delArmed ? t('cal.confirmDelete') : t('ui.delete'), () => deleteFromForm(del));
      buttons.appendChild(del);
    }
    buttons.appendChild(button('cal-cancel', t('ui.cancel'), () => show('month')));
    const save = button('cal-save primary', t('cal.save'), () => saveForm(save));
    buttons.appendChild(save);
    v.ui.saveBtn = save;
    form.appendChild(buttons);
    body.appendChild(form);
  }

  function showError(f, text) {
    f.err = text;
    if (st.form === f && v.ui.err) {
      v.ui.err.textContent = text;
      v.ui.err.classList.toggle('hidden', !text);
    }
  }

  async function deleteFromForm(btn) {
    const f = st.form;
    if (!f || !f.id) return;
    if (!f.delArmed) {
      f.delArmed = true;
      btn.textContent = t('cal.confirmDelete');
      btn.classList.add('armed');
      return;
    }
    btn.disabled = true;
    try {
      await call('calendar_delete', { id: f.id });
    } catch (_) {
      if (st.alive) btn.disabled = false; // the form stays for another try
      return;
    }
    if (!st.alive) return;
    await load();
    if (!st.alive) return;
    if (st.form === f) show('month');
  }

  async function saveForm(btn) {
    const f = st.form;
    if (!f) return;
    syncTime();
    const title = f.title.trim();
    if (!title) return showError(f, t('cal.err.title'));
    if (!CalCore.parseKey(f.date)) return showError(f, t('cal.err.date'));
    if (f.endDate && !(CalCore.parseKey(f.endDate) && f.endDate > f.date)) return showError(f, t('cal.err.end'));
    showError(f, '');
    const now = Date.now();
    const h24 = (f.h12 % 12) + (f.pm ? 12 : 0);
    const event = {
      id: f.id || CalCore.newId(),
      title,
      note: f.note.trim(),
      date: f.date,
      endDate: f.endDate || null,
      allDay: !!f.allDay,
      time: f.allDay ? null : pad2(h24) + ':' + pad2(f.min),
      category: f.category,
      repeat: f.repeat,
      alerts: f.alerts.slice(),
      done: f.repeat === 'none' ? !!f.done : false,
      created: f.id && f.created ? f.created : now,
      updated: now,
    };
    btn.disabled = true;
    try {
      await call('calendar_upsert', { event });
    } catch (e) {
      if (!st.alive) return;
      btn.disabled = false;
      showError(f, t('cal.err.save', { msg: failureText(e) }));
      return;
    }
    if (!st.alive) return;
    await load();
    if (!st.alive || st.form !== f) return;
    st.sel = event.date;
    st.ym = ymOf(event.date);
    show('month');
  }

  return { drawForm, openForm, redrawForm };
}
