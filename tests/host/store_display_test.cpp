// The display cache against our fake web service: what an online call asks
// and answers without any identity, the offline and refused fallbacks,
// digests deciding what is fetched again, and manifests refused before
// anything is written.
#include <gtest/gtest.h>

#include <functional>

#include "../fake-service/fake_characters.h"
#include "settings/locale.h"
#include "shell/files.h"
#include "vault_harness.h"

using namespace wombi;
using namespace wombi::test;
namespace fs = std::filesystem;

namespace {

const std::string kManifestPath = "/api/v1/characters/owl/display-manifest";
// Must match the path the client asks for, since replies are registered and requests compared
// under it.
std::string preview(const std::string& name) { return "/api/v1/characters/owl/preview/" + name; }

struct Pose {
  std::string file;
  std::string bytes;
};

// walk and wave carry digests; wave's entry transition, idle (no digest) and
// a non-object action are no display entries.
nlohmann::ordered_json display_manifest(const Pose& walk, const Pose& wave, const std::string& name = "貓頭鷹") {
  using oj = nlohmann::ordered_json;
  // An ordered object keeps wave ahead of walk, so the tests can tell the order of the manifest
  // from the order the cache works in.
  oj m = oj::object();
  m["manifest_version"] = 2;
  m["display_name"] = name;
  m["character_id"] = "owl";
  m["actions"] = {
      {"wave", {{"file", wave.file}, {"sha256", sha256_hex(wave.bytes)}, {"n", 6},
                {"transitions", {{"enter", {{"file", "in.webp"}, {"sha256", sha256_hex("in")}}}}}}},
      {"walk", {{"file", walk.file}, {"sha256", sha256_hex(walk.bytes)}, {"n", 4}}},
      {"idle", {{"file", "idle.webp"}}},
      {"zz", 5},
  };
  return m;
}

// The poses have their values before the constructor body publishes them. A test that changes walk
// or wave must call publish() again, or the service keeps serving the old bytes and digests.
struct DisplayHarness : VaultHarness {
  Pose walk{"walk.webp", "walk"};
  Pose wave{"wave.webm", "wave"};

  DisplayHarness() { publish(); }

  void publish(const std::string& name = "貓頭鷹") {
    // Digests are computed from the current pose bytes, so manifest and previews agree after each
    // publish(). A test that wants a bad reply has to register it after this call.
    service.on("GET", kManifestPath, FakeReply::json(200, FakeCatalogue::envelope(display_manifest(walk, wave, name))));
    for (const Pose* p : {&walk, &wave}) {
      service.on("GET", preview(p->file), FakeReply::text(200, p->bytes, "application/octet-stream"));
    }
  }

  fs::path dir() const { return home.local("display") / "owl"; }
  // Takes json rather than a string so that a test can pass an id of the wrong type.
  Answer display(json id = "owl") { return call("vault_display_character", json{{"id", id}}); }

  size_t preview_requests() const {
    size_t n = 0;
    for (const auto& r : service.requests()) n += r.path().find("/preview/") != std::string::npos;
    return n;
  }
  // Every name in the cache folder with its bytes.
  std::map<std::string, std::string> cached() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With the error code, a missing folder yields an empty map instead of an exception. Each
    // entry must be a readable file, because the result of read_file is dereferenced unchecked.
    for (const auto& e : fs::directory_iterator(dir(), ec)) out[e.path().filename().string()] = *read_file(e.path());
    return out;
  }
};

// Parsing into plain json sorts the keys, which gives the form the cached manifest.json is
// expected to have: sorted, indented by two.
std::string sorted_text(const nlohmann::ordered_json& j) { return json::parse(j.dump()).dump(2); }

}  // namespace

