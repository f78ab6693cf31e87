/*
 * Binds command names to handlers, five from config.h and two from locale.h; a new settings
 * command needs its line here as well as its handler.
 */
#include "settings/commands.h"

#include "settings/config.h"
#include "settings/locale.h"

namespace wombi {

void register_settings_commands(CommandTable& table) {
  table.sync("load_config", cmd_load_config);
  table.sync("save_config", cmd_save_config);
  table.sync("reset_config", cmd_reset_config);
  table.sync("set_ui_pref", cmd_set_ui_pref);
  table.sync("set_pet_size", cmd_set_pet_size);
  table.sync("app_locale", cmd_app_locale);
  table.sync("set_locale_pref", cmd_set_locale_pref);
}

}  // namespace wombi
