/*
 * Checks the cached holiday list against a fake HTTP service and a temporary home. Tests pass the
 * current time in, so a week goes by without waiting, and then compare three things: the answer,
 * the requests the service logged and the JSON left in the cache file. That file holds the list,
 * its tag and the time of the next check. A success moves that time a week ahead, a failure six
 * hours, and until then the file answers without a request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "holidays/holidays.h"
#include "shell/files.h"
#include "vault_harness.h"

using namespace wombi;
using wombi::test::FakeReply;
using wombi::test::FakeService;
using wombi::test::kFarFuture;
using wombi::test::VaultHarness;

namespace {

constexpr int64_t kNow = 1767225600000;  // 2026-01-01 00:00 UTC
// In milliseconds, like the times: 7 × 24 × 3,600 × 1,000.
constexpr int64_t kWeek = 604800000;
constexpr int64_t kSixHours = 21600000;

const std::string kDoc = R"({"years":{"2026":[{"d":"2026-01-01","name":"元旦","off":true}]}})";
const std::string kNewDoc = R"({"years":{"2026":[{"d":"2026-02-16","name":"春節","off":true}]}})";

// Wraps the list in the service's success envelope. The tag goes out exactly as given, quotes
// included, and without one the header is absent.
FakeReply listing(const std::string& doc, std::optional<std::string> etag) {
  FakeReply r = FakeReply::json(200, R"({"success":true,"data":)" + doc + "}");
  if (etag) r.headers.emplace_back("ETag", *etag);
  return r;
}

FakeReply not_modified() {
  FakeReply r;
  r.status = 304;
  return r;
}

// Each test makes its own, so the cache file and the request log start empty.
struct Holidays : VaultHarness {
  std::filesystem::path file() const { return home.local("holidays.json"); }

  // Goes straight to holidays_get with a chosen clock, limit and address, without the dispatcher.
  json get(int64_t now, long timeout_ms = 2000) {
    HolidayCheck check;
    check.file = holidays_path(home.folders());
    check.now = now;
    check.timeout_ms = timeout_ms;
    check.base_url = service.base_url();
    return holidays_get(check);
  }
  json stored() const {
    // A missing file gives null and broken JSON a discarded value, so a bad cache fails the
    // comparisons instead of throwing.
    auto text = read_file(file());
    return text ? json::parse(*text, nullptr, false) : json();
  }
  void store(const std::string& text) {
    // The local folder does not exist in a new home, and opening the file would fail without it.
    home.make_folders();
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A cache holding kDoc with tag "v1", due again at `next_check`.
  void store_cache(int64_t next_check) {
    store(R"({"data":)" + kDoc + R"(,"etag":"\"v1\"","next_check":)" + std::to_string(next_check) + "}");
  }
  size_t asked() const { return service.requests_to(kHolidaysRoute).size(); }
};

}  // namespace

TEST(Holidays, FirstFetchIsStoredWithItsTagAndAWeekAhead) {
  Holidays h;
  h.store_identity("tok-id", kFarFuture);  // signed in: the request still carries no identity
  h.service.on("GET", kHolidaysRoute, listing(kDoc, "\"v1\""));

  json got = h.get(kNow);
  EXPECT_EQ(got, json::parse(kDoc));
  auto reqs = h.service.requests_to(kHolidaysRoute);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/holidays");
  for (const char* header : {"Authorization", "Accept-Language", "If-None-Match"})
    EXPECT_FALSE(reqs[0].has_header(header)) << header;

  // Compact, keys in order.
  auto text = read_file(h.file());
  ASSERT_TRUE(text);
  // The tag's own quotes are part of the stored value, hence the escapes. The next check is
  // 1767225600000 + 604800000 = 1767830400000.
  EXPECT_EQ(*text, R"({"data":)" + json::parse(kDoc).dump() + R"(,"etag":"\"v1\"","next_check":)" +
                       std::to_string(kNow + kWeek) + "}");
  // No temporary file may stay beside the cache once the write is done.
  EXPECT_FALSE(std::filesystem::exists(h.file().string() + ".tmp"));
}

TEST(Holidays, WithinTheWeekTheFileAnswersAndAfterItA304KeepsTheList) {
  Holidays h;
  h.service.on("GET", kHolidaysRoute, listing(kDoc, "\"v1\""));
  (void)h.get(kNow);
  // Forgets the first request, so the counts below cover just the later calls.
  h.service.clear_log();

  // The last millisecond before the check is due still answers from the file; the next one, kNow +
  // kWeek, asks the service.
  EXPECT_EQ(h.get(kNow + kWeek - 1), json::parse(kDoc));
  EXPECT_EQ(h.asked(), 0u);

  h.service.on("GET", kHolidaysRoute, not_modified());
  EXPECT_EQ(h.get(kNow + kWeek), json::parse(kDoc));
  auto reqs = h.service.requests_to(kHolidaysRoute);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("If-None-Match"), "\"v1\"");
  json cache = h.stored();
  EXPECT_EQ(cache["data"], json::parse(kDoc));
  EXPECT_EQ(cache["etag"], "\"v1\"");
  // The new week runs from the moment of the 304, here kNow + kWeek, while list and tag stay as
  // they were.
  EXPECT_EQ(cache["next_check"], kNow + 2 * kWeek);

  // A new list replaces the old one with its own tag.
  h.service.on("GET", kHolidaysRoute, listing(kNewDoc, "\"v2\""));
  EXPECT_EQ(h.get(kNow + 2 * kWeek), json::parse(kNewDoc));
  EXPECT_EQ(h.stored()["etag"], "\"v2\"");
}

TEST(Holidays, FailuresAnswerWhatIsStoredAndRetryAfterSixHours) {
  struct Case {
    const char* what;
    std::optional<FakeReply> reply;  // none: nothing listens on the port
  };
  // The replies fail at different depths: no connection, no reply in time, a bad status, a broken
  // body, or sound JSON of the wrong shape. All must end alike.
  const std::vector<Case> cases = {
      {"data without years", listing("{}", "\"v9\"")},
      {"data that is not an object", listing(R"([{"years":{}}])", "\"v9\"")},
      {"a body that is not JSON", FakeReply::text(200, "<html>holidays</html>")},
      {"an envelope saying success without data", FakeReply::json(200, R"({"success":true})")},
      {"a body cut short", FakeReply::cut_short(200, R"({"data":{"years":{"2026":[]}}})", 12)},
      {"status 500 with a list", FakeReply::json(500, R"({"data":{"years":{}}})")},
      {"status 404", FakeReply::json(404, R"({"success":false})")},
      {"closed without a reply", FakeReply::close_without_reply()},
      {"refused", std::nullopt},
      {"a hang past the limit", FakeReply::hang()},
      {"a list nested far too deep", listing(R"({"years":{"2026":)" + std::string(200, '[') +
                                                 std::string(200, ']') + "}}",
                                             std::nullopt)},
  };
  for (bool with_list : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_list ? ", list stored" : ", nothing stored"));
      Holidays h;
      // Due one millisecond ago, so the stored list cannot answer without a request first.
      if (with_list) h.store_cache(kNow - 1);
      if (c.reply) h.service.on("GET", kHolidaysRoute, *c.reply);
      else h.set_base("http://127.0.0.1:" + std::to_string(FakeService::closed_port()));

      HolidayCheck check;
      check.file = holidays_path(h.home.folders());
      check.now = kNow;
      // Short, so that the hanging reply ends quickly; the three seconds allowed below leave room
      // for a slow machine.
      check.timeout_ms = 300;
      // With nothing listening, the address is read from the environment variable instead of the
      // fake service.
      check.base_url = c.reply ? h.service.base_url() : std::string(std::getenv(kVaultBaseEnv));
      auto t0 = std::chrono::steady_clock::now();
      json got = holidays_get(check);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "the limit was not kept";

      EXPECT_EQ(got, with_list ? json::parse(kDoc) : json(nullptr));
      json cache = h.stored();
      // Written even when no list is stored, otherwise every call during an outage would ask
      // again. Here it is 1767225600000 + 21600000 = 1767247200000.
      EXPECT_EQ(cache["next_check"], kNow + kSixHours);
      if (with_list) {
        EXPECT_EQ(cache["data"], json::parse(kDoc));
        // The "v9" tag of a refused list must not replace "v1": a later 304 would then confirm a
        // list that was never stored.
        EXPECT_EQ(cache["etag"], "\"v1\"");
      } else {
        EXPECT_FALSE(cache.contains("data"));
      }
      // The refused case has no service to count requests on, so it ends here.
      if (!c.reply) continue;
      // Not before the six hours are up; then again.
      h.service.clear_log();
      (void)h.get(kNow + kSixHours - 1);
      EXPECT_EQ(h.asked(), 0u);
      h.service.on("GET", kHolidaysRoute, listing(kNewDoc, std::nullopt));
      EXPECT_EQ(h.get(kNow + kSixHours), json::parse(kNewDoc));
      EXPECT_EQ(h.asked(), 1u);
    }
  }
}

TEST(Holidays, TagsThatCannotGoBackAreStoredAsNull) {
  struct Case {
    const char* what;
    std::optional<std::string> etag;
    json stored;
  };
  // A kept tag is stored unchanged, weak prefix and inner tab included. Others become null, and
  // the list itself is accepted either way.
  const std::vector<Case> cases = {
      {"no tag", std::nullopt, nullptr},
      {"a weak tag", "W/\"abc\"", "W/\"abc\""},
      {"a tab inside", "\"a\tb\"", "\"a\tb\""},
      {"non-ASCII", "\"caf\xC3\xA9\"", nullptr},
      {"a control character", "\"a\x01z\"", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Holidays h;
    h.service.on("GET", kHolidaysRoute, listing(kDoc, c.etag));
    EXPECT_EQ(h.get(kNow), json::parse(kDoc));
    EXPECT_EQ(h.stored()["etag"], c.stored);
    // The next check sends the tag only when one was kept.
    h.service.clear_log();
    h.service.on("GET", kHolidaysRoute, listing(kDoc, c.etag));
    (void)h.get(kNow + kWeek);
    // The week has passed, so one request is certain, and its header shows whether the stored tag
    // was used.
    auto reqs = h.service.requests_to(kHolidaysRoute);
    ASSERT_EQ(reqs.size(), 1u);
    if (c.stored.is_null()) {
      EXPECT_FALSE(reqs[0].has_header("If-None-Match"));
    } else {
      EXPECT_EQ(reqs[0].header("If-None-Match"), c.stored.get<std::string>());
    }
  }
}

TEST(Holidays, OddNextCheckValuesCountAsDue) {
  struct Case {
    const char* what;
    std::string next_check;  // JSON text; empty: the key is missing
    bool due;
  };
  // The value counts when it is a JSON integer later than now and at most a week ahead.
  // 1.767312e12 equals kNow plus one day, yet it is due because it is written as a floating-point
  // number.
  const std::vector<Case> cases = {
      {"one millisecond ahead", std::to_string(kNow + 1), false},
      {"exactly a week ahead", std::to_string(kNow + kWeek), false},
      {"now", std::to_string(kNow), true},
      {"missing", "", true},
      {"null", "null", true},
      {"a text", "\"" + std::to_string(kNow + kWeek) + "\"", true},
      {"an exponent, a day ahead", "1.767312e12", true},
      {"a fraction", std::to_string(kNow + 1) + ".5", true},
      {"negative", "-5", true},
      {"a week and a millisecond ahead", std::to_string(kNow + kWeek + 1), true},
      {"centuries ahead", "9000000000000000000", true},
      {"beyond a signed 64-bit value", "18446744073709551615", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Holidays h;
    std::string text = R"({"data":)" + kDoc + R"(,"etag":"\"v1\"")";
    // An empty text leaves the key out altogether, which differs from the case with an explicit
    // null.
    if (!c.next_check.empty()) text += R"(,"next_check":)" + c.next_check;
    h.store(text + "}");
    h.service.on("GET", kHolidaysRoute, not_modified());
    // The answer is the same list whether or not a request was made, so the request count is what
    // separates the cases.
    EXPECT_EQ(h.get(kNow), json::parse(kDoc));
    EXPECT_EQ(h.asked(), c.due ? 1u : 0u);
    if (c.due) {
      // The 304 puts a sound time back in place of the odd one.
      EXPECT_EQ(h.stored()["next_check"], kNow + kWeek);
    }
  }
}

TEST(Holidays, AnUnreadableCacheIsKeptAsideAndReplacedByAFreshFetch) {
  // Three ways to be unreadable: JSON cut short, valid JSON that is not an object, and brackets
  // nested 300 deep.
  for (std::string bad : {std::string("{\"data\":"), std::string("[1,2]"), std::string(300, '[')}) {
    SCOPED_TRACE(bad.substr(0, 20));
    Holidays h;
    h.store(bad);
    h.service.on("GET", kHolidaysRoute, listing(kDoc, "\"v1\""));
    EXPECT_EQ(h.get(kNow), json::parse(kDoc));
    EXPECT_EQ(h.asked(), 1u);
    EXPECT_EQ(h.stored()["data"], json::parse(kDoc));
    // The backup holds the old bytes unchanged, so nothing is lost when the fresh list takes the
    // file's place.
    EXPECT_EQ(read_file(holidays_backup_path(h.file())), bad);
  }
}

TEST(Holidays, AStoredFileLargerThanAnyListIsNotReadButMovedAside) {
  Holidays h;
  // A list that is valid JSON and far too large: it would be read whole.
  std::string big = R"({"data":{"years":{"pad":")" + std::string(kHolidayMaxBytes + 4096, 'x') + R"("}},"next_check":)" +
                    std::to_string(kNow + 1000) + "}";
  // The next check lies a second ahead, so if this file were read, it would answer by itself and
  // no request would be made.
  h.store(big);
  h.service.on("GET", kHolidaysRoute, listing(kDoc, "\"v1\""));
  EXPECT_EQ(h.get(kNow), json::parse(kDoc)) << "the file counts as no list";
  EXPECT_EQ(h.asked(), 1u);
  EXPECT_EQ(h.stored()["data"], json::parse(kDoc));
  EXPECT_EQ(read_file(holidays_backup_path(h.file())), big);
}

TEST(Holidays, A304WithoutAStoredListIsNoSuccess) {
  // A tag without its list: nothing to revalidate, so the full list is asked for.
  Holidays h;
  // A next check of 0 lies far before kNow, so the request is made at once.
  h.store(R"({"etag":"\"v1\"","next_check":0})");
  h.service.on("GET", kHolidaysRoute, not_modified());
  EXPECT_EQ(h.get(kNow), json(nullptr));
  auto reqs = h.service.requests_to(kHolidaysRoute);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].has_header("If-None-Match"));
  // Counted as a failure: six hours, not the week that a 304 earns when a list is stored.
  EXPECT_EQ(h.stored()["next_check"], kNow + kSixHours);
}

TEST(Holidays, TheCacheIsReplacedWholeNotRewrittenInPlace) {
  Holidays h;
  h.store_cache(kNow - 1);
  const std::string before = *read_file(h.file());
  // A reader that opened the old file keeps reading the old file.
  std::ifstream reader(h.file(), std::ios::binary);
  // The reader has opened the file but read nothing yet, so its bytes are fetched after the
  // replacement. Had the file been rewritten in place, the new list would show through it.
  h.service.on("GET", kHolidaysRoute, listing(kNewDoc, "\"v2\""));
  EXPECT_EQ(h.get(kNow), json::parse(kNewDoc));
  std::stringstream seen;
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), before);
  EXPECT_EQ(h.stored()["data"], json::parse(kNewDoc));
  EXPECT_FALSE(std::filesystem::exists(h.file().string() + ".tmp"));
}

TEST(Holidays, WithoutALocalFolderEveryCallFetchesAndNothingIsWritten) {
  Holidays h;
  h.service.on("GET", kHolidaysRoute, listing(kDoc, "\"v1\""));
  // The file is left unset, which is what holidays_path gives for empty folders.
  HolidayCheck check;
  check.now = kNow;
  check.base_url = h.service.base_url();
  EXPECT_FALSE(holidays_path(Folders{}).has_value());
  EXPECT_EQ(holidays_get(check), json::parse(kDoc));
  // Same time as the first call, yet it asks again, since without a file no next check is
  // remembered.
  EXPECT_EQ(holidays_get(check), json::parse(kDoc));
  EXPECT_EQ(h.asked(), 2u);
  EXPECT_FALSE(std::filesystem::exists(h.home.folders().local));
}

TEST(Holidays, TheCommandRunsOnThePoolAndNeverFails) {
  const Command* cmd = all_commands().find("holidays_get");
  ASSERT_NE(cmd, nullptr);
  // The fetch can block until its time limit, so the command must not run on the main loop.
  EXPECT_TRUE(cmd->async);
  Holidays h;
  h.service.on("GET", kHolidaysRoute, listing(kDoc, "\"v1\""));
  Answer a = h.call("holidays_get");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(json(*a), json::parse(kDoc));
  EXPECT_TRUE(std::filesystem::exists(h.file()));

  Holidays offline;
  // With an empty base address and no cache there is no list to give, and the command answers null
  // instead of an error.
  offline.set_base("");
  Answer b = offline.call("holidays_get");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_TRUE(b->is_null());
}

TEST(Holidays, AStoredTagThatWouldBreakTheRequestIsNotSent) {
  Holidays h;
  // The raw string keeps the backslashes, so parsing the JSON turns \r\n into a real line break.
  // Sent as it is, the tag would end its own header and start a second one.
  h.store(R"({"data":)" + kDoc + R"(,"etag":"\"v1\"\r\nX-Injected: 1","next_check":0})");
  h.service.on("GET", kHolidaysRoute, listing(kNewDoc, "\"v2\""));
  EXPECT_EQ(h.get(kNow), json::parse(kNewDoc));
  auto reqs = h.service.requests_to(kHolidaysRoute);
  ASSERT_EQ(reqs.size(), 1u);
  // The tag is left out whole, not cut at the break, so the service is asked for the full list and
  // the new tag replaces the stored one.
  EXPECT_FALSE(reqs[0].has_header("If-None-Match"));
  EXPECT_FALSE(reqs[0].has_header("X-Injected"));
  EXPECT_EQ(h.stored()["etag"], "\"v2\"");
}
