// Start at login: the XDG autostart entry, its Exec quoting, the switch and
// the repair at start-up, in a temporary config folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "autostart/autostart.h"
#include "fake_app.h"
#include "shell/files.h"

using namespace wombi;
namespace fs = std::filesystem;

namespace {

// Members initialise in the order declared, and env and entry are built from config, so config
// must stay ahead of them.
struct AutostartHarness : test::FakeApp {
  fs::path config = home.root() / ".config";
  // Points both variables into the temporary home, so functions given this reader stay away from
  // the real login entries.
  EnvReader env = test::env_of({{"HOME", home.root().string()}, {"XDG_CONFIG_HOME", config.string()}});
  fs::path entry = config / "autostart" / "wombi.desktop";
  // Used only as a path; these tests never create a file there.
  fs::path exe = home.root() / "opt" / "Perchling" / "wombi";

  void write_entry(const std::string& text) {
    fs::create_directories(entry.parent_path());
    ASSERT_TRUE(write_file_atomic(entry, text).ok());
  }
  // A missing file reads as "(none)", so comparing the text before and after also catches an entry
  // that was created or removed.
  std::string entry_text() const { return read_file(entry).value_or("(none)"); }
  // Decodes the first Exec line of the entry into its arguments. Empty means no file or no Exec
  // line; "(unreadable)" means the line exists but exec_arguments rejected it.
  std::vector<std::string> started() const {
    auto text = read_file(entry);
    if (!text) return {};
    for (size_t at = 0; (at = text->find("Exec=", at)) != std::string::npos; ++at) {
      // Only a match at the start of a line is the key; the "Exec=" inside "TryExec=" is passed
      // over.
      if (at != 0 && (*text)[at - 1] != '\n') continue;
      // Without a final newline, find gives npos and the length becomes huge, which substr cuts to
      // the end of the text.
      std::string value = text->substr(at + 5, text->find('\n', at) - at - 5);
      return exec_arguments(value).value_or(std::vector<std::string>{"(unreadable)"});
    }
    return {};
  }
};

}  // namespace

// Round trip: exec_value quotes a path and exec_arguments must return it unsplit. The last check
// shows two layers of escaping: quoting turns $ into \$, then the value's backslashes are doubled
// to give \\$. A single backslash therefore ends up as four.
TEST(AutostartExec, PathsComeBackAsOneArgument) {
  for (const char* path : {"/opt/wombi/wombi", "/home/me/My Apps/wombi", "/tmp/a\"b/`c`/$HOME/wombi", "/tmp/back\\slash/w",
                           "/tmp/100% sure/%f/wombi", "/tmp/寵物/wombi", "/tmp/semi;colon&amp/'q'/wombi", "/tmp/=eq/#hash/w"}) {
    auto value = exec_value(path);
    ASSERT_TRUE(value.has_value()) << path;
    // A bare % is a field code to the launcher; only %% is literal.
    for (size_t i = 0; i < value->size(); ++i) {
      if ((*value)[i] != '%') continue;
      // at() throws if a lone % ends the value, so the test fails instead of reading past the end.
      EXPECT_EQ(value->at(i + 1), '%') << *value;
      // Steps over the second % of a pair, so that it is not taken for the start of another.
      ++i;
    }
    auto args = exec_arguments(*value);
    ASSERT_TRUE(args.has_value()) << *value;
    EXPECT_EQ(*args, std::vector<std::string>{path}) << *value;
  }
  // The escaping as the desktop-entry format spells it.
  EXPECT_EQ(exec_value("/a b/$x\\y%"), R"("/a b/\\$x\\\\y%%")");
}

// Covers control characters, DEL, bytes that are not UTF-8 and the empty path. The refusal must
// also reach enable_autostart before it leaves a file behind.
TEST(AutostartExec, PathsAnEntryCannotHoldAreRefused) {
  for (const std::string& path : {std::string("/tmp/new\nline/wombi"), std::string("/tmp/tab\there"), std::string("/tmp/\x7f"),
                                 std::string("/tmp/\xff\xfe/wombi"), std::string()})
    EXPECT_FALSE(exec_value(path).has_value()) << path;
  AutostartHarness h;
  EXPECT_FALSE(enable_autostart("/tmp/new\nline/wombi", h.env).ok());
  EXPECT_FALSE(fs::exists(h.entry));
}

