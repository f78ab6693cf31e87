// Installing characters from the fake web service: answers, progress events,
// files on disk, reuse of unchanged files, refusals before anything is
// touched, download failures, the sweep, and a crash in the middle of the swap.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "characters/characters.h"
#include "settings/locale.h"
#include "store/install.h"
#include "store/removed.h"
#include "store_harness.h"

using namespace wombi;
using namespace wombi::test;
namespace fs = std::filesystem;

namespace {

// The order is part of the checks: it is the order in which the install reports and requests the
// files, so tests compare index i here with the i-th progress event and the i-th asset request.
const std::vector<std::string> kListed = {"eat.webm", "sleep.webp", "lie down.webp", "walk.webp"};

// Builds the whole content of a finished folder, name to bytes, so that comparing it with files_of
// also catches a file too many. For the owl that is four assets plus three manifests, seven
// entries. manifest.json and the zh-Hant copy get the same text, so this fits installs made while
// the interface language is zh-Hant.
std::map<std::string, std::string> expected_files(const FakeCharacter& c, bool english_copy = true) {
  std::map<std::string, std::string> out;
  for (const auto& f : c.files) out[f.file] = f.bytes;
  out["manifest.json"] = manifest_file_text(c, "zh-Hant");
  out["manifest.zh-Hant.json"] = manifest_file_text(c, "zh-Hant");
  if (english_copy) out["manifest.en.json"] = manifest_file_text(c, "en");
  return out;
}

// The stall limit is set through a free function and outlives a test, so the destructor sets it to
// 0 on every way out of the scope, including the early return of a failed ASSERT.
struct StallFor {
  explicit StallFor(long ms) { set_download_stall_ms_for_tests(ms); }
  ~StallFor() { set_download_stall_ms_for_tests(0); }
};

class Language {
 public:
  // saved_ is filled in the initialiser list, before the body calls set_locale; the other way
  // round the destructor would restore the new language instead of the former one.
  explicit Language(const std::string& lang) : saved_(current_locale()) { set_locale(lang); }
  ~Language() { set_locale(saved_); }

 private:
  std::string saved_;
};

}  // namespace

TEST(StoreInstall, AFreshInstallAnswersReportsAndLaysOutTheFolder) {
  StoreHarness h;
  auto c = owl(3, "v3");
  h.shop.publish(c);
  // Taken before the install so that the later comparison counts menus set by the install, not
  // those set while the harness was built.
  int menus_before = h.fake.tray.menu_sets;

  Answer a = h.install(" \t owl\u3000");  // white space around the id, an ideographic space included
  ASSERT_TRUE(a.ok()) << a.error();
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(a->dump(), R"({"characterId":"owl","rev":3,"files":4,"fetched":4})");

  // Progress in order, then the change.
  std::vector<json> progress;
  for (const auto& e : h.fake.shell.events_named("vault-progress")) progress.push_back(json::parse(e.payload));
  // Four "downloading" events, one per file, and the closing "done" event.
  ASSERT_EQ(progress.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    // done counts the files finished before the one named: eat.webm reports 0 of 4 and walk.webp 3
    // of 4. The value 4 appears first in the closing event.
    json want = {{"characterId", "owl"}, {"file", kListed[i]}, {"done", i}, {"total", 4}, {"phase", "downloading"}};
    EXPECT_EQ(progress[i], want) << i;
  }
  // The closing event carries no "file" key. Whole objects are compared, so a key too many would
  // fail as well.
  EXPECT_EQ(progress[4], json::parse(R"({"characterId":"owl","done":4,"total":4,"phase":"done"})"));
  auto names = h.event_names();
  ASSERT_FALSE(names.empty());
  // The change must come after all progress events, and the count below makes sure it is sent once
  // and not per file.
  EXPECT_EQ(names.back(), "characters-changed");
  EXPECT_EQ(std::count(names.begin(), names.end(), "characters-changed"), 1);

  EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@3"}));
  EXPECT_EQ(h.files_of("owl@3"), expected_files(c));

  // Requests: the manifest in both languages with the token, files without a language.
  auto manifests = h.service.requests_to(FakeCatalogue::manifest_path("owl"));
  ASSERT_EQ(manifests.size(), 2u);
  // The interface language is asked for first, since its manifest also becomes manifest.json; the
  // other language follows for the extra copy.
  EXPECT_EQ(manifests[0].header("accept-language"), std::optional<std::string>("zh-Hant"));
  EXPECT_EQ(manifests[1].header("accept-language"), std::optional<std::string>("en"));
  auto assets = h.asset_requests();
  ASSERT_EQ(assets.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // The target carries the revision, here 3, so the same file name under another revision is
    // another request.
    EXPECT_EQ(assets[i].target, FakeCatalogue::asset_target("owl", kListed[i], 3));
    EXPECT_EQ(assets[i].header("authorization"), std::optional<std::string>("Bearer tok-store"));
    EXPECT_FALSE(assets[i].has_header("accept-language"));
  }

  // The library and the tray see it at once.
  auto pets = list_pets(h.app.folders());
  EXPECT_TRUE(std::any_of(pets.begin(), pets.end(), [](const PetEntry& e) { return e.id == "owl" && e.rev == 3; }));
  EXPECT_GT(h.fake.tray.menu_sets, menus_before);
  bool offered = false;
  for (const auto& sub : h.fake.tray.menu)
    for (const auto& item : sub.children) offered |= item.id == "setpet:b:owl" && item.label == "🦉 貓頭鷹";
  EXPECT_TRUE(offered);
  EXPECT_FALSE(fs::exists(h.home.roaming("removed-characters.json"))) << "an id not on the list writes nothing";
}

