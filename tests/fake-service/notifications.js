'use strict';
// A notification inbox on a fake service, for node and end-to-end tests: the
// list (unread, or everything with ?include=all), acknowledge, delete and
// reply, behind one bearer token, and the device registration that grants
// it. The same inbox as fake_inbox.h.
//
//   const svc = await startFakeService();
//   const inbox = installInbox(svc);            // or installInbox(svc, { notifications: [...] })
//   ... vault_device_register, then vault_notifications ...
//   inbox.notifications, inbox.replies, svc.requests

const MAX_IDS = 50;

function defaultNotifications() {
  return [
    { id: 103, kind: 'task', title: '幫小橘換新名牌', body: '完成後回報一聲', created_at: '2026-12-15 09:30:00', read_at: null,
      meta: { source: 'helper-bot', task: 'rename' }, replied: false },
    { id: 102, kind: 'news', title: '冬季角色上架', body: '雪貂與企鵝已經可以下載', url: 'https://perchling.invalid/winter',
      created_at: '2026-12-14 12:00:00', read_at: null },
    { id: 101, kind: 'system', title: '歡迎使用 Perchling', body: '', created_at: '2026-12-01 08:00:00', read_at: '2026-12-01 09:00:00' },
  ];
}

function installInbox(svc, { notifications = defaultNotifications(), token = 'inbox-SECRET-3', exp = 4102444800000, register = true } = {}) {
  const inbox = {
    token,
    exp,
    // Every bearer token the inbox takes; tests may add one (a chat-game link's, say).
    tokens: [token],
    // Newest first, as the service lists them.
    notifications,
    replies: [],
  };
  const ok = (data) => ({ status: 200, json: { success: true, data } });
  const refuse = (status, error) => ({ status, json: { success: false, error } });
  const bodyOf = (entry) => {
    try {
      return JSON.parse(entry.body);
    } catch {
      return null;
    }
  };
  const idList = (entry) => {
    const ids = bodyOf(entry)?.ids;
    return Array.isArray(ids) && ids.every(Number.isInteger) ? ids : null;
  };
  const now = () => new Date().toISOString().slice(0, 19).replace('T', ' ');

  const routes = {
    'GET /api/v1/notifications': (entry) => {
      const all = new URL(entry.target, 'http://x').searchParams.get('include') === 'all';
      const shown = inbox.notifications.filter((n) => all || n.read_at === null || n.read_at === undefined);
      return ok({ notifications: shown.slice(0, 50) });
    },
    'POST /api/v1/notifications/ack': (entry) => {
      const ids = idList(entry);
      if (!ids) return refuse(400, 'ids 必須是整數陣列');
      if (ids.length > MAX_IDS) return refuse(400, '一次最多 50 筆');
      let updated = 0;
      for (const n of inbox.notifications) {
        if (ids.includes(n.id) && (n.read_at === null || n.read_at === undefined)) {
          n.read_at = now();
          updated++;
        }
      }
      return ok({ updated });
    },
    'POST /api/v1/notifications/delete': (entry) => {
      const ids = idList(entry);
      if (!ids) return refuse(400, 'ids 必須是整數陣列');
      if (ids.length > MAX_IDS) return refuse(400, '一次最多 50 筆');
      const before = inbox.notifications.length;
      inbox.notifications = inbox.notifications.filter((n) => !ids.includes(n.id));
      return ok({ deleted: before - inbox.notifications.length });
    },
    'POST /api/v1/notifications/reply': (entry) => {
      const b = bodyOf(entry);
      if (!b || !Number.isInteger(b.id) || typeof b.note !== 'string') return refuse(400, '回覆格式錯誤');
      const n = inbox.notifications.find((x) => x.id === b.id);
      if (!n) return refuse(404, '找不到這則通知');
      if (n.meta === undefined) return refuse(400, '這則通知不能回覆');
      if (n.replied) return refuse(409, '已經回覆過了');
      n.replied = true;
      inbox.replies.push({ id: b.id, note: b.note });
      return ok({ replied: true });
    },
  };
  for (const [route, handler] of Object.entries(routes)) {
    const [method, path] = route.split(' ');
    svc.on(method, path, (entry) => {
      const auth = svc.header(entry, 'authorization');
      if (!inbox.tokens.some((t) => auth === `Bearer ${t}`)) return { status: 401, json: { success: false, error: 'unauthorized' } };
      return handler(entry);
    });
  }
  if (register) svc.on('POST', '/api/v1/device/register', () => ok({ token: inbox.token, exp: inbox.exp }));
  return inbox;
}

module.exports = { installInbox, defaultNotifications };
