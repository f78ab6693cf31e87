// The desktop read from a real X server with a real window manager.
#include <gtest/gtest.h>

#include "platform/linux/x11_desktop.h"
#include "surfaces/geometry.h"
#include "x11_fixture.h"

using namespace wombi;
using platform::X11Desktop;
using test::VirtualDesktop;

namespace {

// Folds the four numbers into one "x,y WxH" string, so a single comparison covers the whole
// rectangle and a failure prints it readably.
std::string show(const platform::PhysRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// Reads the frame widths the window manager wrote on `id`. A missing property, or one that is not
// exactly four 32-bit values (16 bytes), gives four zeros, which the sums below take as no frame.
std::vector<uint32_t> extents(VirtualDesktop& vd, xcb_window_t id) {
  xcb_connection_t* c = vd.conn();
  auto* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, id, vd.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
  std::vector<uint32_t> out(4, 0);
  if (r && xcb_get_property_value_length(r) == 16) std::memcpy(out.data(), xcb_get_property_value(r), 16);
  std::free(r);
  return out;  // left, right, top, bottom
}

}  // namespace

// Two monitors side by side; the left one is shorter and sits lower, and a
// dock along the bottom of the right one reserves 48 px there only.
TEST(X11Desktop, MonitorsInOrderWithTheDockOnOneOfThem) {
  // Both monitors end at y = 1440 (0 + 1440 and 416 + 1024), so only the dock's range from 1280 to
  // 3839 ties it to one of them.
  VirtualDesktop vd(3840, 1440, {"2560x1440+1280+0", "1280x1024+0+416"});
  ASSERT_TRUE(vd.ok());
  vd.bottom_dock(1440, 1280, 3839, 48);
  ASSERT_TRUE(vd.wait_clients(1));
  X11Desktop d({}, vd.display());
  auto ms = d.monitors();
  ASSERT_TRUE(ms.ok()) << ms.error();
  ASSERT_EQ(ms->size(), 2u);
  // The monitor listed first comes first, although it stands to the right. The dock leaves it 1440
  // - 48 = 1392 px of height.
  EXPECT_EQ(show((*ms)[0].bounds), "1280,0 2560x1440");
  EXPECT_EQ(show((*ms)[0].work), "1280,0 2560x1392");
  EXPECT_EQ(show((*ms)[1].bounds), "0,416 1280x1024");
  EXPECT_EQ(show((*ms)[1].work), "0,416 1280x1024");
}

TEST(X11Desktop, PerMonitorWorkAreasFromTheWindowManager) {
  VirtualDesktop vd(3840, 1080, {"1920x1080+0+0", "1920x1080+1920+0"});
  ASSERT_TRUE(vd.ok());
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(vd.conn())).data->root;
  // Four numbers for each monitor: x, y, width, height. The first loses 32 px at the top (1080 -
  // 32 = 1048), the second 64 px at the right (1920 - 64 = 1856).
  vd.set_cardinals(root, "_GTK_WORKAREAS_D0", {0, 32, 1920, 1048, 1920, 0, 1856, 1080});
  X11Desktop d({}, vd.display());
  auto ms = d.monitors();
  ASSERT_TRUE(ms.ok()) << ms.error();
  ASSERT_EQ(ms->size(), 2u);
  EXPECT_EQ(show((*ms)[0].work), "0,32 1920x1048");
  EXPECT_EQ(show((*ms)[1].work), "1920,0 1856x1080");
  // A list that does not match the monitors is not trusted.
  vd.set_cardinals(root, "_GTK_WORKAREAS_D0", {0, 32, 1920, 1048});
  // The same object must read the property afresh. One rectangle for two monitors does not count,
  // even for the monitor it would fit.
  ms = d.monitors();
  ASSERT_TRUE(ms.ok());
  EXPECT_EQ(show((*ms)[0].work), "0,0 1920x1080");
}

