// The settings console on the real program: opened from the tray over D-Bus
// (one window, shown and focused again on a second open), switched by
// open_settings, and a setting saved in it that reaches config.json byte for
// byte and the pet window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { launch, waitFor } from './lib/app.mjs';
import { windowsOf, geometry } from './lib/x11.mjs';

const consoles = (pid) => windowsOf(pid).filter((w) => w.role === 'console');
const activeWindow = () => {
  const out = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' });
  const m = /0x[0-9a-f]+/i.exec(out);
  return m ? Number.parseInt(m[0], 16) : 0;
};
const booted = "document.documentElement.dataset.booted === '1'";

test('the tray\'s console item opens one console window; a second open shows and focuses it', async () => {
  const app = await launch({ watcher: true, env: { LANG: 'en_US.UTF-8' } });
  try {
    const menu = await waitFor(async () => {
      const m = await app.tray.layout();
      return m.children.find((c) => c.label === 'Settings ⚙️') ? m : null;
    }, { what: 'tray menu' });
    const item = menu.children.find((c) => c.label === 'Settings ⚙️');
    await app.tray.click(item.id);
    const [win] = await waitFor(() => (consoles(app.proc.pid).length ? consoles(app.proc.pid) : null), { what: 'console window' });
    assert.equal(win.title, 'Perchling Settings');
    await app.page('console');
    await waitFor(() => app.eval('console', booted), { what: 'console boot' });
    assert.equal(await app.eval('console', 'ConsolePages.current()'), 'char');

    execFileSync('xdotool', ['windowminimize', '--sync', win.id]);
    await waitFor(() => !geometry(win.id).mapped, { what: 'minimized' });
    await app.tray.click(item.id);
    await waitFor(() => geometry(win.id).mapped && activeWindow() === Number.parseInt(win.id, 16), { what: 'console shown and focused' });
    assert.equal(consoles(app.proc.pid).length, 1);

    // From a page, with a page to show: the open console switches to it.
    assert.equal(await app.invoke('pet', 'open_settings', { page: 'gen' }), null);
    await waitFor(async () => (await app.eval('console', 'ConsolePages.current()')) === 'gen', { what: 'general page' });
    assert.equal(await app.invoke('pet', 'open_settings', { page: 'de-sk' }), null);
    assert.equal(await app.eval('console', 'ConsolePages.current()'), 'gen');
    assert.equal(consoles(app.proc.pid).length, 1);
  } finally {
    await app.stop();
  }
});

test('a setting saved in the console is in config.json byte for byte and seen by the pet window', async () => {
  const app = await launch({ env: { WOMBI_OPEN_CONSOLE: '1' } });
  try {
    await app.page('pet');
    await app.page('console');
    await waitFor(() => app.eval('console', booted), { what: 'console boot' });
    await app.eval('console', "(ConsolePages.go('gen'), true)");
    await app.eval('console', `(() => {
      const f = document.getElementById('b-act');
      f.value = '0.4';
      f.dispatchEvent(new Event('input', { bubbles: true }));
      petCfg('cat_orange').customName = '小橘子 "Mochi"';
      return true;
    })()`);
    await waitFor(async () => (await app.eval('console', "document.getElementById('save-count').textContent")) === ' (2)',
      { what: 'two unsaved changes' });
    await app.eval('console', "(document.getElementById('save').click(), true)");
    await waitFor(async () => (await app.eval('console', "document.getElementById('save-count').textContent")) === '',
      { what: 'saved' });
    const sent = await app.eval('console', 'JSON.stringify(cfg, null, 2)');
    const file = fs.readFileSync(path.join(app.dirs.roaming, 'config.json'), 'utf8');
    assert.equal(file, sent);
    assert.equal(JSON.parse(file).behavior.actChance, 0.4);
    await waitFor(async () => (await app.eval('pet', 'PET_CONFIG.behavior && PET_CONFIG.behavior.actChance')) === 0.4,
      { what: 'the pet window reloads its settings' });
    assert.equal(await app.eval('pet', "PET_CONFIG.pets.cat_orange.customName"), '小橘子 "Mochi"');
  } finally {
    await app.stop();
  }
});

// What a picture box shows once its media is ready: a playing clip or a still.
const shown = (sel) => `(() => {
  const m = document.querySelector(${JSON.stringify(sel)});
  if (!m) return null;
  if (m.tagName === 'VIDEO') return m.error ? 'error' : (m.readyState >= 2 && m.videoWidth > 0 ? 'video' : null);
  return m.complete ? (m.naturalWidth > 0 ? 'image ' + m.getAttribute('src') : 'broken') : null;
})()`;

test('the console\'s title follows a language change at once; the arowana\'s card and the cat\'s jump show their clips', async () => {
  const app = await launch({ env: { WOMBI_OPEN_CONSOLE: '1', LANG: 'en_US.UTF-8' } });
  try {
    const [win] = await waitFor(() => (consoles(app.proc.pid).length ? consoles(app.proc.pid) : null), { what: 'console window' });
    await app.page('console');
    await waitFor(() => app.eval('console', booted), { what: 'console boot' });
    assert.equal(consoles(app.proc.pid)[0].title, 'Perchling Settings');
    const pick = (locale) => app.eval('console', `(() => {
      ConsolePages.go('gen');
      const s = document.getElementById('lang-select');
      s.value = ${JSON.stringify(locale)};
      s.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    })()`);
    for (const [locale, title] of [['zh-Hant', 'Perchling 設定主控台'], ['en', 'Perchling Settings']]) {
      await pick(locale);
      await waitFor(() => consoles(app.proc.pid)[0].title === title, { timeout: 5000, what: `title ${title}` });
      assert.equal(consoles(app.proc.pid).length, 1);
      assert.equal(consoles(app.proc.pid)[0].id, win.id);
    }

    // The web view reads no clip from our scheme: the page hands it over.
    await app.eval('console', "(ConsolePages.go('char'), true)");
    const fish = await waitFor(() => app.eval('console', shown('.pet-card[data-id="arowana_silver"] .thumb > *')),
      { timeout: 15000, what: 'the arowana\'s thumbnail' });
    const still = await app.eval('console', 'PetMedia.alphaVideoKnown() === false');
    assert.equal(fish, still ? 'image assets/pets/arowana_silver/swim.webp' : 'video');
    await app.eval('console', `(() => {
      selectPet('cat_orange');
      return true;
    })()`);
    await waitFor(() => app.eval('console', "!!document.querySelector('#actions tr.act-row[data-act=\"jump\"] .act-name')"), { what: 'the cat\'s actions' });
    await app.eval('console', "(document.querySelector('#actions tr.act-row[data-act=\"jump\"] .act-name').click(), true)");
    const jump = await waitFor(() => app.eval('console', shown('#preview .preview-fig > *')), { timeout: 15000, what: 'the jump preview' });
    assert.equal(jump, still ? 'image assets/pets/cat_orange/jump_up.webp' : 'video');
  } finally {
    await app.stop();
  }
});