TEST(DisplayCache, OnlineWithoutIdentityAnswersDataUrlsAndFillsTheCache) {
  DisplayHarness h;  // the keyring holds nothing
  set_locale("en");
  // The blanks around the id are deliberate: it is trimmed before use, and the request still goes
  // to the owl paths.
  Answer a = h.display(" owl\t");
  // The locale outlives this test, so it is put back before the first assertion that could return
  // early.
  set_locale("zh-Hant");
  ASSERT_TRUE(a.ok()) << a.error();

  // The media type follows the file extension, as the service sends both as
  // application/octet-stream. walk comes first although the manifest lists wave first, and ordered
  // json compares order too.
  EXPECT_EQ((*a)["files"], (ojson{{"walk.webp", "data:image/webp;base64,d2Fsaw=="},
                                  {"wave.webm", "data:video/webm;base64,d2F2ZQ=="}}));
  EXPECT_EQ(json::parse((*a)["manifest"].dump()), json::parse(display_manifest(h.walk, h.wave).dump()));

  auto manifests = h.service.requests_to(kManifestPath);
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].header("accept-language"), std::optional<std::string>("en"));
  EXPECT_FALSE(manifests[0].has_header("authorization"));
  std::vector<std::string> previews;
  for (const auto& r : h.service.requests()) {
    if (r.path().find("/preview/") == std::string::npos) continue;
    previews.push_back(r.target);
    EXPECT_FALSE(r.has_header("authorization")) << r.target;
    EXPECT_FALSE(r.has_header("accept-language")) << r.target;
  }
  // Exactly two downloads: the transition's in.webp and idle.webp, which has no digest, are not
  // asked for.
  EXPECT_EQ(previews, (std::vector<std::string>{preview("walk.webp"), preview("wave.webm")}));

  EXPECT_EQ(h.cached(), (std::map<std::string, std::string>{
                            {"manifest.json", sorted_text(display_manifest(h.walk, h.wave))},
                            {"walk.webp", "walk"},
                            {"wave.webm", "wave"}}));
}

TEST(DisplayCache, WhenTheManifestRequestFailsACompleteCacheAnswers) {
  struct Case {
    const char* what;
    std::function<void(DisplayHarness&)> prepare;
    bool want_cache;
    std::string want_error_start;  // when the cache cannot serve
  };
  // Nothing listens on this port, so a connection fails at once without leaving the machine.
  const std::string closed = "http://127.0.0.1:" + std::to_string(FakeService::closed_port());
  // Only a complete cache may stand in for the service. With any piece gone, the caller gets the
  // error of the manifest request itself, not one about the cache.
  const std::vector<Case> cases = {
      {"server stopped, complete cache", [&](DisplayHarness& h) { h.set_base(closed); }, true, ""},
      {"401, complete cache",
       [](DisplayHarness& h) { h.service.on("GET", kManifestPath, FakeReply::json(401, "{}")); }, true, ""},
      {"envelope refusal, complete cache",
       [](DisplayHarness& h) {
         h.service.on("GET", kManifestPath, FakeReply::json(200, R"({"success":false,"error":"維護中"})"));
       },
       true, ""},
      {"server stopped, a cached file gone",
       [&](DisplayHarness& h) {
         fs::remove(h.dir() / "wave.webm");
         h.set_base(closed);
       },
       false, "NETWORK|連線失敗："},
      {"401, the cached manifest gone",
       [](DisplayHarness& h) {
         fs::remove(h.dir() / "manifest.json");
         h.service.on("GET", kManifestPath, FakeReply::json(401, "{}"));
       },
       false, "SESSION_EXPIRED|"},
      {"server stopped, no cache",
       [&](DisplayHarness& h) {
         fs::remove_all(h.dir());
         h.set_base(closed);
       },
       false, "NETWORK|連線失敗："},
  };
  for (const auto& c : cases) {
    DisplayHarness h;
    Answer first = h.display();
    ASSERT_TRUE(first.ok()) << first.error();
    c.prepare(h);
    // Drops the requests of the filling call, so that the count below covers the second call
    // alone.
    h.service.clear_log();
    Answer a = h.display();
    if (c.want_cache) {
      ASSERT_TRUE(a.ok()) << c.what << ": " << a.error();
      // The cached answer must match the online one byte for byte, so a caller cannot tell them
      // apart.
      EXPECT_EQ(a->dump(), first->dump()) << c.what;
    } else {
      ASSERT_FALSE(a.ok()) << c.what;
      // A prefix test, because the text after it can vary with the cause of the failure.
      EXPECT_EQ(a.error().rfind(c.want_error_start, 0), 0u) << c.what << ": " << a.error();
    }
    EXPECT_EQ(h.preview_requests(), 0u) << c.what;
  }
}

