'use strict';
// The pet page's modules in node over a small stand-in DOM, a virtual clock
// and a scripted host, each page in a realm of its own (page-realm.js).
// Only what the pet-window modules use is modelled: elements by id with classes, styles and rectangles, image loads, video
// decoders whose events the test fires, and 2D canvases that read back the
// pixels a test painted into its source.
const fs = require('node:fs');
const path = require('node:path');
const { loadModules, importsOf, WEB_ROOT } = require('./page-realm.js');

class FakeClock {
  constructor(start = 1767225600000) {
    this.t = start;
    this.timers = new Map();
    this.seq = 1;
  }
  now() { return this.t; }
  setTimeout(fn, ms = 0) {
    const id = this.seq++;
    this.timers.set(id, { at: this.t + Math.max(0, Number(ms) || 0), fn, every: 0, id });
    return id;
  }
  setInterval(fn, ms = 0) {
    const id = this.seq++;
    const p = Math.max(1, Number(ms) || 1);
    this.timers.set(id, { at: this.t + p, fn, every: p, id });
    return id;
  }
  clear(id) { this.timers.delete(id); }
  // Runs every timer due up to now + ms, in time order, with microtasks
  // drained between them.
  async advance(ms) {
    const end = this.t + ms;
    for (;;) {
      await flush();
      let next = null;
      for (const tm of this.timers.values()) if (tm.at <= end && (!next || tm.at < next.at || (tm.at === next.at && tm.id < next.id))) next = tm;
      if (!next) break;
      this.t = next.at;
      if (next.every) next.at += next.every; else this.timers.delete(next.id);
      next.fn();
    }
    this.t = end;
    await flush();
  }
}

async function flush() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

class ClassList {
  constructor(el) { this.el = el; this.set = new Set(); }
  add(...c) { c.forEach((x) => this.set.add(x)); }
  remove(...c) { c.forEach((x) => this.set.delete(x)); }
  contains(c) { return this.set.has(c); }
  toggle(c, on) {
    const want = on === undefined ? !this.set.has(c) : !!on;
    if (want) this.set.add(c); else this.set.delete(c);
    return want;
  }
  [Symbol.iterator]() { return this.set.values(); }
}

function makeStyle() {
  const vars = {};
  return Object.assign(Object.create({
    setProperty(k, v) { vars[k] = v; },
    getPropertyValue(k) { return vars[k] || ''; },
  }), {});
}

class FakeElement {
  constructor(tag, id) {
    this.tagName = tag.toUpperCase();
    this.id = id || '';
    this.classList = new ClassList(this);
    this.style = makeStyle();
    this.attrs = {};
    this.listeners = {};
    this.isConnected = true;
    this.rect = null; // a test may pin the rectangle
    this.children = [];
    this.parentElement = null;
  }
  append(...kids) {
    for (const k of kids) {
      k.parentElement = k.parentNode = k.parent = this;
      k.isConnected = true;
      this.children.push(k);
    }
  }
  appendChild(k) { this.append(k); return k; }
  replaceChildren(...els) { this.children = []; this.append(...els); }
  contains(el) { for (let e = el; e; e = e.parentElement) if (e === this) return true; return false; }
  remove() {
    const up = this.parentElement;
    if (up) up.children.splice(up.children.indexOf(this), 1);
    this.parentElement = this.parentNode = this.parent = null;
    this.isConnected = false;
  }
  select() { this.selected = true; }
  // Tag-name selectors only ("button, input").
  closest(sel) {
    const tags = sel.split(',').map((t) => t.trim().toUpperCase());
    for (let e = this; e; e = e.parentElement) if (tags.includes(e.tagName)) return e;
    return null;
  }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  getAttribute(k) { return k in this.attrs ? this.attrs[k] : null; }
  removeAttribute(k) { delete this.attrs[k]; if (k === 'src') this.src = ''; }
  addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
  removeEventListener(type, fn) { this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn); }
  dispatch(type, ev = {}) { for (const fn of this.listeners[type] || []) fn(Object.assign({ type, target: this, preventDefault() {}, stopPropagation() {} }, ev)); }
  setPointerCapture() {}
  releasePointerCapture() {}
  getBoundingClientRect() {
    if (this.rect) return this.rect;
    const n = (v) => parseFloat(v) || 0;
    const w = n(this.style.width), h = n(this.style.height);
    const left = n(this.style.left);
    let top = n(this.style.top);
    if (this.style.top === 'auto' || this.style.top === undefined || this.style.top === '') {
      top = (this.doc ? this.doc.viewH : 0) - n(this.style.bottom) - h;
    }
    return { left, top, width: w, height: h, right: left + w, bottom: top + h, x: left, y: top };
  }
}

