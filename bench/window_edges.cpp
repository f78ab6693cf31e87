// Times one window_edges query (reading the window stack over XCB plus the
// edge geometry) on a desktop of 50 top-level windows.
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/linux/x11_desktop.h"
#include "surfaces/geometry.h"

using namespace wombi;

// Sums user and system time over all threads of this process, in seconds; work done inside the X
// server is not in it. Only the difference between two readings is used.
static double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
  int windows = argc > 1 ? std::atoi(argv[1]) : 50;
  int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even when it fails, so the error flag is tested, not
  // the pointer.
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // A fixed seed gives the same sizes and positions on each run with the same screen, which keeps
  // results comparable.
  std::mt19937 rng(7);
  std::vector<xcb_window_t> made;
  for (int i = 0; i < windows; ++i) {
    xcb_window_t id = xcb_generate_id(c);
    made.push_back(id);
    // Sizes run from 200 to 799 by 150 to 649. They are drawn before the position, which is taken
    // from the space they leave.
    int w = 200 + int(rng() % 600), h = 150 + int(rng() % 500);
    int x = int(rng() % (screen->width_in_pixels - w)), y = int(rng() % (screen->height_in_pixels - h));
    uint32_t bg[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, bg);
    char title[32];
    std::snprintf(title, sizeof title, "window %d", i);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(title), title);
    xcb_map_window(c, id);
  }
  // XCB buffers requests. Without the flush the windows could still sit in this process while the
  // loop below waits for them to be listed.
  xcb_flush(c);

  platform::X11Desktop desktop({});
  // Wait until the window manager lists them all.
  for (int i = 0; i < 400; ++i) {
    // Gives up after 400 tries, at least 10 seconds of sleeping. Falling short is no error: the
    // count printed later shows how many were listed.
    if (int(desktop.windows_front_to_back().size()) >= windows) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t listed = desktop.windows_front_to_back().size();

  // Two runs: a still desktop (the last read stays valid), and one where a
  // window's property changes before every call, so that each call reads the
  // whole stack afresh.
  xcb_atom_t touch = XCB_ATOM_WM_ICON_NAME;
  for (bool fresh : {false, true}) {
    std::vector<double> ms;
    ms.reserve(calls);
    size_t pieces = 0;
    double cpu = 0, wall = 0;
    for (int i = 0; i < calls; ++i) {
      if (fresh) {
        char v[16];
        std::snprintf(v, sizeof v, "%d", i);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, made[i % made.size()], touch, XCB_ATOM_STRING, 8,
                            std::strlen(v), v);
        // The server answers requests of one connection in order, so this reply proves that the
        // property change has been handled. The wait ends before the clocks start and is not
        // timed.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      }
      double c0 = cpu_seconds();
      auto a = std::chrono::steady_clock::now();
      auto stack = desktop.windows_front_to_back();
      auto own = desktop.own_windows();
      auto edges = surfaces::visible_edges(stack, own, {0, 0, 2560, 1440}, 40);
      // The wall time is taken before the second CPU reading, so getrusage is not part of it.
      double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
      cpu += cpu_seconds() - c0;
      wall += t;
      pieces += edges.size();
      ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    double per_call_cpu_ms = cpu / calls * 1000;
    std::printf("%s: windows listed %zu, pieces per call %zu\n", fresh ? "changing desktop (full read every call)"
                                                                      : "still desktop (last read reused)",
                listed, pieces / calls);
    // The times are sorted by now: with 2000 calls the median is ms[1000] and the p90 is ms[1800].
    std::printf("  window_edges, one call: median %.3f ms, p90 %.3f ms, mean %.3f ms (wall)\n", ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], wall / calls);
    // Milliseconds of CPU per second, divided by 1000 and times 100, is a division by 10: 0.3 ms
    // per call gives 20.1 ms per second, or 2.01 %.
    std::printf("  our CPU per call: %.3f ms; four perched pets (67 calls/s): %.2f %% of one core\n",
                per_call_cpu_ms, per_call_cpu_ms * 67 / 10);
  }
  // By default the X server destroys a client's windows when its connection closes, so the test
  // windows need no clean-up of their own.
  xcb_disconnect(c);
  return 0;
}