TEST(DisplayCache, MatchingFilesAreNotFetchedAgainButTheManifestIsRewritten) {
  DisplayHarness h;
  ASSERT_TRUE(h.display().ok());
  // Only the name changes; the pose bytes and so their digests stay the same, which is why no
  // preview is needed.
  h.publish("Owl the Second");
  h.service.clear_log();
  Answer again = h.display();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(h.preview_requests(), 0u);
  EXPECT_EQ((*again)["manifest"]["display_name"], "Owl the Second");
  EXPECT_EQ(*read_file(h.dir() / "manifest.json"), sorted_text(display_manifest(h.walk, h.wave, "Owl the Second")));

  // A cached file changed by hand is fetched again; only that one.
  ASSERT_TRUE(write_file_atomic(h.dir() / "walk.webp", "scribbled").ok());
  h.service.clear_log();
  ASSERT_TRUE(h.display().ok());
  // The digest is checked against the bytes on disk, so "scribbled" no longer matches walk's
  // sha256 while wave.webm still passes.
  ASSERT_EQ(h.preview_requests(), 1u);
  EXPECT_EQ(*read_file(h.dir() / "walk.webp"), "walk");
}

TEST(DisplayCache, AFailedPreviewLeavesTheCacheAsItWas) {
  struct Case {
    const char* what;
    FakeReply reply;
    std::string error;
  };
  // Unlike a failed manifest request, a failed preview does not fall back to the cache: the call
  // reports the error. A 401 here is a plain HTTP error, not an expired session, and 204 fails
  // although it is a success status.
  const std::vector<Case> cases = {
      {"refused", FakeReply::json(401, "{}"), "HTTP|下載失敗（HTTP 401）"},
      {"not 200", FakeReply::text(204, ""), "HTTP|下載失敗（HTTP 204）"},
      {"other bytes", FakeReply::text(200, "not the owl", "application/octet-stream"),
       "CHECKSUM|walk.webp 展示檔校驗失敗（sha256 不符）"},
  };
  for (const auto& c : cases) {
    DisplayHarness h;
    ASSERT_TRUE(h.display().ok());
    const auto before = h.cached();
    h.walk.bytes = "walk, new";
    h.publish("新版");
    // Comes after publish(), which would otherwise put the good reply back. The manifest now
    // carries the digest of "walk, new", so the cached walk.webp is stale and has to be fetched.
    h.service.on("GET", preview("walk.webp"), c.reply);
    Answer a = h.display();
    ASSERT_FALSE(a.ok()) << c.what;
    EXPECT_EQ(a.error(), c.error) << c.what;
    EXPECT_EQ(h.cached(), before) << c.what;  // no partial file, the old manifest kept
  }
}

TEST(DisplayCache, ADownloadCutShortNeverLeavesTruncatedArt) {
  DisplayHarness h;
  ASSERT_TRUE(h.display().ok());
  const auto before = h.cached();
  // New bytes mean a new digest, which forces a download that can then be interrupted.
  h.walk.bytes = std::string(64 * 1024, 'w');
  h.publish("新版");
  h.service.on("GET", preview("walk.webp"), FakeReply::cut_short(200, h.walk.bytes, 1000));
  Answer a = h.display();
  ASSERT_FALSE(a.ok());
  // The broken transfer is reported as such, before any checksum complaint about the partial
  // bytes.
  EXPECT_EQ(a.error().rfind("NETWORK|下載中斷：", 0), 0u) << a.error();
  EXPECT_EQ(h.cached(), before);
  // Offline afterwards, the old complete set still serves.
  h.set_base("http://127.0.0.1:" + std::to_string(FakeService::closed_port()));
  Answer offline = h.display();
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_EQ((*offline)["files"]["walk.webp"], "data:image/webp;base64,d2Fsaw==");
}

