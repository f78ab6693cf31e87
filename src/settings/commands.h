#pragma once
#include "shell/commands.h"

namespace wombi {

// load_config, save_config, reset_config, set_ui_pref, set_pet_size,
// app_locale, set_locale_pref: all on the main loop.
void register_settings_commands(CommandTable& table);

}  // namespace wombi
