'use strict';
// The built-in art against its manifests: every file is there with the digest
// the manifest states, decodes to the stated frame count and size, and its
// lowest solid pixel sits where foot_gap_160 says.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const WEB_ROOT = path.resolve(__dirname, '../../web');

const PETS = path.join(WEB_ROOT, 'assets', 'pets');
const BUILTINS = ['cat_orange', 'arowana_silver'];
const ALPHA_SOLID = 128; // the threshold scripts/make-art measures with

function haveTool(name) {
  try {
    execFileSync('sh', ['-c', 'command -v ' + name], { stdio: 'ignore' });
    return true;
  } catch (_) {
    return false;
  }
}
const TOOLS = ['webpmux', 'dwebp', 'ffmpeg', 'ffprobe'].filter((t) => !haveTool(t));
const skip = TOOLS.length ? 'needs ' + TOOLS.join(', ') + ' (Debian webp, ffmpeg)' : false;

function run(cmd, args) {
  return execFileSync(cmd, args, { maxBuffer: 512 * 1024 * 1024, stdio: ['ignore', 'pipe', 'pipe'] });
}

// Canvas size, frame count and per-frame offsets of a WebP file.
function webpInfo(file) {
  const text = run('webpmux', ['-info', file]).toString();
  const canvas = /Canvas size:\s*(\d+)\s*x\s*(\d+)/.exec(text);
  const frames = [];
  for (const m of text.matchAll(/^\s*(\d+):\s+(\d+)\s+(\d+)\s+\S+\s+(\d+)\s+(\d+)/gm)) {
    frames.push({ w: +m[2], h: +m[3], x: +m[4], y: +m[5] });
  }
  const count = /Number of frames:\s*(\d+)/.exec(text);
  return { w: +canvas[1], h: +canvas[2], n: count ? +count[1] : 1, frames };
}

// Lowest row holding a solid pixel in a PAM (RGBA) image, or -1.
function pamLowest(buf) {
  const head = buf.toString('latin1', 0, 200);
  const end = head.indexOf('ENDHDR\n') + 7;
  const w = +/WIDTH (\d+)/.exec(head)[1];
  const h = +/HEIGHT (\d+)/.exec(head)[1];
  for (let y = h - 1; y >= 0; y--) {
    for (let x = 0; x < w; x++) if (buf[end + (y * w + x) * 4 + 3] >= ALPHA_SOLID) return y;
  }
  return -1;
}

// Lowest solid row over all frames of a WebP (frame offsets included). A
// frame's solid pixels lie inside its rectangle, so frames whose rectangle
// ends above the lowest row found so far need no decoding.
function webpLowest(file, info, tmp) {
  const pam = path.join(tmp, 'f.pam');
  if (!info.frames.length) {
    run('dwebp', ['-quiet', '-pam', file, '-o', pam]);
    return pamLowest(fs.readFileSync(pam));
  }
  const order = info.frames.map((f, i) => ({ ...f, i })).sort((a, b) => (b.y + b.h) - (a.y + a.h));
  let lowest = -1;
  for (const f of order) {
    if (f.y + f.h - 1 <= lowest) break;
    const one = path.join(tmp, 'f.webp');
    run('webpmux', ['-get', 'frame', String(f.i + 1), file, '-o', one]);
    run('dwebp', ['-quiet', '-pam', one, '-o', pam]);
    const y = pamLowest(fs.readFileSync(pam));
    if (y >= 0) lowest = Math.max(lowest, f.y + y);
  }
  return lowest;
}

