'use strict';
// Whole pages in Debian's chromium: the page folder served on 127.0.0.1 and
// a test bridge in place of the host, answering commands from a script and
// recording every call.
const http = require('node:http');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const WEB_ROOT = path.resolve(__dirname, '../../../web');
// Test pages ("test-*.html") are served beside the page folder's own files,
// so their relative addresses resolve as the real pages' do.
const TEST_PAGES = path.resolve(__dirname, '../pages');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.webp': 'image/webp', '.webm': 'video/webm', '.png': 'image/png', '.svg': 'image/svg+xml',
};

function serveWeb() {
  const server = http.createServer((req, res) => {
    // As with our own scheme in the web view, a media element cannot play
    // the page's files straight from the server: pages read them first.
    const dest = req.headers['sec-fetch-dest'];
    if (dest === 'video' || dest === 'audio') {
      res.writeHead(404);
      res.end();
      return;
    }
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    const base = /^test-[\w-]+\.html$/.test(rel) ? TEST_PAGES : WEB_ROOT;
    const file = path.resolve(base, rel);
    if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page before its own scripts. The window sits where the page
// last asked to be; the cursor is the last mouse position seen there.
function bridgeScript(answers) {
  const calls = [];
  const listeners = {};
  let rect = null;
  let mouse = { x: -10000, y: -10000 };
  const dpr = () => window.devicePixelRatio || 1;
  window.addEventListener('pointermove', (e) => { mouse = { x: e.clientX, y: e.clientY }; }, true);
  window.addEventListener('pointerdown', (e) => { mouse = { x: e.clientX, y: e.clientY }; }, true);
  const fixed = {
    cover_work_area: () => { const m = answers.list_monitors[0]; rect = { x: m.wx, y: m.wy, width: m.ww, height: m.wh }; return rect; },
    cover_rect: (a) => { rect = { x: a.x, y: a.y, width: a.width, height: a.height }; return null; },
    cursor_pos: () => (rect ? { x: Math.round(rect.x + mouse.x * dpr()), y: Math.round(rect.y + mouse.y * dpr()) } : { x: -10000, y: -10000 }),
  };
  window.__bridge = {
    calls,
    answers,
    // cmd -> fn(args): a test's own host for that command (a throw or a
    // rejection is the failure text).
    handlers: {},
    fire(name, payload) { for (const fn of listeners[name] || []) fn({ event: name, payload }); },
    count(cmd) { return calls.filter((c) => c.cmd === cmd).length; },
  };
  window.__WOMBI__ = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)), t: performance.now() });
        const own = window.__bridge.handlers[cmd];
        if (own) {
          try {
            return Promise.resolve(own(args || {})).then((v) => (v === undefined ? null : JSON.parse(JSON.stringify(v))), (e) => Promise.reject(String(e)));
          } catch (e) {
            return Promise.reject(String(e));
          }
        }
        try {
          if (Object.prototype.hasOwnProperty.call(answers, cmd)) return Promise.resolve(JSON.parse(JSON.stringify(answers[cmd])));
          if (fixed[cmd]) return Promise.resolve(fixed[cmd](args || {}));
        } catch (e) {
          return Promise.reject(String(e));
        }
        return Promise.reject('UNKNOWN_COMMAND|' + cmd);
      },
    },
    event: {
      listen(name, fn) { (listeners[name] = listeners[name] || []).push(fn); return Promise.resolve(() => {}); },
      // Pages opened together share a test bus that, like the host's, also
      // reaches the sender.
      emit(name, payload) { return window.__wombiBus ? window.__wombiBus(name, payload === undefined ? null : payload) : Promise.resolve(); },
    },
  };
}

const DEFAULT_ANSWERS = {
  app_locale: { locale: 'zh-Hant', source: 'auto', system: 'zh-Hant' },
  // A pet that stays where the test put it.
  load_config: '{"version":2,"behavior":{"actChance":0}}',
  startup_picks: { a: 'cat_orange', b: null, c: null, d: null },
  vault_identity_status: null,
  list_monitors: [{ mx: 0, my: 0, mw: 1280, mh: 800, wx: 0, wy: 0, ww: 1280, wh: 760, scale: 1 }],
  set_click_through: null,
  window_edges: [],
  window_top_under: null,
  app_edition: 'internal',
  pet_status: { loggedIn: false },
};

async function launch(viewport, contextOptions = {}) {
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-chromium-'));
  // A persistent context is how a fresh --user-data-dir is given.
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport,
    ...contextOptions,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  // The pet page lends the tests its modules' names as page-wide ones.
  await context.addInitScript(() => { window.__WOMBI_TEST_NAMES__ = true; });
  return { context, profileDir };
}

// One browser for the test pages of tests/browser/pages ("test-<name>.html"):
// each open() is a fresh page with its own bridge script (run before the
// page's own scripts, with `bridgeArg`). contextOptions: playwright's context
// options, e.g. timezoneId; the clock is the context's.
async function openTestPages(name, { viewport = { width: 1100, height: 900 }, contextOptions } = {}) {
  const server = await serveWeb();
  const { context, profileDir } = await launch(viewport, contextOptions);
  const url = 'http://127.0.0.1:' + server.address().port + '/test-' + name + '.html';
  return {
    context, url,
    async open({ bridge, bridgeArg } = {}) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      if (bridge) await page.addInitScript(bridge, bridgeArg);
      return { page, errors, goto: () => page.goto(url), close: () => page.close() };
    },
    async close() {
      await context.close();
      server.close();
      fs.rmSync(profileDir, { recursive: true, force: true });
    },
  };
}

