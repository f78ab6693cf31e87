// A hostile or merely slow service: bodies without end, downloads without
// end, replies dripped a byte at a time, and objects of great width. Every
// call ends with its failure text and writes nothing of what it refused, and
// work that needs no service is answered meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "../fake-service/fake_updates.h"
#include "holidays/holidays.h"
#include "net/http.h"
#include "store_harness.h"
#include "sync/client.h"
#include "update/updater.h"
#include "vault/link_token.h"

using namespace wombi;
using namespace wombi::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both services on one fake: the web service, the chat game and the updates.
struct Hostile : StoreHarness {
  FakeUpdates updates{service};

  // The game's address goes into the process environment and the updater's settings into global
  // state, so both would outlive the object if the destructor did not clear them. Only one Hostile
  // should be alive at a time.
  Hostile() {
    setenv(kGameBaseEnv, service.base_url().c_str(), 1);
    set_updater_settings(updates.settings());
  }
  ~Hostile() {
    unsetenv(kGameBaseEnv);
    set_updater_settings({});
  }
  void link() {
    nlohmann::ordered_json j{{"token", "game-tok"}, {"exp", kFarFuture}, {"display_name", "Mochi"}};
    entry(kLinkTokenEntry) = j.dump();
  }
  fs::path display_dir() const { return home.local("display") / "owl"; }
};

// Nothing but blanks, which JSON allows before a value: the text never becomes complete, nor
// plainly wrong, so a parser would have no reason to stop early. 64 such pieces make 4 MiB.
FakeReply endless() { return FakeReply::endless(200, std::string(64 * 1024, ' ')); }

// One pose with one file, so that after this manifest the command goes on to ask for walk.webp.
std::string one_pose_display_manifest() {
  return FakeCatalogue::envelope(
      ojson{{"actions", {{"walk", {{"file", "walk.webp"}, {"sha256", sha256_hex("walk")}}}}}});
}

// The stall limit is process-wide. The destructor passes 0 even when a failed ASSERT leaves the
// test early, so the short limit does not reach later tests.
struct ShortStall {
  explicit ShortStall(long ms) { net::set_default_stall_ms_for_tests(ms); }
  ~ShortStall() { net::set_default_stall_ms_for_tests(0); }
};

}  // namespace

TEST(HostileService, EveryBodyHeldInMemoryHasItsBoundAndNothingOfItIsWritten) {
  struct Case {
    const char* command;
    json args;
    std::string method, path;                 // where the endless body comes from
    std::function<void(Hostile&)> also;       // the rest of the service
    std::optional<std::string> error;         // none: the command answers null
  };
  const std::string network = "NETWORK|連線失敗：the reply is larger than ";
  // vault_display_character comes twice because it fetches in two steps. First the manifest itself
  // is endless and stops at 1 MiB; then the manifest is answered properly, so the endless reply is
  // the picture, with its bound of 8 MiB.
  const std::vector<Case> cases = {
      {"fetch_pet_me", json::object(), "GET", "/api/pets/me", nullptr, network + "4 MiB"},
      {"pet_link", json{{"code", "MOCHI"}}, "POST", "/api/pets/link/redeem", nullptr, network + "4 MiB"},
      {"vault_notifications", json::object(), "GET", "/api/v1/notifications", nullptr, network + "4 MiB"},
      {"vault_list_characters", json::object(), "GET", "/api/v1/characters", nullptr, network + "4 MiB"},
      {"check_update", json::object(), "GET", "/api/v1/app/update/linux/1.4.1", nullptr,
       "NETWORK|檢查更新失敗：the reply is larger than 256 KiB"},
      {"vault_download_character", json{{"characterId", "owl"}}, "GET", "/api/v1/characters/owl/manifest", nullptr,
       network + "1 MiB"},
      {"vault_display_character", json{{"id", "owl"}}, "GET", "/api/v1/characters/owl/display-manifest", nullptr,
       network + "1 MiB"},
      {"vault_display_character", json{{"id", "owl"}}, "GET", "/api/v1/characters/owl/preview/walk.webp",
       [](Hostile& h) {
         h.service.on("GET", "/api/v1/characters/owl/display-manifest", FakeReply::json(200, one_pose_display_manifest()));
       },
       network + "8 MiB"},
      {"holidays_get", json::object(), "GET", kHolidaysRoute, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new harness for each case, so that no route or file of one case can decide the next.
    Hostile h;
    h.link();
    h.service.on(c.method, c.path, endless());
    if (c.also) c.also(h);
    auto start = Clock::now();
    Answer a = h.call(c.command, c.args);
    std::string what = std::string(c.command) + " " + c.path;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << what;
    if (c.error) {
      ASSERT_FALSE(a.ok()) << what;
      EXPECT_EQ(a.error(), *c.error) << what;
    } else {
      ASSERT_TRUE(a.ok()) << what << ": " << a.error();
      EXPECT_TRUE(a->is_null()) << what;
    }
    EXPECT_FALSE(fs::exists(h.chars())) << what;
    EXPECT_FALSE(fs::exists(h.display_dir() / "walk.webp")) << what;
    // A failed fetch may leave a holidays file, but then its data has to be null; no file at all
    // passes too.
    if (auto file = holidays_path(h.home.folders()); file && fs::exists(*file)) {
      EXPECT_TRUE(json::parse(*read_file(*file))["data"].is_null()) << what;
    }
  }
}

TEST(HostileService, AnEndlessFileStopsAtItsBoundAndLeavesNoPartOfIt) {
  Hostile h;
  FakeCharacter c = owl(2, "a");
  h.shop.publish(c);
  h.service.on("GET", FakeCatalogue::asset_target("owl", "sleep.webp", 2), endless());
  Answer a = h.install("owl");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "NETWORK|連線失敗：the reply is larger than 64 MiB");
  // What was complete stays in the ".part" folder; the endless file left nothing.
  auto left = h.files_of("owl@2.part");
  // Names and contents are compared together, so even an empty sleep.webp would fail here.
  // eat.webm was served as published and is kept.
  EXPECT_EQ(left, (std::map<std::string, std::string>{{"eat.webm", "eat bytes a"}}));
  EXPECT_FALSE(fs::exists(h.chars() / "owl@2"));
}

