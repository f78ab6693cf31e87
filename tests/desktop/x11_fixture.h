#pragma once
// A virtual desktop of its own for one test: Xvfb on a free display, the
// monitors laid out with xrandr --setmonitor, openbox, and helpers that make
// plain X windows (normal windows with a title, a dock with a strut).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace wombi::test {

inline pid_t spawn(const std::vector<std::string>& argv, const std::string& display = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline int run(const std::vector<std::string>& argv, const std::string& display) {
  pid_t pid = spawn(argv, display);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class VirtualDesktop {
 public:
  // `monitors`: "WxH+X+Y" each; the screen is their bounding box.
  VirtualDesktop(int width, int height, const std::vector<std::string>& monitors) {
    int n = 60 + (getpid() % 10);
    while (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 ||
           access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) {
      ++n;
    }
    display_ = ":" + std::to_string(n);
    xvfb_ = spawn({"Xvfb", display_, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                   "-nolisten", "tcp", "-noreset"});
    for (int i = 0; i < 100 && !c_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
      if (c && !xcb_connection_has_error(c)) c_ = c;
      else if (c) xcb_disconnect(c);
    }
    if (!c_) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    for (size_t i = 0; i < monitors.size(); ++i) {
      // The first monitor takes the output, so the automatic one goes away.
      auto [w, h, x, y] = parse(monitors[i]);
      std::string geo = std::to_string(w) + "/" + std::to_string(w / 4) + "x" + std::to_string(h) + "/" +
                        std::to_string(h / 4) + "+" + std::to_string(x) + "+" + std::to_string(y);
      run({"xrandr", "--setmonitor", "M" + std::to_string(i + 1), geo, i == 0 ? "screen" : "none"}, display_);
    }
    wm_ = spawn({"openbox"}, display_);
    for (int i = 0; i < 100 && !has_wm(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // openbox names itself before it has taken over the screen; a window mapped
    // in between would stay unmanaged.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  ~VirtualDesktop() {
    if (c_) xcb_disconnect(c_);
    for (pid_t p : {wm_, xvfb_}) {
      if (p > 0) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
  }

  bool ok() const { return c_ != nullptr && has_wm(); }
  const std::string& display() const { return display_; }
  xcb_connection_t* conn() const { return c_; }

  xcb_atom_t atom(const char* name) const {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }

  // A titled top-level window asking for this client rectangle.
  xcb_window_t window(int x, int y, int w, int h, const std::string& title = "test window") {
    xcb_window_t id = create(x, y, w, h);
    if (!title.empty()) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                          title.data());
    }
    map(id, x, y, w, h);
    return id;
  }

  // A dock along the bottom of the screen between x0 and x1 (inclusive), `h` high.
  xcb_window_t bottom_dock(int screen_h, int x0, int x1, int h) {
    xcb_window_t id = create(x0, screen_h - h, x1 - x0 + 1, h);
    xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    uint32_t strut[12] = {0, 0, 0, uint32_t(h), 0, 0, 0, 0, 0, 0, uint32_t(x0), uint32_t(x1)};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    map(id, x0, screen_h - h, x1 - x0 + 1, h);
    return id;
  }

  void set_cardinals(xcb_window_t id, const char* prop, const std::vector<uint32_t>& v) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, atom(prop), XCB_ATOM_CARDINAL, 32, v.size(), v.data());
    xcb_flush(c_);
  }

  // Waits until the window manager lists `n` clients, all mapped.
  bool wait_clients(size_t n) const {
    for (int i = 0; i < 200; ++i) {
      if (clients() >= n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  size_t clients() const {
    xcb_atom_t a = atom("_NET_CLIENT_LIST_STACKING");
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, a, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    size_t n = r ? xcb_get_property_value_length(r) / 4 : 0;
    std::free(r);
    return n;
  }

 private:
  static std::tuple<int, int, int, int> parse(const std::string& s) {
    int w = 0, h = 0, x = 0, y = 0;
    std::sscanf(s.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y);
    return {w, h, x, y};
  }

  bool has_wm() const {
    if (!c_) return false;
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr);
    bool yes = r && xcb_get_property_value_length(r) == 4;
    std::free(r);
    return yes;
  }

  xcb_window_t create(int x, int y, int w, int h) {
    xcb_window_t id = xcb_generate_id(c_);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, root_, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    return id;
  }

  void map(xcb_window_t id, int x, int y, int w, int h) {
    // A position the user chose: the window manager keeps it.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = uint32_t(x);
    hints[2] = uint32_t(y);
    hints[3] = uint32_t(w);
    hints[4] = uint32_t(h);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(c_, id);
    xcb_flush(c_);
  }

  std::string display_;
  pid_t xvfb_ = -1, wm_ = -1;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace wombi::test
