'use strict';
// Dragging a panel by its title: it leaves its centred place where it is,
// follows the pointer with the grab offset, keeps part of itself inside the
// overlay, and opening puts it back in the middle.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });

// An overlay of 1000 x 800 at (0, 100) with a 300 x 200 panel in its middle;
// the panel's rectangle follows its style once it is dragged.
async function setup() {
  const { ctx, document } = await loadPetPage();
  const make = (tag) => document.createElement(tag);
  const overlay = make('div');
  const panel = make('div');
  const handle = make('div');
  const close = make('button');
  const label = make('label');
  const labelText = make('span');
  label.append(labelText);
  handle.append(close, label);
  panel.append(handle);
  overlay.append(panel);
  overlay.rect = rect(0, 100, 1000, 800);
  const centred = rect(350, 400, 300, 200);
  panel.getBoundingClientRect = () => (panel.style.position === 'absolute'
    ? rect(parseFloat(panel.style.left), parseFloat(panel.style.top) + 100, 300, 200) : centred);
  ctx.get('makePanelDraggable')(panel, handle);
  return { ctx, overlay, panel, handle, close, labelText };
}

const press = (el, x, y, extra = {}) => el.dispatch('pointerdown', { button: 0, clientX: x, clientY: y, pointerId: 1, ...extra });
const move = (el, x, y) => el.dispatch('pointermove', { clientX: x, clientY: y, pointerId: 1 });
const place = (panel) => [panel.style.position, panel.style.left, panel.style.top];

test('a press takes the panel from its centred place to the same place, then it follows the pointer', async () => {
  const { panel, handle } = await setup();
  press(handle, 360, 410);
  assert.deepEqual(place(panel), ['absolute', '350px', '300px']);
  move(handle, 400, 450);
  assert.deepEqual(place(panel), ['absolute', '390px', '340px']);
});

test('the dragged panel stays at least 60 px wide and 40 px high inside its overlay', async () => {
  const cases = [
    { to: [-5000, -5000], want: ['-240px', '0px'] },  // left 60 − width, top 0
    { to: [5000, 5000], want: ['940px', '760px'] },   // overlay width − 60, height − 40
    { to: [600, 500], want: ['590px', '390px'] },
  ];
  for (const c of cases) {
    const { panel, handle } = await setup();
    press(handle, 360, 410);
    move(handle, ...c.to);
    assert.deepEqual([panel.style.left, panel.style.top], c.want, JSON.stringify(c.to));
  }
});

test('presses that are not a left press on the handle itself do not drag', async () => {
  const cases = [
    { name: 'a button in the title', ev: (s) => ({ target: s.close }) },
    { name: 'the text of a label', ev: (s) => ({ target: s.labelText }) },
    { name: 'the right button', ev: () => ({ button: 2 }) },
  ];
  for (const c of cases) {
    const s = await setup();
    press(s.handle, 360, 410, c.ev(s));
    move(s.handle, 500, 500);
    assert.deepEqual(place(s.panel), [undefined, undefined, undefined], c.name);
  }
});

test('release ends the drag, and resetPanelPos centres the panel again', async () => {
  const { ctx, panel, handle } = await setup();
  press(handle, 360, 410);
  move(handle, 400, 450);
  handle.dispatch('pointerup', { pointerId: 1 });
  move(handle, 900, 900);
  assert.deepEqual(place(panel), ['absolute', '390px', '340px']);
  ctx.get('resetPanelPos')(panel);
  assert.deepEqual([panel.style.position, panel.style.left, panel.style.top, panel.style.transform], ['', '', '', '']);
});

// Copying: the web view's clipboard, else the copy command on a text field
// that is gone again afterwards.
async function copyPage({ clipboard, execCommand }) {
  const p = await loadPetPage();
  const written = [];
  const copied = [];
  if (clipboard) {
    p.ctx.navigator = { clipboard: { writeText: (s) => (written.push(s), clipboard === 'fails' ? Promise.reject(new Error('denied')) : Promise.resolve()) } };
  }
  p.document.body = p.document.createElement('body');
  if (execCommand) {
    p.document.execCommand = (cmd) => {
      const field = p.document.body.children[0];
      copied.push([cmd, field && field.tagName, field && field.value, field && field.selected]);
      if (execCommand === 'throws') throw new Error('no');
      return execCommand === 'works';
    };
  }
  return { ...p, written, copied };
}

