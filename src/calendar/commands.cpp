/*
 * Connects page calls to the calendar and reminders files: a handler reads its arguments, returns
 * the first argument failure unchanged, and passes the file path and values to the store. The
 * handlers that change calendar.json send the store's result through announce, which decides
 * whether to broadcast. Loading and both reminders handlers bypass it, so saving reminders tells
 * no window.
 */
#include "calendar/commands.h"

#include <type_traits>
#include <utility>

#include "calendar/calendar_store.h"
#include "shell/args.h"

namespace wombi {

namespace {

// The JSON type of a command's answer.
using AnswerJson = std::decay_t<decltype(std::declval<Answer>().value())>;

// Every window reloads its calendar after a successful save.
Answer announce(App& app, Result<CalendarChange> change) {
  // A failed change returns before the broadcast, so windows don't reload for it.
  if (!change) return change.failure();
  if (change->saved) app.emit_all("calendar-changed");  // a broadcast failure changes nothing
  return AnswerJson(change->answer);
}

}  // namespace

Answer cmd_calendar_load(App& app, const Call&) { return AnswerJson(load_calendar(calendar_path(app.folders()))); }

Answer cmd_calendar_upsert(App& app, const Call& call) {
  auto event = value_arg(call, "event");
  if (!event) return event.failure();
  return announce(app, calendar_upsert(calendar_path(app.folders()), *event));
}

Answer cmd_calendar_set(App& app, const Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!key) return key.failure();
  // Read after the key, so a call lacking both is refused for the key.
  auto value = value_arg(call, "value");
  if (!value) return value.failure();
  return announce(app, calendar_set(calendar_path(app.folders()), *key, *value));
}

Answer cmd_calendar_delete(App& app, const Call& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return id.failure();
  return announce(app, calendar_delete(calendar_path(app.folders()), *id));
}

Answer cmd_calendar_import(App& app, const Call& call) {
  auto events = value_arg(call, "events");
  if (!events) return events.failure();
  // Checked here so that calendar_import is only handed arrays.
  if (!events->is_array()) return Failure{refusal(call, "events", type_mismatch(*events, "a sequence"))};
  return announce(app, calendar_import(calendar_path(app.folders()), *events));
}

Answer cmd_reminders_load(App& app, const Call&) {
  // Answers the file's text as one JSON string; the page has to parse it.
  return AnswerJson(reminders_load(reminders_path(app.folders())));
}

Answer cmd_reminders_save(App& app, const Call& call) {
  auto text = arg<std::string>(call, "json");
  if (!text) return text.failure();
  if (auto st = reminders_save(reminders_path(app.folders()), *text); !st) return st.failure();
  // Success carries no data, so the answer is null.
  return AnswerJson(nullptr);
}

void register_calendar_commands(CommandTable& table) {
  table.sync("calendar_load", cmd_calendar_load);
  table.sync("calendar_upsert", cmd_calendar_upsert);
  table.sync("calendar_set", cmd_calendar_set);
  table.sync("calendar_delete", cmd_calendar_delete);
  table.sync("calendar_import", cmd_calendar_import);
  table.sync("reminders_load", cmd_reminders_load);
  table.sync("reminders_save", cmd_reminders_save);
}

}  // namespace wombi
