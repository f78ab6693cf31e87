#pragma once
// Identity commands: status, device registration, browser sign-in and its
// pairing code, and unlinking.
#include <string>

#include "shell/commands.h"

namespace wombi {

Answer cmd_vault_identity_status(App& app, const Call& call);
Answer cmd_vault_device_register(App& app, const Call& call);
Answer cmd_vault_login_start(App& app, const Call& call);
Answer cmd_vault_login_redeem(App& app, const Call& call);
Answer cmd_vault_identity_logout(App& app, const Call& call);

}  // namespace wombi