test('copyToClipboard answers whether the text reached the clipboard, and leaves no field behind', async () => {
  const cases = [
    { name: 'clipboard', clipboard: 'works', execCommand: 'works', text: 'hi', want: true, written: ['hi'], copied: [] },
    { name: 'refused clipboard, copy command', clipboard: 'fails', execCommand: 'works', text: 'hi', want: true,
      written: ['hi'], copied: [['copy', 'TEXTAREA', 'hi', true]] },
    { name: 'no clipboard, copy command refuses', execCommand: 'refuses', text: 'hi', want: false, written: [],
      copied: [['copy', 'TEXTAREA', 'hi', true]] },
    { name: 'copy command throws', execCommand: 'throws', text: 'hi', want: false, written: [],
      copied: [['copy', 'TEXTAREA', 'hi', true]] },
    { name: 'neither', text: 'hi', want: false, written: [], copied: [] },
    { name: 'no text copies an empty one', clipboard: 'works', text: null, want: true, written: [''], copied: [] },
  ];
  for (const c of cases) {
    const p = await copyPage(c);
    const got = await p.ctx.get('copyToClipboard')(c.text);
    assert.equal(got, c.want, c.name);
    assert.deepEqual(p.written, c.written, c.name);
    assert.deepEqual(p.copied, c.copied, c.name);
    assert.equal(p.document.body.children.length, 0, c.name);
  }
});

test('a copy button copies the text of the moment and says how it went for 1.4 s', async () => {
  for (const [clipboard, said] of [['works', '✅ 已複製'], ['fails', '✕ 複製失敗']]) {
    const p = await copyPage({ clipboard });
    let text = 'first';
    const btn = p.ctx.get('makeCopyBtn')(() => text);
    assert.equal(btn.textContent, '📋 複製');
    text = 'second';
    btn.dispatch('click');
    await p.clock.advance(0);
    assert.deepEqual(p.written, ['second']);
    assert.deepEqual([btn.textContent, btn.disabled], [said, true], clipboard);
    btn.dispatch('click');
    await p.clock.advance(1399);
    assert.equal(p.written.length, 1, 'no second copy while it shows the outcome');
    await p.clock.advance(1);
    assert.deepEqual([btn.textContent, btn.disabled], ['📋 複製', false], clipboard);
  }
});

test('the delete-all button asks twice, reports progress, and keeps a failure ready for one more press', async () => {
  const p = await loadPetPage();
  const outcomes = ['SESSION_EXPIRED|過期', 'NETWORK|斷線', null];
  const runs = [];
  const btn = p.ctx.get('makeClearAllBtn')('🗑 全部刪除（3）', async (setLabel) => {
    runs.push(btn.textContent);
    setLabel('刪除中…（剩 2 則）');
    const fail = outcomes[runs.length - 1];
    if (fail) throw fail;
  });
  const seen = () => [btn.textContent, !!btn.disabled, runs.length];
  const press = async () => { btn.dispatch('click'); await p.clock.advance(0); };

  await press();
  assert.deepEqual(seen(), ['⚠️ 確定？再按一次', false, 0]);
  await p.clock.advance(4000);
  assert.deepEqual(seen(), ['🗑 全部刪除（3）', false, 0], 'unconfirmed, it returns to its label');

  await press();
  await p.clock.advance(3999);
  await press();
  assert.deepEqual(runs, ['刪除中…']);
  assert.deepEqual(seen(), ['登入過期，請重新連結', false, 1]);
  await p.clock.advance(5000);
  assert.equal(btn.textContent, '登入過期，請重新連結', 'the arming time ended with the confirming press');

  await press();
  assert.deepEqual(seen(), ['刪除失敗（再按重試）', false, 2]);
  await press();
  assert.deepEqual(seen(), ['刪除中…（剩 2 則）', true, 3], 'done: the caller draws its panel anew');
  await press();
  assert.equal(runs.length, 3);
});
