// The start script's virtual desktop: it says which display it started, and
// its throw-away keyring stays out of the user's home.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

test('the virtual desktop names its display and keeps its keyring out of the home folder', () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-run-'));
  try {
    const env = { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: home, WOMBI_SAY_DISPLAY: 'run' };
    const inner = 'echo "inside $DISPLAY"; printf v | secret-tool store --label=probe wombi probe && secret-tool lookup wombi probe';
    const out = execFileSync(path.join(root, 'scripts/virtual-desktop'), ['sh', '-c', inner], { env, encoding: 'utf8', timeout: 60000 });
    const said = /^run: the virtual desktop is display (:\d+); to look at it: import -display \1 -window root shot\.png$/m.exec(out);
    assert.ok(said, out);
    assert.match(out, new RegExp(`^inside ${said[1]}$`, 'm'));
    assert.match(out, /^v$/m, 'the keyring of the session works');
    assert.ok(!fs.existsSync(path.join(home, '.local/share/keyrings')), 'no keyring in the home folder');
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
