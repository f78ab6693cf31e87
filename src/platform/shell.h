#pragma once
// The desktop web-view shell as the host sees it: windows showing our pages,
// the bridge to their scripts, the main loop and the system's URL handler.
// Every call is made on the main loop unless it says otherwise.
#include <functional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace wombi::platform {

// A rectangle in physical pixels of the virtual desktop.
struct PhysRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct WindowSpec {
  std::string label;
  std::string page;  // page path with query, e.g. "index.html?slot=b&pet=x"
  std::string title;
  int x = 100, y = 100;           // logical pixels
  int width = 180, height = 180;  // inner size, logical pixels
  bool pet_window = true;          // transparent, undecorated, above, off the taskbar
  bool visible = true;
  bool focus = false;              // focused when created
  bool resizable = false;
  int min_width = 0, min_height = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual bool window_visible(const std::string& label) const = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void close_window(const std::string& label) = 0;
  virtual Status set_ignore_mouse(const std::string& label, bool ignore) = 0;
  // Outer position and inner size in physical pixels.
  virtual Result<PhysRect> window_rect(const std::string& label) const = 0;
  virtual Status move_window(const std::string& label, int x, int y) = 0;
  virtual Status move_resize(const std::string& label, const PhysRect& r) = 0;
  // Physical pixels per logical pixel (one whole number on X11).
  virtual int scale_factor() const = 0;

  // Bridge to the pages. `text` is JSON text; the page parses it.
  virtual void send_reply(const std::string& label, long long call_id, const std::string& envelope) = 0;
  virtual void send_event(const std::string& label, const std::string& name, const std::string& payload) = 0;

  // Thread-safe: runs fn on the main loop.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Main loop timer; fn returns false to stop. Returns an id for cancel_timer.
  virtual unsigned add_timer(unsigned ms, std::function<bool()> fn) = 0;
  virtual void cancel_timer(unsigned id) = 0;

  // Hands an address to the system's handler for web addresses (no shell).
  virtual Status open_uri(const std::string& uri) = 0;
  virtual void quit(int code) = 0;

  // A modal information box with an OK button, above other windows and owned
  // by none; returns once it is closed.
  virtual void message_box(const std::string& title, const std::string& text) = 0;
  // Thread-safe: gives up the single-instance name, so that the next copy
  // started becomes the running one instead of handing over to this one.
  virtual Status release_single_instance() = 0;
  // Thread-safe, after release_single_instance: takes the name back. True
  // when it is this copy's again, false when another copy holds it.
  virtual Result<bool> reclaim_single_instance() = 0;
  // Thread-safe: whether any copy holds the single-instance name.
  virtual Result<bool> single_instance_held() = 0;
};

}  // namespace wombi::platform
