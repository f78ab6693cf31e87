// The tray and the slots on the real program: the menu read over D-Bus
// through a StatusNotifier watcher, picks restored from session.json, and a
// menu click that fills a slot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { launch, makeHome, waitFor } from './lib/app.mjs';
import { props } from './lib/x11.mjs';
import { processTree } from './lib/procs.mjs';

// Our windows' roles in the order the window manager mapped them.
function mappedRoles(pid) {
  const out = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' });
  return (out.match(/0x[0-9a-f]+/gi) || []).map(props).filter((w) => w.pid === pid).map((w) => w.role);
}

const find = (node, label) => node.children.find((c) => c.label === label);

test('companions come back from session.json, b before d, with the tray in place', async () => {
  const home = makeHome({ roaming: { 'session.json': '{"a":"cat_orange","b":"x","c":null,"d":"y"}' } });
  const app = await launch({ home, watcher: true });
  try {
    await waitFor(() => {
      const roles = mappedRoles(app.proc.pid);
      return roles.includes('petb') && roles.includes('petd') ? roles : null;
    }, { what: 'companion windows' });
    const roles = mappedRoles(app.proc.pid);
    assert.ok(roles.indexOf('petb') < roles.indexOf('petd'), roles.join());
    assert.ok(!roles.includes('petc'));
    assert.equal((await app.tray.items()).length, 1);
    // Every pet window shares the web process of window pet.
    const web = processTree(app.proc.pid).filter((p) => p.name.startsWith('WebKitWebProces'));
    assert.equal(web.length, 1, JSON.stringify(processTree(app.proc.pid)));
    const record = await app.invoke('pet', 'startup_picks');
    assert.equal(JSON.stringify(record), '{"a":"cat_orange","b":"x","c":null,"d":"y"}');
    assert.doesNotMatch(app.log(), /no tray host/);
  } finally {
    await app.stop();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});

test('the tray menu over D-Bus has the labels and checks, and a click fills a slot', async () => {
  const app = await launch({ watcher: true, env: { LANG: 'en_US.UTF-8' } });
  try {
    await waitFor(async () => (await app.tray.items()).length > 0, { what: 'tray item' });
    const menu = await waitFor(async () => {
      const m = await app.tray.layout();
      return m.children.length >= 10 ? m : null;
    }, { what: 'tray menu' });
    const top = menu.children.map((c) => (c.type === 'separator' ? '---' : c.label));
    assert.deepEqual(top, ['Pet A 🐾 (main)', 'Pet B 🐾', 'Pet C 🐾', 'Pet D 🐾', 'Size 📏', 'Settings ⚙️', '---',
      'Start at login', 'Show / hide', 'Quit']);
    const slotA = menu.children[0];
    const cat = slotA.children.find((c) => c.label.startsWith('🐱'));
    assert.ok(cat && cat.checked && cat.toggle === 'checkmark');
    const slotC = menu.children[2];
    assert.ok(find(slotC, "None (don't open)").checked);
    assert.ok(!slotC.children.some((c) => c.label.startsWith('🐱')), 'the cat of slot a is offered nowhere else');

    const fish = slotC.children.find((c) => c.label.startsWith('🐟'));
    await app.tray.click(fish.id);
    const session = path.join(app.dirs.roaming, 'session.json');
    await waitFor(() => fs.existsSync(session) && fs.readFileSync(session, 'utf8').includes('arowana_silver'), { what: 'session.json' });
    assert.equal(fs.readFileSync(session, 'utf8'), '{"a":"cat_orange","b":null,"c":"arowana_silver","d":null}');
    await waitFor(() => mappedRoles(app.proc.pid).includes('petc'), { what: 'window petc' });
    // The rebuilt menu shows the new pick and no longer offers the fish elsewhere.
    const after = await waitFor(async () => {
      const m = await app.tray.layout();
      const c = m.children[2]?.children.find((x) => x.label.startsWith('🐟'));
      return c && c.checked ? m : null;
    }, { what: 'rebuilt menu' });
    assert.ok(!after.children[1].children.some((c) => c.label.startsWith('🐟')));
  } finally {
    await app.stop();
  }
});

test('without a tray host the program says so once on standard error', async () => {
  const app = await launch();
  try {
    await app.page('pet');
    const log = await waitFor(() => (/no tray host/.test(app.log()) ? app.log() : null), { what: 'the warning' });
    assert.equal(log.match(/no tray host/g).length, 1, log);
  } finally {
    await app.stop();
  }
});
