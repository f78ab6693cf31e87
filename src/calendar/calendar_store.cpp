#include "calendar/calendar_store.h"

#include "shell/json_reason.h"

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/files.h"
#include "shell/json_depth.h"
#include "shell/utf8.h"

namespace wombi {

namespace {

constexpr const char* kTmpSuffix = ".tmp";  // "calendar.json" -> "calendar.json.tmp"

// Files nested deeper than this read as unreadable: serialising is recursive.
constexpr size_t kMaxFileDepth = 4096;

// The file's JSON object, or nothing when it is not one we can use.
std::optional<json> parse_object(std::string_view text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object() || json_deeper_than(v, kMaxFileDepth)) return std::nullopt;
  return v;
}

// True when loading keeps everything the file says: an object whose version
// is 1 (or absent), whose events are a list and whose settings are an object.
// Anything else loses something on the next save.
bool loads_whole(std::string_view text) {
  auto doc = parse_object(text);
  if (!doc) return false;
  auto version = doc->find("version");
  if (version != doc->end() && !(version->is_number_integer() && *version == 1)) return false;
  auto events = doc->find("events");
  if (events != doc->end() && !events->is_array()) return false;
  auto settings = doc->find("settings");
  return settings == doc->end() || settings->is_object();
}

void make_parent(const std::filesystem::path& file) {
  std::error_code ec;
  auto dir = file.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);  // the write reports a failure
}

// Unicode White_Space, plus U+FEFF, which the pages' trim also removes:
// a title the pages would show as empty is refused here too.
bool is_space(char32_t cp) { return is_unicode_white_space(cp) || cp == 0xFEFF; }

bool is_blank(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto d = utf8_decode_at(s, i);
    if (!is_space(d.cp)) return false;
    i += d.len;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool date_shape(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(s[i])) return false;
  return true;
}

