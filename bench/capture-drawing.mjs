// Records what four walking pets ask the host to draw: every picture
// message each pet page posts over a stretch of time, with the page window's
// place on the screen, for bench/drawing.cpp to play back without WebKit.
//   scripts/virtual-desktop node bench/capture-drawing.mjs [--seconds 60] [--out bench/drawing-walk.json]
// Needs WOMBI_BINARY (scripts/bench builds build-release/wombi).
import fs from 'node:fs';
import path from 'node:path';
import { launch, makeHome, sleep, ROOT } from '../tests/e2e/lib/app.mjs';
import { walkOnlyConfig } from '../tests/e2e/lib/configs.mjs';
import { geometry, windowByRole, pointTo } from '../tests/e2e/lib/x11.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt);
const SECONDS = Number(opt('--seconds', 60));
const OUT = path.resolve(opt('--out', path.join(ROOT, 'bench/drawing-walk.json')));

// The benchmark's four pets (bench/bench.mjs), walking as their only action.
const PICKS = { a: 'cat_orange', b: 'arowana_silver', c: 'shiba', d: 'bunny' };
const LABELS = { a: 'pet', b: 'petb', c: 'petc', d: 'petd' };

// Wraps the page's one way to the host's pictures; the state sent last
// comes first, as the host has it when the recording starts.
const HOOK = `(() => {
  const rec = window.__drawingRecord = [];
  const at = (t) => performance.timeOrigin + t;
  if (hostPictureSent) rec.push([at(hostPictureSent.at), JSON.stringify({ pictures: { pet: hostPictureSent.state } })]);
  const sink = window.webkit.messageHandlers.wombiPicture;
  const post = sink.postMessage.bind(sink);
  sink.postMessage = (text) => { rec.push([at(performance.now()), text]); return post(text); };
  return true;
})()`;

async function main() {
  const session = { a: PICKS.a, b: PICKS.b, c: PICKS.c, d: PICKS.d };
  const h = makeHome({ roaming: { 'config.json': JSON.stringify(walkOnlyConfig(Object.values(PICKS))), 'session.json': JSON.stringify(session) } });
  pointTo(0, 0);
  const app = await launch({ home: h, binary: process.env.WOMBI_BINARY });
  try {
    const labels = Object.values(LABELS);
    for (const l of labels) {
      for (let i = 0; ; i++) {
        if (await app.eval(l, 'typeof state !== "undefined" && state.ready === true').catch(() => false)) break;
        if (i > 600) throw new Error(`${l} never became ready`);
        await sleep(100);
      }
    }
    await sleep(5000);
    const t0 = Date.now();
    for (const l of labels) { await app.eval(l, HOOK); app.forget(l); }
    await sleep(SECONDS * 1000);
    const pages = [];
    for (const l of labels) {
      const messages = await app.eval(l, 'window.__drawingRecord');
      app.forget(l);
      const win = windowByRole(app.proc.pid, l);
      const g = geometry(win.id);
      pages.push({ label: l, character: PICKS[Object.keys(LABELS).find((k) => LABELS[k] === l)], origin: [g.x, g.y],
        messages: messages.map(([t, text]) => [Math.round(t - t0), text]) });
    }
    fs.writeFileSync(OUT, JSON.stringify({ seconds: SECONDS, screen: [1920, 1080], pages }, null, 1) + '\n');
    console.log(`${OUT}: ${pages.map((p) => `${p.label} ${p.messages.length}`).join(', ')} messages`);
  } finally {
    app.proc.kill('SIGTERM');
    await Promise.race([app.exited, sleep(3000)]);
    if (app.proc.exitCode === null && app.proc.signalCode === null) app.proc.kill('SIGKILL');
    fs.rmSync(h.home, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
