/*
 * Runs window commands from the full command table against a fake shell and desktop, checking both
 * the JSON answer and what became of the windows. A test sets monitors, pointer or scale on the
 * fakes, opens windows by label and calls a command in the name of one window, which is the one
 * the command acts on. Coordinates may be negative, since a monitor can lie to the left of the
 * first. The pet_hide tests also follow the slot picks from session.json into memory and back to
 * the file.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "fake_app.h"
#include "fake_platform.h"
#include "shell/dispatch.h"
#include "shell/files.h"
#include "slots/picks.h"
#include "temp_home.h"
#include "window/monitors.h"

using namespace wombi;
using platform::Monitor;
using platform::PhysRect;
using wombi::test::FakePlatform;
using wombi::test::TempHome;

namespace {

struct Harness : test::FakeApp {
  CommandTable table = all_commands();

  // Runs the command body directly, with no Dispatcher, so the answer is ready on return; a
  // command marked async fails the test. An unknown name is reported and answered with a Failure,
  // so the null pointer is never followed.
  Answer call(const std::string& cmd, json args = json::object(), const std::string& window = "pet") {
    const Command* c = table.find(cmd);
    EXPECT_NE(c, nullptr) << cmd;
    if (!c) return Failure{"no command"};
    EXPECT_FALSE(c->async) << cmd;
    return run_body(app, *c, Call{cmd, std::move(args), window});
  }
  // Overwrites the rect after creation, so tests start from known bounds whatever spec_for holds.
  // An ASSERT in a helper leaves only the helper: the calling test runs on.
  void open(const std::string& label, PhysRect r) {
    ASSERT_TRUE(fake.shell.create_window(test::spec_for(label)).ok());
    fake.shell.windows[label].rect = r;
  }
};

// Two 1920x1080 monitors, the second to the left of the first, with a 40 px
// dock at the bottom of the first.
std::vector<Monitor> two_monitors() {
  // Each entry is the full bounds, then the work area, both as x, y, width, height. The dock takes
  // 1080 to 1040 in the first.
  return {
      Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
      Monitor{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}},
  };
}

}  // namespace

TEST(WindowCommands, ListMonitorsKeepsOrderAndNegativeOrigins) {
  Harness h;
  h.fake.desktop.monitor_list = two_monitors();
  h.fake.shell.scale = 2;
  Answer a = h.call("list_monitors");
  ASSERT_TRUE(a.ok()) << a.error();
  // MonitorRecord keeps its key order on the way to the page.
  EXPECT_EQ(a->dump(), R"([{"mx":0,"my":0,"mw":1920,"mh":1080,"wx":0,"wy":0,"ww":1920,"wh":1040,"scale":2.0},)"
                       R"({"mx":-1920,"my":0,"mw":1920,"mh":1080,"wx":-1920,"wy":0,"ww":1920,"wh":1080,"scale":2.0}])");
  // A whole scale must still go out as 2.0; an integer 2 would change the type the page receives.
  EXPECT_TRUE((*a)[0]["scale"].is_number_float());
}

// The desktop's own reason, "no randr", is not passed on; the answer is a fixed text.
TEST(WindowCommands, ListMonitorsFailureText) {
  Harness h;
  h.fake.desktop.fail_monitors = "no randr";
  Answer a = h.call("list_monitors");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "IO|EnumDisplayMonitors 失敗");
}

// The largest overlap wins and a tie goes to the lower index. The rect at x -90, 180 wide, has 90
// px on either side of 0, so monitor 0 is chosen. Without overlap the closest monitor is taken.
TEST(WindowCommands, NearestMonitorByShareThenDistance) {
  auto ms = two_monitors();
  struct Case {
    PhysRect r;
    int want;
  };
  const std::vector<Case> cases = {
      {{100, 100, 180, 180}, 0},
      {{-300, 100, 400, 180}, 1},     // 300 px on the left monitor, 100 on the right
      {{-100, 100, 400, 180}, 0},     // the other way round
      {{-90, 100, 180, 180}, 0},      // an equal share: the earlier monitor
      {{-2500, 2000, 100, 100}, 1},   // off every monitor: the closest
      {{2100, -500, 100, 100}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_monitor(ms, c.r), c.want) << c.r.x << "," << c.r.y;
  // An empty list gives -1, so a caller has to check the result before using it as an index.
  EXPECT_EQ(nearest_monitor({}, {0, 0, 10, 10}), -1);
}

// The window spans x -300 to 100, with 300 px on the left monitor and 100 on the other, so it
// takes the left work area. The answer repeats the rect that was applied.
TEST(WindowCommands, CoverWorkAreaTakesTheLargerShare) {
  Harness h;
  h.fake.desktop.monitor_list = two_monitors();
  h.open("pet", {-300, 500, 400, 180});
  Answer a = h.call("cover_work_area");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->dump(), R"({"x":-1920,"y":0,"width":1920,"height":1080})");
  auto r = h.fake.shell.windows["pet"].rect;
  EXPECT_EQ(r.x, -1920);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);

  // Onto the docked monitor: its work area stops above the dock.
  h.fake.shell.windows["pet"].rect = {1000, 500, 180, 180};
  a = h.call("cover_work_area");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)["height"], 1040);
  EXPECT_EQ(h.fake.shell.windows["pet"].rect.height, 1040);
}

// The window is looked up before the monitors: with both absent, the first answer is about the
// window.
TEST(WindowCommands, WorkAreaFailures) {
  Harness h;
  // No native window: the shell's text.
  Answer a = h.call("work_area");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "window not found");
  h.open("pet", {0, 0, 180, 180});
  // No monitor can be read.
  a = h.call("work_area");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "IO|GetMonitorInfoW 取工作區失敗");
  a = h.call("cover_work_area");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "IO|GetMonitorInfoW 取工作區失敗");
  // A failed cover leaves the window at its old size.
  EXPECT_EQ(h.fake.shell.windows["pet"].rect.width, 180);
  // A failing monitor query gives the same text as an empty list, and its own reason is dropped.
  h.fake.desktop.fail_monitors = "x";
  a = h.call("work_area");
  EXPECT_EQ(a.error(), "IO|GetMonitorInfoW 取工作區失敗");
}

TEST(WindowCommands, CoverRectMovesAboveTheScreen) {
  Harness h;
  h.open("pet", {100, 100, 180, 180});
  // The rect runs from -720 to 1080. No monitors are set, so the fixed bound of 8192 applies and a
  // height of 1800 passes.
  Answer a = h.call("cover_rect", json{{"x", 0}, {"y", -720}, {"width", 1920}, {"height", 1800}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(a->is_null());
  auto r = h.fake.shell.windows["pet"].rect;
  EXPECT_EQ(r.y, -720);
  EXPECT_EQ(r.height, 1800);
}

// Type and presence are checked apart from range, and the text names the argument at fault. For
// example, -5 is no u32 at all, while 0 and 4000000000 both fit a u32 and are refused only by the
// range 1 to 32767.
TEST(WindowCommands, CoverRectRefusesBadSizesBeforeMoving) {
  struct Case {
    json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {json{{"x", 0}, {"y", 0}, {"width", -5}, {"height", 100}},
       "invalid args `width` for command `cover_rect`: invalid value: integer `-5`, expected u32"},
      {json{{"x", 0}, {"y", 0}, {"width", 100}, {"height", 1.5}},
       "invalid args `height` for command `cover_rect`: invalid type: floating point `1.5`, expected u32"},
      {json{{"x", 0}, {"y", 0}, {"width", 100}},
       "invalid args `height` for command `cover_rect`: command cover_rect missing required key height"},
      {json{{"x", "0"}, {"y", 0}, {"width", 100}, {"height", 100}},
       "invalid args `x` for command `cover_rect`: invalid type: string \"0\", expected i32"},
      {json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 100}},
       "invalid args `width` for command `cover_rect`: invalid value: integer `0`, expected a window size from 1 to "
       "32767"},
      {json{{"x", 0}, {"y", 0}, {"width", 100}, {"height", 4000000000u}},
       "invalid args `height` for command `cover_rect`: invalid value: integer `4000000000`, expected a window size "
       "from 1 to 32767"},
  };
  // One window serves all cases, so a refused call that still moved or resized it would show up at
  // once.
  Harness h;
  h.open("pet", {100, 100, 180, 180});
  for (const auto& c : cases) {
    Answer a = h.call("cover_rect", c.args);
    ASSERT_FALSE(a.ok()) << c.args.dump();
    EXPECT_EQ(a.error(), c.want);
    auto r = h.fake.shell.windows["pet"].rect;
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.width, 180);
  }
}

// The limits follow the area spanned by all monitors. Side by side, the height limit is 1080 + 480
// = 1560 at scale 1 and 1080 + 960 = 2040 at scale 2; stacked, it is 2160 + 480 = 2640. A size of
// 32767 passes the plain range check and is refused only here.
TEST(WindowCommands, CoverRectRefusesSizesTheMonitorsCannotShow) {
  struct Case {
    std::vector<Monitor> monitors;
    int scale;
    uint32_t width, height;
    bool ok;
  };
  // Side by side: 3840 wide, 1080 high, plus 480 px of headroom per unit of scale.
  const std::vector<Case> cases = {
      {two_monitors(), 1, 32767, 32767, false},
      {two_monitors(), 1, 3840, 1560, true},
      {two_monitors(), 1, 3841, 1000, false},
      {two_monitors(), 1, 1920, 1561, false},
      {two_monitors(), 2, 1920, 2040, true},
      {two_monitors(), 2, 1920, 2041, false},
      {{Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, Monitor{{0, 1080, 1920, 1080}, {0, 1080, 1920, 1080}}}, 1,
       1920, 2640, true},
      {{}, 1, 8192, 8192, true},  // monitors unknown: a fixed bound
      {{}, 1, 8193, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " scale " + std::to_string(c.scale));
    Harness h;
    h.fake.desktop.monitor_list = c.monitors;
    h.fake.shell.scale = c.scale;
    h.open("pet", {100, 100, 180, 180});
    Answer a = h.call("cover_rect", json{{"x", 0}, {"y", -480}, {"width", c.width}, {"height", c.height}});
    EXPECT_EQ(a.ok(), c.ok) << (a.ok() ? "" : a.error());
    auto r = h.fake.shell.windows["pet"].rect;
    if (c.ok) {
      EXPECT_EQ(r.width, static_cast<int>(c.width));
    } else {
      // Only the start is compared, because the argument at fault differs: width for 3841x1000,
      // height for 1920x1561.
      EXPECT_EQ(a.error().rfind("invalid args `", 0), 0u) << a.error();
      EXPECT_EQ(std::make_tuple(r.x, r.y, r.width, r.height), std::make_tuple(100, 100, 180, 180));
    }
  }
}

TEST(WindowCommands, ActOnTheCallingWindow) {
  Harness h;
  h.open("pet", {0, 0, 180, 180});
  h.open("petb", {300, 0, 180, 180});
  // The arguments name no window; the caller's label "petb" alone picks the target, and "pet" must
  // stay untouched.
  ASSERT_TRUE(h.call("move_window", json{{"x", -50}, {"y", 7}}, "petb").ok());
  EXPECT_EQ(h.fake.shell.windows["petb"].rect.x, -50);
  EXPECT_EQ(h.fake.shell.windows["pet"].rect.x, 0);
  ASSERT_TRUE(h.call("set_click_through", json{{"ignore", true}}, "petb").ok());
  EXPECT_TRUE(h.fake.shell.windows["petb"].ignore_mouse);
  EXPECT_FALSE(h.fake.shell.windows["pet"].ignore_mouse);
  Answer a = h.call("set_click_through", json{{"ignore", "yes"}}, "pet");
  ASSERT_FALSE(a.ok());
  // No window was opened under "console", so the shell's own text comes back.
  a = h.call("set_click_through", json{{"ignore", true}}, "console");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "window not found");
}

TEST(WindowCommands, CursorPos) {
  Harness h;
  h.fake.desktop.pointer = {-12, 340};
  Answer a = h.call("cursor_pos");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->dump(), R"({"x":-12,"y":340})");
  // Unlike the monitor failures, the desktop's text is passed on unchanged.
  h.fake.desktop.fail_cursor = "pointer unavailable";
  a = h.call("cursor_pos");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "pointer unavailable");
}

TEST(WindowCommands, ScreenInfo) {
  Harness h;
  h.fake.shell.scale = 2;
  // With x at -1000 the window lies on the left monitor, so the second call must answer with
  // origin -1920 rather than 0.
  h.open("pet", {-1000, 10, 180, 180});
  Answer a = h.call("screen_info");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "找不到目前的 monitor");
  h.fake.desktop.monitor_list = two_monitors();
  a = h.call("screen_info");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->dump(), R"({"x":-1920,"y":0,"width":1920,"height":1080,"scale":2.0})");
}

// The answer of pet_hide tells whether a companion slot was emptied. Slot a is only hidden: the
// window still exists, its pick stays and the answer is false.
TEST(WindowCommands, PetHideHidesSlotA) {
  Harness h;
  h.home.make_folders();
  auto session = h.home.roaming("session.json");
  ASSERT_TRUE(write_file_atomic(session, R"({"a":"cat_orange","b":null,"c":"fox","d":null})").ok());
  // Loads the picks from the file, so the folders and session.json have to exist by now.
  read_startup_picks(h.home.folders());
  h.open("pet", {0, 0, 180, 180});
  h.open("debug", {0, 0, 180, 180});
  Answer a = h.call("pet_hide");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, json(false));
  EXPECT_TRUE(h.fake.shell.has_window("pet"));
  EXPECT_FALSE(h.fake.shell.windows["pet"].visible);
  // A window that is no pet counts as slot a.
  a = h.call("pet_hide", json::object(), "debug");
  EXPECT_EQ(*a, json(false));
  EXPECT_FALSE(h.fake.shell.windows["debug"].visible);
  // Neither of the two hides may change the file, so it is compared byte for byte.
  EXPECT_EQ(read_file(session).value_or(""), R"({"a":"cat_orange","b":null,"c":"fox","d":null})");
}

TEST(WindowCommands, PetHideEmptiesACompanionSlot) {
  Harness h;
  h.home.make_folders();
  auto session = h.home.roaming("session.json");
  ASSERT_TRUE(write_file_atomic(session, R"({"a":"dog","b":"owl","c":"fox","d":null})").ok());
  read_startup_picks(h.home.folders());
  h.open("pet", {0, 0, 180, 180});
  h.open("petc", {440, 0, 180, 180});
  Answer a = h.call("pet_hide", json::object(), "petc");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, json(true));
  EXPECT_FALSE(h.fake.shell.has_window("petc"));
  EXPECT_TRUE(h.fake.shell.windows["pet"].visible);
  EXPECT_EQ(read_file(session).value_or(""), R"({"a":"dog","b":"owl","c":null,"d":null})");
  auto& picks = pet_picks();
  // The picks are shared and carry their own mutex, which has to be held while others is read.
  std::lock_guard lk(picks.mutex);
  // In memory an emptied slot has no key at all, whereas the file keeps "c" with null.
  EXPECT_EQ(picks.others.count("c"), 0u);
  EXPECT_EQ(picks.others.count("b"), 1u);
}
