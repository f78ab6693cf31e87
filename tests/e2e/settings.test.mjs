// The settings store and the interface language through the real program's
// pet page: exact bytes on disk and the language report.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launch, waitFor } from './lib/app.mjs';

test('set_pet_size on an empty folder writes exactly one entry and tells every window', async () => {
  const app = await launch();
  try {
    const config = path.join(app.dirs.roaming, 'config.json');
    assert.equal(fs.existsSync(config), false);
    await app.eval('pet', `(window.__sizes = [], window.__WOMBI__.event.listen('pet-size-changed', (ev) => window.__sizes.push(ev.payload)).then(() => true))`);
    assert.equal(await app.invoke('pet', 'set_pet_size', { pet: 'my-pet_2', size: 1 }), null);
    assert.equal(fs.readFileSync(config, 'utf8'), '{\n  "pets": {\n    "my-pet_2": {\n      "sizeMul": 1.0\n    }\n  }\n}');
    const heard = await waitFor(async () => {
      const got = await app.eval('pet', 'window.__sizes');
      return got.length ? got : null;
    }, { what: 'pet-size-changed' });
    assert.deepEqual(heard, [{ pet: 'my-pet_2', size: 1 }]);
    await assert.rejects(app.invoke('pet', 'set_pet_size', { pet: 'Cat', size: 1 }), { message: 'BAD_INPUT|不接受的體型設定：Cat=1' });
    assert.deepEqual(fs.readdirSync(app.dirs.roaming).filter((f) => f.startsWith('config')), ['config.json']);
  } finally {
    await app.stop();
  }
});

test('reset_config on a fresh install leaves the 14 bytes {"version": 2} and no backup', async () => {
  const app = await launch();
  try {
    await app.page('pet');
    assert.equal(await app.invoke('pet', 'reset_config'), null);
    const config = path.join(app.dirs.roaming, 'config.json');
    const bytes = fs.readFileSync(config);
    assert.equal(bytes.length, 14);
    assert.equal(bytes.toString('utf8'), '{"version": 2}');
    assert.equal(fs.existsSync(path.join(app.dirs.roaming, 'config.reset.bak')), false);
    assert.equal(await app.invoke('pet', 'load_config'), '{"version": 2}');
  } finally {
    await app.stop();
  }
});

test('app_locale follows LANG when nothing is set, and the setting when it names a language', async () => {
  const app = await launch({ env: { LANG: 'en_US.UTF-8' } });
  try {
    assert.deepEqual(await app.invoke('pet', 'app_locale'), { locale: 'en', source: 'auto', system: 'en' });
    assert.equal(
      await app.eval('pet', `window.__WOMBI__.core.invoke('app_locale', {}).then((r) => JSON.stringify(r))`),
      '{"locale":"en","source":"auto","system":"en"}',
    );
    await assert.rejects(app.invoke('pet', 'set_locale_pref', { locale: 'EN' }), { message: 'BAD_INPUT|不支援的語言：EN' });
    assert.equal(await app.invoke('pet', 'set_locale_pref', { locale: 'zh-Hant' }), null);
    assert.deepEqual(await app.invoke('pet', 'app_locale'), { locale: 'zh-Hant', source: 'config', system: 'en' });
  } finally {
    await app.stop();
  }
});
