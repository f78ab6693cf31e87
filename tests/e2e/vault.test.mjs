// The web service identity on the real program: a fake service of ours on
// 127.0.0.1, the real page bridge and a real keyring.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { launch } from './lib/app.mjs';
const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');

test('identity through the real bridge and keyring', async () => {
  const svc = await startFakeService();
  svc.on('POST', '/api/v1/device/register', { status: 200, json: { success: true, data: { token: 'dev-SECRET', exp: 4102444800000 } } });
  svc.on('POST', '/api/v1/auth/redeem', { status: 200, json: { success: true, data: { token: 'acc-SECRET', exp: 4102444800000, kind: 'google', displayName: 'Ann' } } });
  const app = await launch({ keyring: true, env: { WOMBI_VAULT_BASE_URL: svc.baseUrl } });
  try {
    const inv = (c, a) => app.invoke('pet', c, a);
    assert.deepEqual(await inv('vault_identity_status'), { loggedIn: false, kind: '', displayName: '', exp: 0 });
    const st = await inv('vault_device_register');
    assert.equal(JSON.stringify(st), '{"loggedIn":true,"kind":"device","displayName":"本機裝置","exp":4102444800000}');
    const r0 = svc.requests[0];
    assert.equal(r0.body, '{}');
    assert.equal(svc.header(r0, 'authorization'), undefined);
    assert.equal(svc.header(r0, 'accept-language'), undefined);
    assert.equal(svc.header(r0, 'content-type'), 'application/json');
    const stored = execFileSync('secret-tool', ['lookup', 'service', 'wombi', 'account', 'vault-identity'], { env: app.env, encoding: 'utf8' });
    assert.equal(stored, '{"token":"dev-SECRET","exp":4102444800000,"kind":"device","display_name":"本機裝置"}');
    await assert.rejects(inv('vault_device_register'), (e) => e.message === 'CONFLICT|已有開通身分；要更換請先解除連結');
    assert.equal(await inv('vault_identity_logout'), null);
    const red = await inv('vault_login_redeem', { code: '  ab C ' });
    assert.equal(JSON.stringify(red), '{"kind":"google","displayName":"Ann"}');
    const body = JSON.parse(svc.requests[1].body);
    assert.equal(body.code, 'ab C');
    assert.match(body.install, /^[0-9a-f]{32}$/);
    assert.equal(execFileSync('secret-tool', ['lookup', 'service', 'wombi', 'account', 'install-id'], { env: app.env, encoding: 'utf8' }), body.install);
    svc.on('POST', '/api/v1/auth/redeem', { status: 200, body: '{"success":true,"data":{"tok', end: 'cut', keep: 10 });
    await assert.rejects(inv('vault_login_redeem', { code: 'x' }), (e) => e.message.startsWith('BAD_DATA|回應解析失敗：'));
    const url = await inv('vault_login_start', { provider: 'msa' });
    assert.equal(url, svc.baseUrl + '/api/v1/auth/msa/start');
    assert.equal(svc.requests.length, 3);
  } finally {
    await app.stop();
    await svc.close();
  }
});
