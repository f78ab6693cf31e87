'use strict';
// Benchmark: how long ten simulated minutes take, per frame rate and
// character (wall time and CPU time of this process).
//   node tests/pages/sim/bench.js [runs per case] [characters, comma-separated]
const { runSim } = require('./sim.js');

(async () => {
  const runs = Number(process.argv[2]) || 3;
  await runSim({ seed: 1, minutes: 2 }); // warm up
  const only = process.argv[3] ? process.argv[3].split(',') : null;
  for (const character of only || ['cat', 'finch', 'sparrow', 'arowana', 'ray', 'gecko']) {
    for (const hz of [30, 60, 144]) {
      const wall = [], cpu = [];
      let frames = 0;
      for (let i = 0; i < runs; i++) {
        const c0 = process.cpuUsage(), t0 = process.hrtime.bigint();
        const r = await runSim({ seed: 1000 + i, hz, character });
        wall.push(Number(process.hrtime.bigint() - t0) / 1e6);
        const c = process.cpuUsage(c0);
        cpu.push((c.user + c.system) / 1000);
        frames = r.frames;
      }
      const med = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)].toFixed(0);
      console.log(`${character} ${hz} Hz: ${frames} frames, median wall ${med(wall)} ms, median cpu ${med(cpu)} ms`);
    }
  }
})();
