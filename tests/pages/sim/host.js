'use strict';
// A fake host for one pet window: answers the surface and monitor commands
// from the fake desktop, immediately, after a delay, or with a failure, and
// records every call so the simulation can check the query budget.

const INT = (v) => typeof v === 'number' && Number.isInteger(v) && v >= -2147483648 && v <= 2147483647;

const ARGS = {
  window_edges: ['left', 'top', 'right', 'bottom', 'minw'],
  window_top_under: ['px', 'py', 'minw'],
  cover_rect: ['x', 'y', 'width', 'height'],
};

class FakeHost {
  // answers: {immediate, delayed, failing} shares; delayMs: [lo, hi].
  // coverAt: the point {x, y} the window is created at; cover_work_area
  // answers the monitor holding it (the first one when none does or without it).
  constructor({ desktop, clock, rng, answers = { immediate: 0.6, delayed: 0.3, failing: 0.1 }, delayMs = [5, 250], coverAt = null }) {
    this.desktop = desktop;
    this.coverAt = coverAt;
    this.clock = clock;
    this.rng = rng;
    this.answers = answers;
    this.delayMs = delayMs;
    this.calls = [];
    this.argErrors = [];
    this.pending = 0;
    this.dirty = false;
    this.windowRect = null; // the pet window's rectangle, physical px
    this.ownHwnd = null;
    this.override = {}; // cmd -> fn(args) answering a value or throwing a failure text
  }

  _answer(cmd, args) {
    if (this.override[cmd]) return this.override[cmd](args);
    const d = this.desktop;
    switch (cmd) {
      case 'window_edges': return d.edges(args);
      case 'window_top_under': return d.topUnder(args);
      case 'window_rect':
        if (typeof args.hwnd !== 'string') throw 'INVALID_ARG|hwnd';
        if (!/^[+-]?\d+$/.test(args.hwnd)) throw 'hwnd 格式錯誤';
        return d.rect(args.hwnd);
      case 'list_monitors': return d.monitorRecords();
      case 'cover_rect':
        this.windowRect = { x: args.x, y: args.y, width: args.width, height: args.height };
        this._syncOwn();
        return null;
      case 'cover_work_area': {
        const list = d.monitorRecords();
        const at = this.coverAt;
        const m = (at && list.find((r) => at.x >= r.mx && at.x < r.mx + r.mw && at.y >= r.my && at.y < r.my + r.mh)) || list[0];
        this.windowRect = { x: m.wx, y: m.wy, width: m.ww, height: m.wh };
        this._syncOwn();
        return { x: m.wx, y: m.wy, width: m.ww, height: m.wh };
      }
      default: throw 'UNKNOWN_COMMAND|' + cmd;
    }
  }

  // The pet window itself is a top-level window the host must leave out.
  _syncOwn() {
    const r = this.windowRect;
    const frame = { left: r.x, top: r.y, right: r.x + r.width, bottom: r.y + r.height };
    const w = this.ownHwnd && this.desktop.byHwnd(this.ownHwnd);
    if (w) w.frame = frame;
    else this.ownHwnd = this.desktop.open({ frame, title: 'Perchling', own: true }).hwnd;
  }

  invoke(cmd, args = {}) {
    const t = this.clock.now();
    const call = { cmd, t, failed: false };
    this.calls.push(call);
    this.dirty = true;
    const need = ARGS[cmd];
    if (need) {
      for (const k of need) {
        const ok = cmd === 'cover_rect' && (k === 'width' || k === 'height') ? INT(args[k]) && args[k] >= 0 : INT(args[k]);
        if (!ok) {
          this.argErrors.push({ cmd, key: k, value: args[k], t });
          return Promise.reject('INVALID_ARG|' + k);
        }
      }
    }
    const r = this.rng();
    const a = Object.assign({ immediate: 0, delayed: 0, failing: 0 }, this.answers);
    const mode = cmd === 'cover_rect' || cmd === 'cover_work_area' ? (r < a.immediate + a.failing ? 'immediate' : 'delayed')
      : r < a.immediate ? 'immediate' : r < a.immediate + a.delayed ? 'delayed' : 'failing';
    if (mode === 'failing') { call.failed = true; return Promise.reject('IO|模擬失敗'); }
    // The host answers at once (synchronous commands); a delay is the page
    // hearing it later, so the answer may be out of date by then.
    let value, failure = null;
    try { value = this._answer(cmd, args); } catch (e) { failure = e; }
    const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
    // An override may answer later by itself: a promise it settles.
    if (value && typeof value.then === 'function') {
      this.pending++;
      return value.then((v) => { this.pending--; this.dirty = true; return clone(v); },
        (e) => { this.pending--; this.dirty = true; throw e; });
    }
    value = clone(value);
    if (mode === 'immediate') return failure != null ? Promise.reject(failure) : Promise.resolve(value);
    const ms = this.delayMs[0] + this.rng() * (this.delayMs[1] - this.delayMs[0]);
    this.pending++;
    return new Promise((resolve, reject) => {
      this.clock.after(ms, () => {
        this.pending--;
        this.dirty = true;
        if (failure != null) reject(failure); else resolve(value);
      });
    });
  }

  surfaceCalls() {
    return this.calls.filter((c) => c.cmd === 'window_edges' || c.cmd === 'window_top_under' || c.cmd === 'window_rect');
  }
}

module.exports = { FakeHost };
