#pragma once
// The page-side bridge, placed on every page of our origin before its scripts run.
namespace wombi::platform {

inline constexpr const char* kBridgeJs = R"JS((() => {
  if (window.__WOMBI__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wombi;
  if (!channel) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const post = (msg) => channel.postMessage(JSON.stringify(msg));
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post({ kind: 'invoke', id, cmd: String(cmd), args: args === undefined ? {} : args });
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
  const deliver = (kind, key, text) => {
    let data;
    try { data = JSON.parse(text); } catch (e) { return; }
    if (kind === 'reply') {
      const id = Number(key);
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (data && data.ok) p.resolve(data.value === undefined ? null : data.value);
      else p.reject(data && typeof data.error === 'string' ? data.error : 'unknown failure');
    } else if (kind === 'event') {
      const set = listeners.get(key);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try { entry.handler({ event: key, payload: data === undefined ? null : data }); }
        catch (e) { console.error(e); }
      }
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