TEST(StoreInstall, LocalisedCopiesOnlyOfTheSameRevision) {
  // One row per situation: change edits the owl before it is published, manifests lists the
  // manifest files the folder must hold afterwards, and folder shows which revision the install
  // settled on.
  struct Case {
    const char* what;
    std::string lang;
    std::function<void(FakeCharacter&)> change;
    std::string folder;
    std::set<std::string> manifests;
    std::string plain_lang;  // whose manifest manifest.json holds
  };
  // The copy in the second language is kept when its revision equals the installed one. With
  // en_rev 4 beside a Chinese manifest of 3, the English copy is left out and the install still
  // succeeds. A manifest without rev installs as owl@1 and gets no second copy either. In the last
  // row English is the interface language, so the roles of the two languages swap.
  const std::vector<Case> cases = {
      {"both languages", "zh-Hant", [](FakeCharacter&) {}, "owl@3",
       {"manifest.json", "manifest.zh-Hant.json", "manifest.en.json"}, "zh-Hant"},
      {"English has moved on", "zh-Hant", [](FakeCharacter& c) { c.en_rev = 4; }, "owl@3",
       {"manifest.json", "manifest.zh-Hant.json"}, "zh-Hant"},
      {"no rev: revision 1", "zh-Hant", [](FakeCharacter& c) { c.without_rev = true; }, "owl@1",
       {"manifest.json", "manifest.zh-Hant.json"}, "zh-Hant"},
      {"installed in English", "en", [](FakeCharacter&) {}, "owl@3",
       {"manifest.json", "manifest.en.json", "manifest.zh-Hant.json"}, "en"},
  };
  for (const auto& k : cases) {
    StoreHarness h;
    // Lives for one round of the loop, so the "en" of the last row does not leak into later tests.
    Language lang(k.lang);
    auto c = owl(3, "v3");
    k.change(c);
    // Publishing comes after the change; a change made to c later would not be in what the row
    // means to serve.
    h.shop.publish(c);
    // The files are named under the revision the install asks for.
    if (c.without_rev)
      for (const auto& f : c.files) h.service.on("GET", FakeCatalogue::asset_target("owl", f.file, 1), FakeReply::text(200, f.bytes));
    Answer a = h.install("owl");
    ASSERT_TRUE(a.ok()) << k.what << ": " << a.error();
    EXPECT_EQ(h.entries(), (std::set<std::string>{k.folder})) << k.what;
    std::set<std::string> manifests;
    for (const auto& [name, bytes] : h.files_of(k.folder))
      if (name.rfind("manifest", 0) == 0) manifests.insert(name);
    // Checked as a set before the contents, because the lookups below use operator[], which yields
    // empty text for a missing name and would let two missing files compare equal.
    EXPECT_EQ(manifests, k.manifests) << k.what;
    auto files = h.files_of(k.folder);
    EXPECT_EQ(files["manifest.json"], manifest_file_text(c, k.plain_lang)) << k.what;
    EXPECT_EQ(files["manifest." + k.plain_lang + ".json"], files["manifest.json"]) << k.what;
  }
}

