'use strict';
// Status card, quick buttons and action lock. For now only the delayed
// return to idle that every one-shot action uses.

function scheduleIdle(animKey, ms = 2200) {
  return setTimeout(() => {
    if (state.lock && state.lock.action === animKey) return;
    if (fsm.current === animKey) fsm.set('idle');
  }, ms);
}
