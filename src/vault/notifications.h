#pragma once
// The service's notification inbox: list, acknowledge, delete and reply. The
// host keeps nothing of it; each command is one authenticated call whose
// `data` goes back to the page unchanged.
#include "shell/commands.h"

namespace wombi {

Answer cmd_vault_notifications(App& app, const Call& call);
Answer cmd_vault_notifications_ack(App& app, const Call& call);
Answer cmd_vault_notifications_delete(App& app, const Call& call);
Answer cmd_vault_notification_reply(App& app, const Call& call);

}  // namespace wombi