TEST(X11Desktop, OneMonitorTakesTheWindowManagersWorkArea) {
  VirtualDesktop vd(1920, 1080, {"1920x1080+0+0"});
  ASSERT_TRUE(vd.ok());
  vd.bottom_dock(1080, 0, 1919, 40);
  ASSERT_TRUE(vd.wait_clients(1));
  X11Desktop d({}, vd.display());
  auto ms = d.monitors();
  ASSERT_TRUE(ms.ok()) << ms.error();
  ASSERT_EQ(ms->size(), 1u);
  EXPECT_EQ(show((*ms)[0].work), "0,0 1920x1040");
}

TEST(X11Desktop, CursorPosition) {
  VirtualDesktop vd(1920, 1080, {"1920x1080+0+0"});
  ASSERT_TRUE(vd.ok());
  xcb_warp_pointer(vd.conn(), XCB_NONE, xcb_setup_roots_iterator(xcb_get_setup(vd.conn())).data->root, 0, 0, 0, 0,
                   1234, 567);
  xcb_flush(vd.conn());
  // The flush only sends the warp. The reply to a later request shows that the server has handled
  // it, before X11Desktop asks over a connection of its own.
  free(xcb_get_input_focus_reply(vd.conn(), xcb_get_input_focus(vd.conn()), nullptr));
  X11Desktop d({}, vd.display());
  auto p = d.cursor();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->x, 1234);
  EXPECT_EQ(p->y, 567);
}

// Real windows placed with known geometry: the stack comes front to back with
// the window manager's frames, and the edges match what is computed by hand.
TEST(X11Desktop, WindowEdgesOfRealWindows) {
  VirtualDesktop vd(1920, 1080, {"1920x1080+0+0"});
  ASSERT_TRUE(vd.ok());
  xcb_window_t back = vd.window(100, 300, 800, 400, "back");
  // Waiting until this window is managed before mapping the next one settles the stacking, newest
  // in front.
  ASSERT_TRUE(vd.wait_clients(1));
  xcb_window_t front = vd.window(400, 200, 200, 300, "front");
  ASSERT_TRUE(vd.wait_clients(2));
  xcb_window_t untitled = vd.window(0, 100, 1900, 900, "");
  xcb_window_t ours = vd.window(0, 0, 1920, 1080, "our pet");
  ASSERT_TRUE(vd.wait_clients(4));

  // The callback names the program's own windows. They stay in the stack; visible_edges gets the
  // list separately and leaves them out.
  X11Desktop d([&] { return std::vector<uint64_t>{ours}; }, vd.display());
  auto stack = d.windows_front_to_back();
  ASSERT_EQ(stack.size(), 4u);
  EXPECT_EQ(stack[0].id, ours);
  EXPECT_EQ(stack[1].id, untitled);
  EXPECT_EQ(stack[2].id, front);
  EXPECT_EQ(stack[3].id, back);
  EXPECT_FALSE(stack[1].titled);
  EXPECT_TRUE(stack[2].titled && stack[2].viewable && stack[2].normal_type);

  // openbox keeps a chosen position for the frame's top-left corner.
  auto fb = extents(vd, back), ff = extents(vd, front);
  // The frame's corner stays at x = 100, so both side borders push the right edge out: with 1 px
  // each it would be 902.
  int back_right = 100 + 800 + int(fb[0] + fb[1]);
  int front_right = 400 + 200 + int(ff[0] + ff[1]);
  ASSERT_TRUE(stack[3].frame.has_value());
  EXPECT_EQ(show(*stack[3].frame), "100,300 " + std::to_string(800 + fb[0] + fb[1]) + "x" +
                                       std::to_string(400 + fb[2] + fb[3]));

  // `front` covers y = 300 from x = 400 to front_right and so cuts the top of `back` in two;
  // wall_r and wall_l mark the ends that meet it. The untitled window and our own lie above both,
  // yet give no edge and hide none.
  auto edges = surfaces::visible_edges(stack, d.own_windows(), {0, 0, 1920, 1080}, 1);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0].id, front);
  EXPECT_EQ(edges[0].top, 200);
  EXPECT_EQ(edges[0].left, 400);
  EXPECT_EQ(edges[0].right, front_right);
  EXPECT_EQ(edges[1].id, back);
  EXPECT_EQ(edges[1].top, 300);
  EXPECT_EQ(edges[1].left, 100);
  EXPECT_EQ(edges[1].right, 400);
  EXPECT_TRUE(edges[1].wall_r);
  EXPECT_EQ(edges[2].left, front_right);
  EXPECT_EQ(edges[2].right, back_right);
  EXPECT_TRUE(edges[2].wall_l);

  // A window moved by the window manager is seen at once, read once reused or not.
  uint32_t pos[] = {150, 350};
  // The window manager intercepts this request and moves the frame in its own time, so the loop
  // polls for about two seconds (100 x 20 ms).
  xcb_configure_window(vd.conn(), back, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
  xcb_flush(vd.conn());
  bool moved = false;
  for (int i = 0; i < 100 && !moved; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& w : d.windows_front_to_back()) {
      if (w.id == back && w.frame && w.frame->x == 150 && w.frame->y == 350) moved = true;
    }
  }
  EXPECT_TRUE(moved);

  // One window by id; a closed one is gone without an error reaching us.
  auto one = d.window(int64_t(back));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->outer->y, 350);
  xcb_destroy_window(vd.conn(), front);
  // Waits until the server has handled the destroy; without it the lookup could still find the
  // window.
  std::free(xcb_get_input_focus_reply(vd.conn(), xcb_get_input_focus(vd.conn()), nullptr));
  EXPECT_FALSE(d.window(int64_t(front)).has_value());
  EXPECT_FALSE(d.window(0).has_value());
  EXPECT_FALSE(d.window(int64_t(1) << 40).has_value());
  // The stack read while windows close never fails.
  for (int i = 0; i < 3; ++i) (void)d.windows_front_to_back();
}

