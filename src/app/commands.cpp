#include "app/commands.h"

#include <string>

#include "appinfo/commands.h"
#include "autostart/commands.h"
#include "calendar/commands.h"
#include "characters/commands.h"
#include "console/commands.h"
#include "holidays/commands.h"
#include "settings/commands.h"
#include "settings/locale.h"
#include "slots/commands.h"
#include "slots/tray_menu.h"
#include "stats/commands.h"
#include "store/commands.h"
#include "store/manifest_refresh.h"
#include "surfaces/commands.h"
#include "sync/commands.h"
#include "update/commands.h"
#include "vault/commands.h"
#include "window/commands.h"

namespace wombi {

namespace {

// A settings write can change what the tray shows (custom names, offered
// characters, the language), and a new language needs the characters'
// localised manifests again. The settings area knows neither, so the write is
// followed here, once it has succeeded.
CommandBody after_settings_write(CommandBody body) {
  return [body = std::move(body)](App& app, const Call& call) -> Answer {
    std::string before = current_locale();
    Answer answer = body(app, call);
    if (!answer.ok()) return answer;
    (void)refresh_tray(app);
    if (current_locale() != before) {
      App* appp = &app;
      spawn_manifest_refresh(app, [appp] { appp->post_main([appp] { (void)refresh_tray(*appp); }); });
    }
    return answer;
  };
}

// Installing or deleting a character changes what the tray offers; the
// store does not know the tray. A failure may still have changed folders
// (a deletion that left one behind), so the tray is rebuilt either way, on
// the main loop since downloads answer on a worker.
CommandBody after_characters_change(CommandBody body) {
  return [body = std::move(body)](App& app, const Call& call) -> Answer {
    Answer answer = body(app, call);
    App* appp = &app;
    app.post_main([appp] { (void)refresh_tray(*appp); });
    return answer;
  };
}

}  // namespace

CommandTable all_commands() {
  CommandTable t;
  register_shell_commands(t);
  register_settings_commands(t);
  register_characters_commands(t);
  register_window_commands(t);
  register_surfaces_commands(t);
  register_vault_commands(t);
  register_calendar_commands(t);
  register_holidays_commands(t);
  register_slots_commands(t);
  register_store_commands(t);
  register_sync_commands(t);
  register_stats_commands(t);
  register_console_commands(t);
  register_update_commands(t);
  register_autostart_commands(t);
  register_appinfo_commands(t);
  for (const char* name : {"save_config", "reset_config", "set_locale_pref"}) t.wrap(name, after_settings_write);
  for (const char* name : {"vault_download_character", "vault_delete_character"}) t.wrap(name, after_characters_change);
  return t;
}

}  // namespace wombi
