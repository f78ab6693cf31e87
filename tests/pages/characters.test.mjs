// The page character loader over the real built-in manifests, the legacy
// table and a fake host.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB_ROOT, fresh, setPageGlobals } from './lib/modules.mjs';
import { PET_CATALOG, PET_FOOT_GAP } from '../../web/pet/sprites.js';

const plain = (v) => JSON.parse(JSON.stringify(v));

// fetch over the page folder; `override` maps a page path to a reply.
function pageFetch(override = {}) {
  return async (url) => {
    const rel = String(url);
    if (Object.prototype.hasOwnProperty.call(override, rel)) {
      const o = override[rel];
      if (o instanceof Error) throw o;
      return { ok: o.status === 200, status: o.status, text: async () => o.body };
    }
    const file = path.join(WEB_ROOT, rel);
    if (!file.startsWith(WEB_ROOT) || !fs.existsSync(file)) {
      return { ok: false, status: 404, text: async () => '' };
    }
    return { ok: true, status: 200, text: async () => fs.readFileSync(file, 'utf8') };
  };
}

// A host that answers from a table of characters and records every call.
function fakeHost(chars) {
  const calls = [];
  const bridge = {
    core: {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        const c = chars[args.id];
        if (!c) throw new Error('NOT_FOUND|角色 ' + args.id + ' 尚未下載安裝');
        if (cmd === 'load_character_meta') return { manifest: c.manifest };
        if (cmd === 'load_character') return { manifest: c.manifest, files: c.files };
        if (cmd === 'load_character_file') return c.files[args.file];
        if (cmd === 'vault_display_character') return { manifest: c.manifest, files: c.files };
        throw new Error('UNKNOWN|' + cmd);
      },
    },
    event: { listen: () => {}, emit: () => {} },
  };
  return { bridge, calls };
}

async function boot({ fetchOverride, host } = {}) {
  const warnings = [];
  console.warn = (...a) => warnings.push(a.join(' '));
  globalThis.fetch = pageFetch(fetchOverride);
  // The library reads the bridge as it loads: a fresh one per boot.
  setPageGlobals({ bridge: host ? host.bridge : undefined });
  const { PetCharacters: PC } = await fresh('pet/characters.js');
  await PC.init();
  return { PC, warnings };
}

const catManifest = () => JSON.parse(fs.readFileSync(path.join(WEB_ROOT, 'assets/pets/cat_orange/manifest.json'), 'utf8'));

test('init registers both built-ins from their manifests and the legacy characters as stills', async () => {
  const { PC, warnings } = await boot();
  assert.deepEqual(warnings, []);
  assert.deepEqual(plain(PC.list()).sort(), Object.keys(PET_CATALOG).sort());
  const cat = PC.profileOf('cat_orange');
  assert.ok(cat instanceof PC.ManifestProfile);
  assert.equal(cat.animated, true);
  assert.equal(cat.files, null);
  assert.equal(cat.viewScale, 1.8);
  assert.equal(cat.canvasAspect, 288 / 512);
  assert.deepEqual(plain(cat.locomotion), { mode: 'ground', surfaces: ['floor'], gravity: true });
  const fish = PC.profileOf('arowana_silver');
  assert.equal(fish.locomotion.mode, 'fish');
  assert.equal(fish.viewScale, 2.025);
  for (const id of PC.list()) {
    if (PET_CATALOG[id].animated) continue;
    const p = PC.profileOf(id);
    assert.ok(p instanceof PC.LegacyProfile, id);
    assert.equal(p.animated, false);
  }
});

