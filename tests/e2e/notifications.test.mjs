// The identity card and the notification commands on the real program: the
// device registered from the console's link page against our fake inbox on
// 127.0.0.1, then the inbox listed and acknowledged through the page bridge.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { launch, waitFor } from './lib/app.mjs';
const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { installInbox } = require('../fake-service/notifications.js');

test('register this device on the link page, then list the inbox and acknowledge one notification', async () => {
  const svc = await startFakeService();
  const inbox = installInbox(svc);
  const app = await launch({ keyring: true, env: { WOMBI_VAULT_BASE_URL: svc.baseUrl, WOMBI_OPEN_CONSOLE: '1' } });
  try {
    const con = (expr) => app.eval('console', expr);
    await app.page('console');
    await waitFor(() => app.eval('console', "document.documentElement.dataset.booted === '1'", { timeout: 3000 }), { what: 'console boot' });
    await con("(ConsolePages.go('link'), true)");
    await waitFor(() => con("!!document.querySelector('#page-root #identity-box .id-badge.off')"), { what: 'card without an identity' });
    assert.equal(await con("document.querySelectorAll('#page-root #identity-box .id-card').length"), 1);

    await con("(document.querySelector('.login-btn[data-kind=\"device\"]').click(), true)");
    await waitFor(() => con("!!document.querySelector('#page-root #identity-box .id-badge.device')"), { what: 'card with the device identity' });
    assert.equal(await con("document.getElementById('redeem-msg').textContent"), await con("I18n.t('link.localDone')"));
    assert.equal(await con("document.querySelector('#page-root #identity-box .id-exp').textContent"), await con("I18n.t('link.expires', { when: '2100/01/01' })"));
    assert.equal(await con("document.getElementById('acct-kind').textContent"), await con("I18n.t('link.acct.device')"));
    const register = svc.requests.filter((r) => r.target === '/api/v1/device/register');
    assert.equal(register.length, 1);

    const unread = await app.invoke('pet', 'vault_notifications', {});
    assert.deepEqual(unread.notifications.map((n) => n.id), [103, 102]);
    assert.deepEqual(unread.notifications[0].meta, { source: 'helper-bot', task: 'rename' }, 'passed through untouched');

    assert.deepEqual(await app.invoke('pet', 'vault_notifications_ack', { ids: [103] }), { updated: 1 });
    const acks = svc.requests.filter((r) => r.target === '/api/v1/notifications/ack');
    assert.equal(acks.length, 1);
    assert.equal(acks[0].method, 'POST');
    assert.equal(acks[0].body, '{"ids":[103]}');
    assert.equal(svc.header(acks[0], 'authorization'), `Bearer ${inbox.token}`);
    assert.equal(svc.header(acks[0], 'content-type'), 'application/json');
    assert.equal(svc.header(acks[0], 'accept-language'), 'zh-Hant');

    const after = await app.invoke('pet', 'vault_notifications', {});
    assert.deepEqual(after.notifications.map((n) => n.id), [102]);
    const everything = await app.invoke('pet', 'vault_notifications', { all: true });
    assert.deepEqual(everything.notifications.map((n) => n.id), [103, 102, 101]);
    // The holiday check goes to the same service whenever the pet page gets to it.
    assert.deepEqual(svc.requests.filter((r) => r.method === 'GET' && r.target.startsWith('/api/v1/notifications')).map((r) => r.target),
      ['/api/v1/notifications', '/api/v1/notifications', '/api/v1/notifications?include=all']);

    // A fraction among the ids is refused in the host: the service hears nothing of it.
    const before = svc.requests.length;
    await assert.rejects(app.invoke('pet', 'vault_notifications_ack', { ids: [102.5] }),
      (e) => e.message === 'invalid args `ids` for command `vault_notifications_ack`: invalid type: floating point `102.5`, expected i64');
    assert.equal(svc.requests.length, before);
  } finally {
    await app.stop();
    await svc.close();
  }
});
