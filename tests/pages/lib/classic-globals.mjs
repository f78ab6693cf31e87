// The shared classic scripts (the ones both pages load before their own)
// run in this process's own realm, as the browser runs them: their
// top-level names become globals that the console's modules read. Call
// before importing a module that reads them when it loads.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import load from './load.js';

const { SHARED, WEB_ROOT, makeStorage } = load;

export function loadClassicGlobals(extra = {}) {
  Object.assign(globalThis, { localStorage: makeStorage(), ...extra });
  globalThis.window = globalThis;
  for (const rel of SHARED) {
    const file = path.join(WEB_ROOT, rel);
    vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });
  }
}
