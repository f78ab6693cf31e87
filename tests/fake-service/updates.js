'use strict';
// The update service on the node fake service, with a minisign key pair made
// for the test (node's Ed25519 and BLAKE2b-512): the secret half lives only as
// long as the test.
//   const updates = fakeUpdates(svc);
//   env.WOMBI_TEST_UPDATE_PUBLIC_KEY = updates.publicKey;
//   env.WOMBI_TEST_UPDATE_ENDPOINT = updates.endpoint;
//   updates.publish('1.5.0', packageBuffer);
const crypto = require('node:crypto');

// The key is made from a random seed rather than by node's key generation:
// node 20 can deadlock when a collection ends a key-generation job while the
// key it made is being exported.
const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');

function minisignSigner() {
  const privateKey = crypto.createPrivateKey({
    key: Buffer.concat([PKCS8_ED25519, crypto.randomBytes(32)]), format: 'der', type: 'pkcs8' });
  const raw = crypto.createPublicKey(privateKey).export({ format: 'der', type: 'spki' }).subarray(-32);
  const id = crypto.randomBytes(8);
  const idText = Buffer.from(id).reverse().toString('hex').toUpperCase();
  const b64 = (b) => Buffer.from(b).toString('base64');
  const keyFile = `untrusted comment: minisign public key ${idText}\n${b64(Buffer.concat([Buffer.from('Ed'), id, raw]))}\n`;
  return {
    publicKey: b64(keyFile),
    // The base64 text of a prehashed ("ED") signature file for data.
    sign(data, trusted = 'timestamp:1735787045\tfile:wombi') {
      const digest = crypto.createHash('blake2b512').update(data).digest();
      const sig = crypto.sign(null, digest, privateKey);
      const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
      const file = `untrusted comment: signature from minisign secret key\n${b64(Buffer.concat([Buffer.from('ED'), id, sig]))}\n` +
        `trusted comment: ${trusted}\n${b64(global)}\n`;
      return b64(file);
    },
  };
}

function fakeUpdates(svc, signer = minisignSigner()) {
  return {
    signer,
    publicKey: signer.publicKey,
    endpoint: `${svc.baseUrl}/api/v1/app/update/{{target}}/{{current_version}}`,
    // Serves the package and a release document naming it for linux-x86_64.
    publish(version, pkg, running = '1.4.1') {
      const pkgPath = `/downloads/wombi-${version}`;
      svc.on('GET', pkgPath, { status: 200, headers: { 'Content-Type': 'application/octet-stream' }, body: pkg });
      svc.on('GET', `/api/v1/app/update/linux/${running}`, {
        status: 200,
        json: { version, notes: 'Faster pets', pub_date: '2025-01-02T03:04:05Z',
          platforms: { 'linux-x86_64': { url: svc.baseUrl + pkgPath, signature: signer.sign(pkg) } } },
      });
    },
  };
}

module.exports = { minisignSigner, fakeUpdates };