// The rows share one harness and run in order: each starts from the folder the previous one left,
// which the last checks of the loop prove to be whole again. A new row must therefore do its own
// damage and may not count on that of an earlier one.
TEST(StoreInstall, AReinstallReusesIntactFilesAndRedownloadFetchesAll) {
  StoreHarness h;
  auto c = owl(3, "v3");
  h.shop.publish(c);
  ASSERT_TRUE(h.install("owl").ok());

  struct Case {
    const char* what;
    // null stands for a caller that gives no preference; the first two rows show that it has the
    // same effect as false.
    json redownload;
    std::function<void()> damage;
    std::vector<std::string> fetched;  // asset requests, by file
  };
  const std::vector<Case> cases = {
      {"all intact", nullptr, [] {}, {}},
      {"redownload false", false, [] {}, {}},
      {"one missing, one altered", nullptr,
       [&] {
         fs::remove(h.chars() / "owl@3" / "walk.webp");
         // The name still exists but its bytes no longer match the digest in the manifest, so a
         // check for mere presence would wrongly keep it. The ASSERT returns from this lambda, not
         // from the test.
         ASSERT_TRUE(write_file_atomic(h.chars() / "owl@3" / "eat.webm", "tampered").ok());
       },
       {"eat.webm", "walk.webp"}},
      {"redownload", true, [] {}, kListed},
  };
  for (const auto& k : cases) {
    k.damage();
    h.service.clear_log();
    // Without this the count of five progress events below would include those of the earlier
    // installs.
    h.fake.shell.events.clear();
    Answer a = h.install("owl", k.redownload);
    ASSERT_TRUE(a.ok()) << k.what << ": " << a.error();
    EXPECT_EQ((*a)["files"], 4) << k.what;
    // files counts everything in the revision and fetched just what was downloaded. With walk.webp
    // missing and eat.webm altered the answer is files 4, fetched 2; the two intact files are
    // copied from the installed folder.
    EXPECT_EQ((*a)["fetched"], k.fetched.size()) << k.what;
    std::vector<std::string> got;
    for (const auto& r : h.asset_requests())
      for (const auto& f : kListed)
        if (r.target == FakeCatalogue::asset_target("owl", f, 3)) got.push_back(f);
    // Compared as a sequence: repaired files are requested in listing order, so eat.webm comes
    // before walk.webp although the row damages walk.webp first.
    EXPECT_EQ(got, k.fetched) << k.what;
    EXPECT_EQ(h.fake.shell.events_named("vault-progress").size(), 5u) << k.what << ": every file reports, copied or not";
    EXPECT_EQ(h.files_of("owl@3"), expected_files(c)) << k.what;
    EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@3"})) << k.what;
  }
}