test('cat_orange: states, fallbacks, transitions and foot gaps', async () => {
  const { PC } = await boot();
  const cat = PC.profileOf('cat_orange');
  const m = cat.manifest;
  const table = [
    // key, url, foot gap
    ['walk', 'assets/pets/cat_orange/walk.webp', m.actions.walk.foot_gap_160],
    ['idle', 'assets/pets/cat_orange/sit.webp', m.actions.sit.foot_gap_160],      // fallback "sit"
    ['cling', 'assets/pets/cat_orange/sit.webp', m.actions.sit.foot_gap_160],
    ['feed', 'assets/pets/cat_orange/eat.webp', m.actions.eat.foot_gap_160],
    ['fall', 'assets/pets/cat_orange/lie_down.webp', m.actions.sleep.transitions.enter.foot_gap_160],
    ['doze', 'assets/pets/cat_orange/sleep.webp', m.actions.sleep.foot_gap_160],
    ['swim', null, 0],
  ];
  for (const [key, url, gap] of table) {
    assert.equal(cat.spriteUrl(key), url, key);
    assert.equal(cat.footGap(key), gap, key);
  }
  assert.deepEqual(plain(cat.resolve('fall')), { act: plain(m.actions.sleep), phase: 'enter' });
  assert.equal(cat.resolve('swim'), null);
  assert.deepEqual(plain(cat.spriteDef('doze')), {
    enter: 'lie_down.webp', loop: 'sleep.webp', exit: 'wake_up.webp', enterMs: 4000, exitMs: 2667,
  });
  assert.equal(cat.spriteUrl('doze', 'exit'), 'assets/pets/cat_orange/wake_up.webp');
  assert.equal(cat.spriteUrl('jump_up', 'enter'), 'assets/pets/cat_orange/jump_up_enter.webm');
  assert.deepEqual(plain(cat.flavorActions()), { stretch: { ms: 5333 }, yawn: { ms: 3200 } });
  assert.equal(cat.actionLabel('walk'), null);
  assert.deepEqual(plain(cat.actionLines('walk')), []);
  assert.equal(cat.defaultAction('click'), null);
});

test('arowana_silver: locomotion candidates for actions, STATE_TO_ACTION alone for labels', async () => {
  const { PC } = await boot();
  const fish = PC.profileOf('arowana_silver');
  const swimLines = fish.manifest.actions.swim.lines;
  assert.ok(swimLines.length >= 3);
  const table = [
    // key, actionOf, url
    ['walk', 'swim', 'assets/pets/arowana_silver/swim.webm'],
    ['idle', 'swim', 'assets/pets/arowana_silver/swim.webm'],   // no rest: the second candidate
    ['happy', 'swim', 'assets/pets/arowana_silver/swim.webm'],
    ['chase', 'sprint', 'assets/pets/arowana_silver/sprint.webm'],
    ['feed', 'eat', 'assets/pets/arowana_silver/eat.webm'],
    ['doze', 'sleep', null],
  ];
  for (const [key, act, url] of table) {
    assert.equal(fish.actionOf(key), act, key);
    assert.equal(fish.spriteUrl(key), url, key);
  }
  assert.equal(fish.actionLabel('happy'), null);
  assert.deepEqual(plain(fish.actionLines("happy")), plain(swimLines));
  assert.equal(fish.actionLabel('swim'), '游泳');
  assert.equal(fish.footGap('walk'), fish.manifest.actions.swim.foot_gap_160);
  assert.equal(fish.footGap('sprint', 'enter'), fish.manifest.actions.sprint.foot_gap_160);
  assert.deepEqual(plain(fish.spriteDef('sprint')), {
    enter: 'sprint_enter.webm', loop: 'sprint.webm', enterMs: 700, exitMs: 0,
  });
});

test('a legacy character draws its stills and their foot gaps', async () => {
  const { PC } = await boot();
  const gaps = PET_FOOT_GAP;
  const id = Object.keys(gaps)[0];
  const p = PC.profileOf(id);
  assert.equal(p.spriteUrl('walk'), 'assets/pets/' + id + '/run.webp');
  assert.equal(p.spriteUrl('doze'), 'assets/pets/' + id + '/sleep.webp');
  assert.equal(p.spriteUrl('swim'), null);
  assert.equal(p.footGap('doze'), gaps[id].doze);
  assert.equal(p.footGap('swim'), 0);
  assert.equal(p.actionOf('feed'), 'eat');
  assert.equal(p.actionLabel('walk'), null);
  assert.deepEqual(plain(p.locomotion), { mode: 'ground', surfaces: ['floor'], gravity: true });
  assert.equal(p.displayName, PET_CATALOG[id].name);
});

test('a built-in whose manifest cannot be used becomes legacy with one warning', async () => {
  const cases = [
    ['missing', { status: 404, body: '' }],
    ['not JSON', { status: 200, body: '{nope' }],
    ['version 1', { status: 200, body: JSON.stringify({ ...catManifest(), manifest_version: 1 }) }],
    ['network error', new Error('offline')],
  ];
  for (const [name, reply] of cases) {
    const { PC, warnings } = await boot({ fetchOverride: { 'assets/pets/cat_orange/manifest.json': reply } });
    const cat = PC.profileOf('cat_orange');
    assert.ok(cat instanceof PC.LegacyProfile, name);
    assert.equal(cat.displayName, '小橘');
    assert.equal(cat.emoji, '🐱');
    assert.deepEqual(warnings, ['[characters] cat_orange 的 manifest v2 載入失敗，退回 legacy 解析'], name);
    assert.ok(PC.profileOf('arowana_silver') instanceof PC.ManifestProfile, name);
  }
});

