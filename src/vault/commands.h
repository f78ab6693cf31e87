#pragma once
#include "shell/commands.h"

namespace wombi {

// vault_identity_status, vault_device_register (worker pool), vault_login_start,
// vault_login_redeem (worker pool), vault_identity_logout, and the
// notification commands (worker pool).
void register_vault_commands(CommandTable& table);

}  // namespace wombi
