// Four pets, launched again and again: every launch shows every pet's picture
// from one web process, and a web process that ends before the pages are
// loaded leaves no pet missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { launch, makeHome, sleep, waitFor } from './lib/app.mjs';
import { mapped, pictureWindow } from './lib/pictures.mjs';
import { processTree } from './lib/procs.mjs';
import { xdo } from './lib/x11.mjs';

const PICKS = { a: 'cat_orange', b: 'arowana_silver', c: 'shiba', d: 'bunny' };
const LABELS = ['pet', 'petb', 'petc', 'petd'];
const LAUNCHES = 20;

function fourPets() {
  return makeHome({
    roaming: {
      'config.json': JSON.stringify({ version: 2, behavior: { actChance: 0 }, interactions: [] }),
      'session.json': JSON.stringify(PICKS),
    },
  });
}

const webProcesses = (app) => processTree(app.proc.pid).filter((p) => (p.name || '').startsWith('WebKitWebProces'));

// How many of the program's picture windows are on screen, in one search:
// reading them window by window, as often as the test polls, costs seconds
// a launch.
function picturesOnScreen(app) {
  try {
    return String(xdo('search', '--all', '--onlyvisible', '--pid', app.proc.pid, '--name', '^Perchling picture$')).split('\n').filter(Boolean).length;
  } catch {
    return 0;  // none yet, or a window went while it was read
  }
}

function shownPictures(app) {
  return LABELS.filter((label) => {
    const id = pictureWindow(app.proc.pid, label);
    return id && mapped(id);
  });
}

async function allPicturesShown(app, what) {
  await waitFor(() => picturesOnScreen(app) >= LABELS.length, { timeout: 45000, interval: 50, what }).catch((e) => {
    throw new Error(`${e.message}: shown ${shownPictures(app).join(',') || 'none'}\n${app.log()}`);
  });
  assert.deepEqual(shownPictures(app), LABELS, `${what}: one picture for each pet`);
}

test(`four pets launched ${LAUNCHES} times show every picture each time, from one web process`, { timeout: LAUNCHES * 60000 }, async (t) => {
  // One home, as a user starts the program day after day; no inspector, as
  // a user runs it.
  const home = fourPets();
  for (let i = 1; i <= LAUNCHES; i++) {
    const app = await launch({ home, env: { WEBKIT_INSPECTOR_HTTP_SERVER: undefined } });
    try {
      await allPicturesShown(app, `launch ${i}: every picture`);
      assert.equal(webProcesses(app).length, 1, `launch ${i}: the pages share one web process`);
      // The engine's compositor thread itself crashes now and then on a
      // loaded machine (software GL); the pets must be back all the same,
      // which is what this launch has just shown.
      const ended = app.log().match(/web process \w+; loading the page again/g);
      if (ended) t.diagnostic(`launch ${i}: the web process ended ${ended.length / LABELS.length} time(s) and every pet came back`);
    } finally {
      await app.stop();
    }
  }
});

test('a web process that ends before the pages are loaded: every pet comes back', { timeout: 120000 }, async () => {
  const app = await launch({ home: fourPets(), env: { WEBKIT_INSPECTOR_HTTP_SERVER: undefined } });
  try {
    // With the host held, no page can load; the web process meanwhile gets
    // far enough to have told the host who it is, then ends.
    const [web] = await waitFor(() => { const w = webProcesses(app); return w.length ? w : null; }, { interval: 5, what: 'the web process' });
    process.kill(app.proc.pid, 'SIGSTOP');
    await sleep(3000);
    process.kill(web.pid, 'SIGKILL');
    process.kill(app.proc.pid, 'SIGCONT');

    await allPicturesShown(app, 'every picture after the web process ended');
    assert.match(app.log(), /web process \w+; loading the page again/);
    assert.equal(webProcesses(app).length, 1, 'the pages share one web process again');
  } finally {
    try { process.kill(app.proc.pid, 'SIGCONT'); } catch { /* ended */ }
    await app.stop();
  }
});