TEST(HostileService, DrippedRepliesEndAndWorkWithoutTheServiceIsAnsweredMeanwhile) {
  // In a window of 4 s, a byte every 100 ms brings some 40 bytes, far below the 1 KiB named in the
  // failure text. Without that limit the 100000 bytes would take 10000 s.
  ShortStall stall(4000);
  Hostile h;
  h.link();
  // A byte every 100 ms: the transfer never stands still for long, it only crawls.
  h.service.on("GET", "/api/pets/me", FakeReply::drip(200, std::string(100000, ' '), 1, 100));
  h.service.on("GET", kHolidaysRoute, FakeReply::json(200, R"({"success":true,"data":{"years":{}}})"));
  Dispatcher d(h.app, all_commands(), 16);
  std::vector<std::optional<Answer>> drips(16);
  // Each callback keeps a reference into the vector, which therefore must not grow after this
  // point.
  for (auto& slot : drips) d.dispatch_command(Call{"fetch_pet_me", json::object(), "pet"}, [&slot](const Answer& a) { slot = a; });
  auto until = Clock::now() + std::chrono::seconds(10);
  // All the slow requests must have reached the service before the quick calls are made; otherwise
  // those could be answered before anything stood in their way, and the test would prove nothing.
  while (h.service.requests_to("/api/pets/me").size() < drips.size() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(h.service.requests_to("/api/pets/me").size(), drips.size());

  std::optional<Answer> usage, holidays;
  d.dispatch_command(Call{"cache_usage", json::object(), "console"}, [&](const Answer& a) { usage = a; });
  d.dispatch_command(Call{"holidays_get", json::object(), "console"}, [&](const Answer& a) { holidays = a; });
  auto any_drip_ended = [&] { return std::any_of(drips.begin(), drips.end(), [](const auto& a) { return a.has_value(); }); };
  bool drips_ended_first = false;
  until = Clock::now() + std::chrono::seconds(30);
  while ((!usage || !holidays) && Clock::now() < until) {
    h.fake.shell.drain();
    // Looked at after the drain: a drip counts as first only if it has ended while a quick answer
    // is still outstanding. If one drain delivers both, the flag stays false.
    if ((!usage || !holidays) && any_drip_ended()) drips_ended_first = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(usage && holidays) << "work that needs no slow service waited behind it";
  EXPECT_FALSE(drips_ended_first) << "answered only once the drips had ended";
  EXPECT_TRUE(usage->ok()) << usage->error();
  ASSERT_TRUE(holidays->ok()) << holidays->error();
  EXPECT_EQ(json(holidays->value()), json::parse(R"({"years":{}})"));

  // The lowest rate ends every drip within a few stall windows.
  until = Clock::now() + std::chrono::seconds(30);
  while (!std::all_of(drips.begin(), drips.end(), [](const auto& a) { return a.has_value(); }) && Clock::now() < until) {
    h.fake.shell.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& a : drips) {
    ASSERT_TRUE(a.has_value()) << "a dripped reply still runs";
    ASSERT_FALSE(a->ok());
    // A prefix test, since the rest of the text may vary. The code is BAD_DATA, not NETWORK as for
    // an oversized body: a stall after the status leaves a reply with a broken body, while passing
    // the bound fails the whole request.
    EXPECT_EQ(a->error().rfind("BAD_DATA|回應解析失敗：the transfer stalled: less than 1 KiB", 0), 0u) << a->error();
  }
}

TEST(HostileService, AWideReplyIsAnsweredWhole) {
  Hostile h;
  h.link();
  std::string body = "{";
  const int n = 200000;
  // Keys count down while values count up: {"k200000":0,"k199999":1, and so on to "k1":199999}.
  // Sorting the keys would change the text, so the comparison below also proves the order. The
  // whole is about 3.2 million bytes, under the 4 MiB bound.
  for (int i = 0; i < n; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(n - i) + "\":" + std::to_string(i);
  body += "}";
  ASSERT_LT(body.size(), net::kDefaultMaxBody);
  h.service.on("GET", "/api/pets/me", FakeReply::json(200, body));
  auto start = Clock::now();
  Answer a = h.call("fetch_pet_me");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << "a generous bound: this reads in well under a second";
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->dump(), body) << "every member, in the order sent";
}