test('normalizeLoco keeps only what it knows', async () => {
  const { PC } = await boot();
  const table = [
    [undefined, { mode: 'ground', surfaces: ['floor'], gravity: true }],
    [{ mode: 'bird' }, { mode: 'ground', surfaces: ['floor'], gravity: true }],
    [{ mode: 'fish', surfaces: [] }, { mode: 'fish', surfaces: [], gravity: false }],
    [{ mode: 'flyer', surfaces: ['windows'], gravity: true }, { mode: 'flyer', surfaces: ['windows'], gravity: true }],
    [{ jump: true, perch: 3, profile: '' }, { mode: 'ground', surfaces: ['floor'], gravity: true }],
    [{ jump: false, perch: false, profile: 'p', tuning: { speed: 2 } },
      { mode: 'ground', surfaces: ['floor'], gravity: true, profile: 'p', tuning: { speed: 2 }, perch: false, jump: false }],
    [{ perch: 'windows', gravity: 'yes' }, { mode: 'ground', surfaces: ['floor'], gravity: true, perch: 'windows' }],
  ];
  for (const [raw, want] of table) assert.deepEqual(plain(PC.normalizeLoco(raw)), want, JSON.stringify(raw));
  const raw = { surfaces: ['floor', 'windows'] };
  const out = PC.normalizeLoco(raw);
  out.surfaces.push('x');
  assert.deepEqual(raw.surfaces, ['floor', 'windows']);
});

test('locomotion candidates and fallbacks of made-up manifests', async () => {
  const { PC } = await boot();
  const mk = (actions, extra = {}) => new PC.ManifestProfile('x', { manifest_version: 2, actions, ...extra });
  const flyer = mk({ idle_fly_side: { file: 'side.webm' } }, { locomotion: { mode: 'flyer' } });
  assert.equal(flyer.actionOf('walk'), 'idle_fly_side');
  assert.equal(flyer.actionOf('idle'), 'idle_fly_side');
  const climber = mk({ happy: { file: 'h.webp' }, sit: { file: 's.webp' } },
    { locomotion: { mode: 'climber' }, fallbacks: { idle: 'sit', walk: 'nothing' } });
  assert.equal(climber.actionOf('idle'), 'cling');               // first candidate when none exists
  assert.equal(climber.spriteUrl('idle'), 'assets/pets/x/s.webp'); // then the fallback
  assert.equal(climber.resolve('walk'), null);                   // fallback naming a missing action
  const withDefaults = mk({ happy: { file: 'h.webp' } }, { default_actions: { click: 'happy', hold: 'sit' } });
  assert.equal(withDefaults.defaultAction('click'), 'happy');
  assert.equal(withDefaults.defaultAction('hold'), null);
  const flav = mk({ wave: { file: 'w.webp', flavor: true, loop: false }, nod: { file: 'n.webp', flavor: 'yes' } });
  assert.deepEqual(plain(flav.flavorActions()), { wave: { ms: 2500 } });
  const lines = mk({ walk: { file: 'w.webp', label: '  ', lines: ['hi', ' ', 3, 'yo'] } });
  assert.equal(lines.actionLabel('walk'), null);
  assert.deepEqual(plain(lines.actionLines('walk')), ['hi', 'yo']);
  const shapes = [
    [{ canvas: { w: 200, h: 100 }, view_scale: 0, size_mul_default: 1.5 }, 0.5, 1, 1.5],
    [{ canvas: { h: 100 }, view_scale: 2 }, 1, 2, 1],
  ];
  for (const [extra, aspect, view, size] of shapes) {
    const p = mk({}, extra);
    assert.equal(p.canvasAspect, aspect);
    assert.equal(p.viewScale, view);
    assert.equal(p.sizeMulDefault, size);
  }
});