// A picture source for masks: alphaAt(u, v) in 0..1 gives 0..255.
class FakeCanvas extends FakeElement {
  constructor(id) {
    super('canvas', id);
    this.width = 300;
    this.height = 150;
    this.draws = [];
  }
  getContext() {
    const c = this;
    let src = null, tf = [1, 0, 0, 1, 0, 0];
    return {
      setTransform(...m) { tf = m; },
      clearRect() { src = null; },
      drawImage(s, x, y, w, h) {
        if (s && s.tainted) { c.tainted = true; }
        src = s;
        c.draws.push({ src: s, mirrored: tf[0] === -1, w, h });
      },
      getImageData(x0, y0, w, h) {
        if (c.tainted) throw new Error('SecurityError');
        const data = new Uint8ClampedArray(w * h * 4);
        for (let y = 0; y < h; y++) {
          for (let x = 0; x < w; x++) {
            const a = src && src.alphaAt ? src.alphaAt((x0 + x + 0.5) / c.width, (y0 + y + 0.5) / c.height) : 0;
            data[(y * w + x) * 4 + 3] = a;
          }
        }
        return { data };
      },
    };
  }
}

class FakeVideo extends FakeElement {
  constructor(id) {
    super('video', id);
    this.src = '';
    this.loop = false;
    this.paused = true;
    this.ended = false;
    this.currentTime = 0;
    this.duration = NaN;
    this.readyState = 0;
    this.videoWidth = 0;
    this.videoHeight = 0;
    this.playbackRate = 1;
    this.defaultPlaybackRate = 1;
    this.plays = 0;
  }
  play() { this.paused = false; this.plays++; return Promise.resolve(); }
  pause() { this.paused = true; }
  load() {}
  // Test side: the decoder has its first frame / fails.
  loaded({ w = 320, h = 320, duration = 1 } = {}) {
    this.readyState = 4;
    this.videoWidth = w;
    this.videoHeight = h;
    this.duration = duration;
    if (this.onloadeddata) this.onloadeddata();
  }
  fail() { if (this.onerror) this.onerror(); }
}

const PET_IDS = ['stage', 'pet', 'pet-tilt', 'pet-flip', 'bubble', 'lock-badge', 'corner-badges', 'mail-badge',
  'update-badge', 'pet-tag', 'tag-timer', 'tag-sys', 'pet-mail', 'chips', 'food-ghost', 'beat-ghost', 'feed-bottle',
  'pellets', 'visitor', 'hud', 'hud-card', 'pomo-overlay'];
const HIDDEN_AT_START = ['bubble', 'lock-badge', 'mail-badge', 'update-badge', 'chips', 'hud', 'pet-mail', 'pet-tag',
  'pomo-overlay'];

function pageElements() {
  const html = fs.readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8');
  return Array.from(html.matchAll(/<([a-z]+)\b([^>]*?)\bid="([^"]+)"([^>]*)>/g), (m) => {
    const cls = /\bclass="([^"]*)"/.exec(m[2] + m[4]);
    return { tag: m[1], id: m[3], classes: cls ? cls[1].split(/\s+/).filter(Boolean) : [] };
  });
}

function makeDocument({ viewW = 1920, viewH = 1080 } = {}) {
  const byId = {};
  const doc = {
    viewW, viewH,
    documentElement: new FakeElement('html'),
    getElementById: (id) => byId[id] || null,
    createElement: (tag) => (tag === 'canvas' ? new FakeCanvas() : tag === 'video' ? new FakeVideo() : new FakeElement(tag)),
    querySelectorAll: () => [],
    byId,
  };
  const add = (el) => { el.doc = doc; byId[el.id] = el; return el; };
  PET_IDS.forEach((id) => add(new FakeElement('div', id)));
  // Every other element the page names, with the tag and classes it starts with.
  for (const { tag, id, classes } of pageElements()) {
    if (byId[id]) continue;
    const el = add(new FakeElement(tag, id));
    classes.forEach((c) => el.classList.add(c));
  }
  add(new FakeElement('div', 'pet-sprite')).classList.add('no-sprite');
  add(new FakeVideo('pet-video')).classList.add('hidden');
  add(new FakeVideo('pet-video-b')).classList.add('hidden');
  add(new FakeCanvas('pet-canvas')).classList.add('hidden');
  HIDDEN_AT_START.forEach((id) => byId[id].classList.add('hidden'));
  return doc;
}

// Image loads: a test decides which addresses fail; the rest load.
function makeImageClass(images) {
  return class FakeImage {
    constructor() { this.onload = null; this.onerror = null; this._src = ''; }
    set src(v) {
      this._src = v;
      images.requested.push(v);
      setImmediate(() => {
        if (images.fails(v)) { if (this.onerror) this.onerror(); return; }
        this.alphaAt = images.alphaOf(v);
        if (this.onload) this.onload();
      });
    }
    get src() { return this._src; }
  };
}