TEST(StoreInstall, ANewerRevisionDownloadsEverythingAndSweepsOnlyItsOwnId) {
  StoreHarness h;
  h.shop.publish(owl(3, "v3"));
  ASSERT_TRUE(h.install("owl").ok());
  // Leftovers of the id, and neighbours whose names begin alike.
  h.folder("owl@1.part", {{"walk.webp", "old"}});
  // A higher number does not protect a folder: owl@9 is swept when revision 4 is installed.
  h.folder("owl@9", {{"manifest.json", "{}"}});
  h.folder("owlet@1", {{"manifest.json", "{}"}});
  h.folder("ow@1", {{"manifest.json", "{}"}});
  // Has no "@", so it does not count as a folder of the id and must survive, like owlet@1 and
  // ow@1.
  h.folder("owl", {{"x", "y"}});

  auto v4 = owl(4, "v4");
  v4.files[0].bytes = "walk bytes v3";  // unchanged bytes are still fetched for a new revision
  h.shop.publish(v4);
  h.service.clear_log();
  Answer a = h.install("owl");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->dump(), R"({"characterId":"owl","rev":4,"files":4,"fetched":4})");
  // Reuse does not reach across revisions: owl@3 is still on disk when the install starts, and all
  // four files are requested anyway.
  EXPECT_EQ(h.asset_requests().size(), 4u);
  EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@4", "owlet@1", "ow@1", "owl"}));
  EXPECT_EQ(h.files_of("owl@4"), expected_files(v4));
}

TEST(StoreInstall, ATamperedFileLeavesTheInstalledRevisionByteForByte) {
  struct Case {
    const char* what;
    int64_t rev;  // of the tampered publication
    json redownload;
  };
  // The update builds a folder beside the installed one, while the repair aims at the very folder
  // that must stay intact, which is the harder case: owl@3 may not be altered until all new files
  // have passed their check.
  const std::vector<Case> cases = {{"an update", 4, nullptr}, {"a repair of the same revision", 3, true}};
  for (const auto& k : cases) {
    StoreHarness h;
    auto v3 = owl(3, "v3");
    h.shop.publish(v3);
    ASSERT_TRUE(h.install("owl").ok());
    auto before = h.files_of("owl@3");

    auto next = owl(k.rev, "next");
    h.shop.publish(next);
    // Set after publish so that it takes the place of the published reply for this one file. The
    // manifest keeps the digest of the real bytes, so the transfer succeeds and the comparison of
    // digests is what fails.
    h.service.on("GET", FakeCatalogue::asset_target("owl", "sleep.webp", k.rev), FakeReply::text(200, "evil bytes"));
    h.fake.shell.events.clear();
    Answer a = h.install("owl", k.redownload);
    ASSERT_FALSE(a.ok()) << k.what;
    EXPECT_EQ(a.error(), "CHECKSUM|sleep.webp 下載內容校驗失敗（sha256 不符）") << k.what;
    // A checksum failure removes the .part folder. Transfer failures differ: they leave it behind,
    // as the test of download failures expects.
    EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@3"})) << k.what << ": no .part stays";
    EXPECT_EQ(h.files_of("owl@3"), before) << k.what;
    auto names = h.event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "characters-changed"), 0) << k.what;
    for (const auto& e : h.fake.shell.events_named("vault-progress"))
      EXPECT_EQ(e.payload.find("\"done\"}"), std::string::npos) << k.what;
  }
}

