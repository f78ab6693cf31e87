// The per-user install and the Debian package. The install runs under a
// temporary HOME; the package is checked with dpkg-deb and installed into a
// scratch root, and only on a throw-away CI machine (CI=true, root) into the
// system itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, makeHome, waitFor, ROOT, BINARY, TEST_BINARY } from './lib/app.mjs';
import { processTree } from './lib/procs.mjs';

const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512];
const script = (name) => path.join(ROOT, 'scripts', name);

// Every file and link under `dir`, relative to it.
function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(path.relative(dir, p));
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out.sort();
}

function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), 'PNG', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

// Whether every web process of the program started as `pid` has loaded `lib`.
function webProcessesLoad(pid, lib) {
  const web = processTree(pid).filter((p) => p.name.startsWith('WebKitWebProces'));
  return web.length > 0 && web.every((p) => fs.readFileSync(`/proc/${p.pid}/maps`, 'utf8').includes(lib));
}

function entryValues(text) {
  return Object.fromEntries(text.split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}

test('the per-user install puts the program in the menu, starts at login as itself, and the uninstall removes what it wrote', async () => {
  const home = makeHome();
  // XDG_DATA_HOME elsewhere than its default, to see it honoured.
  home.data = path.join(home.home, 'xdg data');
  home.local = path.join(home.data, 'com.ferrow.wombi');
  fs.mkdirSync(home.data);
  const env = { PATH: process.env.PATH, HOME: home.home, XDG_CONFIG_HOME: home.config, XDG_DATA_HOME: home.data };
  const before = filesUnder(home.home);
  try {
    const said = execFileSync(script('install'), ['--binary', TEST_BINARY], { env, encoding: 'utf8' });
    const exe = path.join(home.home, '.local/bin/wombi');
    assert.match(said, new RegExp(`installed as ${exe}`));
    assert.ok(fs.readFileSync(exe).equals(fs.readFileSync(TEST_BINARY)), 'the program is the one given');
    assert.equal(fs.statSync(exe).mode & 0o777, 0o755);
    const extension = path.join(home.home, '.local/lib/wombi/libwombi-web-process.so');
    assert.ok(fs.readFileSync(extension).equals(fs.readFileSync(path.join(path.dirname(TEST_BINARY), 'lib/wombi/libwombi-web-process.so'))));

    const entryFile = path.join(home.data, 'applications/com.ferrow.wombi.desktop');
    const entry = entryValues(fs.readFileSync(entryFile, 'utf8'));
    assert.equal(entry.Name, 'Perchling');
    assert.equal(entry.Exec, `"${exe}"`);
    assert.equal(entry.Icon, 'com.ferrow.wombi');
    assert.equal(entry.Type, 'Application');
    assert.ok(entry.Categories.split(';').includes('Game'), entry.Categories);
    execFileSync('desktop-file-validate', [entryFile]);
    for (const n of ICON_SIZES) {
      assert.deepEqual(pngSize(path.join(home.data, `icons/hicolor/${n}x${n}/apps/com.ferrow.wombi.png`)), [n, n]);
    }

    // Start at login was on for a copy that has since moved: the installed
    // copy's start-up points it at itself, and the tray switches it.
    const autostart = path.join(home.config, 'autostart/wombi.desktop');
    fs.mkdirSync(path.dirname(autostart), { recursive: true });
    fs.writeFileSync(autostart, '[Desktop Entry]\nType=Application\nName=Perchling\nExec="/opt/old/wombi"\n');
    const app = await launch({ home, binary: exe, watcher: true, env: { LANG: 'en_US.UTF-8' } });
    try {
      await waitFor(() => webProcessesLoad(app.proc.pid, extension), { what: 'the installed extension in every web process' });
      await waitFor(() => entryValues(fs.readFileSync(autostart, 'utf8')).Exec === `"${exe}"`, { what: 'the entry repaired' });
      const item = async () => (await app.tray.layout()).children.find((c) => c.label === 'Start at login');
      await waitFor(async () => (await item())?.checked, { what: 'start at login checked' });
      await app.tray.click((await item()).id);
      await waitFor(async () => !fs.existsSync(autostart) && !(await item()).checked, { what: 'start at login off' });
      await app.tray.click((await item()).id);
      await waitFor(async () => fs.existsSync(autostart) && (await item()).checked, { what: 'start at login on' });
      assert.equal(entryValues(fs.readFileSync(autostart, 'utf8')).Exec, `"${exe}"`);
    } finally {
      await app.stop();
    }
    fs.mkdirSync(home.roaming, { recursive: true });
    const settings = path.join(home.roaming, 'session.json');
    fs.writeFileSync(settings, '{"a":"cat_orange","b":null,"c":null,"d":null}');

    execFileSync(script('uninstall'), [], { env, encoding: 'utf8' });
    // What the program and its libraries keep stays: its settings and data,
    // caches, and dconf's file in the runtime folder (the home, in these runs).
    const ours = (f) => ['.config/com.ferrow.wombi/', 'xdg data/com.ferrow.wombi/', '.cache/', 'dconf/'].some((p) => f.startsWith(p));
    assert.deepEqual(filesUnder(home.home).filter((f) => !ours(f)), before, 'nothing of the install is left');
    assert.ok(fs.existsSync(settings), 'the settings stay');
    for (const d of ['.local/bin', '.local/lib', 'xdg data/applications', 'xdg data/icons', '.config/autostart'])
      assert.ok(!fs.existsSync(path.join(home.home, d)), `${d} is gone with what the install put in it`);

    execFileSync(script('uninstall'), ['--purge'], { env, encoding: 'utf8' });
    assert.ok(!fs.existsSync(home.roaming) && !fs.existsSync(home.local), 'the purge removes settings and characters');
  } finally {
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});

test('the Debian package installs the program, its menu entry and icons under /usr, needs the libraries it links, and removes cleanly', async () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-deb-'));
  try {
    execFileSync(script('package'), ['--binary', BINARY, '--out', out], { encoding: 'utf8' });
    const [deb] = fs.readdirSync(out).filter((f) => f.endsWith('.deb')).map((f) => path.join(out, f));
    assert.match(path.basename(deb), /^perchling_1\.4\.1_[a-z0-9]+\.deb$/);
    const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();
    assert.equal(field('Package'), 'perchling');
    assert.equal(field('Version'), '1.4.1');
    const depends = field('Depends').split(/,\s*/).map((d) => d.split(' ')[0]);
    for (const lib of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libayatana-appindicator3-1', 'libsecret-1-0', 'libcurl4', 'libwebpdemux2', 'libsodium23', 'libc6'])
      assert.ok(depends.includes(lib), `Depends names ${lib}: ${depends}`);
    const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' }).split('\n')
      .filter((l) => l && !l.startsWith('d')).map((l) => l.split(/\s+/).pop().replace(/^\./, '')).sort();
    const icons = ICON_SIZES.map((n) => `/usr/share/icons/hicolor/${n}x${n}/apps/com.ferrow.wombi.png`);
    assert.deepEqual(files, ['/usr/bin/wombi', '/usr/lib/wombi/libwombi-web-process.so', '/usr/share/applications/com.ferrow.wombi.desktop', '/usr/share/doc/perchling/copyright', ...icons].sort());

    // Installed into a scratch root with a package database of its own.
    const root = path.join(out, 'root');
    for (const d of ['var/lib/dpkg/info', 'var/lib/dpkg/updates']) fs.mkdirSync(path.join(root, d), { recursive: true });
    fs.writeFileSync(path.join(root, 'var/lib/dpkg/status'), '');
    const dpkg = (...args) => execFileSync('dpkg', [`--root=${root}`, '--force-depends', '--force-not-root', '--force-script-chrootless', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    dpkg('-i', deb);
    const listed = fs.readFileSync(path.join(root, 'var/lib/dpkg/info/perchling.list'), 'utf8');
    assert.match(listed, /^\/usr\/bin\/wombi$/m, 'the package database names the program, as the updater reads it');
    const entry = entryValues(fs.readFileSync(path.join(root, 'usr/share/applications/com.ferrow.wombi.desktop'), 'utf8'));
    assert.equal(entry.Exec, 'wombi');
    assert.equal(entry.Name, 'Perchling');
    dpkg('-r', 'perchling');
    assert.deepEqual(filesUnder(path.join(root, 'usr')), [], 'removing it leaves no file behind');
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});

const throwAway = process.env.CI === 'true' && process.getuid() === 0;

test('apt installs the package system-wide, that copy leaves updates to the package manager, and apt remove takes it all away',
  { skip: !throwAway && 'installs into the system: only on a throw-away CI machine (CI=true, as root)' }, async () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'wombi-deb-'));
    const apt = (...args) => execFileSync('apt-get', ['-o', 'DPkg::Lock::Timeout=1800', '-y', '-qq', ...args],
      { cwd: out, encoding: 'utf8', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
    try {
      execFileSync(script('package'), ['--binary', BINARY, '--out', out], { encoding: 'utf8' });
      const deb = fs.readdirSync(out).find((f) => f.endsWith('.deb'));
      const files = execFileSync('dpkg-deb', ['-c', path.join(out, deb)], { encoding: 'utf8' }).split('\n')
        .filter((l) => l && !l.startsWith('d')).map((l) => l.split(/\s+/).pop().replace(/^\./, ''));
      apt('install', '--no-install-recommends', `./${deb}`);
      try {
        for (const f of files) assert.ok(fs.existsSync(f), f);
        const app = await launch({ binary: '/usr/bin/wombi' });
        try {
          await waitFor(() => webProcessesLoad(app.proc.pid, '/usr/lib/wombi/libwombi-web-process.so'), { what: 'the extension in every web process' });
          await assert.rejects(app.invoke('pet', 'install_update'),
            (e) => e.message === 'NOT_ALLOWED|此版本由系統的套件管理程式安裝，請用套件管理程式更新（例如 sudo apt upgrade）');
        } finally {
          await app.stop();
        }
        assert.ok(fs.readFileSync('/usr/bin/wombi').length > 0, 'the program is still there');
      } finally {
        apt('remove', 'perchling');
      }
      for (const f of files) assert.ok(!fs.existsSync(f), `${f} is gone`);
    } finally {
      fs.rmSync(out, { recursive: true, force: true });
    }
  });
