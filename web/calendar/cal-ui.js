'use strict';
// The calendar view, mounted by the console's calendar page and by the main
// pet's calendar panel: the month with its holidays, the event form and the
// list with the calendar switches. Every calendar rule comes from CalCore;
// this file only draws and talks to the host through the mount's `invoke`.
// It stays one script because both windows load the view by this one name
// and it shares one closure of drawing state per mount.
//
// Holiday names, titles and notes come from outside: they reach the page as
// textContent (or attributes), never as markup.
const CalUI = (() => {
  const WD_EN = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const WD_INITIAL_EN = ['S', 'M', 'T', 'W', 'T', 'F', 'S'];
  const WD_ZH = '日一二三四五六';
  const MONTH_EN = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
    'October', 'November', 'December'];
  const MONTH_SHORT_EN = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const LOGO = 'assets/ui/coin.png';
  const LIST_DAYS = 400;
  const LIST_MAX = 200;
  const TITLE_MAX = 100;
  const NOTE_MAX = 200;
  const HOL_ICON = { work: '💼', off: '🎌', obs: '📌' };
  const HOL_TAG = { work: 'cal.hol.workTag', off: 'cal.hol.offTag', obs: 'cal.hol.obsTag' };
  // Pixels whose alpha is above this count as the mascot's body when cropping.
  const CROP_ALPHA = 24;
  const CROP_PROBE = 160;

  const t = (key, values) => I18n.t(key, values);
  const english = () => I18n.locale === 'en';
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const pad2 = (n) => CalCore.pad2(n);

  // ---- text formats --------------------------------------------------------

  function shortWeekday(day) {
    const wd = CalCore.weekday(day);
    if (!Number.isInteger(wd)) return '';
    return english() ? WD_EN[wd] : WD_ZH[wd];
  }

  function monthTitle(y, m) {
    return english() ? MONTH_EN[m - 1] + ' ' + y : t('cal.monthTitle', { y, m });
  }

  function fmtDay(day) {
    const p = CalCore.parseKey(day);
    if (!p) return '';
    const wd = CalCore.weekday(day);
    if (english()) return WD_EN[wd] + ', ' + MONTH_SHORT_EN[p.m - 1] + ' ' + p.d;
    return p.m + '/' + p.d + '（' + WD_ZH[wd] + '）';
  }

  // An event (its time unless it is all-day) or a stored "HH:MM" text.
  function fmtTime(ev) {
    const time = typeof ev === 'string' ? ev : isObject(ev) && !ev.allDay ? ev.time : null;
    const hm = CalCore.parseHm(time);
    if (!hm) return t('cal.allDay');
    if (!english()) return pad2(hm.h) + ':' + pad2(hm.m);
    return (hm.h % 12 || 12) + ':' + pad2(hm.m) + ' ' + (hm.h < 12 ? 'AM' : 'PM');
  }

  function alertLabel(id) {
    return t('cal.alert.' + id);
  }

  function alertSummary(alerts) {
    return alerts.length ? alerts.map(alertLabel).join('、') : t('cal.alert.none');
  }

  // Empty for "none"; the weekday, day and month are those of `date`.
  function repeatLabel(repeat, date) {
    if (repeat === 'none' || !CalCore.REPEATS.includes(repeat)) return '';
    const p = CalCore.parseKey(date) || { m: '', d: '' };
    return t('cal.repeat.' + repeat, { wd: shortWeekday(date), d: p.d, m: p.m });
  }

  function holidayKind(item) {
    if (item.kind === 'workday') return 'work';
    return item.off === true ? 'off' : 'obs';
  }

  function holidayName(item) {
    if (holidayKind(item) === 'work') return t('cal.hol.work');
    return typeof item.name === 'string' ? item.name : '';
  }

  // ---- small DOM helpers ---------------------------------------------------

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function button(cls, text, onClick) {
    const b = el('button', cls, text);
    b.type = 'button';
    if (onClick) b.addEventListener('click', onClick);
    return b;
  }

  function ymOf(day) {
    const p = CalCore.parseKey(day);
    return p ? { y: p.y, m: p.m } : null;
  }

  function failureText(e) {
    return typeof AppError !== 'undefined' ? AppError.text(e) : String(e);
  }

  // ---- the view ------------------------------------------------------------

  function mount(container, options) {
    const opts = isObject(options) ? options : {};
    const host = opts.host === 'console' ? 'console' : 'pet';
    const doc = (container && container.ownerDocument) || document;
    const root = el('div', 'cal-ui cal-host-' + host);
    container.appendChild(root);

    function call(cmd, args) {
      if (typeof opts.invoke !== 'function') return Promise.reject('NO_HOST|不在主程式中');
      try {
        return Promise.resolve(opts.invoke(cmd, args === undefined ? {} : args));
      } catch (e) {
        return Promise.reject(e);
      }
    }

    const todayKey = () => CalCore.dateKey(Date.now());
    const st = {
      alive: true,
      loaded: false,
      view: 'month',
      events: [],
      settings: {},
      ym: ymOf(todayKey()),
      sel: todayKey(),
      tab: 'upcoming',
      form: null,
      hol: null,
      holAsk: null, // the one holidays_get of this mount, while it stands
      loadSeq: 0,
      latest: null,
      mascot: null, // { frame, node, video }
      cropped: false,
      busy: false,
    };
    // Elements of the current screen that later updates reach into.
    let ui = {};

    // ---- loading -----------------------------------------------------------

    function holidaysShown(settings) {
      return typeof settings.showHolidays === 'boolean' ? settings.showHolidays : !english();
    }

    async function fetchState() {
      let doc0 = null;
      try {
        doc0 = await call('calendar_load');
      } catch (_) {
        doc0 = null;
      }
      const settings = isObject(doc0) && isObject(doc0.settings) ? doc0.settings : {};
      const events = CalCore.normalizeAll(isObject(doc0) ? doc0.events : null);
      let hol = null;
      if (st.alive && holidaysShown(settings)) {
        if (!st.holAsk) st.holAsk = call('holidays_get').then((v) => (isObject(v) ? v : null), () => null);
        hol = await st.holAsk;
      }
      return { settings, events, hol };
    }

    // Answers once the newest load has been applied; false after destroy.
    function load() {
      const seq = ++st.loadSeq;
      const p = fetchState().then((res) => {
        if (!st.alive) return false;
        if (seq !== st.loadSeq) return st.latest; // a later load decides
        st.settings = res.settings;
        st.events = res.events;
        st.hol = res.hol;
        st.loaded = true;
        CalCore.setHolidays(res.hol);
        return true;
      });
      st.latest = p;
      return p;
    }

    function onChanged() {
      if (!st.alive) return;
      // An open form is never replaced under the user's hands.
      load().then((ok) => { if (ok && st.view !== 'form') render(); });
    }

    let unlisten = null;
    if (typeof opts.listen === 'function') {
      let sub = null;
      try {
        sub = opts.listen('calendar-changed', onChanged);
      } catch (e) {
        console.warn('[cal-ui] listen failed: ' + String(e));
      }
      Promise.resolve(sub).then((fn) => {
        if (typeof fn !== 'function') return;
        if (st.alive) unlisten = fn;
        else fn(); // the view went away before the subscription stood
      }, () => {});
    }

    // ---- mascot ------------------------------------------------------------

    async function loadMascot(url) {
      if (!st.alive || typeof url !== 'string' || !url) return;
      // A clip is handed over as an object address (the video element reads
      // neither data addresses nor our own scheme), or as its still twin
      // where this web view paints no alpha video.
      let shown;
      try {
        shown = await PetMedia.showable(url);
      } catch (_) {
        return;
      }
      if (!st.alive) return;
      const video = shown.video;
      const node = el(video ? 'video' : 'img', 'cal-mascot-media');
      if (video) {
        node.muted = true;
        node.loop = true;
        node.autoplay = true;
        node.playsInline = true;
        node.setAttribute('playsinline', '');
      } else {
        node.alt = '';
      }
      node.draggable = false;
      const frame = el('div', 'cal-mascot');
      frame.appendChild(node);
      node.addEventListener(video ? 'loadeddata' : 'load', () => cropMascot(node, video), { once: true });
      node.addEventListener('error', () => dropMascot(), { once: true });
      st.mascot = { frame, node, video };
      node.src = shown.src;
      if (st.view !== 'form') render();
    }

    function dropMascot() {
      const m = st.mascot;
      if (!m) return;
      st.mascot = null;
      m.frame.remove();
    }

    // Shows only a square around the picture's visible body, measured once
    // on the first frame.
    function cropMascot(node, video) {
      if (!st.alive || st.cropped) return;
      st.cropped = true;
      const w = video ? node.videoWidth : node.naturalWidth;
      const h = video ? node.videoHeight : node.naturalHeight;
      if (!(w > 0 && h > 0)) return;
      let box = null;
      try {
        box = measureCrop(node, w, h);
      } catch (_) {
        box = null; // an unreadable frame is shown whole
      }
      if (!box) return;
      const vw = w - box.left - box.right;
      const vh = h - box.top - box.bottom;
      const side = Math.max(vw, vh);
      if (!(side > 0)) return;
      const s = node.style;
      s.position = 'absolute';
      s.objectFit = 'fill';
      s.maxWidth = 'none';
      s.maxHeight = 'none';
      s.width = (w / side) * 100 + '%';
      s.height = (h / side) * 100 + '%';
      s.left = ((-box.left + (side - vw) / 2) / side) * 100 + '%';
      s.top = ((-box.top + (side - vh) / 2) / side) * 100 + '%';
      node.parentNode && node.parentNode.classList.add('cropped');
    }

    function measureCrop(node, w, h) {
      const k = Math.min(1, CROP_PROBE / Math.max(w, h));
      const cw = Math.max(1, Math.round(w * k));
      const ch = Math.max(1, Math.round(h * k));
      const canvas = doc.createElement('canvas');
      canvas.width = cw;
      canvas.height = ch;
      const g = canvas.getContext('2d');
      g.drawImage(node, 0, 0, cw, ch);
      const px = g.getImageData(0, 0, cw, ch).data;
      let x0 = cw;
      let y0 = ch;
      let x1 = -1;
      let y1 = -1;
      for (let y = 0; y < ch; y += 1) {
        for (let x = 0; x < cw; x += 1) {
          if (px[(y * cw + x) * 4 + 3] > CROP_ALPHA) {
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
          }
        }
      }
      if (x1 < 0) return null;
      const bw = x1 - x0 + 1;
      const bh = y1 - y0 + 1;
      const side = Math.max(bw, bh) * 1.08 + 2;
      const cx = x0 + bw / 2;
      const cy = y0 + bh / 2;
      return {
        left: Math.max(0, cx - side / 2) / k,
        top: Math.max(0, cy - side / 2) / k,
        right: Math.max(0, cw - (cx + side / 2)) / k,
        bottom: Math.max(0, ch - (cy + side / 2)) / k,
      };
    }

    // The mascot's one element moves into the screen being drawn.
    function mascotSlot(cls) {
      const slot = el('div', 'cal-mascot-slot' + (cls ? ' ' + cls : ''));
      if (st.mascot) {
        slot.appendChild(st.mascot.frame);
        if (st.mascot.video && st.mascot.node.paused) {
          const p = st.mascot.node.play();
          if (p && typeof p.catch === 'function') p.catch(() => {});
        }
      }
      return slot;
    }

    if (typeof opts.mascot === 'function') {
      let src = null;
      try {
        src = opts.mascot();
      } catch (_) {
        src = null;
      }
      Promise.resolve(src).then(loadMascot, () => {}).catch(() => {});
    }

    // ---- document clicks: menus close on a click elsewhere ------------------

    function onDocClick(e) {
      // Capture phase: the target is still in place even when its own
      // handler redraws.
      const target = e.target;
      if (ui.alertBox && st.form && st.form.alertOpen && !ui.alertBox.contains(target)) {
        st.form.alertOpen = false;
        ui.alertMenu.classList.add('hidden');
        ui.alertBtn.setAttribute('aria-expanded', 'false');
      }
      if (ui.openRowMenu && !ui.openRowMenu.contains(target)) closeRowMenu();
    }
    doc.addEventListener('click', onDocClick, true);

    // ---- drawing -------------------------------------------------------------

    function render() {
      if (!st.alive) return;
      ui = {};
      root.replaceChildren();
      root.dataset.view = st.view;
      if (host === 'pet') {
        const bar = titleBar();
        root.appendChild(bar);
        if (typeof opts.onHead === 'function') {
          try {
            opts.onHead(bar);
          } catch (e) {
            console.warn('[cal-ui] onHead failed: ' + String(e));
          }
        }
      } else if (st.view !== 'month') {
        const back = el('div', 'cal-backline');
        back.appendChild(backButton());
        root.appendChild(back);
      }
      const body = el('div', 'cal-body');
      root.appendChild(body);
      if (st.view === 'form' && st.form) drawForm(body);
      else if (st.view === 'list') drawList(body);
      else drawMonth(body);
    }

    function show(view) {
      st.view = view;
      if (view !== 'form') st.form = null;
      render();
    }

    function backButton() {
      return button('cal-back', '‹ ' + t('cal.backToMonth'), () => show('month'));
    }

    function petName() {
      let name = '';
      try {
        name = typeof opts.name === 'function' ? opts.name() : '';
      } catch (_) {
        name = '';
      }
      name = typeof name === 'string' ? name.trim() : '';
      return name || 'Perchling';
    }

    function titleBar() {
      const bar = el('div', 'cal-head');
      if (st.view === 'month') {
        const logo = el('img', 'cal-logo');
        logo.src = LOGO;
        logo.alt = '';
        logo.draggable = false;
        bar.appendChild(logo);
      } else {
        bar.appendChild(backButton());
      }
      const lines = el('div', 'cal-head-text');
      lines.append(el('div', 'cal-head-name', t('cal.assistant', { name: petName() })),
        el('div', 'cal-head-tag', t('cal.tagline')));
      bar.appendChild(lines);
      if (typeof opts.onClose === 'function') {
        const x = button('cal-close', '✕', () => opts.onClose());
        x.title = t('ui.close');
        x.setAttribute('aria-label', t('ui.close'));
        bar.appendChild(x);
      }
      return bar;
    }

    // ---- month ---------------------------------------------------------------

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
      ui.grid = grid;
      ui.plan = plan;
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
      c.addEventListener('dblclick', () => openForm({ date: day }));
      return c;
    }

    // Choosing a day leaves the grid's cells in place (a double click lands
    // on the same cell) and redraws the day plan.
    function chooseDay(day) {
      st.sel = day;
      if (!ui.grid) return;
      for (const c of ui.grid.children) c.classList.toggle('sel', c.dataset.day === day);
      fillPlan(ui.plan);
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
        const b = button('cal-item' + (ev.done ? ' done' : ''), null, () => openForm({ id: ev.id }));
        b.style.setProperty('--cat', CalCore.category(ev.category).color);
        b.append(el('span', 'cal-item-time', fmtTime(ev)), el('span', 'cal-item-title', ev.title));
        if (occ < st.sel) b.appendChild(el('span', 'cal-item-cont', t('cal.continued')));
        list.appendChild(b);
      }
      if (!items.length && st.loaded) list.appendChild(el('div', 'cal-empty', isToday ? t('cal.emptyToday') : t('cal.emptyDay')));
      plan.appendChild(list);

      const actions = el('div', 'cal-actions');
      actions.append(button('cal-add primary', '＋ ' + t('cal.add'), () => openForm({ date: st.sel })),
        button('cal-to-list', '☰ ' + t('cal.viewList'), () => show('list')));
      plan.appendChild(actions);
      plan.appendChild(mascotSlot());
    }

    // ---- form ----------------------------------------------------------------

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
      if (!st.form.id && ui.titleInput) ui.titleInput.focus();
    }

    const clampInt = (text, lo, hi, otherwise) => {
      const n = parseInt(String(text).trim(), 10);
      if (!Number.isFinite(n)) return otherwise;
      return Math.min(hi, Math.max(lo, n));
    };

    // Takes what is typed in the hour and minute fields into the working copy.
    function syncTime() {
      const f = st.form;
      if (!f || !ui.hourInput) return;
      f.h12 = clampInt(ui.hourInput.value, 1, 12, 12);
      f.min = clampInt(ui.minInput.value, 0, 59, 0);
      ui.hourInput.value = pad2(f.h12);
      ui.minInput.value = pad2(f.min);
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
        if (e.key === 'Enter' && !e.isComposing && ui.saveBtn && !ui.saveBtn.disabled) ui.saveBtn.click();
      });
      titleRow.append(el('span', 'cal-title-icon', cat.icon), titleInput);
      titleField.appendChild(titleRow);
      form.appendChild(titleField);
      ui.titleInput = titleInput;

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
      ui.hourInput = hour;
      ui.minInput = minute;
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
      ui.alertBox = alertBox;
      ui.alertBtn = alertBtn;
      ui.alertMenu = alertMenu;

      const err = el('div', 'cal-err' + (f.err ? '' : ' hidden'), f.err);
      err.setAttribute('role', 'alert');
      form.appendChild(err);
      ui.err = err;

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
      ui.saveBtn = save;
      form.appendChild(buttons);
      body.appendChild(form);
    }

    function showError(f, text) {
      f.err = text;
      if (st.form === f && ui.err) {
        ui.err.textContent = text;
        ui.err.classList.toggle('hidden', !text);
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

    // ---- list ------------------------------------------------------------------

    function closeRowMenu() {
      if (!ui.openRowMenu) return;
      ui.openRowMenu.classList.remove('open');
      ui.openRowMenu = null;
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

      const main = button('cal-row-main', null, () => openForm({ id: ev.id }));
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
        const open = ui.openRowMenu === menuBox;
        closeRowMenu();
        if (!open) {
          menuBox.classList.add('open');
          ui.openRowMenu = menuBox;
        }
      });
      dots.title = t('cal.more');
      dots.setAttribute('aria-label', t('cal.more'));
      const menu = el('div', 'cal-menu');
      menu.appendChild(button('cal-menu-edit', '✏️ ' + t('cal.edit'), () => openForm({ id: ev.id })));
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

    // ---- controller --------------------------------------------------------------

    async function open(view, arg) {
      if (!st.alive) return;
      await load();
      if (!st.alive) return;
      const a = isObject(arg) ? arg : {};
      if (view === 'form') {
        openForm(a);
      } else if (view === 'list') {
        show('list');
      } else {
        if (CalCore.parseKey(a.date)) {
          st.sel = a.date;
          st.ym = ymOf(a.date);
        }
        show('month');
      }
    }

    async function refresh() {
      if (!st.alive) return;
      await load();
      if (!st.alive) return;
      if (st.view === 'form') redrawForm();
      else render();
    }

    function destroy() {
      if (!st.alive) return;
      st.alive = false;
      if (unlisten) {
        try {
          unlisten();
        } catch (_) { /* already gone */ }
        unlisten = null;
      }
      doc.removeEventListener('click', onDocClick, true);
      if (st.mascot) {
        if (st.mascot.video) st.mascot.node.pause();
        st.mascot = null;
      }
      root.remove();
    }

    render();
    load().then((ok) => { if (ok && st.view !== 'form') render(); });

    return Object.freeze({ open, refresh, destroy });
  }

  return Object.freeze({ mount, fmtDay, fmtTime, alertLabel });
})();

if (typeof window !== 'undefined') window.CalUI = CalUI;
