// Reminders on the real program: an event due in a minute, saved through the
// page bridge, is delivered by the main pet's own scan (a letter when the
// letter scene is there, and always the notification centre's entry in
// reminders.json); Snooze brings it back ten minutes later on the page's
// clock, which the test moves forward.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

import { launch, waitFor } from './lib/app.mjs';

const stored = (app) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(app.dirs.roaming, 'reminders.json'), 'utf8'));
  } catch {
    return null;
  }
};

const titles = (app) => (stored(app)?.notifications || []).map((n) => n.title);

test('an event due in a minute comes from the main pet, and Snooze brings it back ten minutes later', async (t) => {
  const app = await launch();
  try {
    await app.page('pet');
    await waitFor(() => app.eval('pet', 'state.ready'), { what: 'the pet page' });
    // The page's clock runs ahead by window.__ahead ms.
    await app.eval('pet', `(() => {
      const real = Date.now.bind(Date);
      window.__ahead = 0;
      Date.now = () => real() + window.__ahead;
      window.__letters = [];
      // The letter scene is wrapped so the test sees what it was handed.
      if (typeof receiveMail === 'function') {
        const scene = receiveMail;
        connectReminders({ receiveMail: (m) => { window.__letters.push(m); return scene(m); } });
      }
      return true;
    })()`);
    const event = JSON.parse(await app.eval('pet', `(() => {
      const at = new Date(Date.now() + 60000);
      return JSON.stringify({ id: 'e2e_call', title: 'Call Mum', date: CalCore.dateKey(at.getTime()),
        time: CalCore.pad2(at.getHours()) + ':' + CalCore.pad2(at.getMinutes()), allDay: false,
        alerts: ['at'], repeat: 'none', category: 'life', note: '', done: false, created: Date.now(), updated: Date.now() });
    })()`));
    await app.invoke('pet', 'calendar_upsert', { event });
    const hasScene = await app.eval('pet', "typeof receiveMail === 'function'");

    await app.eval('pet', 'window.__ahead = 61000');
    // The page's own 15 s scan finds it.
    await waitFor(() => titles(app).includes('時間到了：Call Mum'), { timeout: 40000, what: 'the reminder in reminders.json' });
    assert.equal(await app.eval('pet', "document.getElementById('mail-badge').classList.contains('hidden')"), false);
    assert.equal(await app.eval('pet', "document.getElementById('mail-badge').title"), '有 1 則未讀通知（點我開通知中心）');
    if (hasScene) {
      const letter = JSON.parse(await app.eval('pet', 'JSON.stringify(window.__letters[0] || null)'));
      assert.equal(letter.name, '時間到了：Call Mum');
      assert.deepEqual(letter.cal, { evId: 'e2e_call', occ: event.date });
      await waitFor(() => app.eval('pet', "!document.getElementById('visitor').classList.contains('hidden')"), { what: 'the letter on the desktop' });
    } else {
      t.diagnostic('no letter scene on this build: the notification centre entry only');
    }

    if (hasScene) {
      // The letter is opened and its Snooze button pressed.
      await app.eval('pet', `(() => {
        openMailPanel();
        const b = Array.from(document.querySelectorAll('#mail-overlay button')).find((x) => x.textContent.startsWith('🕘'));
        b.click();
        return true;
      })()`);
      await waitFor(() => stored(app)?.cal.snoozes.length === 1, { what: 'the snooze in reminders.json' });
      await waitFor(() => app.eval('pet', "document.getElementById('visitor').classList.contains('hidden')"), { what: 'the visitor gone' });
    } else {
      await app.eval('pet', `calCardSnooze({ evId: 'e2e_call', occ: ${JSON.stringify(event.date)} }).then(() => true)`);
    }
    assert.equal(stored(app).cal.snoozes.length, 1);
    await app.eval('pet', 'window.__ahead = 61000 + 9 * 60000');
    await app.eval('pet', 'remindCheck().then(() => true)');
    assert.equal(titles(app).length, 1, 'not yet after nine minutes');
    await app.eval('pet', 'window.__ahead = 61000 + 10 * 60000 + 2000');
    await waitFor(() => titles(app)[0] === '再提醒一次：Call Mum', { timeout: 40000, what: 'the snoozed reminder' });
    assert.deepEqual(stored(app).cal.snoozes, []);
    if (hasScene) {
      await waitFor(() => app.eval('pet', "window.__letters.map((m) => m.name).join('|')"), { what: 'letters' });
      assert.equal(await app.eval('pet', "window.__letters.map((m) => m.name).join('|')"), '時間到了：Call Mum|再提醒一次：Call Mum');
    }
  } finally {
    await app.stop();
  }
});

test('with the fake service holding an unread notification the envelope badge appears and the centre lists it', async (t) => {
  const { startFakeService } = createRequire(import.meta.url)('../fake-service/server.js');
  const svc = await startFakeService();
  svc.on('POST', '/api/v1/device/register', { status: 200, json: { success: true, data: { token: 'dev-T', exp: 4102444800000 } } });
  const note = { id: 41, kind: 'alert', title: 'Disk <i>almost</i> full', body: 'Free some space', created_at: '2026-12-16 02:04:00', read_at: null };
  svc.on('GET', '/api/v1/notifications', { status: 200, json: { success: true, data: { notifications: [note] } } });
  svc.on('GET', '/api/v1/notifications?include=all', { status: 200, json: { success: true, data: { notifications: [note] } } });
  svc.on('POST', '/api/v1/notifications/ack', { status: 200, json: { success: true, data: {} } });
  const app = await launch({ keyring: true, env: { WOMBI_VAULT_BASE_URL: svc.baseUrl } });
  try {
    await app.page('pet');
    await waitFor(() => app.eval('pet', 'state.ready'), { what: 'the pet page' });
    const known = await app.invoke('pet', 'vault_notifications', {}).then(() => true, (e) => !/^Command \S+ not found/.test(e.message));
    if (!known) {
      t.skip('this build has no vault_notifications command');
      return;
    }
    await app.invoke('pet', 'vault_device_register');
    // The page's own poll (first after 15 s) finds it.
    await waitFor(() => app.eval('pet', "!document.getElementById('mail-badge').classList.contains('hidden')"), { timeout: 60000, what: 'the envelope badge' });
    assert.equal(await app.eval('pet', "document.getElementById('mail-badge').title"), '有 1 則未讀通知（點我開通知中心）');
    await app.eval('pet', 'openNotifPanel().then(() => true)');
    assert.equal(await app.eval('pet', "document.querySelector('.notif-panel .n-title').textContent"), 'Disk <i>almost</i> full');
    await waitFor(() => svc.requests.find((r) => r.target === '/api/v1/notifications/ack'), { what: 'the acknowledgement' });
    assert.equal(svc.requests.find((r) => r.target === '/api/v1/notifications/ack').body, '{"ids":[41]}');
    assert.equal(await app.eval('pet', "document.getElementById('mail-badge').classList.contains('hidden')"), true);
  } finally {
    await app.stop();
    await svc.close();
  }
});
