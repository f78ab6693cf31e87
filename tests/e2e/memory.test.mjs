// The real program's web process keeps its memory while a pet changes
// pictures: each change of an animated picture once decoded it again and kept
// the old frames, megabytes a change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';
import { anonymousMemory } from '../../bench/lib/procs.mjs';
import { processTree } from './lib/procs.mjs';

// What it keeps itself: its PSS, and even its private file pages, move as
// other programs that share its libraries start and end, as they do when
// tests run side by side.
const webProcessMiB = (pid) => anonymousMemory(pid).WebKitWebProces || 0;

// Shows the two pictures in turn on a layer of its own, as the pet does when
// it changes action, `times` changes in all.
const swapPictures = (times) => `new Promise((resolve) => {
  const urls = [spriteSrc('idle'), spriteSrc('walk')];
  let layer = document.getElementById('e2e-layer');
  if (!layer) {
    layer = document.createElement('div');
    layer.id = 'e2e-layer';
    layer.style.cssText = 'position:absolute;left:200px;top:200px;width:240px;height:240px;background-size:contain;background-repeat:no-repeat';
    document.body.appendChild(layer);
  }
  let n = 0;
  const next = () => {
    if (n === ${times}) { resolve(urls); return; }
    layer.style.backgroundImage = 'url("' + urls[n % 2] + '")';
    n++;
    setTimeout(next, 250);
  };
  next();
})`;

test('changing between animated pictures does not grow the web process', async () => {
  const app = await launch();
  try {
    await waitFor(() => app.eval('pet', 'state.ready === true'), { what: 'pet ready' });
    const urls = await app.eval('pet', swapPictures(12));
    assert.ok(urls.every((u) => /\.webp$/.test(u)), `animated pictures: ${urls}`);
    // Late boot work on a loaded machine still takes memory: start from a
    // figure that has settled.
    let before = webProcessMiB(app.proc.pid);
    for (let i = 0; i < 10; i++) {
      await sleep(1000);
      const now = webProcessMiB(app.proc.pid);
      const settled = Math.abs(now - before) < 2;
      before = now;
      if (settled) break;
    }
    await app.eval('pet', swapPictures(40));
    await sleep(1000);
    const grown = webProcessMiB(app.proc.pid) - before;
    // The fault kept a few MiB a change, over 100 MiB here; sound runs stay near 10.
    assert.ok(grown < 40, `the web process grew by ${grown.toFixed(1)} MiB over 40 changes`);
  } finally {
    await app.stop();
  }
});

// A letter's visitor walking in and out resizes the main pet's view at every
// step. The web process kept each size's frame buffers in its allocator's
// arenas, some 5 MB a visit, without end.
test('letters visiting one after another do not grow the web process', async () => {
  const home = makeHome({
    roaming: { 'session.json': JSON.stringify({ a: 'cat_orange', b: 'arowana_silver', c: 'shiba', d: 'bunny' }) },
  });
  const app = await launch({ home });
  try {
    await waitFor(() => app.eval('pet', 'state.ready === true'), { what: 'pet ready', timeout: 60000 });
    // One visit every 20 s, always from the same character: it walks in for
    // 12 s and is sent away.
    await app.eval('pet', `(() => {
      const visit = () => {
        mailDemo('shiba', 'visitor', 'a letter');
        setTimeout(() => { if (fmail.active) dismissVisitor(endMailEpisode); }, 12000);
      };
      visit();
      setInterval(visit, 20000);
      return true;
    })()`);
    app.forget('pet');
    await sleep(60000);
    const before = webProcessMiB(app.proc.pid);
    await sleep(120000);
    const grown = webProcessMiB(app.proc.pid) - before;
    // Six visits kept 50 to 70 MiB; sound runs stay near 10, and up to some
    // 33 on a machine of two cores, where the web process lags behind.
    assert.ok(grown < 42, `the web process grew by ${grown.toFixed(1)} MiB over six visits`);
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});

// What of the system allocator's heap a process keeps in memory, MiB.
function heapMiB(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const at = text.search(/^[0-9a-f]+-[0-9a-f]+ .*\[heap\]$/m);
  if (at < 0) return 0;
  const kb = /^Private_Dirty:\s+(\d+) kB/m.exec(text.slice(at));
  return kb ? Number(kb[1]) / 1024 : 0;
}

// What a page lets go of stays with the web process: an idle page's
// collector runs late, and the system allocator gives back only the top of
// its heap, not the holes left between blocks still in use (as the software
// rasteriser's textures leave them), so a linked pet's web process kept
// growing. The web process collects and hands the holes back a while after.
test('memory a page has let go of goes back to the system', { timeout: 200000 }, async () => {
  const app = await launch();
  try {
    await waitFor(() => app.eval('pet', 'state.ready === true'), { what: 'pet ready' });
    const [web] = processTree(app.proc.pid).filter((p) => p.name.startsWith('WebKitWebProces'));
    const before = heapMiB(web.pid);
    // Some 60 MiB of text in small blocks, one in sixteen kept.
    await app.eval('pet', `(() => {
      const keep = [];
      for (let i = 0; i < 40000; i++) {
        const s = 'x'.repeat(1500) + i;
        s.charCodeAt(0);
        if (i % 16 === 0) keep.push(s);
      }
      window.__e2eKept = keep;
      return keep.length;
    })()`);
    app.forget('pet');
    const filled = heapMiB(web.pid);
    assert.ok(filled - before > 40, `the page's text took ${(filled - before).toFixed(1)} MiB of heap`);
    // What is kept pins a page of memory here and there; the rest goes back.
    const took = filled - before;
    let kept = took;
    for (const end = Date.now() + 120000; kept >= took / 2 && Date.now() < end;) {
      await sleep(1000);
      kept = heapMiB(web.pid) - before;
    }
    assert.ok(kept < took / 2, `120 s after the page let go of its text the heap still keeps ${kept.toFixed(1)} of ${took.toFixed(1)} MiB`);
  } finally {
    await app.stop();
  }
});
