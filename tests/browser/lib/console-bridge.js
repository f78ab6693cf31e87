'use strict';
// A test bridge that keeps the console's host side the way the host does:
// the settings text that save_config writes and load_config reads, the slot
// picks that the tray's "setpet:" action changes, the start-at-login switch,
// and event subscriptions that really end. Every call is recorded. Commands
// of later areas are missing unless the test gives them, as on the host.
// Runs in the page before its scripts.
function consoleBridge(arg) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  // The page's storage is seeded once per tab, so a reload keeps what the page stored.
  if (!sessionStorage.getItem('__seeded')) {
    localStorage.clear();
    for (const [k, v] of Object.entries(arg.storage || {})) localStorage.setItem(k, v);
    sessionStorage.setItem('__seeded', '1');
  }
  // What the host keeps outlives a reload of the page, as on the host.
  const kept = sessionStorage.getItem('__store');
  const store = kept ? JSON.parse(kept) : {
    config: arg.config === undefined ? '{"version":2}' : arg.config,
    picks: Object.assign({ a: 'cat_orange', b: null, c: null, d: null }, clone(arg.picks) || {}),
    autostart: arg.autostart === true,
    saves: 0,
  };
  const keep = () => sessionStorage.setItem('__store', JSON.stringify(store));
  const calls = [];
  const listeners = [];
  const holds = {};
  const failures = Object.assign({}, arg.fail || {});

  const builtins = [
    { id: 'cat_orange', displayName: '小橘', emoji: '🐱', source: 'builtin', rev: 1 },
    { id: 'arowana_silver', displayName: '銀龍魚', emoji: '🐟', source: 'builtin', rev: 1 },
  ];
  const commands = {
    app_locale: () => ({ locale: arg.locale || 'zh-Hant', source: 'config', system: arg.system === undefined ? 'zh-Hant' : arg.system }),
    load_config: () => store.config,
    save_config: ({ json }) => {
      JSON.parse(json);
      store.config = json;
      store.saves++;
      return null;
    },
    reset_config: () => { store.config = '{"version":2}'; return null; },
    list_characters: () => clone(arg.characters || builtins),
    vault_removed_characters: () => [],
    startup_picks: () => clone(store.picks),
    menu_action: ({ id }) => {
      const m = /^setpet:([abcd]):(.*)$/.exec(id);
      if (m) {
        const held = ['a', 'b', 'c', 'd'].some((s) => s !== m[1] && m[2] && store.picks[s] === m[2]);
        if (!held) store.picks[m[1]] = m[2] || (m[1] === 'a' ? store.picks.a : null);
      } else if (id === 'autostart') {
        store.autostart = !store.autostart;
      }
      return null;
    },
    autostart_status: () => store.autostart,
    set_ui_pref: () => null,
    set_locale_pref: () => null,
    vault_identity_status: () => clone(arg.identity === undefined ? null : arg.identity),
    pet_status: () => ({ loggedIn: false }),
    calendar_load: () => ({ version: 1, events: [], settings: {} }),
    holidays_get: () => null,
    ...(arg.extra ? Object.fromEntries(Object.entries(arg.extra).map(([k, v]) => [k, () => clone(v)])) : {}),
  };

  window.__con = {
    store, calls,
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
    last: (cmd) => clone(calls.filter((c) => c.cmd === cmd).pop()),
    activeListeners: (name) => listeners.filter((l) => l.active && l.name === name).length,
    fire(name, payload) {
      for (const l of listeners.slice()) if (l.active && l.name === name) l.fn({ event: name, payload });
    },
    failNext(cmd, text) { failures[cmd] = text; },
    // The next call of `cmd` waits until the returned function is called.
    hold(cmd) {
      let release;
      holds[cmd] = new Promise((r) => { release = r; });
      return () => release();
    },
    release: {},
  };

  window.__WOMBI__ = {
    core: {
      invoke(cmd, args) {
        const a = args === undefined ? {} : clone(args);
        calls.push({ cmd, args: a });
        const gate = holds[cmd];
        delete holds[cmd];
        const answer = () => {
          if (failures[cmd] !== undefined) {
            const f = failures[cmd];
            delete failures[cmd];
            return Promise.reject(f);
          }
          if (!Object.prototype.hasOwnProperty.call(commands, cmd)) return Promise.reject('UNKNOWN_COMMAND|未知的指令：' + cmd);
          try {
            const out = commands[cmd](a);
            keep();
            return Promise.resolve(out);
          } catch (e) {
            return Promise.reject('INVALID|' + String(e.message || e));
          }
        };
        return gate ? gate.then(answer) : answer();
      },
    },
    event: {
      listen(name, fn) {
        const l = { name, fn, active: true };
        listeners.push(l);
        return Promise.resolve(() => { l.active = false; });
      },
      emit() { return Promise.resolve(); },
    },
  };
  // Hold requests made before the page's scripts run.
  for (const cmd of arg.holdAtStart || []) window.__con.release[cmd] = window.__con.hold(cmd);
}

module.exports = { consoleBridge };
