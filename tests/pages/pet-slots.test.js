'use strict';
// A pet window acts on the "set-pet" events meant for its own slot.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPetPage } = require('./lib/pet-page.js');

const mon = { mx: 0, my: 0, mw: 1920, mh: 1080, wx: 0, wy: 0, ww: 1920, wh: 1040, scale: 1 };
const BOOT = {
  app_locale: { locale: 'zh-Hant', source: 'auto', system: 'zh-Hant' },
  load_config: '{}', startup_picks: { a: 'cat_orange', b: null, c: null, d: null },
  vault_identity_status: null, cover_rect: null, cursor_pos: { x: -5000, y: -5000 }, set_click_through: null,
  app_edition: 'internal', pet_status: { loggedIn: false },
  list_monitors: [mon], cover_work_area: { x: 0, y: 0, width: 1920, height: 1040 },
  load_character: { fail: 'NOT_FOUND|角色 nope 尚未下載安裝' },
};

async function boot(search = '') {
  const p = await loadPetPage({ boot: true, answers: BOOT, search });
  await p.clock.advance(2500);
  return p;
}

test('set-pet switches only the window of its slot; plain text switches any window', async () => {
  const p = await boot();
  const switched = [];
  p.ctx.get('onSpeciesSwitch')((id) => switched.push(id));
  const cases = [
    [{ slot: 'b', pet: 'arowana_silver' }, 'cat_orange'],
    [{ slot: 'a', pet: 'arowana_silver' }, 'arowana_silver'],
    ['cat_orange', 'cat_orange'],
    [{ slot: 'a', pet: 'cat_orange' }, 'cat_orange'],  // already shown: nothing changes
    [null, 'cat_orange'],
  ];
  for (const [payload, want] of cases) {
    p.bridge.fire('set-pet', payload);
    await p.clock.advance(50);
    assert.equal(p.ctx.get('CURRENT_PET'), want, JSON.stringify(payload));
  }
  assert.deepEqual(switched, ['arowana_silver', 'cat_orange']);
  assert.equal(p.ctx.get('state').skinPet, 'cat_orange');
  assert.equal(p.ctx.get('state').profile.id, 'cat_orange');
});

test('a companion window follows its own slot and says so', async () => {
  const p = await boot('?slot=c&pet=cat_orange');
  p.bridge.fire('set-pet', { slot: 'c', pet: 'arowana_silver' });
  await p.clock.advance(50);
  assert.equal(p.ctx.get('CURRENT_PET'), 'arowana_silver');
  assert.equal(p.el('bubble').textContent, p.ctx.get('I18n').t('pet.speciesChanged'));
});

test('a pick that cannot be loaded keeps the character and says why', async () => {
  const p = await boot();
  p.bridge.fire('set-pet', { slot: 'a', pet: 'nope' });
  await p.clock.advance(50);
  assert.equal(p.ctx.get('CURRENT_PET'), 'cat_orange');
  assert.equal(p.el('bubble').textContent, p.ctx.get('I18n').t('pet.notOwned'));
});

test('"@line" is ignored where the chat game is off', async () => {
  const p = await loadPetPage({ boot: true, answers: { ...BOOT, app_edition: 'retail' } });
  await p.clock.advance(2500);
  assert.equal(p.ctx.get('state').caps.furlow, false);
  p.bridge.fire('set-pet', { slot: 'a', pet: '@line' });
  await p.clock.advance(50);
  assert.equal(p.ctx.get('CURRENT_PET'), 'cat_orange');
});
