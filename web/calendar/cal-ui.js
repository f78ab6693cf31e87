// The calendar view, mounted by the console's calendar page and by the main
// pet's calendar panel: the month with its holidays, the event form and the
// list with the calendar switches. Every calendar rule comes from CalCore;
// the view only draws and talks to the host through the mount's `invoke`.
// This script holds the text formats, the loading, the mascot, the frame and
// the controller of a mount; the month, the form and the list are drawn by
// cal-month.js, cal-form.js and cal-list.js, loaded before it, each made
// once per mount over the mount's state.
//
// Holiday names, titles and notes come from outside: they reach the page as
// textContent (or attributes), never as markup.
import { AppError } from '../pet/errors.js';
import { I18n } from '../i18n/index.js';
import { PetMedia } from '../pet/media.js';
import { CalCore } from './cal-core.js';
import { CalForm } from './cal-form.js';
import { CalList } from './cal-list.js';
import { CalMonth } from './cal-month.js';

export const CalUI = (() => {
  const WD_EN = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const WD_ZH = '日一二三四五六';
  const MONTH_EN = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
    'October', 'November', 'December'];
  const MONTH_SHORT_EN = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const LOGO = 'assets/ui/coin.png';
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
    return AppError.text(e);
  }

  // What the month, the form and the list draw with.
  const KIT = Object.freeze({
    WD_ZH, t, english, isObject, pad2, monthTitle, shortWeekday, fmtDay, fmtTime, alertLabel, alertSummary,
    repeatLabel, holidayKind, holidayName, el, button, ymOf, failureText,
  });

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

    // The month, the form and the list (cal-month.js, cal-form.js,
    // cal-list.js) share this mount's state and drawing; `ui` is read anew
    // at each use, since every drawing starts a fresh one.
    const v = {
      doc, root, st, call, todayKey, load, holidaysShown, mascotSlot, render, show,
      get ui() { return ui; },
      openForm: (arg) => form.openForm(arg),
    };
    const month = CalMonth(KIT, v);
    const form = CalForm(KIT, v);
    const list = CalList(KIT, v);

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
      if (ui.openRowMenu && !ui.openRowMenu.contains(target)) list.closeRowMenu();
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
      if (st.view === 'form' && st.form) form.drawForm(body);
      else if (st.view === 'list') list.drawList(body);
      else month.drawMonth(body);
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

    // ---- controller --------------------------------------------------------------

    async function open(view, arg) {
      if (!st.alive) return;
      await load();
      if (!st.alive) return;
      const a = isObject(arg) ? arg : {};
      if (view === 'form') {
        form.openForm(a);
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
      if (st.view === 'form') form.redrawForm();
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
