'use strict';
// Behaviour and encounters of the pet. For now only the speech bubble and
// the length of a once-played action, which the core's one-shots need.

let sayTimer = null;

function say(text, ms = 2200) {
  const el = petEl('bubble');
  if (!el || text == null || text === '') return;
  el.textContent = String(text);
  el.classList.remove('hidden');
  if (sayTimer != null) clearTimeout(sayTimer);
  sayTimer = setTimeout(() => {
    sayTimer = null;
    el.classList.add('hidden');
  }, ms);
}

// How long a once-triggered action stays on screen before idle (a state key
// or an action id). The exit clip plays later and is not included.
function autoDurationOf(actionId) {
  const p = profile();
  const id = p && typeof p.actionOf === 'function' ? p.actionOf(actionId) : actionId;
  if (id === 'sleep') return 8000;
  const acts = p && p.manifest && p.manifest.actions;
  const a = acts ? acts[id] : null;
  const enter = a && a.transitions && a.transitions.enter && Number(a.transitions.enter.duration_ms) > 0
    ? Number(a.transitions.enter.duration_ms) : 0;
  let body;
  if (a && a.flavor) body = Number(a.duration_ms) > 0 ? Number(a.duration_ms) : 2500;
  else if (a && Number(a.duration_ms) > 0) body = Number(a.duration_ms);
  else if (a && a.loop) body = 3000;
  else body = id === 'sit' ? 6000 : 2500;
  return enter + body;
}