// A scripted host: answers[cmd] is a value, a function of the arguments, or
// an Error-like {fail: text}.
function makeBridge(answers = {}) {
  const calls = [];
  const emitted = [];
  const listeners = {};
  const bridge = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        let a = answers[cmd];
        if (typeof a === 'function') {
          try { a = a(args); } catch (e) { return Promise.reject(String(e)); }
        }
        if (a === undefined) return Promise.reject('UNKNOWN_COMMAND|' + cmd);
        if (a && typeof a === 'object' && 'fail' in a) return Promise.reject(a.fail);
        return Promise.resolve(a === undefined ? null : JSON.parse(JSON.stringify(a)));
      },
    },
    event: {
      listen(name, fn) { (listeners[name] = listeners[name] || []).push(fn); return Promise.resolve(() => {}); },
      emit(name, payload) {
        emitted.push({ name, payload: payload === undefined ? null : JSON.parse(JSON.stringify(payload)) });
        return Promise.resolve();
      },
    },
    answers,
    calls,
    emitted,
    fire(name, payload) { for (const fn of listeners[name] || []) fn({ event: name, payload }); },
  };
  return bridge;
}

// The modules main.js brings in, in its order; with `boot`, main.js too,
// which starts the page. The test-names module is left out: a test reads
// any module's names from the realm.
function petPageModules({ boot = false } = {}) {
  const all = importsOf('main.js').filter((f) => f !== 'pet-window/test-names.js');
  return boot ? [...all, 'main.js'] : all;
}

// Loads the pet page. `characters` stands in for PetCharacters when given;
// `boot` also runs main.js. Answers the realm and its test handles.
// `without` leaves named modules out, for a page whose later modules are
// missing; `stubs` names the functions the test may replace (page-realm.js).
async function loadPetPage({ answers = {}, characters = null, boot = false, search = '', images = {}, view = {}, storage, without = [], stubs = [] } = {}) {
  const clock = new FakeClock();
  const document = makeDocument(view);
  const bridge = makeBridge(answers);
  const img = {
    requested: [],
    fails: images.fails || (() => false),
    alphaOf: images.alphaOf || (() => () => 255),
  };
  const frames = [];
  // The window's own listeners (pointer releases, blur); `fireWindow` is the test's side.
  const winListeners = {};
  const globals = {
    addEventListener: (type, fn) => { (winListeners[type] = winListeners[type] || []).push(fn); },
    removeEventListener: (type, fn) => { winListeners[type] = (winListeners[type] || []).filter((f) => f !== fn); },
    document,
    location: { search, protocol: 'wombi:' },
    __WOMBI__: bridge,
    Image: makeImageClass(img),
    Blob: class { constructor(parts, o) { this.parts = parts; this.type = (o && o.type) || ''; } },
    atob: (s) => Buffer.from(s, 'base64').toString('binary'),
    innerWidth: document.viewW,
    innerHeight: document.viewH,
    devicePixelRatio: 1,
    // Dates as usual, "now" on the virtual clock.
    Date: class extends Date {
      constructor(...a) { if (a.length) super(...a); else super(clock.now()); }
      static now() { return clock.now(); }
    },
    setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
    clearTimeout: (id) => clock.clear(id),
    setInterval: (fn, ms) => clock.setInterval(fn, ms),
    clearInterval: (id) => clock.clear(id),
    requestAnimationFrame: (fn) => clock.setTimeout(() => fn(clock.now()), 16),
    performance: { marks: [], mark(name) { this.marks.push([name, clock.now()]); } },
    MOTION_HOOKS: {
      now: () => clock.now(), random: () => 0.5,
      frame: (fn) => frames.push(fn), every: () => 0,
      after: (ms, fn) => clock.setTimeout(fn, ms), cancel: (t) => clock.clear(t),
    },
    fetch: () => Promise.reject(new Error('no network')),
  };
  let blobN = 0;
  globals.URL = {
    createObjectURL: () => 'blob:wombi-test/' + (++blobN),
    revokeObjectURL: () => {},
  };
  if (storage) globals.localStorage = storage;
  const alias = characters ? { 'pet/characters.js': { PetCharacters: characters } } : {};
  const modules = petPageModules({ boot }).filter((f) => !without.includes(f));
  const ctx = await loadModules(modules, { globals, alias, stubs });
  const fireWindow = (type, ev = {}) => {
    for (const fn of winListeners[type] || []) fn(Object.assign({ type, preventDefault() {}, stopPropagation() {} }, ev));
  };
  // The settings record, read as the page reads it from the host.
  const setConfig = (record) => {
    bridge.answers.load_config = JSON.stringify(record);
    return ctx.get('loadConfig')();
  };
  return { ctx, clock, document, bridge, images: img, frames, fireWindow, setConfig, el: (id) => document.getElementById(id) };
}

module.exports = { loadPetPage, petPageModules, FakeClock, flush, makeBridge, FakeVideo };
