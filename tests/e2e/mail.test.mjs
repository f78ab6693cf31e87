// Friend mail on the real program: our fake chat game holds two letters;
// the older one's visitor walks in, a real click opens it, the reply leaves
// with the pet the real mouse picks and reaches the service, and the second
// letter walks in after the carrier is back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';

import { pointTo, xdo } from './lib/x11.mjs';
import { launch, makeHome, waitFor, sleep } from './lib/app.mjs';

const require = createRequire(import.meta.url);
const { startFakeService } = require('../fake-service/server.js');
const { installChatGame } = require('../fake-service/chat-game.js');


// The screen point of the middle of an element of the pet page.
const screenPoint = (selector) => `(() => {
  const el = document.querySelector(${JSON.stringify(selector)});
  if (!el || !el.getClientRects().length) return null;
  const r = el.getBoundingClientRect(); const h = home();
  return { x: Math.round(h.wx + (r.left + r.width / 2) * h.scale), y: Math.round(originY() + (r.top + r.height / 2) * h.scale) };
})()`;

// Moves the real cursor onto the element until the window takes the mouse there, then clicks.
// `took` is the page's sign that the click arrived; on a loaded machine the
// window's input shape can trail the pointer, so a click it missed is made again.
async function clickOn(app, selector, what, took) {
  await waitFor(async () => {
    await waitFor(async () => {
      const p = await app.eval('pet', screenPoint(selector));
      if (!p) return false;
      pointTo(p.x, p.y);
      await sleep(250);
      return app.eval('pet', 'state.clickThrough === false');
    }, { what: `the window taking the mouse over ${what}`, timeout: 15000 });
    xdo('click', 1);
    if (!took) return true;
    try {
      await waitFor(() => app.eval('pet', took), { what: `the click on ${what}`, timeout: 4000 });
      return true;
    } catch {
      return false;
    }
  }, { what: `a click that reaches ${what}`, timeout: 40000, interval: 0 });
}

test('two letters: the visitor walks in, a click opens the letter, the reply reaches the service', async () => {
  const svc = await startFakeService();
  const game = installChatGame(svc);
  game.messages = [
    { id: 'm2', from: 'U3', name: '小明', text: '第二封信', species: 'shiba', at: 1800000060000, read: false },
    { id: 'm1', from: 'U2', name: '阿布', text: '早安，收到請回信', species: 'cat_orange', at: 1800000000000, read: false },
  ];
  const home = makeHome({
    roaming: {
      'config.json': JSON.stringify({ version: 2, behavior: { actChance: 0 }, pets: {} }),
      'session.json': JSON.stringify({ a: 'cat_orange', b: null, c: null, d: null }),
    },
  });
  const app = await launch({ home, keyring: true, env: { WOMBI_BASE_URL: svc.baseUrl } });
  try {
    await waitFor(() => app.eval('pet', 'state.ready === true && petDrawKey !== null'), { what: 'pet boot', timeout: 45000 });
    await app.invoke('pet', 'pet_link', { code: game.code });
    // Left of the middle, so the visitor comes from the right and has a short way.
    await app.eval('pet', 'state.x = Math.round(winW() / 2 - petWidth() / 2 - 60), currentEngine().reclamp(), state.x');

    await waitFor(() => app.eval('pet', "!!fmail.active && fmail.active.id === 'm1' && fmail.visitorShown && fmail.vAnim === null"),
      { what: 'the first letter\'s visitor beside the pet', timeout: 90000 });
    assert.deepEqual(await app.eval('pet', "[fmail.entrySide, fmail.queue.map((l) => l.id), petEl('visitor-bubble').textContent]"),
      ['right', ['m2'], '哈囉～我送信來囉！']);
    const geo = await app.eval('pet', "(() => { const v = petEl('visitor').getBoundingClientRect(); return [Math.round(v.left), state.x + petWidth() + 72]; })()");
    assert.equal(geo[0], geo[1], 'the visitor stops 72 px beside the pet');

    await clickOn(app, '#visitor', 'the visitor');
    await waitFor(() => app.eval('pet', "!petEl('mail-overlay').classList.contains('hidden')"), { what: 'the letter panel' });
    assert.deepEqual(await app.eval('pet', "[...document.querySelectorAll('#mail-panel .n-title, #mail-panel .n-body')].map((e) => e.textContent)"),
      ['🐱 阿布', '早安，收到請回信']);
    await waitFor(() => svc.requests.some((r) => r.method === 'POST' && r.target === '/api/pets/friend/messages/read'), { what: 'the letter marked read' });

    await app.eval('pet', `(() => {
      document.querySelector('#mail-panel .n-actions button.primary').click();
      document.querySelector('#mail-panel textarea').value = '收到，謝謝！';
      document.querySelector('#mail-panel .n-reply button').click();
      return true;
    })()`);
    await waitFor(() => app.eval('pet', "fmail.picking && !petEl('mail-pick-btn').classList.contains('hidden')"), { what: 'the pick-me button', timeout: 60000 });
    await clickOn(app, '#mail-pick-btn', 'the pick-me button', '!fmail.picking');

    const sent = await waitFor(() => svc.requests.find((r) => r.method === 'POST' && r.target === '/api/pets/friend/message'), { what: 'the reply at the service' });
    assert.deepEqual(JSON.parse(sent.body), { to: 'U2', text: '收到，謝謝！', species: 'cat_orange' });
    assert.equal(svc.header(sent, 'authorization'), 'Bearer ' + game.token);
    assert.equal(svc.requests.filter((r) => r.target === '/api/pets/friend/message').length, 1, 'sent once');

    await waitFor(() => app.eval('pet', "!!fmail.active && fmail.active.id === 'm2' && fmail.visitorShown"),
      { what: 'the second letter after the carrier is back', timeout: 90000 });
  } finally {
    await app.stop();
    await svc.close();
    fs.rmSync(home.home, { recursive: true, force: true });
  }
});
