#pragma once
#include "shell/commands.h"

namespace wombi {

// calendar_load, calendar_upsert, calendar_set, calendar_delete,
// calendar_import, reminders_load, reminders_save: all on the main loop, so
// each read-change-write of calendar.json runs alone.
void register_calendar_commands(CommandTable& table);

Answer cmd_calendar_load(App& app, const Call& call);
Answer cmd_calendar_upsert(App& app, const Call& call);
Answer cmd_calendar_set(App& app, const Call& call);
Answer cmd_calendar_delete(App& app, const Call& call);
Answer cmd_calendar_import(App& app, const Call& call);
Answer cmd_reminders_load(App& app, const Call& call);
Answer cmd_reminders_save(App& app, const Call& call);

}  // namespace wombi
