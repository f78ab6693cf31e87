#pragma once
// calendar.json and reminders.json: validation, atomic saves, import.
// Plain functions over file paths and JSON values; the commands broadcast
// "calendar-changed" after a save (calendar/commands.cpp).
#include <cstddef>
#include <filesystem>
#include <string>

#include "shell/call.h"
#include "shell/folders.h"
#include "shell/result.h"

namespace wombi {

inline constexpr size_t kCalendarMaxEvents = 2000;
inline constexpr size_t kCalendarMaxIdBytes = 64;
inline constexpr size_t kCalendarMaxTitleChars = 200;
inline constexpr size_t kCalendarMaxEventBytes = 4096;

// The roaming folder's calendar.json / reminders.json ("." when it is unknown).
std::filesystem::path calendar_path(const Folders& folders);
std::filesystem::path reminders_path(const Folders& folders);
// Where an unreadable calendar.json is copied before it is overwritten.
std::filesystem::path calendar_backup_path(const std::filesystem::path& calendar_file);
// Where an unreadable reminders.json is copied before it is overwritten.
std::filesystem::path reminders_backup_path(const std::filesystem::path& reminders_file);

// Never fails: a missing, unreadable or malformed file reads as an empty
// calendar. Always has version 1, an events array and a settings object.
json load_calendar(const std::filesystem::path& file);

// Writes `doc` as compact JSON with sorted keys through "calendar.json.tmp"
// (flushed, then renamed over the file). An existing file that does not load
// as a JSON object is first copied to calendar.unreadable.bak. Fails with the
// system's text alone; the old file then stays whole.
Status write_calendar(const std::filesystem::path& file, const json& doc);

// The event's id, or the BAD_INPUT text of the first check that fails.
Result<std::string> validate_calendar_event(const json& event);

// What a change answers, and whether it wrote the file.
struct CalendarChange {
  json answer;
  bool saved = false;
};

Result<CalendarChange> calendar_upsert(const std::filesystem::path& file, const json& event);
Result<CalendarChange> calendar_delete(const std::filesystem::path& file, const std::string& id);
// Answers the number of events appended; invalid events are skipped.
Result<CalendarChange> calendar_import(const std::filesystem::path& file, const json& events);
Result<CalendarChange> calendar_set(const std::filesystem::path& file, const std::string& key, const json& value);

// The file's text, or "{}" when it cannot be read.
std::string reminders_load(const std::filesystem::path& file);
// Refuses text that is not JSON (BAD_DATA); else writes it exactly as sent,
// through "reminders.json.tmp", keeping an old file that is not JSON first.
Status reminders_save(const std::filesystem::path& file, const std::string& text);

}  // namespace wombi
