// CPU of the whole program (host and every WebKit process it started) with
// one pet standing still and then, in a second launch, walking, in the real
// window on the current display. Nothing asks the page anything while a
// window is measured: the pet's state is read just before and just after.
// Run it on a virtual desktop:
//   scripts/virtual-desktop node --experimental-websocket scripts/bench-pet-cpu.mjs [seconds]
// WOMBI_BINARY picks the program (default build/wombi).
import { launch, makeHome, sleep, waitFor } from '../tests/e2e/lib/app.mjs';
import { walkOnlyConfig } from '../tests/e2e/lib/configs.mjs';
import { measureCpu, pss } from '../bench/lib/procs.mjs';
import { pointTo } from '../tests/e2e/lib/x11.mjs';

const SECONDS = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 20;
const CAT = 'cat_orange';

async function run(config) {
  const home = makeHome({ roaming: { 'config.json': JSON.stringify(config) } });
  pointTo(0, 0);
  const app = await launch({ home });
  try {
    await waitFor(() => app.eval('pet', 'typeof state !== "undefined" && state.ready === true'), { timeout: 30000, what: 'pet ready' });
    await sleep(3000);
    const before = await app.eval('pet', 'fsm.current');
    app.forget('pet');
    await sleep(1000);
    const cpu = await measureCpu(app.proc.pid, SECONDS);
    const memory = pss(app.proc.pid);
    const after = await app.eval('pet', 'fsm.current');
    return { cpuPercent: cpu.percent, byProcess: cpu.byProcess, processCount: cpu.processCount,
      processesByName: cpu.processesByName, pssMiB: memory.pssMiB, states: { before, after } };
  } finally {
    await app.stop();
  }
}

const standing = await run({ version: 2, behavior: { actChance: 0 }, interactions: [] });
const walking = await run(walkOnlyConfig([CAT]));
console.log(JSON.stringify({ seconds: SECONDS, standing, walking }, null, 1));
