// Calendar rules shared by the pet page and the console: local calendar days,
// normalising stored events, recurrence, workdays with holidays, alert moments
// and the month grid. No DOM, no host calls.
//
// Days are local wall-clock dates as "YYYY-MM-DD" texts; they compare as
// plain texts. Day arithmetic goes through local noon so that a change to or
// from daylight-saving time never shifts a day, and moments are built from
// calendar fields (never by adding 86 400 000 ms).
export const CalCore = (() => {
  const CATEGORIES = Object.freeze([
    Object.freeze({ id: 'work', icon: '💼', color: '#3b82f6' }),
    Object.freeze({ id: 'personal', icon: '💗', color: '#ec4899' }),
    Object.freeze({ id: 'study', icon: '📖', color: '#22a06b' }),
    Object.freeze({ id: 'life', icon: '🏠', color: '#8b5cf6' }),
  ]);
  const REPEATS = Object.freeze(['none', 'daily', 'weekdays', 'weekly', 'monthly', 'yearly']);
  const ALERTS = Object.freeze({ at: 0, h1: 60, h5: 300, h8: 480, d1: 1440, d3: 4320, d7: 10080 });
  const ALERT_IDS = Object.freeze(Object.keys(ALERTS));
  // The single `alert` field of older stored events.
  const LEGACY_ALERT = Object.freeze({ none: [], day0: ['at'], day1: ['d1'], day3: ['d3'], day7: ['d7'] });
  const ALLDAY_ALERT_HOUR = 9;
  const SNOOZE_MIN = 10;
  const TITLE_MAX = 100;
  const NOTE_MAX = 200;
  const MINUTE_MS = 60000;
  const DAY_MS = 86400000;

  const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isAlert = (id) => typeof id === 'string' && own(ALERTS, id);

  function category(id) {
    return CATEGORIES.find((c) => c.id === id) || CATEGORIES[3];
  }

  function pad2(n) {
    return n >= 0 && n < 10 ? '0' + n : String(n);
  }

  function pad4(n) {
    return String(n).padStart(4, '0');
  }

  // A local moment from calendar fields. Fields may overflow (minute -60,
  // day 32) and carry like a wall clock. setFullYear keeps years below 100
  // from being read as 19xx.
  function localMoment(y, m, d, h = 0, mi = 0, s = 0) {
    if (y >= 100) return new Date(y, m - 1, d, h, mi, s, 0);
    const t = new Date(2000, 0, 1, 0, 0, 0, 0);
    t.setFullYear(y, m - 1, d);
    t.setHours(h, mi, s, 0);
    return t;
  }

  function keyOf(t) {
    return pad4(t.getFullYear()) + '-' + pad2(t.getMonth() + 1) + '-' + pad2(t.getDate());
  }

  function dateKey(v) {
    // Tag test, not instanceof: a Date from another realm (a test harness) counts too.
    const isDate = Object.prototype.toString.call(v) === '[object Date]';
    const t = new Date(isDate ? v.getTime() : typeof v === 'number' ? v : NaN);
    return Number.isNaN(t.getTime()) ? null : keyOf(t);
  }

  function daysInMonth(y, m) {
    if (m === 2) return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0 ? 29 : 28;
    return [4, 6, 9, 11].includes(m) ? 30 : 31;
  }

  const KEY_RE = /^(\d{4})-(\d{2})-(\d{2})$/;

  // Recurrence reads the same day texts over and over; parsed fields are
  // kept (frozen, never handed out) in a bounded cache.
  const keyCache = new Map();

  function fieldsOf(text) {
    if (typeof text !== 'string') return null;
    let p = keyCache.get(text);
    if (p !== undefined) return p;
    p = null;
    const mt = KEY_RE.exec(text);
    if (mt) {
      const y = Number(mt[1]);
      const m = Number(mt[2]);
      const d = Number(mt[3]);
      if (m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m)) p = Object.freeze({ y, m, d });
    }
    if (keyCache.size >= 20000) keyCache.clear();
    keyCache.set(text, p);
    return p;
  }

  function parseKey(text) {
    const p = fieldsOf(text);
    return p ? { y: p.y, m: p.m, d: p.d } : null;
  }

  function keyDate(text) {
    const p = fieldsOf(text);
    return p ? localMoment(p.y, p.m, p.d, 12) : null;
  }

  function addDays(text, n) {
    const p = fieldsOf(text);
    if (!p) return null;
    return dateKey(localMoment(p.y, p.m, p.d + Math.trunc(n), 12));
  }

  function diffDays(a, b) {
    const da = keyDate(a);
    const db = keyDate(b);
    if (!da || !db) return NaN;
    return Math.round((db.getTime() - da.getTime()) / DAY_MS);
  }

  function weekday(text) {
    const t = keyDate(text);
    return t ? t.getDay() : NaN;
  }

  const HM_RE = /^(\d{1,2}):(\d{2})$/;

  function parseHm(text) {
    if (typeof text !== 'string') return null;
    const mt = HM_RE.exec(text.trim());
    if (!mt) return null;
    const h = Number(mt[1]);
    const m = Number(mt[2]);
    if (h > 23 || m > 59) return null;
    return { h, m };
  }

  // Cuts to at most max UTF-16 code units without splitting a surrogate pair.
  function cut(text, max) {
    if (text.length <= max) return text;
    let end = max;
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    return text.slice(0, end);
  }

  // ---- holidays --------------------------------------------------------

  let holidays = null; // Map day text -> item, or null while cleared

  function setHolidays(doc) {
    if (!isObject(doc) || !isObject(doc.years)) {
      holidays = null;
      return;
    }
    const table = new Map();
    for (const year of Object.keys(doc.years)) {
      const list = doc.years[year];
      if (!Array.isArray(list)) continue;
      for (const item of list) {
        if (isObject(item) && fieldsOf(item.d)) table.set(item.d, item);
      }
    }
    holidays = table;
  }

  function holidayOf(day) {
    return (holidays && holidays.get(day)) || null;
  }

  function workdayOn(day, wd) {
    const item = holidayOf(day);
    if (item) {
      if (item.kind === 'workday') return true;
      if (item.off === true) return false;
    }
    return wd >= 1 && wd <= 5;
  }

  function isWorkday(day) {
    return workdayOn(day, weekday(day));
  }

  // ---- normalising -------------------------------------------------------

  function normalizeAlerts(ev) {
    let list = ['at'];
    if (ev && Array.isArray(ev.alerts)) list = ev.alerts;
    else if (ev && typeof ev.alert === 'string' && own(LEGACY_ALERT, ev.alert)) list = LEGACY_ALERT[ev.alert];
    const ids = [];
    for (const id of list) if (isAlert(id) && !ids.includes(id)) ids.push(id);
    return ids.sort((a, b) => ALERTS[b] - ALERTS[a]);
  }

  function normalizeEvent(e) {
    if (!isObject(e) || !e.id || !fieldsOf(e.date)) return null;
    const title = cut(typeof e.title === 'string' ? e.title.trim() : '', TITLE_MAX);
    if (!title) return null;
    const hm = parseHm(e.time);
    const allDay = !!e.allDay || !hm;
    const endDate = fieldsOf(e.endDate) && e.endDate > e.date ? e.endDate : null;
    return {
      id: String(e.id),
      title,
      note: cut(typeof e.note === 'string' ? e.note : '', NOTE_MAX),
      date: e.date,
      endDate,
      allDay,
      time: allDay ? null : pad2(hm.h) + ':' + pad2(hm.m),
      category: CATEGORIES.some((c) => c.id === e.category) ? e.category : 'life',
      repeat: REPEATS.includes(e.repeat) ? e.repeat : 'none',
      alerts: normalizeAlerts(e),
      done: !!e.done,
      created: Number.isFinite(e.created) ? e.created : 0,
      updated: Number.isFinite(e.updated) ? e.updated : 0,
    };
  }

  function normalizeAll(list) {
    if (!Array.isArray(list)) return [];
    const out = [];
    for (const e of list) {
      const ev = normalizeEvent(e);
      if (ev) out.push(ev);
    }
    return out;
  }

  // ---- recurrence --------------------------------------------------------

  function spanOf(ev) {
    if (!ev.endDate || !(ev.endDate > ev.date)) return 0;
    const n = diffDays(ev.date, ev.endDate);
    return Number.isFinite(n) && n > 0 ? n : 0;
  }

  // Every step-th day of [from, to]; walks a noon moment, which a clock
  // change never moves off its day. keep(day, weekday) filters.
  function eachDay(from, to, step, keep) {
    const out = [];
    const t = keyDate(from);
    if (!t) return out;
    for (let d = keyOf(t); d <= to; t.setDate(t.getDate() + step), d = keyOf(t)) {
      if (!keep || keep(d, t.getDay())) out.push(d);
    }
    return out;
  }

  function occurrenceStarts(ev, from, to) {
    const start = fieldsOf(ev && ev.date);
    if (!start || !fieldsOf(from) || !fieldsOf(to) || ev.date > to) return [];
    const lo = ev.date > from ? ev.date : from;
    const out = [];
    switch (ev.repeat) {
      case 'daily':
        return eachDay(lo, to, 1);
      case 'weekdays':
        return eachDay(lo, to, 1, workdayOn);
      case 'weekly':
        return eachDay(addDays(lo, (weekday(ev.date) - weekday(lo) + 7) % 7), to, 7);
      case 'monthly': {
        const a = fieldsOf(lo);
        const b = fieldsOf(to);
        for (let y = a.y, m = a.m; y < b.y || (y === b.y && m <= b.m); m === 12 ? (y += 1, m = 1) : (m += 1)) {
          const d = pad4(y) + '-' + pad2(m) + '-' + pad2(Math.min(start.d, daysInMonth(y, m)));
          if (d >= lo && d <= to) out.push(d);
        }
        return out;
      }
      case 'yearly': {
        const a = fieldsOf(lo);
        const b = fieldsOf(to);
        for (let y = a.y; y <= b.y; y += 1) {
          const d = pad4(y) + '-' + pad2(start.m) + '-' + pad2(Math.min(start.d, daysInMonth(y, start.m)));
          if (d >= lo && d <= to) out.push(d);
        }
        return out;
      }
      default:
        return ev.date >= from ? [ev.date] : [];
    }
  }

  function occurrences(ev, from, to) {
    return occurrenceStarts(ev, addDays(from, -spanOf(ev)), to);
  }

  function eventsOnDay(events, day) {
    const out = [];
    for (const ev of Array.isArray(events) ? events : []) {
      for (const occ of occurrences(ev, day, day)) out.push({ ev, occ });
    }
    return out.sort((a, b) => {
      if (a.occ !== b.occ) return a.occ < b.occ ? -1 : 1;
      if (a.ev.allDay !== b.ev.allDay) return a.ev.allDay ? -1 : 1;
      const ta = a.ev.time || '';
      const tb = b.ev.time || '';
      return ta < tb ? -1 : ta > tb ? 1 : 0;
    });
  }

  // ---- moments and alerts ------------------------------------------------

  const hmCache = new Map();

  // The event's clock time, or null for an all-day event or a time that does not parse.
  function clockOf(ev) {
    if (ev.allDay || typeof ev.time !== 'string') return null;
    let hm = hmCache.get(ev.time);
    if (hm === undefined) {
      hm = parseHm(ev.time);
      if (hmCache.size >= 5000) hmCache.clear();
      hmCache.set(ev.time, hm);
    }
    return hm;
  }

  function startMs(ev, occ) {
    const p = fieldsOf(occ);
    if (!p) return null;
    const hm = clockOf(ev);
    return hm ? localMoment(p.y, p.m, p.d, hm.h, hm.m).getTime() : localMoment(p.y, p.m, p.d).getTime();
  }

  function alertMs(ev, occ, alert) {
    if (!isAlert(alert)) return null;
    const p = fieldsOf(occ);
    if (!p) return null;
    const hm = clockOf(ev) || { h: ALLDAY_ALERT_HOUR, m: 0 };
    // Subtracting on the minute field keeps wall-clock time across a clock change.
    return localMoment(p.y, p.m, p.d, hm.h, hm.m - ALERTS[alert]).getTime();
  }

  function fireKey(ev, occ, alert) {
    const when = ev.allDay || !ev.time ? 'allday' : ev.time;
    return ev.id + '|' + occ + '|' + alert + '|' + when;
  }

  function dueAlerts(events, fromMs, toMs) {
    const out = [];
    if (!Array.isArray(events) || !(toMs > fromMs)) return out;
    // The start days to look at depend only on the alert's lead time.
    const ranges = {};
    for (const id of ALERT_IDS) {
      const lead = ALERTS[id] * MINUTE_MS;
      ranges[id] = [addDays(dateKey(fromMs + lead), -1), addDays(dateKey(toMs + lead), 1)];
    }
    for (const ev of events) {
      if (!ev || (ev.done && ev.repeat === 'none') || !Array.isArray(ev.alerts)) continue;
      const seen = new Set();
      for (const alert of ev.alerts) {
        if (!isAlert(alert) || seen.has(alert)) continue;
        seen.add(alert);
        const [from, to] = ranges[alert];
        if (!from || !to) continue;
        for (const occ of occurrenceStarts(ev, from, to)) {
          const at = alertMs(ev, occ, alert);
          if (at > fromMs && at <= toMs) out.push({ ev, occ, alert, at, key: fireKey(ev, occ, alert) });
        }
      }
    }
    return out.sort((a, b) => a.at - b.at);
  }

  function upcoming(events, nowMs, days) {
    const today = dateKey(nowMs);
    const last = addDays(today, days);
    const out = [];
    if (!today || !last) return out;
    for (const ev of Array.isArray(events) ? events : []) {
      if (!ev || (ev.done && ev.repeat === 'none')) continue;
      const oneDay = spanOf(ev) === 0;
      for (const occ of occurrences(ev, today, last)) {
        const start = startMs(ev, occ);
        if (oneDay && !ev.allDay && occ === today && start < nowMs) continue;
        out.push({ ev, occ, start });
      }
    }
    return out.sort((a, b) => a.start - b.start);
  }

  // ---- views and ids -------------------------------------------------------

  function monthGrid(y, m) {
    const first = pad4(y) + '-' + pad2(m) + '-01';
    if (!fieldsOf(first)) return [];
    const start = addDays(first, -weekday(first));
    const out = [start];
    while (out.length < 42) out.push(addDays(out[out.length - 1], 1));
    return out;
  }

  function newId() {
    let tail = '';
    for (let i = 0; i < 4; i += 1) tail += Math.floor(Math.random() * 36).toString(36);
    return 'ev_' + Date.now().toString(36) + tail;
  }

  return Object.freeze({
    CATEGORIES, REPEATS, ALERTS, ALERT_IDS, ALLDAY_ALERT_HOUR, SNOOZE_MIN,
    category, pad2, dateKey, parseKey, keyDate, addDays, diffDays, weekday, daysInMonth, parseHm,
    normalizeAlerts, normalizeEvent, normalizeAll,
    spanOf, occurrenceStarts, occurrences, eventsOnDay,
    startMs, alertMs, fireKey, dueAlerts, upcoming,
    monthGrid, newId, setHolidays, holidayOf, isWorkday,
  });
})();
