/*
 * Binds six store command names to their handlers and sets how each runs: the download as
 * async_long, the delete and the removed list as sync, the other three as async.
 */
#include "store/commands.h"

#include "store/display.h"
#include "store/install.h"
#include "store/removed.h"
#include "store/updates.h"

namespace wombi {

void register_store_commands(CommandTable& table) {
  table.async_long("vault_download_character", cmd_vault_download_character);
  table.sync("vault_delete_character", cmd_vault_delete_character);
  table.sync("vault_removed_characters", cmd_vault_removed_characters);
  table.async("pending_updates", cmd_pending_updates);
  table.async("vault_list_characters", cmd_vault_list_characters);
  table.async("vault_display_character", cmd_vault_display_character);
}

}  // namespace wombi
