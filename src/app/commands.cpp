#include "app/commands.h"

#include "calendar/commands.h"
#include "characters/commands.h"
#include "settings/commands.h"
#include "slots/commands.h"
#include "surfaces/commands.h"
#include "vault/commands.h"
#include "window/commands.h"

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
