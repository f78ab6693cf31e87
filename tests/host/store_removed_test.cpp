// Deleting characters, the removed list, the service's character list and
// the pending-updates query.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "store/install.h"
#include "store/removed.h"
#include "store/updates.h"
#include "store_harness.h"

using namespace wombi;
using namespace wombi::test;
namespace fs = std::filesystem;

namespace {

// Just enough of a manifest to compare action names; the digest "00" is a filler that these tests
// do not verify. It holds no rev, so the revision of such a character comes from the folder name,
// such as owl@3.
std::string manifest_with_actions(const std::vector<std::string>& names) {
  json actions = json::object();
  for (const auto& n : names) actions[n] = {{"file", n + ".webp"}, {"sha256", "00"}};
  return json{{"display_name", "x"}, {"actions", actions}}.dump();
}

// A file that cannot be deleted, as long as this lives: the immutable flag
// for root (who ignores permissions), a read-only folder for anyone else.
class Undeletable {
 public:
  // The file must exist already, because the root branch opens it. When a step fails, for example
  // on a file system without such flags, ok_ stays false and the test can skip itself.
  explicit Undeletable(fs::path file) : file_(std::move(file)) {
    if (geteuid() == 0) {
      int fd = ::open(file_.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // Adds the one bit to the flags just read, so that others already set on the file are
        // kept.
        flags |= FS_IMMUTABLE_FL;
        immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      if (fd >= 0) ::close(fd);
      ok_ = immutable_;
    } else {
      // Removing a file takes write permission on its folder, not on the file, so the parent is
      // what gets locked. Other files in that folder become undeletable too.
      ok_ = ::chmod(file_.parent_path().c_str(), 0555) == 0;
    }
  }
  // Undoes what the constructor did, with immutable_ telling which way was taken. Declare the
  // object after the harness: it is then destroyed first, and the folder can be deleted again when
  // the harness goes.
  ~Undeletable() {
    if (immutable_) {
      int fd = ::open(file_.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // Clears the one bit and leaves the other flags as they are.
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    } else {
      (void)::chmod(file_.parent_path().c_str(), 0755);
    }
  }
  bool ok() const { return ok_; }

 private:
  fs::path file_;
  bool immutable_ = false;
  bool ok_ = false;
};

}  // namespace

TEST(StoreDelete, RefusalsComeBeforeAnythingIsTouched) {
  struct Case {
    std::string id;
    std::string error;
  };
  // The second row shows that the id is trimmed before it is compared with the built-in ones: "
  // arowana_silver " gets the refusal for built-ins, not the one for a malformed id.
  const std::vector<Case> cases = {
      {"cat_orange", "NOT_ALLOWED|內建角色不可刪除"},
      {" arowana_silver ", "NOT_ALLOWED|內建角色不可刪除"},
      {"Owl", "BAD_INPUT|character_id 不合法"},
      {"", "BAD_INPUT|character_id 不合法"},
      {"../owl", "BAD_INPUT|character_id 不合法"},
  };
  for (const auto& k : cases) {
    StoreHarness h;
    // Gives a wrongly accepted deletion something to destroy; without a folder the check of the
    // entries would prove nothing.
    h.folder("cat_orange@5", {{"manifest.json", "{}"}});  // a downloaded revision of a built-in
    Answer a = h.call("vault_delete_character", {{"characterId", k.id}, {"renounce", true}});
    // An unexpected success turns into "ok" and fails the comparison, so error() is not called on
    // an answer that has none.
    EXPECT_EQ(a.ok() ? "ok" : a.error(), k.error) << k.id;
    EXPECT_EQ(h.entries(), (std::set<std::string>{"cat_orange@5"})) << k.id;
    EXPECT_FALSE(fs::exists(h.home.roaming("removed-characters.json"))) << k.id;
    EXPECT_TRUE(h.fake.shell.events.empty()) << k.id;
  }
}

TEST(StoreDelete, EveryFolderOfTheIdGoesAndNothingElse) {
  StoreHarness h;
  // What counts is the beginning "owl@": a negative number, a .part folder and even the non-number
  // "x" go. owlet@1, ow@2 and the bare "owl" do not begin that way and stay.
  for (const char* name : {"owl@3", "owl@-1", "owl@4.part", "owl@x", "owlet@1", "ow@2", "owl"}) {
    h.folder(name, {{"manifest.json", "{}"}});
  }
  int menus_before = h.fake.tray.menu_sets;
  Answer a = h.call("vault_delete_character", {{"characterId", "owl"}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(a->is_null());
  EXPECT_EQ(h.entries(), (std::set<std::string>{"owlet@1", "ow@2", "owl"}));
  EXPECT_EQ(h.event_names(), (std::vector<std::string>{"characters-changed"}));
  EXPECT_GT(h.fake.tray.menu_sets, menus_before);
  EXPECT_FALSE(fs::exists(h.home.roaming("removed-characters.json"))) << "kept downloadable";
}

TEST(StoreDelete, RenounceListsTheIdOnceAndAnInstallTakesItOff) {
  StoreHarness h;
  h.shop.publish(owl(3, "v3"));
  ASSERT_TRUE(h.install("owl").ok());
  // No folders at all is fine too: the id still goes on the list.
  ASSERT_TRUE(h.call("vault_delete_character", {{"characterId", "fox"}, {"renounce", true}}).ok());
  // The first round deletes the installed owl@3, the second finds no folder. Both succeed, and the
  // id must still be listed once.
  for (int i = 0; i < 2; ++i) {
    Answer a = h.call("vault_delete_character", {{"characterId", "owl"}, {"renounce", true}});
    ASSERT_TRUE(a.ok()) << a.error();
  }
  // The file and the answer of the command are checked separately, so a list that was right in one
  // place alone would show.
  EXPECT_EQ(read_file(h.home.roaming("removed-characters.json")), std::optional<std::string>(R"(["fox","owl"])"));
  EXPECT_EQ(h.call("vault_removed_characters")->dump(), R"(["fox","owl"])");
  EXPECT_TRUE(h.entries().empty());

  ASSERT_TRUE(h.install("owl").ok());
  EXPECT_EQ(h.call("vault_removed_characters")->dump(), R"(["fox"])");
  // renounce false (or null) keeps the list as it is.
  ASSERT_TRUE(h.call("vault_delete_character", {{"characterId", "owl"}, {"renounce", nullptr}}).ok());
  EXPECT_EQ(h.call("vault_removed_characters")->dump(), R"(["fox"])");
}

TEST(StoreDelete, AFolderLeftBehindIsNamedInAFailure) {
  StoreHarness h;
  // Two folders, of which just this one gets stuck: the deletion has to carry on with the rest and
  // report the failure at the end.
  h.folder("owl@3", {{"manifest.json", "{}"}, {"walk.webp", "w"}});
  h.folder("owl@2", {{"manifest.json", "{}"}});
  Undeletable stuck(h.chars() / "owl@3" / "walk.webp");
  if (!stuck.ok()) GTEST_SKIP() << "cannot make a file undeletable here";
  Answer a = h.call("vault_delete_character", {{"characterId", "owl"}});
  ASSERT_FALSE(a.ok());
  // Compared up to the colon; the reason after it is left open, since the two ways of making a
  // file undeletable need not fail alike.
  EXPECT_EQ(a.error().rfind("IO|刪除 owl@3 失敗：", 0), 0u) << a.error();
  EXPECT_EQ(h.entries(), (std::set<std::string>{"owl@3"})) << "what could go went";
  EXPECT_EQ(h.event_names(), (std::vector<std::string>{"characters-changed"})) << "something did change";
}

TEST(StoreDelete, ADeletionStopsARunningInstallOfTheIdFirst) {
  StoreHarness h;
  h.shop.publish(owl(2, "v2"));
  ASSERT_TRUE(h.install("owl").ok());
  h.shop.publish(owl(3, "v3"));
  h.service.clear_log();
  // Holds the install at its first file. No short stall limit is set here, so the expected end is
  // the abort by the deletion, and the error text tells the two apart.
  h.service.on("GET", FakeCatalogue::asset_target("owl", "eat.webm", 3), FakeReply::stall(200, "eat bytes v3", 2));
  auto running = std::async(std::launch::async, [&] { return install_character(h.app, "owl", false); });
  // Waits up to 300 times 10 ms, about 3 s, until the download is under way.
  for (int i = 0; i < 300 && h.asset_requests().size() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(h.asset_requests().size(), 1u);

  auto start = std::chrono::steady_clock::now();
  Answer deleted = h.call("vault_delete_character", {{"characterId", "owl"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  // Bounds the wait: get() alone would block for as long as an install that was not stopped kept
  // running.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Answer installed = running.get();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "NETWORK|下載中斷：the transfer was aborted");
  EXPECT_TRUE(h.entries().empty()) << "neither the old revision nor the .part folder stays";
}

TEST(StoreRemovedList, FileContentsAndWhatTheyReadAs) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::string listed;
  };
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // The list is taken whole or not at all: ["a",1] reads as empty, not as ["a"]. White space
  // around it is allowed, but trailing text and a byte order mark are not. The 5000 nested
  // brackets must be turned down like other bad input instead of exhausting the stack. In all rows
  // the command itself succeeds.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "[]"},
      {"ids", R"(["b","a"])", R"(["b","a"])"},
      {"white space around", " \n[\"a\"] \t", R"(["a"])"},
      {"an object", "{}", "[]"},
      {"not JSON", "owl,fox", "[]"},
      {"a number in it", R"(["a",1])", "[]"},
      {"something after", R"(["a"] x)", "[]"},
      {"a byte order mark", "\xEF\xBB\xBF[\"a\"]", "[]"},
      {"nested too deep", deep, "[]"},
  };
  for (const auto& k : cases) {
    StoreHarness h;
    h.home.make_folders();
    if (k.file) {
      ASSERT_TRUE(write_file_atomic(h.home.roaming("removed-characters.json"), *k.file).ok());
    }
    Answer a = h.call("vault_removed_characters");
    ASSERT_TRUE(a.ok()) << k.what;
    EXPECT_EQ(a->dump(), k.listed) << k.what;
  }
}

// Text that cannot be read counts as an empty list, so saving over it would lose what the user
// had. The old bytes are therefore kept under the .unreadable.bak name, and the new list starts
// with the one id just added.
TEST(StoreRemovedList, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
  StoreHarness h;
  h.home.make_folders();
  ASSERT_TRUE(write_file_atomic(h.home.roaming("removed-characters.json"), "{not a list").ok());
  ASSERT_TRUE(h.call("vault_delete_character", {{"characterId", "owl"}, {"renounce", true}}).ok());
  EXPECT_EQ(read_file(h.home.roaming("removed-characters.json")), std::optional<std::string>(R"(["owl"])"));
  EXPECT_EQ(read_file(h.home.roaming("removed-characters.unreadable.bak")), std::optional<std::string>("{not a list"));
}

// Without a roaming folder the two directions differ: saving reports an error, because the choice
// would be lost, while loading just yields an empty list.
TEST(StoreRemovedList, NoRoamingFolderIsAnIoFailureOnSave) {
  test::FakePlatform fake;
  App app(fake.platform(), Folders{});
  auto s = save_removed(app.folders(), {"owl"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("IO|取設定目錄失敗：", 0), 0u) << s.error();
  EXPECT_TRUE(load_removed(app.folders()).empty());
}

TEST(StorePendingUpdates, NewerRevisionsAndNewActionsOfLocalCharacters) {
  StoreHarness h;
  h.folder("owl@3", {{"manifest.json", manifest_with_actions({"sleep", "walk"})}});
  h.folder("fox@2", {{"manifest.json", manifest_with_actions({"walk"})}});
  h.folder("mole@0", {{"manifest.json", manifest_with_actions({"dig"})}});
  h.folder("bat@1", {{"manifest.json", manifest_with_actions({"fly"})}});
  h.folder("arowana_silver@9", {{"manifest.json", manifest_with_actions({"swim"})}});
  // The entry with the number 5 as id and the bare string "owl" have the wrong shape and are
  // passed over without spoiling the rest. For bat, the 7 is not text and "dive" is not an array,
  // so "fly" is its one valid offer. Its second entry holds 2^64 - 1, which does not fit a signed
  // 64-bit number.
  ojson list = ojson::parse(R"([
    {"character_id":"cat_orange","rev":2},
    {"character_id":"owl","rev":3,"actions":{"base":["walk","sleep"],"extra":["fly"]}},
    {"character_id":"ghost","rev":9},
    {"character_id":"fox","rev":3},
    {"character_id":"mole"},
    {"character_id":"bat","rev":1,"actions":{"base":["fly",7],"extra":"dive"}},
    {"character_id":"arowana_silver","rev":9,"actions":{"extra":["leap"]}},
    {"character_id":5,"rev":99},
    "owl",
    {"character_id":"bat","rev":18446744073709551615}
  ])");
  h.service.on("GET", "/api/v1/characters", FakeReply::json(200, FakeCatalogue::envelope(list)));
  Answer a = h.call("pending_updates");
  ASSERT_TRUE(a.ok()) << a.error();
  // cat_orange: built-in at 1, offered 2. owl: same revision, an action it lacks.
  // fox: newer. arowana_silver: downloaded at 9, offers an action it lacks.
  // ghost is not here; mole without rev counts as 0; bat has every offered
  // text action; a rev beyond the signed range counts as 0.
  EXPECT_EQ(a->dump(), R"({"characters":["cat_orange","owl","fox","arowana_silver"]})");
  auto req = h.service.requests_to("/api/v1/characters");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].header("authorization"), std::optional<std::string>("Bearer tok-store"));
  EXPECT_EQ(req[0].header("accept-language"), std::optional<std::string>("zh-Hant"));
}

// Revision 8 is not newer than the built-in one, and the offered "leap" is ignored because there
// is no downloaded manifest to compare actions with. In the test above the same character has a
// downloaded folder, and there a missing action does count.
TEST(StorePendingUpdates, ABuiltInWithoutADownloadIsComparedByRevisionOnly) {
  StoreHarness h;
  h.service.on("GET", "/api/v1/characters",
               FakeReply::json(200, FakeCatalogue::envelope(ojson::parse(
                                        R"([{"character_id":"arowana_silver","rev":8,"actions":{"base":["leap"]}}])"))));
  EXPECT_EQ(h.call("pending_updates")->dump(), R"({"characters":[]})");
}

TEST(StorePendingUpdates, NeverFails) {
  struct Case {
    const char* what;
    // An absent value makes the loop clear the stored secrets instead of setting up a reply.
    std::optional<FakeReply> reply;  // none: no identity at all
  };
  const std::vector<Case> cases = {
      {"not linked", std::nullopt},
      {"a server error", FakeReply::json(500, R"({"success":false,"error":"壞了"})")},
      {"not JSON", FakeReply::text(200, "<html>")},
      {"data not an array", FakeReply::json(200, R"({"success":true,"data":{"character_id":"owl"}})")},
      {"nested too deep", FakeReply::json(200, R"({"success":true,"data":)" + std::string(3000, '[') + std::string(3000, ']') + "}")},
  };
  for (const auto& k : cases) {
    StoreHarness h;
    // With a local character present, an empty answer comes from the failure and not from having
    // nothing to compare.
    h.folder("owl@1", {{"manifest.json", manifest_with_actions({"walk"})}});
    if (!k.reply) h.fake.secrets.entries.clear();
    else h.service.on("GET", "/api/v1/characters", *k.reply);
    Answer a = h.call("pending_updates");
    ASSERT_TRUE(a.ok()) << k.what;
    EXPECT_EQ(a->dump(), R"({"characters":[]})") << k.what;
  }
}

TEST(StoreServiceList, TheListIsHandedOnAsTheServiceSentIt) {
  StoreHarness h;
  h.shop.publish(owl(3, "v3"));
  Answer a = h.call("vault_list_characters");
  ASSERT_TRUE(a.ok()) << a.error();
  // Both sides are compared as text, so a changed order of keys would fail as well.
  EXPECT_EQ(a->dump(), ojson::array({fake_list_record(owl(3, "v3"))}).dump());
  h.fake.secrets.entries.clear();
  // Unlike pending_updates, which answers an empty list without an identity, this command hands
  // the error on.
  EXPECT_EQ(h.call("vault_list_characters").error().rfind("NOT_LINKED|", 0), 0u);
}
