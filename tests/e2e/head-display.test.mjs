// The head display on the real program: system_stats through the page
// bridge, and a pomodoro started from its panel counting down and changing
// phase in the pet window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import os from 'node:os';

import { launch, sleep, waitFor } from './lib/app.mjs';

test('system_stats answers the machine\'s figures in its key order, the same record within 0.9 s', async () => {
  const app = await launch();
  try {
    await app.page('pet');
    const ask = () => app.eval('pet', `window.__WOMBI__.core.invoke('system_stats', {}).then((r) => JSON.stringify(r))`);
    // Three calls a few ms apart: the page's own poll may leave an answer that
    // expires between two of them, but not between both pairs.
    const [a, b, c] = JSON.parse(await app.eval('pet', `(async () => {
      const one = () => window.__WOMBI__.core.invoke('system_stats', {}).then((r) => JSON.stringify(r));
      return JSON.stringify([await one(), await one(), await one()]);
    })()`));
    assert.match(a, /^\{"cpu":\d{1,3},"ram":\d{1,3},"gpu":(null|\d{1,3})\}$/);
    assert.ok(a === b || b === c, [a, b, c].join(' '));
    await sleep(1000);
    const d = JSON.parse(await ask());
    for (const k of ['cpu', 'ram']) assert.ok(d[k] >= 0 && d[k] <= 100, `${k} ${d[k]}`);
    assert.ok(d.ram > 0);
  } finally {
    await app.stop();
  }
});

// Busy loops on every core, for a few seconds, at the lowest priority so
// they take only what nothing else wants (the program must still answer);
// nice becomes node in the same process, so each is ended by its own id.
function burnCpu() {
  const procs = Array.from({ length: os.availableParallelism() }, () =>
    spawn('nice', ['-n', '19', process.execPath, '-e', 'for (;;) {}'], { stdio: 'ignore' }));
  return { stop: () => { for (const p of procs) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL'); } };
}

test('the cpu figure rises while every core is busy, and stays a sane figure after', async () => {
  const app = await launch();
  let burner = null;
  try {
    await app.page('pet');
    const stats = async () => JSON.parse(await app.eval('pet', `window.__WOMBI__.core.invoke('system_stats', {}).then((r) => JSON.stringify(r))`));
    burner = burnCpu();
    await sleep(1000);
    await stats();
    await sleep(1500);
    const busy = await stats();
    // Other work on the machine only adds to the figure.
    assert.ok(busy.cpu >= 70, `cpu ${busy.cpu} with every core busy`);
    burner.stop();
    burner = null;
    await sleep(1500);
    const after = await stats();
    for (const k of ['cpu', 'ram']) assert.ok(Number.isInteger(after[k]) && after[k] >= 0 && after[k] <= 100, `${k} ${after[k]}`);
  } finally {
    if (burner) burner.stop();
    await app.stop();
  }
});

test('a 1/1 pomodoro from its panel counts down over the pet and turns into a break', async () => {
  const app = await launch();
  try {
    await app.page('pet');
    await waitFor(() => app.eval('pet', 'state.ready'), { what: 'the pet page' });
    const shownExpr = `[document.getElementById('tag-timer').textContent,
      document.getElementById('pet-tag').classList.contains('hidden'), document.getElementById('bubble').textContent].join('|')`;
    const shown = () => app.eval('pet', shownExpr);
    // Read in the same turn as the click: a slow round trip must not let a second pass.
    const started = await app.eval('pet', `(() => {
      openPomoPanel();
      pomoPanel.focus.input.value = '1';
      pomoPanel.brk.input.value = '1';
      pomoPanel.start.click();
      return ${shownExpr};
    })()`);
    assert.equal(started, '01:00|false|開始專注 1 分鐘，我陪你！');
    assert.equal(await app.eval('pet', 'state.panelOpen'), false);
    await waitFor(async () => /^00:5[0-8]\|/.test(await shown()), { timeout: 5000, what: 'the countdown' });
    // The last seconds of the minute, without waiting for all of it.
    await app.eval('pet', 'state.pomo.endsAt = Date.now() + 1000, true');
    // The break starts at a full minute; a loaded machine may read it a few seconds in.
    await waitFor(async () => /^(01:00|00:5\d)\|false\|時間到！休息 1 分鐘吧～$/.test(await shown()), { timeout: 5000, what: 'the break' });
    assert.equal(await app.eval('pet', `document.getElementById('pet-tag').classList.contains('resting')`), true);
    assert.equal(await app.eval('pet', `localStorage.getItem('wombi_pomo_a')`), '{"focusMin":1,"breakMin":1}');
  } finally {
    await app.stop();
  }
});