// Exec plays no part in being on: "switched on again" has none and still counts. Only flags in the
// [Desktop Entry] group matter, and text that is not UTF-8 counts as off.
TEST(AutostartEntry, WhenItCountsAsOn) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no entry
    bool on;
  };
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, false},
      {"plain", "[Desktop Entry]\nType=Application\nExec=\"/x\"\n", true},
      {"hidden", "[Desktop Entry]\nExec=\"/x\"\nHidden=true\n", false},
      {"switched off by the desktop", "[Desktop Entry]\nExec=\"/x\"\nX-GNOME-Autostart-enabled=false\n", false},
      {"switched off, spaced and CRLF", "[Desktop Entry]\r\nX-GNOME-Autostart-enabled = false\r\n", false},
      {"switched on again", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"the flag in another group", "[Desktop Entry]\nExec=\"/x\"\n[Desktop Action x]\nHidden=true\n", true},
      {"not text", std::string("[Desktop Entry]\nExec=\"/\xff\"\n"), false},
  };
  for (const auto& c : cases) {
    AutostartHarness h;
    if (c.text) h.write_entry(*c.text);
    EXPECT_EQ(autostart_enabled(h.env), c.on) << c.name;
  }
  // Nowhere to look: a failure, and off.
  auto unknown = test::env_of({});
  // autostart_is_enabled reports that no config folder is known, while autostart_enabled turns the
  // same failure into plain false.
  EXPECT_FALSE(autostart_is_enabled(unknown).ok());
  EXPECT_FALSE(autostart_enabled(unknown));
  EXPECT_FALSE(enable_autostart("/x", unknown).ok());
}

TEST(AutostartSwitch, TurnsTheEntryOnAndOff) {
  AutostartHarness h;
  switch_autostart(h.app, h.exe, h.env);
  EXPECT_TRUE(autostart_enabled(h.env));
  EXPECT_EQ(h.started(), std::vector<std::string>{h.exe.string()});
  EXPECT_EQ(h.entry_text(), "[Desktop Entry]\nType=Application\nName=Perchling\nExec=\"" + h.exe.string() +
                                "\"\nX-GNOME-Autostart-enabled=true\n");
  // Switching off removes the file; it does not write a disabling flag into it.
  switch_autostart(h.app, h.exe, h.env);
  EXPECT_FALSE(fs::exists(h.entry));
  // Switched off by the desktop: choosing it writes a fresh entry that is on.
  h.write_entry("[Desktop Entry]\nExec=\"/old/wombi\"\nHidden=true\n");
  // The file exists but is off, so the switch has to go by the enabled state: going by existence
  // would delete the entry here.
  switch_autostart(h.app, h.exe, h.env);
  EXPECT_TRUE(autostart_enabled(h.env));
  EXPECT_EQ(h.started(), std::vector<std::string>{h.exe.string()});
  EXPECT_TRUE(h.fake.shell.message_boxes.empty());
}

// Uses both signs of a development build: a CMakeCache.txt beside the program, and a
// target/release folder pair in the path, matched without regard to case and needing no files on
// disk.
TEST(AutostartSwitch, ADevelopmentBuildShowsTheBoxAndChangesNothing) {
  AutostartHarness h;
  fs::path tree = h.home.root() / "src" / "wombi" / "build";
  fs::create_directories(tree);
  ASSERT_TRUE(write_file_atomic(tree / "CMakeCache.txt", "").ok());
  for (const fs::path& dev : {tree / "wombi", h.home.root() / "Target" / "Release" / "wombi"}) {
    h.fake.shell.message_boxes.clear();
    // The order matters: the first pass needs no entry on disk, the second writes one that is on.
    // Neither direction of the switch may alter it.
    for (bool was_on : {false, true}) {
      if (was_on) h.write_entry("[Desktop Entry]\nExec=\"/old/wombi\"\n");
      std::string before = h.entry_text();
      switch_autostart(h.app, dev, h.env);
      EXPECT_EQ(h.entry_text(), before) << dev;
    }
    // One box for each of the two passes; the list is cleared per path, so counts do not add up
    // across paths.
    ASSERT_EQ(h.fake.shell.message_boxes.size(), 2u) << dev;
    EXPECT_EQ(h.fake.shell.message_boxes[0].first, "Perchling · 開機自啟");
    EXPECT_EQ(h.fake.shell.message_boxes[0].second,
              "偵測到目前是開發版（target\\debug 或 target\\release）。\n\n"
              "為避免把開發路徑寫進開機自啟（開機會拉起載不到前端的視窗、變成黑框），開發版不設定自啟。\n\n"
              "請改用「正式安裝版」開啟後再勾選開機自啟。");
    // Gives the next path a first pass without an entry again.
    fs::remove(h.entry);
  }
}

