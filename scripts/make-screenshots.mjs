// The README's screenshots, on the virtual desktop scripts/make-screenshots
// starts: the program with a cat and a fish beside two plain windows, then
// its settings console. Writes desktop.png and console.png into the folder
// given.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';

import { launch, makeHome, waitFor, sleep } from '../tests/e2e/lib/app.mjs';
import { windowByRole, geometry } from '../tests/e2e/lib/x11.mjs';

const out = process.argv[2];
const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });
const others = [];

async function shoot(file, window) {
  const shot = path.join(out, file);
  if (window) {
    const g = geometry(window);
    run('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', shot]);
  } else {
    run('import', ['-window', 'root', shot]);
  }
  // Smaller files, the same pixels.
  run('convert', [shot, '-strip', '-define', 'png:compression-level=9', shot]);
  console.log(`make-screenshots: ${shot}`);
}

others.push(spawn('xmessage', ['-title', 'Notes', '-geometry', '420x180+140+300', 'Perchling: pets that walk along your windows'], { stdio: 'ignore' }));
others.push(spawn('xmessage', ['-title', 'Music', '-geometry', '300x120+760+420', 'Now playing'], { stdio: 'ignore' }));
await sleep(1500);

const session = JSON.stringify({ a: 'cat_orange', b: 'arowana_silver', c: null, d: null });
const home = makeHome({ roaming: { 'session.json': session } });
let app = await launch({ home, env: { LANG: 'en_US.UTF-8' } });
try {
  await waitFor(() => app.eval('pet', 'typeof state !== "undefined" && state.ready === true'), { timeout: 60000, what: 'the cat' });
  await waitFor(() => app.eval('petb', 'typeof state !== "undefined" && state.ready === true'), { timeout: 60000, what: 'the fish' });
  // A moment to walk, fly and land somewhere.
  await sleep(12000);
  await shoot('desktop.png');
} finally {
  await app.stop();
}

app = await launch({ home, env: { LANG: 'en_US.UTF-8', WOMBI_OPEN_CONSOLE: '' } });
try {
  await waitFor(() => app.eval('console', 'document.readyState === "complete"'), { timeout: 60000, what: 'the console' });
  await waitFor(() => app.eval('pet', 'typeof state !== "undefined" && state.ready === true'), { timeout: 60000, what: 'the cat' });
  // The pets stay on top of everything: hidden, they leave the console clear.
  await app.invoke('console', 'menu_action', { id: 'toggle' });
  await sleep(4000);
  await shoot('console.png', windowByRole(app.proc.pid, 'console').id);
} finally {
  await app.stop();
  for (const p of others) p.kill('SIGTERM');
}
