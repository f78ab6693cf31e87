#include "shell/commands.h"

#include "calendar/commands.h"
#include "characters/characters.h"
#include "settings/settings_commands.h"
#include "shell/open_url.h"
#include "slots/tray_menu.h"
#include "surfaces/surfaces_commands.h"
#include "vault/identity.h"
#include "window/window_commands.h"

namespace wombi {

CommandTable all_commands() {
  CommandTable t;
  register_shell_commands(t);
  register_settings_commands(t);
  register_characters_commands(t);
  register_window_commands(t);
  register_surfaces_commands(t);
  register_vault_commands(t);
  register_calendar_commands(t);
  register_slots_commands(t);
  return t;
}

}  // namespace wombi