// The id of an event in the file, when it is an object with a text id.
const std::string* stored_id(const json& e) {
  if (!e.is_object()) return nullptr;
  auto it = e.find("id");
  if (it == e.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool has_id(const json& events, const std::string& id) {
  for (const auto& e : events) {
    const std::string* s = stored_id(e);
    if (s && *s == id) return true;
  }
  return false;
}


Result<CalendarChange> saved(const std::filesystem::path& file, json doc, json answer) {
  if (auto st = write_calendar(file, doc); !st) return st.failure();
  return CalendarChange{std::move(answer), true};
}

}  // namespace

std::filesystem::path calendar_path(const Folders& folders) { return roaming_file(folders, "calendar.json"); }
std::filesystem::path reminders_path(const Folders& folders) { return roaming_file(folders, "reminders.json"); }

std::filesystem::path calendar_backup_path(const std::filesystem::path& calendar_file) {
  return calendar_file.parent_path() / "calendar.unreadable.bak";
}

json load_calendar(const std::filesystem::path& file) {
  json doc = json::object();
  if (auto text = read_file(file)) {
    if (auto obj = parse_object(*text)) doc = std::move(*obj);
  }
  doc["version"] = 1;
  if (!doc["events"].is_array()) doc["events"] = json::array();
  if (!doc["settings"].is_object()) doc["settings"] = json::object();
  return doc;
}

Status write_calendar(const std::filesystem::path& file, const json& doc) {
  make_parent(file);
  // Loading reads a malformed file as empty, and one of another shape or a
  // newer version as what it can use; keep its text before a save replaces it.
  if (auto old = read_file(file); old && !old->empty() && !loads_whole(*old)) {
    if (auto st = write_file_atomic(calendar_backup_path(file), *old, kTmpSuffix); !st) return st;
  }
  return write_file_atomic(file, doc.dump(), kTmpSuffix);
}

Result<std::string> validate_calendar_event(const json& event) {
  const std::string* id = stored_id(event);
  if (!id || id->empty() || id->size() > kCalendarMaxIdBytes) return fail("BAD_INPUT", "行程缺 id");
  auto date = event.find("date");
  if (date == event.end() || !date_shape(*date)) return fail("BAD_INPUT", "行程日期格式不對");
  auto t = event.find("title");
  const std::string title = t != event.end() && t->is_string() ? t->get<std::string>() : std::string();
  if (is_blank(title)) return fail("BAD_INPUT", "行程標題不能空白");
  if (utf8_length(title) > kCalendarMaxTitleChars) return fail("BAD_INPUT", "行程標題太長（最多 200 字）");
  // Every nesting level costs at least two bytes, so a deeper event is over
  // the limit before it is ever serialised.
  if (json_deeper_than(event, kCalendarMaxEventBytes / 2) || event.dump().size() > kCalendarMaxEventBytes)
    return fail("BAD_INPUT", "行程內容太長");
  return *id;
}

Result<CalendarChange> calendar_upsert(const std::filesystem::path& file, const json& event) {
  auto id = validate_calendar_event(event);
  if (!id) return id.failure();
  json doc = load_calendar(file);
  json& events = doc["events"];
  bool replaced = false;
  for (auto& e : events) {
    const std::string* s = stored_id(e);
    if (s && *s == *id) {
      e = event;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    if (events.size() >= kCalendarMaxEvents)
      return fail("BAD_INPUT", "行程已達上限 " + std::to_string(kCalendarMaxEvents) + " 筆");
    events.push_back(event);
  }
  json answer = doc;
  return saved(file, std::move(doc), std::move(answer));
}

Result<CalendarChange> calendar_delete(const std::filesystem::path& file, const std::string& id) {
  json doc = load_calendar(file);
  json kept = json::array();
  for (auto& e : doc["events"]) {
    const std::string* s = stored_id(e);
    if (!(s && *s == id)) kept.push_back(std::move(e));
  }
  bool removed = kept.size() != doc["events"].size();
  doc["events"] = std::move(kept);
  if (!removed) return CalendarChange{std::move(doc), false};
  json answer = doc;
  return saved(file, std::move(doc), std::move(answer));
}

Result<CalendarChange> calendar_import(const std::filesystem::path& file, const json& events) {
  json doc = load_calendar(file);
  json& list = doc["events"];
  int64_t added = 0;
  if (events.is_array()) {
    for (const auto& e : events) {
      auto id = validate_calendar_event(e);
      if (!id) continue;
      if (list.size() >= kCalendarMaxEvents) break;
      if (has_id(list, *id)) continue;
      list.push_back(e);
      ++added;
    }
  }
  if (added == 0) return CalendarChange{json(added), false};
  return saved(file, std::move(doc), json(added));
}

Result<CalendarChange> calendar_set(const std::filesystem::path& file, const std::string& key, const json& value) {
  if ((key != "showHolidays" && key != "desktopNotify") || !value.is_boolean())
    return fail("BAD_INPUT", "不支援的行事曆設定：" + key);
  json doc = load_calendar(file);
  doc["settings"][key] = value;
  json answer = doc;
  return saved(file, std::move(doc), std::move(answer));
}

std::string reminders_load(const std::filesystem::path& file) {
  auto text = read_file(file);
  return text ? *text : std::string("{}");
}

std::filesystem::path reminders_backup_path(const std::filesystem::path& reminders_file) {
  return reminders_file.parent_path() / "reminders.unreadable.bak";
}

Status reminders_save(const std::filesystem::path& file, const std::string& text) {
  try {
    [[maybe_unused]] json checked = json::parse(text);
  } catch (const json::exception& e) {  // a number past the double range is not a parse_error
    return fail("BAD_DATA", "JSON 格式錯誤：" + json_parse_reason(e));
  }
  make_parent(file);
  // The page reads a malformed file as empty: keep its text before replacing it.
  if (auto old = read_file(file); old && !old->empty() && json::parse(*old, nullptr, false).is_discarded()) {
    if (auto st = write_file_atomic(reminders_backup_path(file), *old, kTmpSuffix); !st) return st;
  }
  return write_file_atomic(file, text, kTmpSuffix);
}

}  // namespace wombi
