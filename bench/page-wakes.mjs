// What four standing pets' pages do while nothing happens: how often each
// page's timers fire (by the function they run), how often it writes to its
// DOM (by element and attribute) and what it posts to the host (by command,
// event or picture message), per second. A debug look, not a timed test: the
// counters are put in through the inspector, whose session is then closed
// so it costs the pages nothing while they are counted.
//   scripts/virtual-desktop node --experimental-websocket bench/page-wakes.mjs [--seconds 20] [--walking]
import { launch, makeHome, waitFor, sleep } from '../tests/e2e/lib/app.mjs';
import { walkOnlyConfig } from '../tests/e2e/lib/configs.mjs';

const argv = process.argv.slice(2);
const SECONDS = argv.includes('--seconds') ? Number(argv[argv.indexOf('--seconds') + 1]) : 20;
const WALKING = argv.includes('--walking');
const PICKS = { a: 'cat_orange', b: 'arowana_silver', c: 'shiba', d: 'bunny' };
const LABELS = ['pet', 'petb', 'petc', 'petd'];

// Timers set from now on are counted when they fire, by the name of their
// function or the place that set them; intervals set before are counted by
// the hooks the page runs them through (the head display's tick) or not at all.
const COUNTERS = `(() => {
  if (window.__wakes) return true;
  const w = window.__wakes = { timers: {}, dom: {}, posts: {}, frames: 0 };
  const bump = (o, k) => { o[k] = (o[k] || 0) + 1; };
  const where = () => {
    const line = (new Error().stack || '').split('\\n').find((l) => !/__wakes|wrapTimer|<anonymous>|^\\s*$/.test(l) && /\\//.test(l));
    return line ? line.replace(/^.*\\/(pet-window\\/|pet\\/|)([^/]+:\\d+):\\d+.*$/, '$1$2').replace(/^\\s*(\\S+)@/, '$1@') : '?';
  };
  const wrapTimer = (set, kind) => function (fn, ms, ...rest) {
    if (typeof fn !== 'function') return set.call(window, fn, ms, ...rest);
    const key = kind + ' ' + (fn.name || where()) + (kind === 'interval' ? ' /' + ms : '');
    return set.call(window, function () { bump(w.timers, key); return fn.apply(this, arguments); }, ms, ...rest);
  };
  window.setTimeout = wrapTimer(window.setTimeout, 'timeout');
  window.setInterval = wrapTimer(window.setInterval, 'interval');
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = function (fn) { return raf.call(window, (t) => { w.frames++; fn(t); }); };
  // Style writes, changed or not: a write of the same value may still cost
  // a rendering pass.
  const styleProto = CSSStyleDeclaration.prototype;
  for (const name of Object.getOwnPropertyNames(styleProto)) {
    const d = Object.getOwnPropertyDescriptor(styleProto, name);
    if (!d || !d.set || !d.get || !d.configurable) continue;
    Object.defineProperty(styleProto, name, { configurable: true, enumerable: d.enumerable, get: d.get,
      set(v) { bump(w.dom, 'style write ' + name + (String(d.get.call(this)) === String(v) ? ' (same)' : '')); d.set.call(this, v); } });
  }
  const tokens = DOMTokenList.prototype;
  for (const name of ['add', 'remove', 'toggle']) {
    const f = tokens[name];
    tokens[name] = function (...a) { bump(w.dom, 'classList.' + name + ' ' + a[0]); return f.apply(this, a); };
  }
  new MutationObserver((rs) => {
    for (const r of rs) {
      const id = r.target.id || (r.target.parentElement && r.target.parentElement.id) || r.target.nodeName;
      bump(w.dom, id + ' ' + (r.type === 'attributes' ? r.attributeName : r.type));
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const hs = window.webkit.messageHandlers;
  const proto = Object.getPrototypeOf(hs.wombi);
  const post = proto.postMessage;
  proto.postMessage = function (text) {
    let m = null;
    try { m = JSON.parse(text); } catch (e) { /* not ours */ }
    const name = this === hs.wombiPicture ? 'picture' : 'bridge';
    const key = !m ? name : m.kind === 'invoke' ? 'invoke ' + m.cmd : m.kind === 'emit' ? 'emit ' + m.name : name + ' ' + Object.keys(m).join('+');
    bump(w.posts, key);
    return post.call(this, text);
  };
  w.since = performance.now();
  return true;
})()`;

const READ = `(() => { const w = window.__wakes; return { ...w, seconds: (performance.now() - w.since) / 1000 }; })()`;

function home() {
  const config = WALKING ? walkOnlyConfig(Object.values(PICKS)) : { version: 2, behavior: { actChance: 0 }, interactions: [] };
  return makeHome({ roaming: { 'config.json': JSON.stringify(config), 'session.json': JSON.stringify(PICKS) } });
}

const perSecond = (o, s) => Object.fromEntries(Object.entries(o).sort((a, b) => b[1] - a[1]).map(([k, v]) => [k, Math.round((v / s) * 100) / 100]));

const app = await launch({ home: home(), binary: process.env.WOMBI_BINARY || undefined });
try {
  for (const l of LABELS) await waitFor(() => app.eval(l, 'typeof state !== "undefined" && state.ready === true && hostDrawsPet()'), { timeout: 60000, what: `${l} ready` });
  await sleep(5000);
  for (const l of LABELS) {
    await app.eval(l, COUNTERS);
    app.forget(l);
  }
  await sleep(SECONDS * 1000);
  const out = {};
  for (const l of LABELS) {
    const w = await app.eval(l, READ);
    app.forget(l);
    out[l] = { seconds: Math.round(w.seconds * 10) / 10, timers: perSecond(w.timers, w.seconds), dom: perSecond(w.dom, w.seconds), posts: perSecond(w.posts, w.seconds), frames: Math.round((w.frames / w.seconds) * 100) / 100 };
  }
  process.stdout.write(JSON.stringify(out, null, 1) + '\n');
} finally {
  await app.stop();
}