// Covers two stages. A bad id is refused before a request is made; a bad manifest costs the
// manifest request but no asset request. In both, no folder appears and no event is sent.
TEST(StoreInstall, RefusalsComeBeforeAnyFolderIsTouched) {
  auto manifest_with = [](ojson actions) {
    return FakeCatalogue::envelope(ojson{{"rev", 2}, {"actions", std::move(actions)}});
  };
  // The digest is a well-formed one, so the file name is the sole reason for the refusal.
  auto one_file = [&](const std::string& name) {
    return manifest_with(ojson{{"walk", {{"file", name}, {"sha256", sha256_hex("x")}}}});
  };
  struct Case {
    const char* what;
    std::string id;
    std::string reply;  // the manifest reply; empty: no request may be made
    std::string error;  // whole text, or its beginning when it ends in "…"
  };
  const std::string no_files = "BAD_DATA|manifest 沒有任何動作檔";
  const std::string bad_name = "BAD_DATA|manifest 的檔名不合法：…";
  // The names cover path parts, separators, control characters and names the install writes
  // itself. The NUL row passes the length 10 (4 + 1 + 5 bytes) because a string built from the
  // bare literal would end at "walk". The C1 row is U+0085 in its two UTF-8 bytes, so the check
  // cannot stop at single bytes below 0x20. The last row hides the bad name in a transition, below
  // an action whose own file is fine.
  const std::vector<Case> cases = {
      {"empty id", "", "", "BAD_INPUT|character_id 不合法"},
      {"white space only", " \t ", "", "BAD_INPUT|character_id 不合法"},
      {"upper case", "Owl", "", "BAD_INPUT|character_id 不合法"},
      {"a hyphen", "owl-1", "", "BAD_INPUT|character_id 不合法"},
      {"a slash", "owl/x", "", "BAD_INPUT|character_id 不合法"},
      {"not ASCII", "貓", "", "BAD_INPUT|character_id 不合法"},
      {"no actions", "owl", manifest_with(ojson::object()), no_files},
      {"not an object", "owl", FakeCatalogue::envelope(ojson::array({1, 2})), no_files},
      {"no digest", "owl", manifest_with(ojson{{"walk", {{"file", "walk.webp"}}}}), no_files},
      {"digest not text", "owl", manifest_with(ojson{{"walk", {{"file", "walk.webp"}, {"sha256", 5}}}}), no_files},
      {"climbs out", "owl", one_file("../walk.webp"), bad_name},
      {"two dots inside", "owl", one_file("a..b"), bad_name},
      {"dot dot", "owl", one_file(".."), bad_name},
      {"dot", "owl", one_file("."), bad_name},
      {"empty name", "owl", one_file(""), bad_name},
      {"slash", "owl", one_file("a/b.webp"), bad_name},
      {"backslash", "owl", one_file("a\\b.webp"), bad_name},
      {"colon", "owl", one_file("c:walk.webp"), bad_name},
      {"NUL", "owl", one_file(std::string("walk\0.webp", 10)), bad_name},
      {"tab", "owl", one_file("walk\t.webp"), bad_name},
      {"line feed", "owl", one_file("walk\n.webp"), bad_name},
      {"DEL", "owl", one_file("walk\x7f.webp"), bad_name},
      {"C1 control", "owl", one_file("walk\xC2\x85.webp"), bad_name},
      {"the manifest", "owl", one_file("manifest.json"), bad_name},
      {"a localised manifest", "owl", one_file("manifest.en.json"), bad_name},
      {"another language's manifest", "owl", one_file("manifest.fr.json"), bad_name},
      {"a bad transition name", "owl",
       manifest_with(ojson{{"walk", {{"file", "walk.webp"}, {"sha256", sha256_hex("x")},
                                     {"transitions", {{"enter", {{"file", "../in.webp"}, {"sha256", "ab"}}}}}}}}),
       bad_name},
  };
  for (const auto& k : cases) {
    StoreHarness h;
    if (!k.reply.empty()) h.service.on("GET", FakeCatalogue::manifest_path("owl"), FakeReply::json(200, k.reply));
    Answer a = h.install(k.id);
    ASSERT_FALSE(a.ok()) << k.what;
    const std::string ellipsis = "…";
    // Sizes are in bytes, and "…" takes three in UTF-8. The first comparison keeps the subtraction
    // from wrapping round when the expected text is shorter than the mark, and lets && skip the
    // compare call then.
    if (k.error.size() > ellipsis.size() && k.error.compare(k.error.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
      // rfind with position 0 can match at the start alone, so a result of 0 means "begins with".
      EXPECT_EQ(a.error().rfind(k.error.substr(0, k.error.size() - ellipsis.size()), 0), 0u) << k.what << ": " << a.error();
    } else {
      EXPECT_EQ(a.error(), k.error) << k.what;
    }
    // Not even the parent folder of the characters may have been created.
    EXPECT_FALSE(fs::exists(h.chars())) << k.what;
    if (k.reply.empty()) {
      EXPECT_TRUE(h.service.requests().empty()) << k.what;
    }
    EXPECT_TRUE(h.asset_requests().empty()) << k.what;
    EXPECT_TRUE(h.fake.shell.events.empty()) << k.what;
  }
}

// The table above compares just the beginning of this message; here the whole text is pinned, with
// the refused name in quotes. The manifest has no rev, which does not keep the name from being
// checked.
TEST(StoreInstall, ARefusedNameIsNamedInTheMessage) {
  StoreHarness h;
  h.service.on("GET", FakeCatalogue::manifest_path("owl"),
               FakeReply::json(200, FakeCatalogue::envelope(ojson{{"actions", {{"walk", {{"file", "../up"}, {"sha256", "00"}}}}}})));
  Answer a = h.install("owl");
  EXPECT_EQ(a.error(), "BAD_DATA|manifest 的檔名不合法：\"../up\"");
}

TEST(StoreInstall, DownloadFailuresAnswerTheirTextAndPromoteNothing) {
  struct Case {
    const char* what;
    FakeReply reply;  // for sleep.webp, the second file
    std::string error;  // whole text, or its beginning when it ends in "…"
  };
  std::string body = "sleep bytes v3";
  // Success means status 200 exactly: 204 is refused, and so is 206 even though it brings the
  // complete, correct body. A 401 gets the text about the expired link instead of the plain HTTP
  // one.
  const std::vector<Case> cases = {
      {"204", FakeReply::text(204, ""), "HTTP|下載失敗（HTTP 204）"},
      {"206", FakeReply::text(206, body), "HTTP|下載失敗（HTTP 206）"},
      {"404", FakeReply::json(404, R"({"success":false})"), "HTTP|下載失敗（HTTP 404）"},
      {"401", FakeReply::json(401, "{}"), "SESSION_EXPIRED|開通身分已過期，請重新連結"},
      {"cut short", FakeReply::cut_short(200, body, 4), "NETWORK|下載中斷：…"},
      {"closed without a reply", FakeReply::close_without_reply(), "NETWORK|連線失敗：…"},
      {"stalled", FakeReply::stall(200, body, 4), "NETWORK|下載中斷：the transfer stalled…"},
  };
  // Stands outside the loop and covers all rows, but just the stalled one has to wait out the 500
  // ms.
  StallFor stall(500);
  for (const auto& k : cases) {
    StoreHarness h;
    h.shop.publish(owl(2, "v2"));
    ASSERT_TRUE(h.install("owl").ok());
    auto before = h.files_of("owl@2");
    h.shop.publish(owl(3, "v3"));
    // Must follow the publish of revision 3, whose good reply it replaces. eat.webm comes first in
    // the listing and downloads normally, so the failure strikes with one file already written.
    h.service.on("GET", FakeCatalogue::asset_target("owl", "sleep.webp", 3), k.reply);
    h.fake.shell.events.clear();
    Answer a = h.install("owl");
    ASSERT_FALSE(a.ok()) << k.what;
    const std::string ellipsis = "…";
    if (k.error.size() > ellipsis.size() && k.error.compare(k.error.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
      std::string head = k.error.substr(0, k.error.size() - ellipsis.size());
      EXPECT_EQ(a.error().rfind(head, 0), 0u) << k.what << ": " << a.error();
    } else {
      EXPECT_EQ(a.error(), k.error) << k.what;
    }
    // The old revision stays usable; what was written waits in .part for the next install.
    EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@2", "owl@3.part"})) << k.what;
    EXPECT_EQ(h.files_of("owl@2"), before) << k.what;
    auto part = h.files_of("owl@3.part");
    // The manifest is not written until the files are complete, so a .part folder from a failed
    // download cannot hold one.
    EXPECT_EQ(part.count("manifest.json"), 0u) << k.what;
    for (const auto& [name, bytes] : part) EXPECT_EQ(name, "eat.webm") << k.what << ": only the file before the failure";
    auto names = h.event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "characters-changed"), 0) << k.what;
  }
}

