/*
 * Binds the vault command names to their handlers in the command table.
 */
#include "vault/commands.h"

#include "vault/identity.h"
#include "vault/notifications.h"

namespace wombi {

// Registration and redemption wait on a network reply, so they are async; status, login start and
// logout make no such request themselves and are registered as sync.
void register_vault_commands(CommandTable& table) {
  table.sync("vault_identity_status", cmd_vault_identity_status);
  table.async("vault_device_register", cmd_vault_device_register);
  table.sync("vault_login_start", cmd_vault_login_start);
  table.async("vault_login_redeem", cmd_vault_login_redeem);
  table.sync("vault_identity_logout", cmd_vault_identity_logout);
  table.async("vault_notifications", cmd_vault_notifications);
  table.async("vault_notifications_ack", cmd_vault_notifications_ack);
  table.async("vault_notifications_delete", cmd_vault_notifications_delete);
  table.async("vault_notification_reply", cmd_vault_notification_reply);
}

}  // namespace wombi
