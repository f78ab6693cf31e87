'use strict';
// A fake desktop: monitors and top-level windows in z-order (frontmost
// first), with the same surface rules the host applies, so the simulation
// can answer the pet page and check what it sees.

function pieceCut(pieces, o) {
  const out = [];
  for (const p of pieces) {
    if (!(p.left < o.right && o.left < p.right)) { out.push(p); continue; }
    if (p.left < o.left) out.push({ left: p.left, right: o.left, wall_l: p.wall_l, wall_r: true });
    if (o.right < p.right) out.push({ left: o.right, right: p.right, wall_l: true, wall_r: p.wall_r });
  }
  return out;
}

class FakeDesktop {
  constructor({ monitors, clock }) {
    this.monitors = monitors.map((m) => Object.assign({ plugged: true }, m));
    this.windows = [];
    this.clock = clock;
    this.version = 0;
    this.changedAt = clock ? clock.now() : 0;
    this.nextHwnd = 4194305;
  }

  touch() {
    this.version++;
    this.changedAt = this.clock ? this.clock.now() : 0;
  }

  // frame: the visible frame {left, top, right, bottom}; shadow: the margin
  // of the outer rectangle around it (client-side decorations).
  open({ frame, title = 'Window', shadow = 0, own = false, front = true, hwnd } = {}) {
    const w = {
      hwnd: hwnd != null ? String(hwnd) : String(this.nextHwnd++ * (this.windows.length % 3 === 2 ? -1 : 1)),
      frame: Object.assign({}, frame), shadow, title, own,
      minimized: false, hidden: false, cloaked: false,
    };
    if (front) this.windows.unshift(w); else this.windows.push(w);
    this.touch();
    return w;
  }

  byHwnd(h) { return this.windows.find((w) => w.hwnd === String(h)) || null; }

  move(h, dx, dy) {
    const w = this.byHwnd(h);
    if (!w) return;
    w.frame.left += dx; w.frame.right += dx; w.frame.top += dy; w.frame.bottom += dy;
    this.touch();
  }

  raise(h) {
    const i = this.windows.findIndex((w) => w.hwnd === String(h));
    if (i <= 0) return;
    const [w] = this.windows.splice(i, 1);
    this.windows.unshift(w);
    this.touch();
  }

  minimise(h) { const w = this.byHwnd(h); if (w) { w.minimized = true; this.touch(); } }
  restore(h) { const w = this.byHwnd(h); if (w) { w.minimized = false; this.touch(); } }

  close(h) {
    const i = this.windows.findIndex((w) => w.hwnd === String(h));
    if (i >= 0) { this.windows.splice(i, 1); this.touch(); }
  }

  // A new monitor layout: monitors added, removed, moved or listed in
  // another order. Windows keep their rectangles.
  arrange(monitors) {
    this.monitors = monitors.map((m) => Object.assign({ plugged: true }, m));
    this.touch();
  }

  unplug(i) { this.monitors[i].plugged = false; this.touch(); }
  plug(i) { this.monitors[i].plugged = true; this.touch(); }

  monitorRecords() {
    return this.monitors.filter((m) => m.plugged).map((m) => ({
      mx: m.mx, my: m.my, mw: m.mw, mh: m.mh, wx: m.wx, wy: m.wy, ww: m.ww, wh: m.wh, scale: m.scale,
    }));
  }

  outer(w) {
    const s = w.shadow || 0;
    return { left: w.frame.left - s, top: w.frame.top - s, right: w.frame.right + s, bottom: w.frame.bottom + s };
  }

  passes(w) {
    return !w.own && !w.hidden && !w.minimized && !w.cloaked && !!w.title;
  }

  // Visible pieces of the top edges whose height lies in the band.
  edges({ left, top, right, bottom, minw }) {
    const occ = [];
    const out = [];
    for (const w of this.windows) {
      if (!this.passes(w)) continue;
      const r = w.frame;
      if (r.left >= r.right || r.top >= r.bottom) continue;
      if (top <= r.top && r.top <= bottom && left < r.right && r.left < right) {
        let pieces = [{ left: r.left, right: r.right, wall_l: false, wall_r: false }];
        for (const o of occ) {
          if (o.top <= r.top && r.top < o.bottom) pieces = pieceCut(pieces, o);
          if (!pieces.length) break;
        }
        for (const p of pieces) {
          if (p.right - p.left >= minw) out.push({ hwnd: w.hwnd, top: r.top, left: p.left, right: p.right, wall_l: p.wall_l, wall_r: p.wall_r });
        }
      }
      occ.push(r);
    }
    return out;
  }

  // The highest top strictly below the point whose point at that height is
  // not hidden by a window in front.
  topUnder({ px, py, minw }) {
    const occ = [];
    let best = null;
    for (const w of this.windows) {
      if (!this.passes(w)) continue;
      const r = this.outer(w);
      const hidden = occ.some((o) => o.left <= px && px < o.right && o.top <= r.top && r.top < o.bottom);
      if (!hidden && r.left <= px && px < r.right && r.top > py && r.right - r.left >= minw) {
        if (!best || r.top < best.top) best = { hwnd: w.hwnd, top: r.top, left: r.left, right: r.right };
      }
      occ.push(r);
    }
    return best;
  }

  rect(hwnd) {
    const w = this.byHwnd(hwnd);
    if (!w || w.hidden || w.minimized || w.cloaked) return null;
    const r = this.outer(w);
    return { hwnd: String(hwnd), top: r.top, left: r.left, right: r.right };
  }

  // Every visible piece of one window's top edge (minimum width 1).
  visiblePieces(hwnd) {
    const w = this.byHwnd(hwnd);
    if (!w || !this.passes(w)) return [];
    return this.edges({ left: -1e9, top: w.frame.top, right: 1e9, bottom: w.frame.top, minw: 1 })
      .filter((e) => e.hwnd === w.hwnd);
  }
}

module.exports = { FakeDesktop };
