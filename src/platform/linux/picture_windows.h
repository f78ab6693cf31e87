// The pictures the host draws for the pet pages: each one a small 32-bit
// ARGB override-redirect window of its own, stacked just below its page's
// window and moved with it, taking no input. Frames come decoded from the
// frame cache, on a thread of their own; drawing is one shared-memory upload
// and, when the picture is turned or faded, one XRender composite.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pictures/body_hit.h"
#include "pictures/frame_cache.h"
#include "pictures/picture_state.h"

namespace wombi::platform {

// How a change of picture ended, for the page: `is` "shown", "hidden",
// "replaced" (a later change came first) or "failed: <why>"; a shown clip
// with its length and how often it plays (0: without end), so the page can
// tell where in it the host is.
struct PictureOutcome {
  std::string is;
  int clip_ms = 0;
  int plays = 0;
};
using PictureDone = std::function<void(const PictureOutcome& outcome)>;
// Where the pointer came onto a picture (screen px); nullopt when the watch
// ended otherwise.
struct PointerAt {
  int x = 0, y = 0;
};
using PointerOn = std::function<void(std::optional<PointerAt> at)>;
// Whether the windows changed (true) or the watch ended otherwise.
using GroundChanged = std::function<void(bool changed)>;

class PictureWindows {
 public:
  using Loader = std::function<std::optional<std::string>(const pictures::PictureSource&)>;

  // `load` runs on the decoding thread.
  PictureWindows(Loader load, size_t cache_bytes);
  ~PictureWindows();
  PictureWindows(const PictureWindows&) = delete;
  PictureWindows& operator=(const PictureWindows&) = delete;

  // Follows a page window: its pictures move, hide, stack and go with it.
  void track(GtkWidget* page_window);
  // The page's new state of one of its pictures (nullopt: gone).
  void set(GtkWidget* page_window, const std::string& name, const std::optional<pictures::PictureState>& state,
           PictureDone done);

  // The page's mask of a picture's body (nullopt: its box is its body).
  void set_mask(GtkWidget* page_window, const std::string& name, std::optional<pictures::BodyMask> mask);
  // Answers `done` once the pointer is on the pet's body (`body`, about the
  // "pet" picture), on one of its extra rectangles or on another of the
  // window's pictures, as they are on the screen. One watch per window: a
  // later one, the window going, or `end_watch` answers the earlier nullopt.
  void watch_pointer(GtkWidget* page_window, const pictures::BodyWatch& body, PointerOn done);
  void end_watch(GtkWidget* page_window);
  // Answers `done` true once another program's window moves, changes size
  // or stacking, appears or goes: the ground a pet stands on may have
  // changed. Changes since the window's last answer answer at once. One
  // watch per window: a later one or the window going answers false.
  void watch_ground(GtkWidget* page_window, GroundChanged done);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The X window id of a realised GTK window, 0 when it has none.
uint64_t x11_window_of(GtkWidget* window);

}  // namespace wombi::platform
