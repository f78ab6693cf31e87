// Memory of the whole program while four pets run linked to the chat game:
// PSS of every process it started (by process id) once a minute, and how far
// the last reading is from the first minute's.
//
//   scripts/virtual-desktop node --experimental-websocket bench/linked-soak.mjs [--minutes 10] [--reply-ms 0]
//
// --reply-ms holds every reply of the game's pet for that long, as a slow
// service does. One JSON line per minute on stdout, a summary at the end.
import { createRequire } from 'node:module';

import { launch, makeHome, sleep, waitFor } from '../tests/e2e/lib/app.mjs';
import { privateMemory, pss } from './lib/procs.mjs';

const require = createRequire(import.meta.url);
const { startFakeService } = require('../tests/fake-service/server.js');
const { installChatGame } = require('../tests/fake-service/chat-game.js');
const { installInbox } = require('../tests/fake-service/notifications.js');

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}

const minutes = option('minutes', 10);
const replyMs = option('reply-ms', 0);

const svc = await startFakeService();
const game = installChatGame(svc);
const inbox = installInbox(svc);
inbox.tokens.push(game.token);
if (replyMs > 0) {
  const held = (route) => {
    const [method, path] = route.split(' ');
    svc.on(method, path, () => sleep(replyMs).then(() => ({ status: 200, json: { pet: game.pet } })));
  };
  held('GET /api/pets/me');
}
// The service's log of requests would grow this process, not the program's.
svc.requests.push = () => 0;

const home = makeHome({
  roaming: { 'session.json': JSON.stringify({ a: 'cat_orange', b: 'arowana_silver', c: 'shiba', d: 'bunny' }) },
});
const app = await launch({ home, keyring: true, env: { WOMBI_BASE_URL: svc.baseUrl, WOMBI_VAULT_BASE_URL: svc.baseUrl, WOMBI_OPEN_CONSOLE: '1' } });
try {
  await waitFor(() => app.eval('pet', 'state.ready === true'), { what: 'pet boot', timeout: 60000 });
  await app.page('console');
  await waitFor(() => app.eval('console', "document.documentElement.dataset.booted === '1'"), { what: 'console boot', timeout: 60000 });
  await app.eval('console', "(ConsolePages.go('link'), true)");
  await waitFor(() => app.eval('console', "!!document.querySelector('#furlow-box .pair-input')"), { what: 'the pairing box' });
  await app.eval('console', `(() => {
    document.querySelector('#furlow-box .pair-input').value = '${game.code}';
    document.querySelector('#furlow-box .pair-go').click();
    return true;
  })()`);
  await waitFor(() => app.eval('pet', 'state.synced === true'), { what: 'the main pet linked', timeout: 60000 });
  await app.eval('console', '(window.close(), true)').catch(() => null);

  const readings = [];
  for (let m = 1; m <= minutes; m++) {
    await sleep(60000);
    const r = pss(app.proc.pid);
    readings.push(r.pssMiB);
    // Private memory beside PSS: PSS also moves as other programs that share
    // the libraries start and end.
    const own = Object.fromEntries(Object.entries(privateMemory(app.proc.pid)).map(([k, v]) => [k, Math.round(v * 10) / 10]));
    console.log(JSON.stringify({ minute: m, ...r, privateMiB: own }));
  }
  const first = readings[0];
  const last = readings[readings.length - 1];
  console.log(JSON.stringify({ firstMinuteMiB: first, lastMiB: last, growthPercent: Math.round(((last - first) / first) * 1000) / 10, replyMs }));
} finally {
  await app.stop();
  await svc.close();
}
