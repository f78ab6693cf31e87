// The console's editors on the real program: the cat's action weights and a
// phrase edited and saved reach config.json and the pet window; the encounter
// rules go out as text, are edited there and come back by merge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launch, waitFor } from './lib/app.mjs';

const booted = "document.documentElement.dataset.booted === '1'";
const saveCount = "document.getElementById('save-count').textContent";

// Sets a control's value as a user leaves it and fires its events.
const enter = (selector, value, events = ['input', 'change']) => `(() => {
  const f = document.querySelector(${JSON.stringify(selector)});
  f.value = ${JSON.stringify(value)};
  for (const e of ${JSON.stringify(events)}) f.dispatchEvent(new Event(e, { bubbles: true }));
  return true;
})()`;
const click = (selector) => `(document.querySelector(${JSON.stringify(selector)}).click(), true)`;

test('weights and a phrase for the cat, and a rule edited as text, are saved into config.json', async () => {
  const app = await launch({ env: { WOMBI_OPEN_CONSOLE: '1' } });
  const configFile = path.join(app.dirs.roaming, 'config.json');
  const saveAndRead = async () => {
    await app.eval('console', click('#save'));
    await waitFor(async () => (await app.eval('console', saveCount)) === '', { what: 'saved' });
    const file = fs.readFileSync(configFile, 'utf8');
    assert.equal(file, await app.eval('console', 'JSON.stringify(cfg, null, 2)'), 'written as sent');
    return JSON.parse(file);
  };
  try {
    await app.page('pet');
    await app.page('console');
    await waitFor(() => app.eval('console', booted, { timeout: 3000 }), { what: 'console boot' });
    await app.eval('console', "(ConsolePages.go('char'), true)");
    await app.eval('console', "selectPet('cat_orange').then(() => true)");
    await waitFor(() => app.eval('console', "!!document.querySelector('#actions tr.act-row[data-act=\"jump\"]')"), { what: 'the cat\'s action table' });

    const walk = '#actions tr.act-row[data-act="walk"]';
    await app.eval('console', enter(walk + ' .weight-num', '0.3'));
    assert.equal(await app.eval('console', `document.querySelector('${walk} .wfill').style.width`), '100%');
    await app.eval('console', enter('#actions tr.act-row[data-act="sleep"] .weight-num', '0'));
    await app.eval('console', click('#actions tr.act-row[data-act="sit"] .pen'));
    await app.eval('console', click('.phrase-row .group-add'));
    await app.eval('console', enter('.phrase-row .group-lines', '喵～ "坐好"\n\n  再一句  ', ['change']));
    // The cat had no entry before: the new entry counts as one change.
    await waitFor(async () => (await app.eval('console', saveCount)) === ' (1)', { what: 'an unsaved change' });

    let saved = await saveAndRead();
    const cat = saved.pets.cat_orange;
    assert.equal(cat.actions.walk.weight, 0.3);
    assert.equal(cat.actions.sleep.weight, 0);
    assert.deepEqual(cat.actions.sit.phraseGroups, [{ name: '第 1 組', weight: 1, lines: ['喵～ "坐好"', '再一句'] }]);
    assert.equal(cat.quickButtons, undefined, 'controls left alone write nothing');
    await waitFor(async () => (await app.eval('pet', "JSON.stringify(PET_CONFIG.pets.cat_orange.actions.sit.phraseGroups[0].lines)")) === '["喵～ \\"坐好\\"","再一句"]',
      { what: 'the pet window reloads its settings' });

    // The rules as text: exported, edited, merged back.
    await app.eval('console', "(ConsolePages.go('scenario'), true)");
    await waitFor(() => app.eval('console', "document.querySelectorAll('#scenario-editor .scn-card').length === 2"), { what: 'rule cards' });
    await app.eval('console', click('.scn-export'));
    const exported = JSON.parse(await app.eval('console', "document.querySelector('.scn-io-text').value"));
    assert.equal(exported.kind, 'wombi-scenarios');
    assert.deepEqual(exported.interactions.map((r) => r.id), ['greet', 'nap']);
    exported.interactions[0].name = '見面打招呼';
    exported.interactions[0].chance = 0.9;
    exported.interactions = [exported.interactions[0], { actor: 'cat_orange', target: '*', actorAction: 'sit', actorLine: '坐這裡' }];
    await app.eval('console', enter('.scn-io-text', JSON.stringify(exported, null, 2), ['input']));
    await app.eval('console', click('.scn-merge'));
    assert.equal(await app.eval('console', "document.querySelector('.scn-io-msg').textContent"), '已合併匯入，現在共有 3 條規則');
    assert.equal(await app.eval('console', "document.querySelectorAll('#scenario-editor .scn-card').length"), 3);

    saved = await saveAndRead();
    const [greet, nap, mine] = saved.interactions;
    assert.deepEqual([greet.id, greet.name, greet.chance, greet.cooldownMs], ['greet', '見面打招呼', 0.9, 45000]);
    assert.equal(nap.id, 'nap');
    assert.match(mine.id, /^r[0-9a-z]+$/);
    assert.deepEqual([mine.actor, mine.target, mine.actorAction, mine.actorLine, mine.distance, mine.chance], ['cat_orange', '*', 'sit', '坐這裡', 60, 1]);
    assert.equal(saved.pets.cat_orange.actions.walk.weight, 0.3, 'the earlier edits are still there');
    await waitFor(async () => (await app.eval('pet', 'PET_CONFIG.interactions.length')) === 3, { what: 'the pet window has the rules' });
  } finally {
    await app.stop();
  }
});