// A browser and the page folder's server, for pet pages.
async function launchBrowser(viewport, contextOptions) {
  const server = await serveWeb();
  const { context, profileDir } = await launch(viewport, contextOptions);
  return {
    context,
    base: 'http://127.0.0.1:' + server.address().port + '/',
    async close() {
      await context.close();
      server.close();
      fs.rmSync(profileDir, { recursive: true, force: true });
    },
  };
}

// One browser over the page folder itself: open(rel) is a fresh page at
// `rel` (e.g. "console.html?page=gen") with its own bridge script; `before`
// (a function) runs ahead of the bridge, e.g. to change what the browser can do.
async function openWebPages({ viewport = { width: 1280, height: 860 }, contextOptions } = {}) {
  const server = await serveWeb();
  const { context, profileDir } = await launch(viewport, contextOptions);
  const base = 'http://127.0.0.1:' + server.address().port + '/';
  return {
    context, base,
    async open(rel, { bridge, bridgeArg, before } = {}) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      if (before) await page.addInitScript(before);
      if (bridge) await page.addInitScript(bridge, bridgeArg);
      await page.goto(base + rel);
      return { page, errors, close: () => page.close() };
    },
    async close() {
      await context.close();
      server.close();
      fs.rmSync(profileDir, { recursive: true, force: true });
    },
  };
}

// With `clock`, the page runs on playwright's clock (time flows, and
// page.clock.runFor jumps ahead firing every timer on the way). init: {fn,
// arg} run in the page after the bridge, before the page's own scripts;
// before: {script, arg} run ahead of the bridge (e.g. a host message handler).
async function loadPet(page, base, answers, search, errors, { clock = false, init, before } = {}) {
  page.on('pageerror', (e) => errors.push(String(e)));
  if (clock) await page.clock.install();
  if (before) await page.addInitScript(before.script, before.arg);
  await page.addInitScript(bridgeScript, { ...DEFAULT_ANSWERS, ...answers });
  if (init) await page.addInitScript(init.fn, init.arg);
  await page.goto(base + 'index.html' + search);
  await page.waitForFunction(() => typeof state !== 'undefined' && state.ready === true, null, { timeout: 15000 });
  // The first picture is up and the box has taken its foot gap.
  await page.waitForFunction(() => petDrawKey !== null, null, { timeout: 15000 });
  // A known place on the floor instead of the random start.
  await page.evaluate(() => { state.x = 300; currentEngine().reclamp(); });
}

// init: {fn, arg} run in the page after the bridge; before: ahead of it;
// routes(page) installs request routes; contextOptions: e.g. timezoneId;
// search: the page address's query, e.g. "?slot=b".
async function openPetPage({ answers = {}, viewport = { width: 1280, height: 1240 }, clock = false, init, before = null, routes = null, contextOptions, search = '' } = {}) {
  const b = await launchBrowser(viewport, contextOptions);
  const page = b.context.pages()[0] || await b.context.newPage();
  const errors = [];
  if (routes) await routes(page);
  await loadPet(page, b.base, answers, search, errors, { clock, init, before });
  await new Promise((r) => setTimeout(r, 300));
  return { page, errors, close: () => b.close() };
}

// Several pet windows, one page each, joined by a test bus in place of the
// host's: what one page emits every page hears. windows: [{search, answers}]
// such as {search: '?slot=b&pet=arowana_silver'}. `bus` lists what was sent.
async function openPetPages(windows, { viewport = { width: 1280, height: 1240 }, clock = false } = {}) {
  const b = await launchBrowser(viewport);
  const pages = [];
  const bus = [];
  await b.context.exposeBinding('__wombiBus', async (source, name, payload) => {
    bus.push({ name, payload });
    await Promise.all(pages.map((p) => p.evaluate(([n, v]) => window.__bridge.fire(n, v), [name, payload]).catch(() => {})));
  });
  // The pages also talk among themselves over a channel of their origin;
  // what is sent there goes on the record too.
  await b.context.exposeBinding('__wombiChannelSent', (source, name, payload) => { bus.push({ name, payload }); });
  await b.context.addInitScript(() => {
    const send = BroadcastChannel.prototype.postMessage;
    BroadcastChannel.prototype.postMessage = function (data) {
      try {
        const msg = JSON.parse(data);
        if (this.name === 'wombi-pets' && msg && typeof msg.name === 'string') window.__wombiChannelSent(msg.name, msg.payload);
      } catch (e) { /* not ours */ }
      return send.call(this, data);
    };
  });
  const errors = [];
  for (const w of windows) {
    const page = pages.length === 0 && b.context.pages()[0] ? b.context.pages()[0] : await b.context.newPage();
    pages.push(page);
    await loadPet(page, b.base, w.answers || {}, w.search || '', errors, { clock });
  }
  await new Promise((r) => setTimeout(r, 300));
  return { pages, bus, errors, close: () => b.close() };
}

module.exports = { openPetPage, openPetPages, openTestPages, openWebPages, serveWeb, bridgeScript, DEFAULT_ANSWERS };
