// Settings records for runs of the real program.

// Every action the built-in characters have, off the autonomous choice except walk.
const NOT_WALK = ['sleep', 'doze', 'happy', 'eat', 'sit', 'fall', 'cling', 'run', 'stretch', 'yawn', 'chase',
  'mail_carry', 'mail_hold', 'lie_down', 'wake_up', 'jump', 'jump_up', 'jump_down', 'fly', 'swim', 'turn',
  'eat_big', 'sprint', 'idle'];

// A settings record in which these characters walk as their only action,
// chosen at every idle tick.
export function walkOnlyConfig(characterIds) {
  const pets = {};
  for (const id of characterIds) {
    const actions = { walk: { weight: 1 } };
    for (const a of NOT_WALK) actions[a] = { weight: 0 };
    pets[id] = { actions };
  }
  return { version: 2, behavior: { actChance: 1, idleTickMs: 1000 }, interactions: [], pets };
}
