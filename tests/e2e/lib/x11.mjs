// Reading the virtual desktop with the standard X tools.
import { execFileSync, spawn } from 'node:child_process';

const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', env: process.env });

// xdotool with these arguments.
export const xdo = (...args) => execFileSync('xdotool', args.map(String));

// Moves the pointer as a mouse does, through an input device: the program
// follows a device's moves at once and a warp only a while later.
export function pointTo(px, py) {
  const from = px > 0 ? px - 1 : px + 1;
  xdo('mousemove', from, py, 'mousemove_relative', '--', px - from, 0);
}

// Top-level client windows the window manager knows, bottom to top.
export function clientIds() {
  const out = x('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  return (out.match(/0x[0-9a-f]+/gi) || []);
}

// null when the window is gone: the client list can still name a window that
// was just destroyed.
export function props(id) {
  let out;
  try {
    out = x('xprop', ['-id', id]);
  } catch {
    return null;
  }
  const get = (name) => {
    const m = new RegExp(`^${name}\\([^)]*\\)\\s*=\\s*(.*)$`, 'm').exec(out);
    return m ? m[1] : null;
  };
  const str = (name) => {
    const v = get(name);
    const m = v && /^"(.*)"/.exec(v);
    return m ? m[1] : null;
  };
  return {
    id,
    title: str('_NET_WM_NAME') ?? str('WM_NAME'),
    role: str('WM_WINDOW_ROLE'),
    state: (get('_NET_WM_STATE') || '').split(/,\s*/).filter(Boolean),
    type: (get('_NET_WM_WINDOW_TYPE') || '').split(/,\s*/).filter(Boolean),
    motif: get('_MOTIF_WM_HINTS'),
    pid: Number(get('_NET_WM_PID')) || null,
  };
}

// Absolute geometry and depth as xwininfo reports them.
export function geometry(id) {
  const out = x('xwininfo', ['-id', id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    depth: num('Depth'),
    mapped: /Map State: IsViewable/.test(out),
  };
}

// Our windows (by process id), each with its properties.
export function windowsOf(pid) {
  return clientIds().map(props).filter((w) => w && w.pid === pid);
}

export function windowByRole(pid, role) {
  return windowsOf(pid).find((w) => w.role === role) || null;
}

// An X server of its own: Xvfb picks a free display itself and names it, so
// servers started side by side never take the same one. Resolves with the
// display (":N") and the process.
export function startXvfb(screen) {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let buf = '';
    proc.stdio[3].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve({ display: `:${buf.trim()}`, proc });
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it named its display`)));
  });
}
