// The food jar on the real desktop: the fish in slot a, the jar pressed and
// shaken with the mouse. Pellets fall, the fish eats them and they are gone,
// announced to the other windows. The fish alone: a second window beside a
// fish showing video does not come up under the virtual desktop here (its
// page never answers), so ghosts in other windows are left to the browser
// tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { pointTo, xdo } from './lib/x11.mjs';
import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';

const FISH = 'arowana_silver';
const WINDOWS = ['pet'];

// A window CSS point as a screen point of the virtual desktop.
const toScreen = (cssExpr) => `(() => { const p = ${cssExpr}; if (!p) return null; const h = home();
  return { x: Math.round(h.wx + p.x * h.scale), y: Math.round(originY() + p.y * h.scale) }; })()`;
const BODY = toScreen(`(() => { const r = petEl('pet').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
const JAR = toScreen(`(() => { const el = Array.from(petEl('chips').children).find((c) => c.textContent.includes('🫙'));
  if (!el || petEl('chips').classList.contains('hidden')) return null; const r = el.getBoundingClientRect();
  return r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null; })()`);
// Until the quick buttons draw the row, the test puts the jar in it itself.
const OWN_JAR = `(() => { if (typeof renderChips === 'function') return false; const chips = petEl('chips');
  let el = document.getElementById('e2e-jar');
  if (!el) { el = document.createElement('button'); el.id = 'e2e-jar'; el.textContent = '🫙'; chips.appendChild(el); attachBottleDrag(el); }
  const r = petEl('pet').getBoundingClientRect();
  chips.style.left = Math.max(4, r.left + r.width / 2 - 20) + 'px'; chips.style.top = Math.max(4, r.top - 44) + 'px';
  chips.classList.remove('hidden'); return true; })()`;

test('the jar shaken with the mouse feeds the fish, and what it eats is gone', async () => {
  const home = makeHome({ roaming: {
    'config.json': JSON.stringify({ version: 2, behavior: { actChance: 0 }, interactions: [] }),
    'session.json': JSON.stringify({ a: FISH, b: null, c: null, d: null }),
  } });
  const app = await launch({ home });
  try {
    for (const w of WINDOWS) await waitFor(() => app.eval(w, 'state.ready === true', { timeout: 3000 }), { what: `${w} boot`, timeout: 60000 });
    assert.equal(await app.eval('pet', 'currentEngine().mode'), 'fish');
    for (const w of WINDOWS) {
      await app.eval(w, `(window.__heard = [], ['pellet-spawn', 'pellet-eaten'].forEach((n) => petListen(n,
        (v) => __heard.push([n, v]))), true)`);
      // Pellets the fish eats at once are drawn only briefly: the most ever
      // drawn is counted as they come.
      await app.eval(w, `(window.__mostPellets = 0, new MutationObserver(() => { __mostPellets = Math.max(__mostPellets,
        document.querySelectorAll('#pellets .pellet').length); }).observe(petEl('pellets'), { childList: true }), true)`);
    }

    // Hover the fish until its row shows the jar, then rest on the jar with
    // the window taking the mouse there.
    const findJar = async () => {
      for (let i = 0; i < 40; i++) {
        const body = await app.eval('pet', BODY);
        pointTo(body.x, body.y);
        await sleep(300);
        await app.eval('pet', OWN_JAR);
        const at = await app.eval('pet', JAR);
        if (!at) continue;
        pointTo(at.x, at.y);
        await sleep(300);
        const takes = await app.eval('pet', 'state.clickThrough === false');
        const still = await app.eval('pet', JAR);
        if (takes && still && Math.abs(still.x - at.x) <= 2 && Math.abs(still.y - at.y) <= 2) return at;
      }
      return null;
    };

    // The jar pressed and shaken until it has sprinkled twice, then put away.
    const shake = async () => {
      await waitFor(() => app.eval('pet', "fsm.current !== 'turn'"), { what: 'the fish between turns', timeout: 8000, interval: 50 });
      xdo('mousedown', 1);
      await waitFor(() => app.eval('pet', 'state.bottleHolding === true'), { what: 'the jar in the hand', timeout: 3000 });
      // Strokes of 40 px about every 120 ms, first down; a busy machine may
      // make one too slow to count, so the shaking goes on until the jar has
      // sprinkled twice.
      const before = await app.eval('pet', '(__mostPellets = 0, pelletSeq)');
      for (let i = 0; i < 24; i++) {
        xdo('mousemove_relative', '--', 0, i % 2 ? -40 : 40);
        await sleep(100);
        const [through, made] = await app.eval('pet', '[state.clickThrough, pelletSeq]');
        assert.equal(through, false, 'the window keeps the mouse while the jar is held');
        if (made - before >= 2 && i % 2) break;
      }
      xdo('mouseup', 1);
      await waitFor(() => app.eval('pet', 'state.bottleHolding === false'), { what: 'the jar put away', timeout: 3000 });
      const [seq, drawn] = await app.eval('pet', '[pelletSeq, __mostPellets]');
      const made = seq - before;
      assert.ok(made >= 2, `pellets sprinkled: ${made}`);
      assert.ok(drawn > 0, 'pellets drawn in the fish window');
    };

    // The fish eats. Its turn clip is 2.6 s and the food lasts 6 s: a wall
    // turn begun as the shaking starts, and the turn back to the food, can
    // outlast it, so food that dissolved uneaten is sprinkled again.
    let eaten = null;
    for (let round = 0; round < 3 && !eaten; round++) {
      const jar = await findJar();
      assert.ok(jar, 'the jar is under the mouse and slot a takes it');
      await shake();
      const spawned = (await app.eval('pet', '__heard')).filter(([n]) => n === 'pellet-spawn');
      assert.ok(spawned.length > 0 && spawned.every(([, b]) => b.slot === 'a' && b.items.length > 0), 'announced on the bus');
      const seen = await waitFor(async () => {
        const [heard, left] = await app.eval('pet', '[__heard, pellets.length]');
        const list = heard.filter(([n]) => n === 'pellet-eaten').map(([, v]) => v);
        if (list.length) return list;
        return left === 0 ? 'dissolved' : null;
      }, { what: 'a pellet eaten', timeout: 8000, interval: 100 });
      if (seen !== 'dissolved') eaten = seen;
    }
    assert.ok(eaten, 'the fish ate a pellet');
    assert.ok(eaten.every((e) => e.slot === 'a' && /^a:\d+$/.test(e.id)), JSON.stringify(eaten));
    const [left, pictures] = await app.eval('pet', "[pellets.map((p) => p.id), document.querySelectorAll('#pellets .pellet').length]");
    assert.ok(eaten.every((e) => !left.includes(e.id)), JSON.stringify({ eaten, left }));
    assert.equal(pictures, left.length, 'eaten pellets are no longer drawn');
    // Uneaten ones dissolve: 6 s after the last sprinkle nothing is left.
    await waitFor(() => app.eval('pet', 'pellets.length === 0'), { what: 'the water clear again', timeout: 8000 });
  } catch (e) {
    console.log(app.log().slice(-3000));
    throw e;
  } finally {
    await app.stop();
  }
});
