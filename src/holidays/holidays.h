#pragma once
// The public-holiday list: fetched from the web service at most once a week
// (every six hours after a failure), kept in holidays.json in the local
// folder, answered from there. Every failure is silent: the caller gets the
// last stored list, or null.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/call.h"
#include "shell/folders.h"

namespace wombi {

inline constexpr const char* kHolidaysRoute = "/api/v1/holidays";
inline constexpr long kHolidayTimeoutMs = 10000;            // the whole request
// The document, as a reply and as the stored file; a real one is a few KiB a year.
inline constexpr uint64_t kHolidayMaxBytes = 1u << 20;
inline constexpr int64_t kHolidayRecheckMs = 604800000;     // 7 days after a success
inline constexpr int64_t kHolidayRetryMs = 21600000;        // 6 hours after a failure

// The local folder's holidays.json; none when that folder is unknown (then
// nothing is read or written and every call fetches).
std::optional<std::filesystem::path> holidays_path(const Folders& folders);
// Where an unreadable holidays.json is copied before it is replaced.
std::filesystem::path holidays_backup_path(const std::filesystem::path& holidays_file);

// What one call works with: the cache file, the time and the request limit.
struct HolidayCheck {
  std::optional<std::filesystem::path> file;
  int64_t now = 0;                        // Unix ms
  long timeout_ms = kHolidayTimeoutMs;    // overall limit of the request
  std::string base_url;                   // the web service's base address
};

// The stored (or freshly fetched) holiday document, or null. Never fails.
json holidays_get(const HolidayCheck& check);

// True when the stored next_check lets a call answer without asking:
// an integer after `now`, and no further ahead than one recheck period.
bool holiday_cache_fresh(const json& next_check, int64_t now);

// An entity tag we keep and send back: visible ASCII and tabs, not empty.
bool usable_etag(const std::string& tag);

}  // namespace wombi
