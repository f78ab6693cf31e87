#include "vault/notifications.h"

#include "settings/locale.h"
#include "shell/args.h"
#include "vault/client.h"

namespace wombi {

namespace {

// Acknowledge and delete send the ids as the page gave them, an empty list included.
Answer post_ids(App& app, const Call& call, const std::string& path) {
  auto ids = int64_list_arg(call, "ids");
  if (!ids) return ids.failure();
  return vault_post(app, path, json{{"ids", *ids}});
}

}  // namespace

Answer cmd_vault_notifications(App& app, const Call& call) {
  auto all = opt_arg<bool>(call, "all");
  if (!all) return all.failure();
  std::string path = "/api/v1/notifications";
  if (all->value_or(false)) path += "?include=all";
  return vault_get(app, path, ui_language());
}

Answer cmd_vault_notifications_ack(App& app, const Call& call) {
  return post_ids(app, call, "/api/v1/notifications/ack");
}

Answer cmd_vault_notifications_delete(App& app, const Call& call) {
  return post_ids(app, call, "/api/v1/notifications/delete");
}

Answer cmd_vault_notification_reply(App& app, const Call& call) {
  auto id = arg<int64_t>(call, "id");
  if (!id) return id.failure();
  // The note goes as typed: the page trims what it wants trimmed.
  auto note = arg<std::string>(call, "note");
  if (!note) return note.failure();
  return vault_post(app, "/api/v1/notifications/reply", json{{"id", *id}, {"note", *note}});
}

}  // namespace wombi
