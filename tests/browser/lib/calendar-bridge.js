'use strict';
// A test bridge that keeps a calendar the way the host does: the commands
// change one document, every save broadcasts "calendar-changed" before its
// answer, and every call is recorded. Runs in the page before its scripts.
function calendarBridge(cfg) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const store = {
    doc: Object.assign({ version: 1, events: [], settings: {} }, clone(cfg.doc) || {}),
    holidays: cfg.holidays === undefined ? null : clone(cfg.holidays),
  };
  const calls = [];
  const listeners = [];
  const failures = {};
  let gate = null;

  function fire(name) {
    for (const l of listeners.slice()) if (l.active && l.name === name) l.fn({ event: name, payload: null });
  }
  function saved() {
    fire('calendar-changed');
    return clone(store.doc);
  }
  const commands = {
    app_locale: () => ({ locale: cfg.locale || 'zh-Hant', source: 'config', system: 'zh-Hant' }),
    calendar_load: () => clone(store.doc),
    holidays_get: () => clone(store.holidays),
    calendar_upsert: ({ event }) => {
      const at = store.doc.events.findIndex((e) => e.id === event.id);
      if (at >= 0) store.doc.events[at] = clone(event);
      else store.doc.events.push(clone(event));
      return saved();
    },
    calendar_delete: ({ id }) => {
      const before = store.doc.events.length;
      store.doc.events = store.doc.events.filter((e) => e.id !== id);
      return before === store.doc.events.length ? clone(store.doc) : saved();
    },
    calendar_set: ({ key, value }) => {
      store.doc.settings[key] = value;
      return saved();
    },
  };

  window.__cal = {
    store, calls, listeners,
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
    last: (cmd) => clone(calls.filter((c) => c.cmd === cmd).pop()),
    activeListeners: (name) => listeners.filter((l) => l.active && l.name === name).length,
    fire,
    // What another window does: changes the file and tells everyone.
    otherWindowAdds(event) {
      store.doc.events.push(clone(event));
      fire('calendar-changed');
    },
    failNext(cmd, text) { failures[cmd] = text; },
    holdListen() {
      let release;
      gate = new Promise((r) => { release = r; });
      return () => { gate = null; release(); };
    },
  };
  window.__WOMBI__ = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args: clone(args) });
        if (failures[cmd]) {
          const text = failures[cmd];
          delete failures[cmd];
          return Promise.reject(text);
        }
        if (!commands[cmd]) return Promise.reject('UNKNOWN_COMMAND|' + cmd);
        try {
          return Promise.resolve(commands[cmd](args || {}));
        } catch (e) {
          return Promise.reject(String(e));
        }
      },
    },
    event: {
      listen(name, fn) {
        const entry = { name, fn, active: true };
        listeners.push(entry);
        const unlisten = () => { entry.active = false; };
        const held = gate;
        return held ? held.then(() => unlisten) : Promise.resolve(unlisten);
      },
      emit() { return Promise.resolve(); },
    },
  };
}

module.exports = { calendarBridge };
