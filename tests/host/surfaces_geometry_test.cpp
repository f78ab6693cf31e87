/*
 * Checks which top edges of desktop windows count as visible and which of them lies under a point.
 * The geometry tests pass hand-built stacks, frontmost window first, straight to
 * surfaces::visible_edges and surfaces::top_under and compare the result with a short text or an
 * id. The command tests put a stack into the fake desktop and go through Harness, so they also pin
 * the JSON shape, the handle texts and the failure texts.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "fake_app.h"
#include "fake_platform.h"
#include "shell/dispatch.h"
#include "surfaces/geometry.h"
#include "temp_home.h"

using namespace wombi;
using platform::DesktopWindow;
using platform::PhysRect;
using surfaces::Edge;

namespace {

// A titled, mapped, normal window whose frame and outer rectangle are (l, t)-(r, b).
DesktopWindow win(uint64_t id, int l, int t, int r, int b) {
  DesktopWindow w;
  w.id = id;
  w.viewable = true;
  w.titled = true;
  // PhysRect takes left, top, width and height, so the corners become sizes: win(1, 100, 200, 500,
  // 600) gives {100, 200, 400, 400}. Equal corners give a size of zero, which some cases use on
  // purpose.
  w.frame = PhysRect{l, t, r - l, b - t};
  w.outer = w.frame;
  return w;
}

// Writes edges in the order received as id:top[left,right), then W or - for a wall at the left and
// at the right end. Each entry ends in a space, so the expected texts do too; no edges give an
// empty text.
std::string show(const std::vector<Edge>& es) {
  std::string out;
  for (const auto& e : es) {
    out += std::to_string(e.id) + ":" + std::to_string(e.top) + "[" + std::to_string(e.left) + "," +
           std::to_string(e.right) + ")" + (e.wall_l ? "W" : "-") + (e.wall_r ? "W" : "-") + " ";
  }
  return out;
}

// Unlike PhysRect, this takes left, top, right, bottom. It reaches past the coordinates used
// below, so the band filters out nothing.
const surfaces::Rect kWide{-10000, -10000, 10000, 10000};

}  // namespace

TEST(SurfacesGeometry, OcclusionAndWalls) {
  struct Case {
    const char* name;
    std::vector<DesktopWindow> stack;  // frontmost first
    int minw;
    std::string want;
  };
  // A front window cuts an edge when the edge's y lies from its top up to but not including its
  // bottom. In the split case window 2 spans y 100 to 400 and x 200 to 300, so window 1's edge at
  // y 200 leaves [100,200) with a wall on its right and [300,500) with a wall on its left. In the
  // narrow case both remains of window 1 are 10 wide, under minw 20, yet window 1 still hides x
  // 100 to 500 of window 3's edge.
  const std::vector<Case> cases = {
      {"alone", {win(1, 100, 200, 500, 600)}, 1, "1:200[100,500)-- "},
      {"split in the middle",
       {win(2, 200, 100, 300, 400), win(1, 100, 200, 500, 600)},
       1,
       "2:100[200,300)-- 1:200[100,200)-W 1:200[300,500)W- "},
      {"cut at the left end", {win(2, 50, 150, 150, 250), win(1, 100, 200, 500, 600)}, 1,
       "2:150[50,150)-- 1:200[150,500)W- "},
      {"wholly covered", {win(2, 0, 0, 1000, 1000), win(1, 100, 200, 500, 600)}, 1, "2:0[0,1000)-- "},
      {"front window wholly above", {win(2, 200, 50, 300, 150), win(1, 100, 200, 500, 600)}, 1,
       "2:50[200,300)-- 1:200[100,500)-- "},
      {"front window's bottom on the edge", {win(2, 200, 50, 300, 200), win(1, 100, 200, 500, 600)}, 1,
       "2:50[200,300)-- 1:200[100,500)-- "},
      {"front window wholly below", {win(2, 200, 300, 300, 400), win(1, 100, 200, 500, 600)}, 1,
       "2:300[200,300)-- 1:200[100,500)-- "},
      {"front window's top on the edge cuts it", {win(2, 200, 200, 300, 400), win(1, 100, 200, 500, 600)}, 1,
       "2:200[200,300)-- 1:200[100,200)-W 1:200[300,500)W- "},
      {"two cuts, three pieces",
       {win(3, 350, 100, 400, 300), win(2, 150, 100, 200, 300), win(1, 100, 200, 500, 600)},
       1,
       "3:100[350,400)-- 2:100[150,200)-- 1:200[100,150)-W 1:200[200,350)WW 1:200[400,500)W- "},
      {"narrow pieces dropped, their window still occludes",
       {win(2, 110, 100, 490, 300), win(1, 100, 200, 500, 600), win(3, 0, 250, 1000, 700)},
       20,
       "2:100[110,490)-- 3:250[0,100)-W 3:250[500,1000)W- "},
      {"empty frame neither counts nor occludes", {win(2, 300, 100, 300, 400), win(1, 100, 200, 500, 600)}, 1,
       "1:200[100,500)-- "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(surfaces::visible_edges(c.stack, {}, kWide, c.minw)), c.want) << c.name;
  }
}

TEST(SurfacesGeometry, BandSelectsEdgesButPiecesAreWhole) {
  std::vector<DesktopWindow> stack = {win(1, 100, 200, 500, 600), win(2, 100, 300, 500, 600)};
  struct Case {
    surfaces::Rect q;
    std::string want;
  };
  // The band's y range includes both ends, but its x range must overlap the half-open piece:
  // [500,900) and [0,100) merely touch [100,500) and find nothing. The band is a filter and does
  // not clip what it finds.
  const std::vector<Case> cases = {
      {{0, 200, 1000, 200}, "1:200[100,500)-- "},          // both ends of the band count
      {{0, 201, 1000, 300}, ""},                           // window 2's edge lies behind window 1
      {{450, 150, 460, 250}, "1:200[100,500)-- "},         // a narrow band still gives the whole piece
      {{500, 150, 900, 250}, ""},                          // the band starts at the edge's exclusive end
      {{0, 150, 100, 250}, ""},                            // the band ends at the edge's first x
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(surfaces::visible_edges(stack, {}, c.q, 1)), c.want)
        << c.q.left << "," << c.q.top;
  }
}

TEST(SurfacesGeometry, SkippedWindowsNeitherCountNorOcclude) {
  // Window 2 covers window 1 completely, so if it still counted, window 1's edge would vanish.
  // Each tweak changes one property, which shows that this property is enough by itself.
  auto front = [](auto tweak) {
    DesktopWindow w = win(2, 0, 0, 1000, 1000);
    tweak(w);
    return w;
  };
  const std::vector<std::pair<const char*, DesktopWindow>> cases = {
      {"minimised", front([](DesktopWindow& w) { w.minimised = true; })},
      {"unmapped", front([](DesktopWindow& w) { w.viewable = false; })},
      {"other workspace", front([](DesktopWindow& w) { w.other_desktop = true; })},
      {"untitled", front([](DesktopWindow& w) { w.titled = false; })},
      {"dock", front([](DesktopWindow& w) { w.normal_type = false; })},
      {"ours", front([](DesktopWindow&) {})},
  };
  for (const auto& [name, w] : cases) {
    std::vector<DesktopWindow> stack = {w, win(1, 100, 200, 500, 600)};
    // The last case lists id 2 as our own; 99 matches no window, so the others rest on the tweak.
    std::vector<uint64_t> own = {std::string(name) == "ours" ? 2u : 99u};
    EXPECT_EQ(show(surfaces::visible_edges(stack, own, kWide, 1)), "1:200[100,500)-- ") << name;
    // Window 2's top at 0 is not below py 0 and could not be picked anyway; this checks that it
    // does not hide window 1 at x 300.
    auto t = surfaces::top_under(stack, own, 300, 0, 1);
    ASSERT_TRUE(t.has_value()) << name;
    EXPECT_EQ(t->id, 1u) << name;
  }
}

TEST(SurfacesGeometry, ShadowOfClientSideDecorationsIsNotTheFrame) {
  // A client-side-decorated window: the whole window includes a 20 px shadow
  // on every side; the frame the user sees does not.
  DesktopWindow w = win(1, 80, 180, 520, 620);
  // win() made frame and outer equal; this moves the frame in by 20 on each side.
  w.frame = PhysRect{100, 200, 400, 400};
  auto es = surfaces::visible_edges({w}, {}, kWide, 1);
  EXPECT_EQ(show(es), "1:200[100,500)-- ");
  // Without a readable frame the whole window stands in.
  w.frame.reset();
  EXPECT_EQ(show(surfaces::visible_edges({w}, {}, kWide, 1)), "1:180[80,520)-- ");
  w.outer.reset();
  EXPECT_EQ(show(surfaces::visible_edges({w}, {}, kWide, 1)), "");
}

TEST(SurfacesGeometry, TopUnderPicksTheHighestVisibleTop) {
  struct Case {
    const char* name;
    std::vector<DesktopWindow> stack;
    int px, py, minw;
    std::optional<uint64_t> want;
  };
  // A top must lie strictly below py, and px inside the half-open width: px 400 misses [0,400). In
  // the hidden case window 3's top at 200 is above py 250, but its body covers x 100 at y 300,
  // which rules out window 2; window 1's top at 700 is below both bodies in front and wins.
  const std::vector<Case> cases = {
      {"highest below wins", {win(1, 0, 500, 400, 800), win(2, 0, 300, 400, 800)}, 100, 100, 1, 2},
      {"edge at py does not count", {win(1, 0, 100, 400, 800)}, 100, 100, 1, std::nullopt},
      {"nothing below", {win(1, 0, 50, 400, 800)}, 100, 100, 1, std::nullopt},
      {"x outside", {win(1, 0, 500, 400, 800)}, 400, 100, 1, std::nullopt},
      {"too narrow", {win(1, 0, 500, 400, 800)}, 100, 100, 401, std::nullopt},
      {"hidden at px by a window in front",
       {win(3, 50, 200, 150, 600), win(2, 0, 300, 400, 500), win(1, 0, 700, 400, 800)},
       100, 250, 1, 1},
      {"equal tops: the front one stays", {win(5, 0, 300, 400, 800), win(6, 0, 300, 400, 800)}, 100, 100, 1, 5},
      {"a window with no height still counts", {win(4, 0, 300, 400, 300), win(2, 0, 300, 400, 800)}, 100, 100, 1, 4},
  };
  for (const auto& c : cases) {
    auto t = surfaces::top_under(c.stack, {}, c.px, c.py, c.minw);
    if (!c.want) {
      EXPECT_FALSE(t.has_value()) << c.name;
    } else {
      ASSERT_TRUE(t.has_value()) << c.name;
      EXPECT_EQ(t->id, *c.want) << c.name;
    }
  }
}

TEST(SurfacesGeometry, HandleTexts) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // The whole text must be one signed decimal number. A sign and leading zeros are accepted; white
  // space, hex, a lone sign or trailing letters are refused. One past INT64_MAX is refused, not
  // wrapped or clamped.
  const std::vector<Case> cases = {
      {"123", 123},
      {"+123", 123},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"0x1f", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(surfaces::parse_handle(c.text), c.want) << c.text;
  EXPECT_EQ(surfaces::handle_text(4194305), "4194305");
}

namespace {

// Runs a command body through run_body, without a Dispatcher. The lookup is dereferenced directly,
// so cmd must name a command in the table.
struct Harness : test::FakeApp {
  CommandTable table = all_commands();
  Answer call(const std::string& cmd, json args) {
    return run_body(app, *table.find(cmd), Call{cmd, std::move(args), "pet"});
  }
};

}  // namespace

TEST(SurfacesCommands, EdgesThroughTheCommand) {
  Harness h;
  // If window 7 occluded, the edge at y 150 would start at x 200 with a wall instead of at 100.
  // Window 9 is behind 4194305, but its top at 100 is above that window and stays whole.
  h.fake.desktop.stack = {win(7, 0, 0, 200, 200), win(4194305, 100, 150, 600, 500), win(9, 300, 100, 400, 300)};
  h.fake.desktop.own = {7};  // our pet window is no occluder
  Answer a = h.call("window_edges", json{{"left", 0}, {"top", 0}, {"right", 2000}, {"bottom", 1000}, {"minw", 1}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->dump(), R"([{"hwnd":"4194305","top":150,"left":100,"right":600,"wall_l":false,"wall_r":false},)"
                       R"({"hwnd":"9","top":100,"left":300,"right":400,"wall_l":false,"wall_r":false}])");
  a = h.call("window_edges", json{{"left", 0}, {"top", 0}, {"right", 2000}, {"bottom", 1000}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "invalid args `minw` for command `window_edges`: command window_edges missing required key minw");
}

TEST(SurfacesCommands, TopUnderAndRect) {
  Harness h;
  DesktopWindow mini = win(12, 0, 0, 100, 100);
  mini.minimised = true;
  h.fake.desktop.stack = {win(11, 100, 150, 600, 500), mini};
  Answer a = h.call("window_top_under", json{{"px", 200}, {"py", 10}, {"minw", 50}});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->dump(), R"({"hwnd":"11","top":150,"left":100,"right":600})");
  a = h.call("window_top_under", json{{"px", 200}, {"py", 150}, {"minw", 50}});
  EXPECT_TRUE(a->is_null());

  struct Case {
    std::string text;
    std::string want;  // JSON answer, or the failure text
    bool ok;
  };
  // A well-formed handle without a usable window is a successful null; a malformed or overflowing
  // one is a failure. The answer repeats the caller's text, so +11 comes back as +11 although it
  // finds window 11.
  const std::vector<Case> cases = {
      {"11", R"({"hwnd":"11","top":150,"left":100,"right":600})", true},
      {"+11", R"({"hwnd":"+11","top":150,"left":100,"right":600})", true},
      {"12", "null", true},  // minimised
      {"13", "null", true},  // no such window
      {"1a", "hwnd 格式錯誤", false},
      {"", "hwnd 格式錯誤", false},
      {"-", "hwnd 格式錯誤", false},
      {"12345678901234567890", "hwnd 格式錯誤", false},
  };
  for (const auto& c : cases) {
    a = h.call("window_rect", json{{"hwnd", c.text}});
    ASSERT_EQ(a.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? a->dump() : a.error(), c.want) << c.text;
  }
}
