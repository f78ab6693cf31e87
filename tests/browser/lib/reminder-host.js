'use strict';
// A host for the main pet's reminders and notification centre, run in the
// page after the test bridge: reminders.json as one text, a calendar
// document, the web service's notifications and the update answers, every
// command recorded by the bridge. `host.fail[cmd]` makes that command fail
// with the text while it is set. A null `service` is "not linked".
function reminderHost(cfg) {
  const host = {
    rem: typeof cfg.rem === 'string' ? cfg.rem : JSON.stringify(cfg.rem || {}),
    saves: [],
    cal: Object.assign({ version: 1, events: [], settings: {} }, cfg.cal || {}),
    service: cfg.service === undefined ? null : cfg.service,
    // The service forgets nothing it is told to delete (a stuck service).
    stuck: false,
    chars: cfg.chars || [],
    app: cfg.app === undefined ? null : cfg.app,
    fail: cfg.fail || {},
    letters: [],
    said: [],
  };
  window.__host = host;
  const h = window.__bridge.handlers;
  const cmd = (name, fn) => {
    h[name] = (args) => {
      if (host.fail[name]) throw host.fail[name];
      return fn(args);
    };
  };
  cmd('reminders_load', () => host.rem);
  cmd('reminders_save', ({ json }) => {
    host.rem = json;
    host.saves.push(JSON.parse(json));
    return null;
  });
  cmd('calendar_load', () => host.cal);
  cmd('calendar_upsert', ({ event }) => {
    const at = host.cal.events.findIndex((e) => e.id === event.id);
    if (at >= 0) host.cal.events[at] = event;
    else host.cal.events.push(event);
    return host.cal;
  });
  cmd('calendar_delete', ({ id }) => {
    host.cal.events = host.cal.events.filter((e) => e.id !== id);
    return host.cal;
  });
  cmd('calendar_import', ({ events }) => {
    let n = 0;
    for (const e of events) {
      if (host.cal.events.some((x) => x.id === e.id)) continue;
      host.cal.events.push(e);
      n++;
    }
    return n;
  });
  cmd('holidays_get', () => null);
  cmd('vault_notifications', ({ all }) => {
    if (!host.service) throw 'NOT_LINKED|尚未連結';
    const list = all ? host.service : host.service.filter((n) => n.read_at == null);
    return { notifications: list.slice(0, 50) };
  });
  cmd('vault_notifications_ack', ({ ids }) => {
    for (const n of host.service || []) if (ids.includes(n.id)) n.read_at = '2026-12-16 09:00:00';
    return {};
  });
  cmd('vault_notifications_delete', ({ ids }) => {
    if (!host.stuck) host.service = host.service.filter((n) => !ids.includes(n.id));
    return {};
  });
  cmd('vault_notification_reply', ({ id }) => {
    const n = host.service.find((x) => x.id === id);
    if (n) n.replied = true;
    return {};
  });
  cmd('pending_updates', () => ({ characters: host.chars }));
  cmd('check_update', () => host.app);
  cmd('tray_update_badge', () => null);
  cmd('open_url', () => null);
  cmd('open_settings', () => null);
}

// After the page is up: letters and the pet's remarks are recorded.
async function recordLettersAndRemarks(page) {
  await page.evaluate(() => {
    connectReminders({ receiveMail: (m) => { window.__host.letters.push(m); } });
    BehaviorHooks.heard = (text, ms) => { window.__host.said.push([text, ms]); };
  });
}

module.exports = { reminderHost, recordLettersAndRemarks };
