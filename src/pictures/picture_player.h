#pragma once
// One picture as the host plays it: the page's latest state, the frames of
// its file, and from those, for any moment, which frame is drawn where and
// how, and when that next changes. Times are milliseconds of a monotonic
// clock; places are device pixels of the page's window.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "pictures/frame_cache.h"
#include "pictures/picture_state.h"

namespace wombi::pictures {

// x' = a x + c y + e, y' = b x + d y + f
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Affine rotate(double rad);
  // This after `inner`: (this * inner)(p) = this(inner(p)).
  Affine operator*(const Affine& inner) const;
  Affine inverse() const;
  void apply(double x, double y, double& ox, double& oy) const;
  bool operator==(const Affine&) const = default;
};

struct Placement {
  int frame = 0;
  Rect window;         // where the picture's window is
  // The frame's drawn part as it is at the window's origin (mirrored when
  // `mirror`): the window holds `part` of the frame, pixel for pixel.
  bool plain = true;
  bool mirror = false;
  Rect part;
  Affine to_frame;     // a window pixel to a frame pixel
  double opacity = 1;
  bool operator==(const Placement&) const = default;
};

// The frames a state needs: its file at the size of its box in device pixels.
struct FramesWanted {
  PictureSource source;
  Size box;
  bool operator==(const FramesWanted&) const = default;
};

class PicturePlayer {
 public:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  // The page's new state. Answers the frames to get when they are not the
  // ones shown; the state shown so far stays until they are ready, so a
  // change of picture never leaves an empty frame.
  std::optional<FramesWanted> want(const PictureState& state, int64_t now);
  // The frames of `wanted` are ready; false when the page has asked for
  // something else meanwhile.
  bool ready(const FramesWanted& wanted, std::shared_ptr<const Frames> frames, int64_t now);
  // The frames could not be had: what was shown stays.
  void failed(const FramesWanted& wanted);

  // Whether anything is to be drawn.
  bool visible() const { return frames_ && state_.shown; }
  const PictureState& state() const { return state_; }
  const Frames* frames() const { return frames_.get(); }
  std::optional<FramesWanted> pending() const { return pending_; }

  Placement at(int64_t now) const;
  // How far the motion has moved the picture's window by `now`, device px.
  struct Offset {
    int x = 0, y = 0;
  };
  Offset moved_by(int64_t now) const;
  // The next moment after `now` at which at() may change, or kNever.
  int64_t next_change(int64_t now) const;

 private:
  void apply(const PictureState& next, int64_t now, bool new_clip);
  // Milliseconds played since the clip started, every round counted.
  double raw_position(int64_t now) const;
  // Milliseconds into the clip, held at its end once it has played out.
  double position(int64_t now) const;
  // Whether the motion moves the window only when the frame changes.
  bool moves_with_frames(int64_t now) const;
  // When the frame shown at `now` came on screen and when it goes.
  struct Span {
    double from, to;
  };
  Span frame_span(int64_t now) const;
  int64_t frame_started(int64_t now) const;

 public:
  // Whether the clip has played as often as it plays.
  bool ended(int64_t now) const;
  // How often the clip plays; 0 is without end.
  int plays() const;

 private:

  // A path's place after each of its steps, device px from the state's box,
  // and its turn then.
  struct PathPoint {
    int x = 0, y = 0;
    double tilt = 0;
  };
  void plan_path();
  // How many steps the motion has taken by `elapsed` ms since the state came.
  double steps_taken(int64_t elapsed, bool every_step) const;
  double path_steps_at(int64_t now) const;
  int64_t path_moves() const;
  // The state as it is after `steps` steps of its path.
  PictureState along_path(double steps) const;
  int64_t next_path_change(int64_t now) const;

  PictureState state_;
  std::vector<PathPoint> path_;
  double path_speed_ = 0;  // the path's fastest step, CSS px per second
  std::shared_ptr<const Frames> frames_;
  FramesWanted current_;  // what frames_ are
  std::optional<FramesWanted> pending_;
  PictureState pending_state_;
  double base_pos_ = 0;  // raw clip position at base_t_
  int64_t base_t_ = 0;
  int64_t motion_t0_ = 0;
  int64_t anim_t0_ = 0;
};

// The frames a state needs (its box in whole device pixels).
FramesWanted frames_for(const PictureState& state);

}  // namespace wombi::pictures