TEST(StoreInstall, TheNextInstallClearsALeftoverPartFolder) {
  StoreHarness h;
  h.shop.publish(owl(3, "v3"));
  // stale.webp is in no manifest. If the install went on in this folder instead of emptying it,
  // the file would move into owl@3 with the swap.
  h.folder("owl@3.part", {{"stale.webp", "stale"}, {"manifest.json", "{}"}});
  ASSERT_TRUE(h.install("owl").ok());
  EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@3"}));
  EXPECT_EQ(h.files_of("owl@3").count("stale.webp"), 0u);
}

TEST(StoreInstall, AnInstallTakesTheIdOffTheRemovedListAndOnlyThen) {
  StoreHarness h;
  h.home.make_folders();
  h.shop.publish(owl(3, "v3"));
  // Not listed: the file is not even rewritten.
  ASSERT_TRUE(write_file_atomic(h.home.roaming("removed-characters.json"), R"([ "cat" ])").ok());
  ASSERT_TRUE(h.install("owl").ok());
  EXPECT_EQ(read_file(h.home.roaming("removed-characters.json")), std::optional<std::string>(R"([ "cat" ])"));
  // Listed (twice, by a hand-made file): every occurrence goes.
  ASSERT_TRUE(write_file_atomic(h.home.roaming("removed-characters.json"), R"(["cat","owl","dog","owl"])").ok());
  // Revision 3 is already installed and intact, so this install downloads nothing; it must still
  // take the id off the list.
  ASSERT_TRUE(h.install("owl").ok());
  EXPECT_EQ(read_file(h.home.roaming("removed-characters.json")), std::optional<std::string>(R"(["cat","dog"])"));
}

