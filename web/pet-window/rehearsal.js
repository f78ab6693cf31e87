// While the motion is rehearsed ahead (engines/ahead.js), whatever would
// leave it (a picture, a word, a crossing, a settle, the tilt) must end the
// rehearsal instead: those functions ask here first. Nothing here depends
// on anything else, so the lowest scripts can ask too.

export const rehearsal = { stop: null, tilt: null };

export function endRehearsal() {
  if (rehearsal.stop) rehearsal.stop();
}
