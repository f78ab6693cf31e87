#include "appinfo/commands.h"

#include "appinfo/appinfo.h"

namespace wombi {

void register_appinfo_commands(CommandTable& table) {
  table.sync("app_version", cmd_app_version);
  table.sync("app_edition", cmd_app_edition);
  table.sync("self_update_enabled", cmd_self_update_enabled);
  // A large local folder takes a while to walk: off the main loop.
  table.async_local("cache_usage", cmd_cache_usage);
}

}  // namespace wombi