TEST(X11Desktop, MinimisedAndClientSideShadow) {
  VirtualDesktop vd(1920, 1080, {"1920x1080+0+0"});
  ASSERT_TRUE(vd.ok());
  xcb_window_t csd = vd.window(200, 200, 600, 400, "shadowed");
  xcb_window_t hidden = vd.window(900, 200, 300, 300, "hidden");
  ASSERT_TRUE(vd.wait_clients(2));
  // Left, right, top, bottom margins. `frame` is `outer` without them: the corner moves by 20 and
  // 10, and both sizes shrink by 40 (20 + 20 and 10 + 30).
  vd.set_cardinals(csd, "_GTK_FRAME_EXTENTS", {20, 20, 10, 30});
  // Iconify through the window manager (a WM_CHANGE_STATE client message).
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = hidden;
  ev.type = vd.atom("WM_CHANGE_STATE");
  ev.data.data32[0] = 3;  // IconicState
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(vd.conn())).data->root;
  xcb_send_event(vd.conn(), 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(vd.conn());
  // Nothing answers the client message, so a fixed wait gives the window manager time to act on
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  X11Desktop d({}, vd.display());
  auto stack = d.windows_front_to_back();
  // Both point into `stack`, which must stay unchanged while they are used.
  const platform::DesktopWindow* h = nullptr;
  const platform::DesktopWindow* s = nullptr;
  for (auto& w : stack) {
    if (w.id == hidden) h = &w;
    if (w.id == csd) s = &w;
  }
  ASSERT_TRUE(h && s);
  EXPECT_TRUE(h->minimised || !h->viewable);
  ASSERT_TRUE(s->frame && s->outer);
  EXPECT_EQ(s->frame->x, s->outer->x + 20);
  EXPECT_EQ(s->frame->y, s->outer->y + 10);
  EXPECT_EQ(s->frame->width, s->outer->width - 40);
  EXPECT_EQ(s->frame->height, s->outer->height - 40);
  // The minimised window gives no edge. The other one's edge lies at its visible top, 200 + 10 =
  // 210, not at the outer one.
  auto edges = surfaces::visible_edges(stack, {}, {0, 0, 1920, 1080}, 1);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].id, csd);
  EXPECT_EQ(edges[0].top, 210);
}