// Size and codec from ffprobe; the frame count is what libvpx decodes (with
// the alpha plane, which the built-in decoder would drop).
function webmInfo(file) {
  const out = JSON.parse(run('ffprobe', ['-v', 'error', '-select_streams', 'v:0',
    '-show_entries', 'stream=width,height,codec_name', '-of', 'json', file]).toString());
  const s = out.streams[0];
  const raw = run('ffmpeg', ['-v', 'error', '-c:v', 'libvpx-vp9', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
  const size = s.width * s.height * 4;
  assert.equal(raw.length % size, 0, path.basename(file) + ' decodes to whole frames');
  return { w: s.width, h: s.height, n: raw.length / size, codec: s.codec_name, raw };
}

function webmLowest(file, info) {
  const raw = info.raw;
  const size = info.w * info.h * 4;
  let lowest = -1;
  let transparentCorner = true;
  for (let f = 0; f < info.n; f++) {
    const base = f * size;
    if (raw[base + 3] >= ALPHA_SOLID) transparentCorner = false;
    for (let y = info.h - 1; y > lowest; y--) {
      let hit = false;
      for (let x = 0; x < info.w; x++) {
        if (raw[base + (y * info.w + x) * 4 + 3] >= ALPHA_SOLID) { hit = true; break; }
      }
      if (hit) { lowest = y; break; }
    }
  }
  return { lowest, transparentCorner };
}

// Every file a manifest names, with the action it belongs to.
function filesOf(manifest) {
  const out = [];
  for (const [name, a] of Object.entries(manifest.actions)) {
    out.push({ name, entry: a, action: a });
    for (const [phase, t] of Object.entries(a.transitions || {})) out.push({ name: name + '.' + phase, entry: t, action: a });
  }
  return out;
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

for (const id of BUILTINS) {
  test(id + ': every file matches its manifest', { skip }, () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(PETS, id, 'manifest.json'), 'utf8'));
    assert.equal(manifest.manifest_version, 2);
    assert.equal(manifest.character_id, id);
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'art-'));
    try {
      for (const { name, entry, action } of filesOf(manifest)) {
        const file = path.join(PETS, id, entry.file);
        assert.ok(fs.existsSync(file), name + ': ' + entry.file + ' exists');
        assert.equal(sha256(file), entry.sha256, name + ': digest');
        const pad = action.canvas_pad || {};
        const wantW = manifest.canvas.w + (pad.left || 0) + (pad.right || 0);
        const wantH = manifest.canvas.h + (pad.top || 0) + (pad.bottom || 0);
        let info;
        let lowest;
        if (entry.file.endsWith('.webm')) {
          info = webmInfo(file);
          assert.equal(info.codec, 'vp9', name);
          const m = webmLowest(file, info);
          lowest = m.lowest;
          assert.ok(m.transparentCorner, name + ': transparent outside the body');
          // the same-named still-animation twin for web views that cannot paint alpha video
          const twin = file.replace(/\.webm$/, '.webp');
          assert.ok(fs.existsSync(twin), name + ': WebP twin exists');
          const t = webpInfo(twin);
          assert.deepEqual([t.w, t.h, t.n], [wantW, wantH, entry.n], name + ': twin size and frames');
        } else {
          info = webpInfo(file);
          lowest = webpLowest(file, info, tmp);
        }
        assert.deepEqual([info.w, info.h], [wantW, wantH], name + ': frame size');
        assert.equal(info.n, entry.n, name + ': frame count');
        const gapPx = (pad.top || 0) + manifest.canvas.h - (lowest + 1);
        const gap160 = gapPx * 160 / manifest.canvas.w;
        assert.ok(Math.abs(gap160 - (entry.foot_gap_160 || 0)) <= 1,
          name + ': measured foot gap ' + gap160.toFixed(2) + ' vs ' + entry.foot_gap_160);
      }
    } finally {
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });
}

test('legacy stills: 1024 x 1024 each, standing where PET_FOOT_GAP says', { skip }, async () => {
  const { PET_CATALOG: catalog, PET_SPRITES: sprites, PET_FOOT_GAP: gaps } = await import('../../web/pet/sprites.js');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'art-'));
  try {
    for (const id of Object.keys(catalog).filter((k) => !catalog[k].animated)) {
      for (const [key, fileName] of Object.entries(sprites)) {
        const file = path.join(PETS, id, fileName);
        assert.ok(fs.existsSync(file), id + '/' + fileName);
        const info = webpInfo(file);
        assert.deepEqual([info.w, info.h, info.n], [1024, 1024, 1], id + '/' + fileName);
        const gap = (1024 - webpLowest(file, info, tmp)) * 160 / 1024;
        assert.ok(Math.abs(gap - gaps[id][key]) <= 1, id + ' ' + key + ': ' + gap + ' vs ' + gaps[id][key]);
      }
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
