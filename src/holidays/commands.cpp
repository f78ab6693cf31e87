#include "holidays/commands.h"

#include "holidays/holidays.h"
#include "vault/client.h"

namespace wombi {

Answer cmd_holidays_get(App& app, const Call&) {
  HolidayCheck check;
  check.file = holidays_path(app.folders());
  check.now = now_ms();
  check.base_url = vault_base_url();
  return ojson(holidays_get(check));
}

// Mostly the stored list; its weekly request has a short limit of its own.
void register_holidays_commands(CommandTable& table) { table.async_local("holidays_get", cmd_holidays_get); }

}  // namespace wombi
