#pragma once
// The desktop as the X server and the window manager describe it, read over
// an XCB connection of our own so that GTK's connection never sees our
// requests or their errors.
#include <xcb/xcb.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace wombi::platform {

class GtkShell;

class X11Desktop final : public Desktop {
 public:
  using OwnIds = std::function<std::vector<uint64_t>()>;
  // `display` null means $DISPLAY. The connection opens on first use.
  explicit X11Desktop(OwnIds own, std::string display = {});
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  Result<std::vector<Monitor>> monitors() override;
  Result<Point> cursor() override;
  std::vector<DesktopWindow> windows_front_to_back() override;
  std::optional<DesktopWindow> window(int64_t id) override;
  std::vector<uint64_t> own_windows() override;

 private:
  bool connect();
  void drop_if_broken();
  xcb_atom_t atom(const std::string& name);
  uint32_t current_desktop();
  std::vector<DesktopWindow> read_windows(const std::vector<xcb_window_t>& ids, uint32_t desktop);
  void drain_events();

  OwnIds own_;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  std::map<std::string, xcb_atom_t> atoms_;
  // The last stack read stays valid until the server reports a change to a
  // top-level window, a client's property or the root's properties.
  bool stack_valid_ = false;
  std::vector<DesktopWindow> stack_;
  std::set<xcb_window_t> watched_;
};

// The X window ids of the shell's windows that are realised.
std::vector<uint64_t> shell_window_ids(const GtkShell& shell);

// Makes the X server look again at which window is under a pointer that has
// not moved: it keeps the window it found at the last motion, so a window
// that has just started taking the mouse would miss a click made there.
void repick_pointer_window();

}  // namespace wombi::platform
