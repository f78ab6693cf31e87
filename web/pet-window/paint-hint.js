// Tells the host where this window holds something. The window covers a
// whole work area and is empty but for the pet and what sits around it, and
// the web view repaints all of it on every frame unless the host cuts the
// repaint down to these rectangles.
import { winH, winW } from './window-model.js';
import { pictureViewWhole } from './host-picture.js';

const PAINT_HINT_MARGIN = 16;     // shadows, outlines and anti-aliasing outside the boxes
const PAINT_HINT_MAX_RECTS = 8;   // more than this becomes their bounding box

// Rectangles [x, y, w, h] in window px covering every element shown under
// root, each grown by the margin, overlapping ones merged.
export function paintHintRects(root, winW, winH, margin = PAINT_HINT_MARGIN) {
  const boxes = [];
  for (const el of root.querySelectorAll('*')) {
    if (el.id === 'stage' || el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || el.tagName === 'LINK') continue;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    const x0 = Math.max(0, Math.floor(r.left - margin));
    const y0 = Math.max(0, Math.floor(r.top - margin));
    const x1 = Math.min(winW, Math.ceil(r.right + margin));
    const y1 = Math.min(winH, Math.ceil(r.bottom + margin));
    if (x1 > x0 && y1 > y0) boxes.push([x0, y0, x1, y1]);
  }
  const merged = mergeOverlapping(boxes);
  const out = merged.length > PAINT_HINT_MAX_RECTS ? [boundingBox(merged)] : merged;
  return out.map(([x0, y0, x1, y1]) => [x0, y0, x1 - x0, y1 - y0]);
}

function mergeOverlapping(boxes) {
  const list = boxes.slice();
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      const a = list[i];
      const b = list[j];
      if (a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]) {
        list[i] = [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
        list.splice(j, 1);
        j = i; // the grown box may now touch earlier ones
      }
    }
  }
  return list;
}

function boundingBox(boxes) {
  return boxes.reduce((acc, b) => [Math.min(acc[0], b[0]), Math.min(acc[1], b[1]), Math.max(acc[2], b[2]), Math.max(acc[3], b[3])]);
}

let paintHintSent = null;

function paintHintSink() {
  const w = typeof window !== 'undefined' ? window : null;
  const handlers = w && w.webkit && w.webkit.messageHandlers;
  return handlers && handlers.wombiPaint ? handlers.wombiPaint : null;
}

// Called once per animation frame; sends only what changed.
export function paintHintTick() {
  const sink = paintHintSink();
  if (!sink || typeof document === 'undefined' || !document.body) return;
  // A view that covers less than the window is small enough to paint whole;
  // the host forgets the last hint meanwhile.
  if (!pictureViewWhole()) {
    paintHintSent = null;
    return;
  }
  const text = paintHintRects(document.body, window.innerWidth, window.innerHeight).flat().join(',');
  if (text === paintHintSent) return;
  paintHintSent = text;
  sink.postMessage(text);
}

