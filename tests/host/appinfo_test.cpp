// What the program reports about itself, through the command table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "appinfo/appinfo.h"
#include "app/commands.h"
#include "fake_app.h"
#include "shell/files.h"

using namespace wombi;
namespace fs = std::filesystem;

namespace {

struct InfoHarness : test::FakeApp {
  // Sends one command without arguments through a new Dispatcher over the whole command table, so
  // each answer also proves that the command is registered.
  Answer call(const std::string& cmd) {
    Dispatcher dispatcher(app, all_commands(), 2);
    return test::answer_of(dispatcher, fake, Call{cmd, json::object(), "console"}, true);
  }
};

// ASSERT_TRUE needs a void function and leaves only this helper; the calling test goes on after a
// failed write.
void put(const fs::path& p, size_t bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file_atomic(p, std::string(bytes, 'x')).ok());
}

}  // namespace

TEST(AppInfo, FixedAnswers) {
  InfoHarness h;
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"app_version", "\"1.4.1\""}, {"app_edition", "\"internal\""}, {"self_update_enabled", "true"}};
  for (const auto& [cmd, want] : cases) {
    Answer a = h.call(cmd);
    ASSERT_TRUE(a.ok()) << cmd << ": " << a.error();
    EXPECT_EQ(a->dump(), want) << cmd;
  }
}

TEST(AppInfo, AutostartStatusReadsTheEntry) {
  InfoHarness h;
  fs::path config = h.home.root() / ".config";
  // The command gets no environment reader from the test, so the process's own variables are
  // changed, and put back at the end for later tests.
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  std::string old_config = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  setenv("HOME", h.home.root().c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(h.call("autostart_status")->dump(), "false");
  fs::create_directories(config / "autostart");
  ASSERT_TRUE(write_file_atomic(config / "autostart" / "wombi.desktop", "[Desktop Entry]\nExec=\"/x\"\n").ok());
  EXPECT_EQ(h.call("autostart_status")->dump(), "true");
  setenv("HOME", old_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
}

// Expects the sum of regular file sizes plus the size of each link itself. Following linked-folder
// or linked-file would add 1 MiB each, far off the expected 4350 plus links.
TEST(AppInfo, CacheUsageCountsTheLocalFolderWithoutFollowingLinks) {
  InfoHarness h;
  // Missing folder: nothing.
  EXPECT_EQ(h.call("cache_usage")->dump(), "0");
  h.home.make_folders();
  put(h.home.local("a.json"), 100);
  put(h.home.local("characters/cat/manifest.json"), 250);
  put(h.home.local("characters/cat/deep/er/frame.webp"), 4000);
  // A large folder and a large file elsewhere, reached through links.
  fs::path outside = h.home.root() / "elsewhere";
  put(outside / "big.bin", 1 << 20);
  fs::create_directory_symlink(outside, h.home.local("linked-folder"));
  fs::create_symlink(outside / "big.bin", h.home.local("linked-file"));
  // A link back up must not loop.
  fs::create_directory_symlink(h.home.folders().local, h.home.local("characters/loop"));
  // A link's own size is the length of its target path, which varies with the temporary folder, so
  // it is measured instead of written as a number.
  uint64_t links = 0;
  for (const char* l : {"linked-folder", "linked-file", "characters/loop"}) {
    struct stat st {};
    // lstat describes the link; stat would give the size of what it points to.
    ASSERT_EQ(::lstat(h.home.local(l).c_str(), &st), 0);
    links += static_cast<uint64_t>(st.st_size);
  }
  Answer a = h.call("cache_usage");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->get<uint64_t>(), 100 + 250 + 4000 + links);
  EXPECT_EQ(dir_size(h.home.local("a.json")), 0u);  // a file is not a folder to list
}
