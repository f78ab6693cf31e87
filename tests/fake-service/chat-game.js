'use strict';
// A small chat game on a fake service, for node and end-to-end tests: one
// pairing code that links once, the token it grants, and one pet that eats,
// trains and gets mail. The same game as chat_game.h.
//
//   const svc = await startFakeService();
//   const game = installChatGame(svc);
//   ... pet_link {code: game.code} ... game.pet.satiety ...

function installChatGame(svc) {
  const game = {
    code: 'MOCHI-7Q',
    token: 'game-SECRET-7',
    exp: 4102444800000,
    displayName: '小米',
    redeemed: false,
    pet: {
      species: 'cat_orange', name: '小米', speciesName: '橘貓', emoji: '🐱', level: 3, exp: 40, expToNext: 100,
      satiety: 60, energy: 80, gold: 120, evoStage: 0, cooldowns: { train: 0 },
    },
    messages: [{ id: 'm1', from: 'U2', name: '阿布', text: '早安', species: 'arowana_silver', at: 1800000000000, read: false }],
    sent: [],
  };
  const reply = (status, json) => ({ status, json });
  const refuse = (status, error) => reply(status, { error });
  const bodyOf = (entry) => {
    try {
      return JSON.parse(entry.body);
    } catch {
      return null;
    }
  };
  const routes = {
    'POST /api/pets/link/redeem': (entry) => {
      const b = bodyOf(entry);
      if (game.redeemed || !b || b.code !== game.code) return refuse(400, '配對碼無效或已過期');
      game.redeemed = true;
      return reply(200, { token: game.token, exp: game.exp, displayName: game.displayName });
    },
    'GET /api/pets/me': () => reply(200, { pet: game.pet }),
    'GET /api/pets/roster': () => reply(200, { pets: [{ species: game.pet.species }] }),
    'GET /api/pets/fortune': () => reply(200, { hasBirth: false }),
    'GET /api/pets/friends': () => reply(200, { friends: [{ id: 'U2', name: '阿布' }], messages: game.messages }),
    'POST /api/pets/feed': () => {
      if (game.pet.satiety >= 100) return refuse(409, '牠已經吃飽了');
      game.pet.satiety = Math.min(100, game.pet.satiety + 25);
      game.pet.gold -= 5;
      return reply(200, { pet: game.pet });
    },
    'POST /api/pets/interact': () => {
      game.pet.energy = Math.max(0, game.pet.energy - 5);
      return reply(200, { pet: game.pet });
    },
    'POST /api/pets/train': (entry) => {
      const kind = bodyOf(entry)?.kind;
      if (kind !== 'dummy' && kind !== 'spar') return refuse(400, '沒有這種訓練');
      if (game.pet.cooldowns.train !== 0) return refuse(409, '訓練冷卻中');
      game.pet.cooldowns.train = game.exp;
      game.pet.exp += 10;
      return reply(200, { pet: game.pet });
    },
    'POST /api/pets/friend/message': (entry) => {
      game.sent.push(bodyOf(entry));
      return reply(200, { ok: true });
    },
    'POST /api/pets/friend/messages/read': () => {
      for (const m of game.messages) m.read = true;
      return reply(200, { ok: true });
    },
    'POST /api/pets/friend/message/delete': (entry) => {
      const id = bodyOf(entry)?.id;
      const at = game.messages.findIndex((m) => m.id === id);
      if (at < 0) return refuse(404, '找不到這封信');
      game.messages.splice(at, 1);
      return reply(200, { ok: true });
    },
  };
  for (const [route, handler] of Object.entries(routes)) {
    const [method, path] = route.split(' ');
    svc.on(method, path, (entry) => {
      if (route !== 'POST /api/pets/link/redeem' && svc.header(entry, 'authorization') !== `Bearer ${game.token}`) {
        return refuse(401, 'unauthorized');
      }
      return handler(entry);
    });
  }
  return game;
}

module.exports = { installChatGame };
