#include "holidays/holidays.h"

#include <mutex>
#include <system_error>

#include "net/http.h"
#include "shell/files.h"
#include "shell/json_depth.h"

namespace wombi {

namespace {

// The document is a few levels deep; anything far deeper is not one.
constexpr size_t kMaxDepth = 64;

// Two windows may fetch at the same moment; their writes share one
// temporary file, so they take turns.
std::mutex g_write_mutex;

std::optional<json> parse_object(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object() || json_deeper_than(v, kMaxDepth)) return std::nullopt;
  return v;
}

// The stored file, unless it is larger than any document we write.
std::optional<std::string> read_stored(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kHolidayMaxBytes + 1024) return std::nullopt;
  return read_file(file);
}

// The stored cache: an empty object when there is none we can use.
json read_cache(const std::optional<std::filesystem::path>& file) {
  if (!file) return json::object();
  auto text = read_stored(*file);
  if (!text) return json::object();
  auto obj = parse_object(*text);
  return obj ? std::move(*obj) : json::object();
}

json stored_data(const json& cache) {
  auto it = cache.find("data");
  return it != cache.end() && it->is_object() ? *it : json(nullptr);
}

// The cache's tag when it may go back to the service as a header.
std::optional<std::string> stored_etag(const json& cache) {
  auto it = cache.find("etag");
  if (it == cache.end() || !it->is_string()) return std::nullopt;
  const auto& tag = it->get_ref<const std::string&>();
  if (!usable_etag(tag)) return std::nullopt;
  return tag;
}

// A 200 reply's document: an object `data` holding `years`.
std::optional<json> accepted_data(const net::Response& reply) {
  if (reply.body_error) return std::nullopt;
  auto body = parse_object(reply.body);
  if (!body) return std::nullopt;
  auto data = body->find("data");
  if (data == body->end() || !data->is_object() || !data->contains("years")) return std::nullopt;
  return *data;
}

// Asks the service; true on success, with `cache` updated.
bool refresh(json& cache, const HolidayCheck& check) {
  net::Request req;
  req.method = "GET";
  req.url = check.base_url + kHolidaysRoute;
  req.timeout_ms = check.timeout_ms;
  req.max_body = kHolidayMaxBytes;
  // A 304 stands for the stored list, so only a stored list is revalidated.
  bool have_data = stored_data(cache).is_object();
  if (auto tag = stored_etag(cache); tag && have_data) req.headers = {{"If-None-Match", *tag}};
  auto reply = net::perform(req);
  if (!reply) return false;
  if (reply->status == 304) return !req.headers.empty();
  if (reply->status != 200) return false;
  auto data = accepted_data(*reply);
  if (!data) return false;
  cache["data"] = std::move(*data);
  auto tag = reply->headers.find("etag");
  if (tag != reply->headers.end() && usable_etag(tag->second))
    cache["etag"] = tag->second;
  else
    cache["etag"] = nullptr;
  return true;
}

void make_parent(const std::filesystem::path& file) {
  std::error_code ec;
  auto dir = file.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);  // the write reports a failure
}

// Whole or not at all; a failure is ignored (the next call fetches again).
void write_cache(const std::filesystem::path& file, const json& cache) {
  std::lock_guard lk(g_write_mutex);
  make_parent(file);
  // A file that did not read as a cache is kept aside before it is replaced
  // (one too large to read is moved aside whole).
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec) && !read_stored(file)) {
    std::filesystem::rename(file, holidays_backup_path(file), ec);
  } else if (auto old = read_stored(file); old && !old->empty() && !parse_object(*old)) {
    (void)write_file_atomic(holidays_backup_path(file), *old);
  }
  (void)write_file_atomic(file, cache.dump());
}

}  // namespace

std::optional<std::filesystem::path> holidays_path(const Folders& folders) {
  if (folders.local.empty()) return std::nullopt;
  return folders.local / "holidays.json";
}

std::filesystem::path holidays_backup_path(const std::filesystem::path& holidays_file) {
  return holidays_file.parent_path() / "holidays.unreadable.bak";
}

bool usable_etag(const std::string& tag) {
  if (tag.empty()) return false;
  for (unsigned char c : tag)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

bool holiday_cache_fresh(const json& next_check, int64_t now) {
  if (next_check.is_number_unsigned()) {
    // Beyond any signed time: a clock set far ahead wrote it.
    if (next_check.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  } else if (!next_check.is_number_integer()) {
    return false;
  }
  int64_t at = next_check.get<int64_t>();
  // A time further ahead than one recheck period was written by a clock that
  // has since gone back; it must not hold refreshes off for years.
  return at > now && at - now <= kHolidayRecheckMs;
}

json holidays_get(const HolidayCheck& check) {
  json cache = read_cache(check.file);
  auto next = cache.find("next_check");
  if (next != cache.end() && holiday_cache_fresh(*next, check.now)) return stored_data(cache);

  bool ok = refresh(cache, check);
  cache["next_check"] = check.now + (ok ? kHolidayRecheckMs : kHolidayRetryMs);
  if (check.file) write_cache(*check.file, cache);
  return stored_data(cache);
}

}  // namespace wombi
