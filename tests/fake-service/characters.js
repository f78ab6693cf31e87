'use strict';
// Characters on the fake web service, for node and end-to-end tests: the
// manifest in both languages with digests computed from the file bytes, the
// files under their revision, and the character list.
//
//   const { characterShop } = require('../fake-service/characters.js');
//   const shop = characterShop(svc);
//   shop.publish({ id: 'owl', rev: 1, actions: [{ name: 'walk', file: 'walk.webp', bytes, meta: { n: 12 } }] });

const crypto = require('node:crypto');

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Everything but A-Z a-z 0-9 - . _ ~ percent-encoded, as the host sends file names.
function urlSegment(text) {
  return Array.from(Buffer.from(text, 'utf8'))
    .map((b) => (/[A-Za-z0-9\-._~]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0')))
    .join('');
}

const assetTarget = (id, file, rev) => `/api/v1/characters/${id}/assets/${urlSegment(file)}?rev=${rev}`;

// c: {id, rev, emoji, name: {'zh-Hant', en}, canvas, actions: [{name, file, bytes, tier, meta, transitions: {enter: {file, bytes, meta}}}]}
function manifestOf(c, lang) {
  const en = lang === 'en';
  const actions = {};
  for (const a of c.actions) {
    const entry = { asset_id: `${c.id}.${a.name}`, tier: a.tier || 'base', file: a.file, sha256: sha256(a.bytes), ...(a.meta || {}) };
    if (a.transitions) {
      entry.transitions = {};
      for (const [phase, t] of Object.entries(a.transitions)) entry.transitions[phase] = { file: t.file, sha256: sha256(t.bytes), ...(t.meta || {}) };
    }
    actions[a.name] = entry;
  }
  return {
    manifest_version: 2,
    character_id: c.id,
    display_name: (c.name || {})[en ? 'en' : 'zh-Hant'] || c.id,
    emoji: c.emoji || '🐾',
    rev: c.rev,
    canvas: c.canvas || { w: 512, h: 288 },
    actions,
  };
}

function listRecord(c) {
  return {
    character_id: c.id,
    display_name: (c.name || {})['zh-Hant'] || c.id,
    emoji: c.emoji || '🐾',
    rev: c.rev,
    actions: {
      base: c.actions.filter((a) => (a.tier || 'base') === 'base').map((a) => a.name),
      extra: c.actions.filter((a) => a.tier === 'extra').map((a) => a.name),
    },
  };
}

function filesOf(c) {
  const out = [];
  for (const a of c.actions) {
    out.push({ file: a.file, bytes: a.bytes });
    for (const t of Object.values(a.transitions || {})) out.push({ file: t.file, bytes: t.bytes });
  }
  return out;
}

function characterShop(svc) {
  const latest = new Map();
  svc.on('GET', '/api/v1/characters', () => ({ status: 200, json: { success: true, data: [...latest.values()].map(listRecord) } }));
  return {
    publish(c) {
      latest.set(c.id, c);
      const zh = manifestOf(c, 'zh-Hant');
      const en = manifestOf(c, 'en');
      svc.on('GET', `/api/v1/characters/${c.id}/manifest`, (req) => ({
        status: 200, json: { success: true, data: svc.header(req, 'accept-language') === 'en' ? en : zh },
      }));
      for (const f of filesOf(c)) {
        svc.on('GET', assetTarget(c.id, f.file, c.rev), { status: 200, headers: { 'Content-Type': 'application/octet-stream' }, body: f.bytes });
      }
    },
  };
}

module.exports = { characterShop, manifestOf, assetTarget, sha256, urlSegment };
