#pragma once
// What the host reads from the desktop besides its own windows: monitors with
// their work areas, the pointer, and the other top-level windows in stacking
// order. Everything is in physical pixels of the virtual screen. Calls are made
// on the main loop.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/shell.h"
#include "shell/result.h"

namespace wombi::platform {

struct Monitor {
  PhysRect bounds;  // the monitor rectangle
  PhysRect work;    // the monitor minus docks and panels
};

struct Point {
  int x = 0, y = 0;
};

// One top-level window as the window manager lists it.
struct DesktopWindow {
  uint64_t id = 0;             // X window id of the client window
  bool viewable = false;       // mapped, and its frame too
  bool minimised = false;
  bool other_desktop = false;  // on a workspace other than the current one
  bool titled = false;         // has a non-empty title
  bool normal_type = true;     // a normal, dialog or utility window (not a dock, desktop, menu, ...)
  // The frame the user sees: the client grown by the window manager's frame
  // and shrunk by a client-side-decoration shadow. Absent when unreadable.
  std::optional<PhysRect> frame;
  // The whole window: the client grown by the window manager's frame, any
  // invisible shadow included. Absent when unreadable.
  std::optional<PhysRect> outer;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Every monitor in the system's order; a failure when they cannot be read.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<Point> cursor() = 0;
  // Top-level windows, frontmost first. An unreadable list is empty.
  virtual std::vector<DesktopWindow> windows_front_to_back() = 0;
  // One window by id; nullopt when there is no such window.
  virtual std::optional<DesktopWindow> window(int64_t id) = 0;
  // Ids of this program's own windows that have a native window.
  virtual std::vector<uint64_t> own_windows() = 0;
};

}  // namespace wombi::platform
