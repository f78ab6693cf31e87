#pragma once
// The chat-game commands: the link (pet_link, pet_status, pet_logout) and ten
// thin calls over one request each, answering the service's reply as it came.
#include "shell/commands.h"

namespace wombi {

Answer cmd_fetch_pet_me(App& app, const Call& call);
Answer cmd_fetch_pet_roster(App& app, const Call& call);
Answer cmd_fetch_fortune(App& app, const Call& call);
Answer cmd_friend_list(App& app, const Call& call);
Answer cmd_pet_feed(App& app, const Call& call);
Answer cmd_pet_interact(App& app, const Call& call);
Answer cmd_friend_messages_read(App& app, const Call& call);
Answer cmd_pet_train(App& app, const Call& call);
Answer cmd_friend_send(App& app, const Call& call);
Answer cmd_friend_message_delete(App& app, const Call& call);

// pet_status and pet_logout on the main loop (they read only the credential
// store); pet_link and the ten requests on the worker pool.
void register_sync_commands(CommandTable& table);

}  // namespace wombi