// The folder names must be whole and adjacent: target/other/release and mytarget/release do not
// match, nor does target without debug or release after it.
TEST(AutostartDevBuild, WhichPathsAreBuildTrees) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/opt/perchling/wombi", false},      {"/x/target/release/wombi", true}, {"/x/TARGET/Debug/wombi", true},
      {"/x/target/other/release/wombi", false}, {"/x/target/wombi", false},     {"/x/mytarget/release/wombi", false},
      {"", false},
  };
  for (const auto& [path, dev] : cases) EXPECT_EQ(is_dev_build(path), dev) << path;
}

TEST(AutostartRepair, PointsAnEntryThatIsOnAtTheRunningProgram) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // the entry before; nullopt: none
    bool rewritten;
  };
  // Exists only to supply an exe path, which the entry texts in the table must contain before any
  // case runs.
  AutostartHarness probe;
  // Name=Mine differs from the Name=Perchling that a fresh entry carries, so a needless rewrite
  // would show in the text comparison.
  const std::string same = "[Desktop Entry]\nName=Mine\nExec=\"" + probe.exe.string() + "\"\n";
  // Differs from the program's path only in the case of one folder: opt/PERCHLING/wombi against
  // opt/Perchling/wombi.
  fs::path upper = probe.exe.parent_path().parent_path() / "PERCHLING" / "wombi";
  const std::vector<Case> cases = {
      {"the program moved", "[Desktop Entry]\nExec=\"/old/place/wombi\"\n", true},
      {"already the running program", same, false},
      {"another case is another path", "[Desktop Entry]\nExec=\"" + upper.string() + "\"\n", true},
      {"with arguments", "[Desktop Entry]\nExec=\"" + probe.exe.string() + "\" --flag\n", true},
      {"no Exec", "[Desktop Entry]\nType=Application\n", true},
      {"switched off by the desktop", "[Desktop Entry]\nExec=\"/old/wombi\"\nX-GNOME-Autostart-enabled=false\n", false},
      {"hidden", "[Desktop Entry]\nExec=\"/old/wombi\"\nHidden=true\n", false},
      {"no entry", std::nullopt, false},
  };
  for (const auto& c : cases) {
    AutostartHarness h;
    // The same path in every harness: the entry text names it.
    h.exe = probe.exe;
    if (c.text) h.write_entry(*c.text);
    std::string before = h.entry_text();
    // Repair never turns autostart on: entries that are off or absent must come out unchanged,
    // while one that is on must start exactly the running program, without extra arguments.
    repair_autostart(h.exe, h.env);
    if (c.rewritten) {
      EXPECT_EQ(h.started(), std::vector<std::string>{h.exe.string()}) << c.name;
      EXPECT_TRUE(autostart_enabled(h.env)) << c.name;
    } else {
      EXPECT_EQ(h.entry_text(), before) << c.name;
    }
  }
  // A development build and an unknown path leave an old entry alone.
  AutostartHarness h;
  // This entry is on and out of date, so it would be rewritten if any of the three paths below
  // were accepted.
  h.write_entry("[Desktop Entry]\nExec=\"/old/wombi\"\n");
  repair_autostart("/x/target/debug/wombi", h.env);
  repair_autostart("", h.env);
  EXPECT_EQ(h.started(), std::vector<std::string>{"/old/wombi"});
  // A path no entry can hold: the old entry stays rather than being lost.
  repair_autostart(h.home.root() / "new\nline" / "wombi", h.env);
  EXPECT_EQ(h.started(), std::vector<std::string>{"/old/wombi"});
}
