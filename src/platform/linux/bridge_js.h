/*
 * Holds the script that gives a page its `__WOMBI__` object for calls and events. invoke numbers
 * each call, keeps its promise's two callbacks in `pending` and posts the call as JSON text; the
 * answer returns through the wombiCall promise or, where that handler is absent, through
 * `__WOMBI_DELIVER__`, and both ways end in answered, which settles the promise by its number.
 * Events from the host also enter through `__WOMBI_DELIVER__` and go to the handlers that listen
 * registered, while emit posts one without waiting for an answer.
 */
#pragma once
// The page-side bridge, placed on every page of our origin before its scripts run.
namespace wombi::platform {

// A second run leaves at once, so `pending` and `listeners` of the first survive. An id is removed
// before its promise settles, which makes a repeated answer harmless. fire walks a copy of the
// handlers, so one may unsubscribe while it runs, and one that throws does not stop the rest. The
// text must not contain the raw string's closing sequence.
inline constexpr const char* kBridgeJs = R"JS((() => {
  if (window.__WOMBI__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wombi;
  if (!channel) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const post = (msg) => channel.postMessage(JSON.stringify(msg));
  // Calls go where the host answers the message itself: an answer delivered
  // as a script costs the page a compile each time.
  const calls = window.webkit.messageHandlers.wombiCall;
  const answered = (id, text) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let data;
    try { data = JSON.parse(text); } catch (e) { data = null; }
    if (data && data.ok) p.resolve(data.value === undefined ? null : data.value);
    else p.reject(data && typeof data.error === 'string' ? data.error : 'unknown failure');
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      const text = JSON.stringify({ kind: 'invoke', id, cmd: String(cmd), args: args === undefined ? {} : args });
      if (!calls) { channel.postMessage(text); return; }
      calls.postMessage(text).then((answer) => answered(id, answer),
        (e) => answered(id, JSON.stringify({ ok: false, error: String(e && e.message || e) })));
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message || e));
    }
  });
  const listen = (name, handler) => {
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = { handler };
    listeners.get(key).add(entry);
    return Promise.resolve(() => { const set = listeners.get(key); if (set) set.delete(entry); });
  };
  const emit = (name, payload) => {
    try {
      post({ kind: 'emit', name: String(name), payload: payload === undefined ? null : payload });
      return Promise.resolve();
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
  };
  const fire = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.handler({ event: name, payload: payload === undefined ? null : payload }); }
      catch (e) { console.error(e); }
    }
  };
  const deliver = (kind, key, text) => {
    let data;
    try { data = JSON.parse(text); } catch (e) { return; }
    if (kind === 'reply') {
      answered(Number(key), text);
    } else if (kind === 'events' && Array.isArray(data)) {
      // [[name, payload], ...] in the order they were sent.
      for (const ev of data) if (Array.isArray(ev)) fire(String(ev[0]), ev[1]);
    }
  };
  Object.defineProperty(window, '__WOMBI_DELIVER__', { value: deliver, writable: false, configurable: false });
  Object.defineProperty(window, '__WOMBI__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen, emit }),
    }),
    writable: false, configurable: false,
  });
})();)JS";

}  // namespace wombi::platform