TEST(DisplayCache, ManifestsWithoutUsableEntriesAreRefusedBeforeAnythingIsWritten) {
  using oj = nlohmann::ordered_json;
  // Has the length of a real sha256 in hex, so the entries using it are refused for their file
  // name and not for their digest.
  const std::string h64(64, 'a');
  struct Case {
    const char* what;
    oj actions;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no sha256 anywhere", {{"walk", {{"file", "walk.webp"}}}, {"sit", {{"file", "sit.webp"}, {"sha256", 7}}}},
       "BAD_DATA|此角色沒有展示用動作"},
      {"actions not an object", oj::array({"walk"}), "BAD_DATA|此角色沒有展示用動作"},
      {"a name climbing out", {{"walk", {{"file", "../walk.webp"}, {"sha256", h64}}}},
       "BAD_DATA|展示 manifest 的檔名不合法：\"../walk.webp\""},
      {"the cache's own manifest", {{"walk", {{"file", "manifest.json"}, {"sha256", h64}}}},
       "BAD_DATA|展示 manifest 的檔名不合法：\"manifest.json\""},
      {"a sub-folder", {{"walk", {{"file", "a/walk.webp"}, {"sha256", h64}}}},
       "BAD_DATA|展示 manifest 的檔名不合法：\"a/walk.webp\""},
  };
  for (const auto& c : cases) {
    // Run with and without a cache: a refusal must neither create the folder nor touch one that is
    // already filled.
    for (bool with_cache : {false, true}) {
      DisplayHarness h;
      if (with_cache) {
        ASSERT_TRUE(h.display().ok());
      }
      const auto before = h.cached();
      h.service.on("GET", kManifestPath, FakeReply::json(200, FakeCatalogue::envelope({{"actions", c.actions}})));
      h.service.clear_log();
      Answer a = h.display();
      ASSERT_FALSE(a.ok()) << c.what;
      EXPECT_EQ(a.error(), c.error) << c.what;  // a cache never stands in for a bad manifest
      EXPECT_EQ(h.preview_requests(), 0u) << c.what;
      EXPECT_EQ(h.cached(), before) << c.what;
      // Without an earlier cache, even the empty folder must not appear.
      EXPECT_EQ(fs::exists(h.dir()), with_cache) << c.what;
    }
  }
}

TEST(DisplayCache, ABadIdIsRefusedWithoutARequest) {
  // Covers upper case, blank, path characters, a hyphen and a non-ASCII letter. The id becomes
  // part of both the request path and the cache folder, so it is refused before either is used.
  for (std::string bad : {"Owl", "", "  ", "owl/../x", "o-wl", "owl\u00e9"}) {
    DisplayHarness h;
    Answer a = h.display(bad);
    ASSERT_FALSE(a.ok()) << bad;
    EXPECT_EQ(a.error(), "BAD_INPUT|character_id 不合法") << bad;
    EXPECT_TRUE(h.service.requests().empty()) << bad;
  }
  DisplayHarness h;
  // A number fails while the arguments are decoded, ahead of the id check, hence the different
  // message.
  Answer a = h.display(5);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().rfind("invalid args `id`", 0), 0u) << a.error();
  EXPECT_TRUE(h.service.requests().empty());
}

TEST(DisplayCache, NamesUpToTheFileSystemsLimitAreCached) {
  DisplayHarness h;
  // 250 letters plus a five-character extension make 255 bytes, the usual limit for one name on
  // Linux. A temporary file named by adding a suffix to the final name would go over it and fail.
  h.walk = {std::string(250, 'w') + ".webp", "walk"};
  h.wave = {std::string(250, 'v') + ".webm", "wave"};
  // The constructor has already published the short names, so the long ones need a manifest and
  // previews of their own.
  h.publish();
  Answer a = h.display();
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(h.cached(), (std::map<std::string, std::string>{
                            {"manifest.json", sorted_text(display_manifest(h.walk, h.wave))},
                            {h.walk.file, "walk"},
                            {h.wave.file, "wave"}}));
}