test('library characters: adopt loads manifests only, ensure loads the files', async () => {
  const libManifest = {
    manifest_version: 2, display_name: 'Owl', emoji: '🦉', locomotion: { mode: 'flyer' },
    actions: { fly: { file: 'fly.webm', sha256: 'a' }, hover: { file: 'hover.webp', sha256: 'b' } },
  };
  const files = { 'fly.webm': 'data:video/webm;base64,AA==', 'hover.webp': 'data:image/webp;base64,AA==' };
  const newerCat = { ...catManifest(), rev: 9 };
  const catFiles = { 'walk.webp': 'data:image/webp;base64,Y2F0' };
  const host = fakeHost({ owl: { manifest: libManifest, files }, cat_orange: { manifest: newerCat, files: catFiles } });
  const { PC } = await boot({ host });

  // a built-in counts as drawable without asking the host
  assert.equal(await PC.ensure('cat_orange'), true);
  assert.equal(host.calls.length, 0);

  await PC.adopt([
    { id: 'owl', downloaded: true }, { id: 'cat_orange', downloaded: true },
    { id: 'arowana_silver', downloaded: false }, { id: 'ghost', downloaded: true },
  ]);
  assert.deepEqual(host.calls.map((c) => c[0]).sort(), ['load_character_meta', 'load_character_meta', 'load_character_meta']);
  const owl = PC.profileOf('owl');
  assert.equal(owl.metaOnly, true);
  assert.deepEqual(plain(owl.files), {});
  for (const k of ['walk', 'idle', 'sit']) assert.equal(owl.spriteUrl(k), null, k);
  assert.equal(PC.has('ghost'), false);
  // the newer installed cat took the built-in's place and is not drawn from page assets
  assert.equal(PC.profileOf('cat_orange').manifest.rev, 9);
  assert.equal(PC.profileOf('cat_orange').spriteUrl('walk'), null);

  assert.equal(await PC.ensure('owl'), true);
  assert.equal(PC.profileOf('owl').metaOnly, false);
  assert.equal(PC.profileOf('owl').spriteUrl('walk'), files['fly.webm']);
  assert.equal(PC.profileOf('owl').spriteUrl('idle'), files['hover.webp']);
  assert.equal(await PC.ensure('cat_orange'), true);
  assert.equal(PC.profileOf('cat_orange').spriteUrl('walk'), catFiles['walk.webp']);

  // nothing installed: false, and the registered profile stays
  const before = PC.profileOf('arowana_silver');
  assert.equal(await PC.reload('arowana_silver'), false);
  assert.equal(PC.profileOf('arowana_silver'), before);
  assert.equal(await PC.ensure('ghost'), false);
});

test('thumbSrc of a manifest-only profile makes one host call for concurrent callers', async () => {
  const manifest = { manifest_version: 2, locomotion: { mode: 'fish' }, actions: { swim: { file: 's.webm', sha256: 'x' } } };
  const host = fakeHost({ koi: { manifest, files: { 's.webm': 'data:video/webm;base64,AQ==' } } });
  const { PC } = await boot({ host });
  await PC.adopt([{ id: 'koi', downloaded: true }]);
  host.calls.length = 0;
  const [a, b] = await Promise.all([PC.thumbSrc('koi'), PC.thumbSrc('koi')]);
  assert.equal(a, 'data:video/webm;base64,AQ==');
  assert.equal(b, a);
  assert.deepEqual(plain(host.calls), [['load_character_file', { id: 'koi', file: 's.webm' }]]);
  assert.equal(await PC.thumbSrc('koi'), a);
  assert.equal(host.calls.length, 1);
  assert.equal(await PC.thumbSrc('cat_orange'), 'assets/pets/cat_orange/walk.webp');
  assert.equal(await PC.thumbSrc('nobody'), null);
});

test('outside the host library loads answer false and display profiles are kept apart', async () => {
  const { PC } = await boot();
  assert.equal(await PC.ensure('owl'), false);
  assert.equal(await PC.ensureDisplay('owl'), false);
  assert.equal(await PC.ensureDisplay(''), false);
  assert.equal(await PC.ensureDisplay('cat_orange'), true);

  const manifest = { manifest_version: 2, actions: { walk: { file: 'w.webp' } } };
  const host = fakeHost({ fox: { manifest, files: { 'w.webp': 'data:image/webp;base64,AA==' } } });
  const withHost = await boot({ host });
  assert.equal(await withHost.PC.ensureDisplay('fox'), true);
  assert.equal(withHost.PC.has('fox'), false);
  assert.equal(withHost.PC.list().includes('fox'), false);
  assert.equal(withHost.PC.anyProfileOf('fox').spriteUrl('walk'), 'data:image/webp;base64,AA==');
  assert.equal(withHost.PC.placeholder.id, '__placeholder');
  assert.equal(withHost.PC.placeholder.displayName, '寵物');
});
