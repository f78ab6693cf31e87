// The part of the window the view covers while the page shows something
// small of its own (a bubble, the quick buttons, the head display, the
// status card): the host makes the view only as large as the box around it,
// and every pixel of a view costs a rendering pass and a redraw at each
// frame. Panels, which are laid out against the window, and drags, which go
// anywhere, keep it whole.
// The page is scrolled so that the box shows in the view; rectangles and
// pointer positions are still answered in the window's own coordinates, so
// no other module knows. Nothing here touches the DOM when the script loads.
import { afterScriptsLoaded, petEl, petListen, state } from './core.js';
import { winH, winW } from './window-model.js';

const VIEW_PART_MARGIN = 12;  // the bubble's shadow, and the hit test's pad around the pet
// See-through layers over the whole window that take the clicks beside what
// they hold (the status card's): not shown themselves. Moved with the scroll,
// so that what they hold stays where the page put it; a press beside the
// view reaches them from the host.
const VIEW_PART_LAYERS = new Set(['hud']);

// What the view must cover: null for nothing, 'full', or the shown elements
// the box goes around. `layers` are the elements that only frame the host's
// picture; while the page takes the mouse its box must be under the pointer.
export function viewPartShown(layers) {
  if (state.dragging || state.foodDragging || state.bottleHolding || state.beatDragging) return 'full';
  const shown = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (layers.has(el.id) || VIEW_PART_LAYERS.has(el.id) || el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || el.tagName === 'LINK') continue;
    if ((el.tagName === 'VIDEO' || el.tagName === 'CANVAS') && el.closest('#pet-sprite')) continue;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    // Laid out against the window, not the stage: a panel's overlay.
    if (el.offsetParent === null) return 'full';
    shown.push(el);
  }
  // Taking the mouse, the page needs its box under the pointer (the card's
  // layer takes every click while it is open).
  if (!state.clickThrough && !state.panelOpen && petEl('pet')) shown.push(petEl('pet'));
  return shown.length ? shown : null;
}

// [x, y, w, h] in whole CSS px around the elements, inside the window; null
// when none of them has a size any more.
export function viewPartBox(els) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const el of els) {
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    x0 = Math.min(x0, r.left);
    y0 = Math.min(y0, r.top);
    x1 = Math.max(x1, r.right);
    y1 = Math.max(y1, r.bottom);
  }
  const m = VIEW_PART_MARGIN;
  const left = Math.max(0, Math.floor(x0 - m)), top = Math.max(0, Math.floor(y0 - m));
  const right = Math.min(Math.ceil(winW()), Math.ceil(x1 + m)), bottom = Math.min(Math.ceil(winH()), Math.ceil(y1 + m));
  return right > left && bottom > top ? [left, top, right - left, bottom - top] : null;
}

// ---------------------------------------------------------------- scrolling

let viewPartAt = null;  // [x, y] the page is scrolled to, or null
let viewPartShimmed = false;

function viewPartOffset() {
  const b = typeof document !== 'undefined' ? document.body : null;
  return b ? [b.scrollLeft, b.scrollTop] : [0, 0];
}

// The page's body scrolls (html and body hide their overflow, the stage has
// the window's size). Applied again once the view has its new size: a view
// still at its old size may not scroll that far.
export function viewPartScroll(box) {
  viewPartAt = box ? [box[0], box[1]] : null;
  if (box) viewPartShim();
  viewPartRescroll();
}

function viewPartRescroll() {
  const b = typeof document !== 'undefined' ? document.body : null;
  if (!b) return;
  const [x, y] = viewPartAt || [0, 0];
  if (b.scrollLeft !== x) b.scrollLeft = x;
  if (b.scrollTop !== y) b.scrollTop = y;
  // The layer keeps the window's size and origin, whatever the view's, and
  // goes as far as the page really scrolled (a view not yet at its new size
  // may scroll less).
  const [sx, sy] = viewPartOffset();
  const moved = !!(sx || sy);
  const place = { translate: moved ? `${-sx}px ${-sy}px` : '', width: moved ? winW() + 'px' : '', height: moved ? winH() + 'px' : '' };
  for (const id of VIEW_PART_LAYERS) {
    const layer = petEl(id);
    if (!layer) continue;
    for (const [k, v] of Object.entries(place)) if (layer.style[k] !== v) layer.style[k] = v;
  }
}

// A press on the window beside the view: the card's layer takes it as a
// click (or right click) on itself, as it does while the view is whole.
function viewPartPressBeside(p) {
  for (const id of VIEW_PART_LAYERS) {
    const layer = petEl(id);
    if (!layer || layer.classList.contains('hidden')) continue;
    const right = p && p.button === 3;
    layer.dispatchEvent(new MouseEvent(right ? 'contextmenu' : 'click', { bubbles: true, cancelable: true, button: right ? 2 : 0 }));
    return;
  }
}

petListen('view-press', afterScriptsLoaded(viewPartPressBeside));

// Rectangles and pointer positions in the window's coordinates while the
// page is scrolled; a no-op at the window's origin.
function viewPartShim() {
  if (viewPartShimmed || typeof Element === 'undefined' || typeof MouseEvent === 'undefined') return;
  viewPartShimmed = true;
  const rectOf = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = function getBoundingClientRect() {
    const r = rectOf.call(this);
    const [dx, dy] = viewPartOffset();
    return dx || dy ? new DOMRect(r.x + dx, r.y + dy, r.width, r.height) : r;
  };
  for (const [key, axis] of [['clientX', 0], ['clientY', 1]]) {
    const native = Object.getOwnPropertyDescriptor(MouseEvent.prototype, key);
    if (!native || !native.get) continue;
    Object.defineProperty(MouseEvent.prototype, key, {
      configurable: true,
      get() { return native.get.call(this) + viewPartOffset()[axis]; },
    });
  }
  window.addEventListener('resize', viewPartRescroll);
}