TEST(StoreInstall, TwoInstallsOfOneIdNeverShareAPartFolder) {
  StoreHarness h;
  auto c = owl(3, "v3");
  h.shop.publish(c);
  const std::string first = FakeCatalogue::asset_target("owl", "eat.webm", 3);
  h.service.on("GET", first, FakeReply::stall(200, "eat bytes v3", 2));
  // Sets the time in which the first install is held at its first file. It has to outlast the
  // second install's manifest requests and the 300 ms pause below, or the first would fail before
  // the check is made.
  StallFor stall(1500);

  auto asset_count = [&] { return h.asset_requests().size(); };
  auto a = std::async(std::launch::async, [&] { return install_character(h.app, "owl", false); });
  // Waits at most 200 times 10 ms, about 2 s, until the first install is inside its download;
  // starting the second earlier would leave open which of them is ahead.
  for (int i = 0; i < 200 && asset_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(asset_count(), 1u);
  auto b = std::async(std::launch::async, [&] { return install_character(h.app, "owl", false); });
  // The second fetches its manifests, then waits for the first.
  for (int i = 0; i < 200 && h.service.requests_to(FakeCatalogue::manifest_path("owl")).size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // By now four manifest requests are in, two languages for each install. The pause gives the
  // second install time to start a download if nothing held it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(asset_count(), 1u) << "the second install started downloading beside the first";
  // Has to happen before the first install gives up, since the second then asks for the same file
  // at once and would otherwise meet the stalled reply too.
  h.shop.publish(c);  // the file is served whole from now on

  Answer ra = a.get();
  Answer rb = b.get();
  // The first install fails on its stall and leaves a .part folder; the second then takes its
  // turn, clears it and completes. The result is one whole owl@3.
  ASSERT_FALSE(ra.ok());
  EXPECT_EQ(ra.error().rfind("NETWORK|下載中斷：the transfer stalled", 0), 0u) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@3"}));
  EXPECT_EQ(h.files_of("owl@3"), expected_files(c));
}

TEST(StoreInstall, ACrashBetweenTheSwapAndTheRemovalLeavesOneCompleteRevision) {
  StoreHarness h;
  auto c = owl(3, "v3");
  h.shop.publish(c);
  ASSERT_TRUE(h.install("owl").ok());
  h.folder("owl@3", {{"old-marker", "old"}});  // tells the old copy from the new one

  // A forked child stands in for the crash. It shares the files on disk but has its own memory, so
  // the hook set there does not exist in the parent and needs no reset.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit skips destructors and exit handlers, as a crash would; a normal exit could clean up
    // the test folder that the parent still examines. Code 0 means the hook ran, 3 that the
    // install returned without reaching it.
    set_after_swap_hook_for_tests([] { _exit(0); });
    (void)install_character(h.app, "owl", true);
    _exit(3);  // the hook was never reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a child that ended by itself from one killed by a signal, for which WEXITSTATUS has no
  // meaning.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the install did not reach the swap";

  // The new copy is in place and whole; the old one waits under a name the library never reads.
  EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@3", "owl@3.part"}));
  EXPECT_EQ(h.files_of("owl@3"), expected_files(c));
  EXPECT_EQ(h.files_of("owl@3.part").count("old-marker"), 1u);
  auto pets = list_pets(h.app.folders());
  EXPECT_EQ(std::count_if(pets.begin(), pets.end(), [](const PetEntry& e) { return e.id == "owl"; }), 1);
  EXPECT_EQ(installed_dir(h.app.folders(), "owl").value(), h.chars() / "owl@3");
  Answer loaded = h.call("load_character", {{"id", "owl"}});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ((*loaded)["files"].size(), 4u);

  // The next install sweeps the leftover.
  ASSERT_TRUE(h.install("owl").ok());
  EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@3"}));
}

TEST(StoreInstall, TheSwapExchangesAnInstalledFolderInOneStep) {
  test::TempHome home;
  // Both names lie in the same parent and so on one file system, which a rename needs.
  fs::path part = home.root() / "x@1.part", final = home.root() / "x@1";
  fs::create_directories(part);
  fs::create_directories(final);
  ASSERT_TRUE(write_file_atomic(part / "f", "new").ok());
  ASSERT_TRUE(write_file_atomic(final / "f", "old").ok());
  // At the hook the new copy is in place and the old one sits at the .part name.
  std::string seen_final, seen_part;
  // Captures locals by reference, so it is taken off again right after the swap; a later call
  // would otherwise write to strings that are gone.
  set_after_swap_hook_for_tests([&] {
    seen_final = read_file(final / "f").value_or("");
    seen_part = read_file(part / "f").value_or("");
  });
  ASSERT_TRUE(swap_into_place(part, final).ok());
  set_after_swap_hook_for_tests(nullptr);
  EXPECT_EQ(seen_final, "new");
  EXPECT_EQ(seen_part, "old");
  // The old copy is deleted after the hook has run: it was still readable there and is gone when
  // swap_into_place returns.
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read_file(final / "f"), std::optional<std::string>("new"));

  // Nothing installed yet: a plain rename.
  fs::create_directories(part);
  // With no folder at the final name there is nothing to exchange. The result must be the same,
  // with no .part left over.
  fs::remove_all(final);
  ASSERT_TRUE(write_file_atomic(part / "f", "first").ok());
  ASSERT_TRUE(swap_into_place(part, final).ok());
  EXPECT_EQ(read_file(final / "f"), std::optional<std::string>("first"));
  EXPECT_FALSE(fs::exists(part));
}

TEST(StoreInstall, RedownloadOfAnotherTypeIsRefusedByTheDispatcher) {
  StoreHarness h;
  // A string where a boolean belongs. The error names the argument and the command, and the empty
  // request log shows that the install itself did not start.
  Answer a = h.install("owl", "yes");
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("invalid args `redownload` for command `vault_download_character`"), std::string::npos)
      << a.error();
  EXPECT_TRUE(h.service.requests().empty());
}
