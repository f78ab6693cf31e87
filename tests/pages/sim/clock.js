'use strict';
// Virtual time for the desktop simulation: timers, animation frames at a
// chosen rate, and frame stalls (a hidden or covered window gets no frames).

class VirtualClock {
  constructor({ start = 1767225600000, hz = 60, rng = null } = {}) {
    this.t = start;
    this.start = start;
    this.hz = hz;
    this.rng = rng;
    this.timers = [];
    this.nextId = 1;
    this.frameCbs = [];
    this.nextFrameAt = start + 1000 / hz;
    this.stalls = []; // [from, to) absolute ms without frames
    this.frames = 0;
  }

  now() { return this.t; }

  after(ms, fn) {
    const id = this.nextId++;
    this.timers.push({ id, at: this.t + Math.max(0, Number(ms) || 0), fn, every: 0 });
    return id;
  }

  every(ms, fn) {
    const id = this.nextId++;
    const p = Math.max(1, Number(ms) || 1);
    this.timers.push({ id, at: this.t + p, fn, every: p });
    return id;
  }

  cancel(id) {
    const i = this.timers.findIndex((x) => x.id === id);
    if (i >= 0) this.timers.splice(i, 1);
  }

  frame(fn) { this.frameCbs.push(fn); }

  stall(from, ms) { this.stalls.push([from, from + ms]); }

  stalled(t) { return this.stalls.some(([a, b]) => t >= a && t < b); }

  // The next event at or before `until`, or null.
  next(until) {
    let best = null;
    for (const tm of this.timers) if (!best || tm.at < best.at || (tm.at === best.at && tm.id < best.id)) best = tm;
    // Skip frames that fall into a stall.
    while (this.stalled(this.nextFrameAt)) {
      const s = this.stalls.find(([a, b]) => this.nextFrameAt >= a && this.nextFrameAt < b);
      const period = 1000 / this.hz;
      this.nextFrameAt += Math.ceil((s[1] - this.nextFrameAt) / period) * period;
    }
    const frameAt = this.frameCbs.length ? this.nextFrameAt : Infinity;
    if (best && best.at <= frameAt) {
      if (best.at > until) return null;
      return { at: best.at, fire: () => this._fireTimer(best) };
    }
    if (frameAt > until) return null;
    return { at: frameAt, frame: true, fire: () => this._fireFrame() };
  }

  _fireTimer(tm) {
    if (tm.every) tm.at += tm.every;
    else this.cancel(tm.id);
    tm.fn();
  }

  _fireFrame() {
    const cbs = this.frameCbs;
    this.frameCbs = [];
    this.frames++;
    const period = 1000 / this.hz;
    this.nextFrameAt += period;
    for (const fn of cbs) fn(this.t);
  }
}

module.exports = { VirtualClock };
