/*
 * Maps each page command to one request against the chat-game service. Handlers read their
 * arguments first and then call game_get or game_post, which add the link token and return the
 * reply or a failure. A bad argument is thus reported before the link is checked, and nothing is
 * sent.
 */
#include "sync/commands.h"

#include "shell/args.h"
#include "sync/client.h"
#include "sync/link.h"

namespace wombi {

Answer cmd_fetch_pet_me(App& app, const Call&) { return game_get(app, "/api/pets/me"); }
Answer cmd_fetch_pet_roster(App& app, const Call&) { return game_get(app, "/api/pets/roster"); }
Answer cmd_fetch_fortune(App& app, const Call&) { return game_get(app, "/api/pets/fortune"); }
Answer cmd_friend_list(App& app, const Call&) { return game_get(app, "/api/pets/friends"); }

// Nothing to say beyond the path, so the body is an empty JSON object.
Answer cmd_pet_feed(App& app, const Call&) { return game_post(app, "/api/pets/feed", json::object()); }
Answer cmd_pet_interact(App& app, const Call&) { return game_post(app, "/api/pets/interact", json::object()); }
Answer cmd_friend_messages_read(App& app, const Call&) {
  return game_post(app, "/api/pets/friend/messages/read", json::object());
}

Answer cmd_pet_train(App& app, const Call& call) {
  // A failure here means the argument could not be read; an absent one succeeds with no value and
  // becomes "dummy" below.
  auto kind = opt_arg<std::string>(call, "kind");
  if (!kind) return kind.failure();
  // The service knows the kinds; the host passes whatever text the page chose.
  return game_post(app, "/api/pets/train", json{{"kind", kind->value_or("dummy")}});
}

Answer cmd_friend_send(App& app, const Call& call) {
  auto to = arg<std::string>(call, "to");
  if (!to) return to.failure();
  auto text = arg<std::string>(call, "text");
  if (!text) return text.failure();
  auto species = opt_arg<std::string>(call, "species");
  if (!species) return species.failure();
  json body{{"to", *to}, {"text", *text}};
  // The first star opens the result, the second the optional text. Without a species the member is
  // left out, not sent as null.
  if (*species) body["species"] = **species;
  return game_post(app, "/api/pets/friend/message", body);
}

Answer cmd_friend_message_delete(App& app, const Call& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return id.failure();
  return game_post(app, "/api/pets/friend/message/delete", json{{"id", *id}});
}

void register_sync_commands(CommandTable& table) {
  // Commands that wait for a network reply are registered async, so the wait does not hold up the
  // main loop. A new command that calls game_get or game_post belongs with them.
  table.async("pet_link", cmd_pet_link);
  table.sync("pet_status", cmd_pet_status);
  table.sync("pet_logout", cmd_pet_logout);
  table.async("fetch_pet_me", cmd_fetch_pet_me);
  table.async("fetch_pet_roster", cmd_fetch_pet_roster);
  table.async("fetch_fortune", cmd_fetch_fortune);
  table.async("friend_list", cmd_friend_list);
  table.async("pet_feed", cmd_pet_feed);
  table.async("pet_interact", cmd_pet_interact);
  table.async("friend_messages_read", cmd_friend_messages_read);
  table.async("pet_train", cmd_pet_train);
  table.async("friend_send", cmd_friend_send);
  table.async("friend_message_delete", cmd_friend_message_delete);
}

}  // namespace wombi
