#include "pictures/picture_player.h"

#include <algorithm>
#include <cmath>

namespace wombi::pictures {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A clip position this close to a frame's end already shows the next frame,
// so the frame changes at the moment next_change() answers.
constexpr double kEdgeMs = 1e-6;

// The page's style sheet, as the host plays it: breathing moves the picture
// up 4 px and back over 3 s, rocking turns it 2 degrees each way over 4 s,
// both in 6 steps per keyframe interval and without end; a pulse grows it to
// 114 % and back in 0.4 s, once.
constexpr double kBreatheMs = 3000, kBreathePx = 4;
constexpr double kRockMs = 4000, kRockDeg = 2;
constexpr double kPulseMs = 400, kPulseScale = 1.14, kPulseSampleMs = 25;
constexpr int kSteps = 6;

// steps(6, jump-none): 0, 1/5, ... 1, each a sixth of the interval.
double stepped(double p) { return std::min(1.0, std::floor(p * kSteps) / (kSteps - 1)); }

// ease-in-out, cubic-bezier(0.42, 0, 0.58, 1).
double ease_in_out(double p) {
  auto bez = [](double t, double p1, double p2) { return 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t; };
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    double mid = (lo + hi) / 2;
    (bez(mid, 0.42, 0.58) < p ? lo : hi) = mid;
  }
  return bez((lo + hi) / 2, 0, 1);
}

// One keyframe interval: [from, to) in ms of the cycle, the values at its ends.
struct Interval {
  double from, to, v0, v1;
};

// Where in a cycle of stepped intervals the value is, and the next step after m.
double stepped_value(const Interval* iv, size_t n, double m, double* next_step) {
  for (size_t i = 0; i < n; ++i) {
    if (m < iv[i].to || i + 1 == n) {
      double len = iv[i].to - iv[i].from;
      double p = std::clamp((m - iv[i].from) / len, 0.0, 1.0);
      if (next_step) *next_step = iv[i].from + (std::floor(p * kSteps) + 1) * len / kSteps;
      return iv[i].v0 + (iv[i].v1 - iv[i].v0) * stepped(p);
    }
  }
  return 0;
}

const Interval kBreathe[] = {{0, kBreatheMs / 2, 0, -kBreathePx}, {kBreatheMs / 2, kBreatheMs, -kBreathePx, 0}};
const Interval kRock[] = {{0, 1000, 0, kRockDeg}, {1000, 3000, kRockDeg, -kRockDeg}, {3000, kRockMs, -kRockDeg, 0}};

// A moving picture's window is moved a few of the page's steps at a time:
// each move costs the X server and the compositor a redraw of both places,
// and a walk's steps of two pixels read no less smooth taken two at a time.
// A move stays within kMoveMaxPx, and the last step of a counted motion
// lands where the page said.
constexpr int64_t kMoveEveryMs = 80;
constexpr double kMoveMaxPx = 5;  // CSS px
// A clip whose frames change at least this often carries its motion on its
// frame changes instead: the window moves when it is drawn anew anyway, one
// redraw for both, as long as a frame's way stays within kFrameMoveMaxPx.
constexpr double kFrameMoveMaxMs = 130;
constexpr double kFrameMoveMaxPx = 8;  // CSS px

int64_t steps_per_move(const Motion& m, double speed) {
  double step_px = speed * m.every_ms / 1000;
  int64_t q = std::max<int64_t>(1, kMoveEveryMs / m.every_ms);
  while (q > 1 && step_px * static_cast<double>(q) > kMoveMaxPx) --q;
  return q;
}


struct AnimNow {
  double dy = 0;     // CSS px
  double turn = 0;   // radians
  double grow = 1;   // scale
  int64_t next = PicturePlayer::kNever;
};

AnimNow anim_at(Anim anim, int64_t t0, int64_t now) {
  AnimNow out;
  double m = static_cast<double>(now - t0);
  if (m < 0) m = 0;
  double next = -1;
  switch (anim) {
    case Anim::none:
      return out;
    case Anim::breathe: {
      double cycle = std::floor(m / kBreatheMs) * kBreatheMs;
      out.dy = stepped_value(kBreathe, 2, m - cycle, &next);
      next += cycle;
      break;
    }
    case Anim::rock: {
      double cycle = std::floor(m / kRockMs) * kRockMs;
      out.turn = stepped_value(kRock, 3, m - cycle, &next) * kPi / 180;
      next += cycle;
      break;
    }
    case Anim::pulse:
      if (m >= kPulseMs) return out;
      out.grow = m < kPulseMs / 2 ? 1 + (kPulseScale - 1) * ease_in_out(m / (kPulseMs / 2))
                                  : kPulseScale - (kPulseScale - 1) * ease_in_out((m - kPulseMs / 2) / (kPulseMs / 2));
      next = std::min(kPulseMs, (std::floor(m / kPulseSampleMs) + 1) * kPulseSampleMs);
      break;
  }
  out.next = t0 + static_cast<int64_t>(std::ceil(next));
  return out;
}

// The frame placed in the window as the page's layers place it, the box
// where the state says (window, mirror and, when turned, the transform).
void place(const PictureState& s, const Frames& fr, const AnimNow& anim, Placement& out) {
  // The frame inside its layer as the page's style sheet places a picture:
  // scaled to fit, centred, standing on the layer's bottom.
  const double dpr = s.dpr;
  const double iw = fr.size.width / dpr, ih = fr.size.height / dpr;
  const double ix = s.x + (s.width - iw) / 2;
  const double iy = s.y + s.height - ih;
  const double cx = s.x + s.width / 2, cy = s.y + s.height / 2;
  const double px = s.pivot_x, py = s.pivot_y;

  // Only the drawn part needs a window: the rest is clear in every frame,
  // and every pixel of a window costs the compositor at every move.
  const Rect d = fr.drawn.width > 0 && fr.drawn.height > 0 ? fr.drawn : Rect{0, 0, fr.size.width, fr.size.height};
  if (s.tilt == 0 && anim.turn == 0 && anim.grow == 1) {
    // Moved by whole device pixels only: the frame as it is, or mirrored.
    double left = s.mirror ? 2 * px - ix - iw : ix;
    int dx = s.mirror ? fr.size.width - d.x - d.width : d.x;
    out.window = {static_cast<int>(std::lround(left * dpr)) + dx, static_cast<int>(std::lround((iy + anim.dy) * dpr)) + d.y,
                  d.width, d.height};
    out.mirror = s.mirror;
    out.part = d;
    out.to_frame = s.mirror ? Affine{-1, 0, 0, 1, static_cast<double>(d.x + d.width), static_cast<double>(d.y)}
                            : Affine::translate(d.x, d.y);
    return;
  }

  // Frame pixels to window pixels: into the layer, the layer's animation
  // about its centre, the mirror and the tilt about the pivot, to device
  // pixels. (The page's layers: tilt outside, mirror, then the animation.)
  Affine m = Affine::translate(ix, iy) * Affine::scale(1 / dpr, 1 / dpr);
  m = Affine::translate(cx, cy + anim.dy) * Affine::rotate(anim.turn) * Affine::scale(anim.grow, anim.grow) *
      Affine::translate(-cx, -cy) * m;
  if (s.mirror) m = Affine::translate(2 * px, 0) * Affine::scale(-1, 1) * m;
  m = Affine::translate(px, py) * Affine::rotate(s.tilt) * Affine::translate(-px, -py) * m;
  m = Affine::scale(dpr, dpr) * m;

  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  const double l = d.x, t = d.y, r = d.x + d.width, b = d.y + d.height;
  const double corners[4][2] = {{l, t}, {r, t}, {l, b}, {r, b}};
  for (const auto& c : corners) {
    double ox, oy;
    m.apply(c[0], c[1], ox, oy);
    x0 = std::min(x0, ox);
    y0 = std::min(y0, oy);
    x1 = std::max(x1, ox);
    y1 = std::max(y1, oy);
  }
  // Whole pixels around it, a hair inside so round numbers stay round.
  int wx0 = static_cast<int>(std::floor(x0 + 1e-6)), wy0 = static_cast<int>(std::floor(y0 + 1e-6));
  int wx1 = static_cast<int>(std::ceil(x1 - 1e-6)), wy1 = static_cast<int>(std::ceil(y1 - 1e-6));
  out.window = {wx0, wy0, std::max(1, wx1 - wx0), std::max(1, wy1 - wy0)};
  out.plain = false;
  out.part = d;
  out.to_frame = m.inverse() * Affine::translate(wx0, wy0);
}

}  // namespace

Affine Affine::rotate(double rad) {
  double c = std::cos(rad), s = std::sin(rad);
  return {c, s, -s, c, 0, 0};
}

Affine Affine::operator*(const Affine& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
          b * m.e + d * m.f + f};
}

Affine Affine::inverse() const {
  double det = a * d - b * c;
  if (det == 0) return {};
  double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  return {ia, ib, ic, id, -(ia * e + ic * f), -(ib * e + id * f)};
}

void Affine::apply(double x, double y, double& ox, double& oy) const {
  ox = a * x + c * y + e;
  oy = b * x + d * y + f;
}

FramesWanted frames_for(const PictureState& s) {
  return {s.source, {std::max(1, static_cast<int>(std::lround(s.width * s.dpr))),
                     std::max(1, static_cast<int>(std::lround(s.height * s.dpr)))}};
}

std::optional<FramesWanted> PicturePlayer::want(const PictureState& next, int64_t now) {
  if (!next.shown) {
    pending_.reset();
    apply(next, now, false);
    return std::nullopt;
  }
  FramesWanted need = frames_for(next);
  if (frames_ && need == current_) {
    pending_.reset();
    apply(next, now, false);
    return std::nullopt;
  }
  bool asked = pending_ && *pending_ == need;
  pending_ = need;
  pending_state_ = next;
  if (asked) return std::nullopt;
  return need;
}

bool PicturePlayer::ready(const FramesWanted& wanted, std::shared_ptr<const Frames> frames, int64_t now) {
  if (!pending_ || !(*pending_ == wanted) || !frames || frames->frames.empty()) return false;
  // The same file at another size goes on where it was.
  bool new_clip = !frames_ || !(current_.source == wanted.source);
  frames_ = std::move(frames);
  current_ = wanted;
  pending_.reset();
  apply(pending_state_, now, new_clip);
  return true;
}

void PicturePlayer::failed(const FramesWanted& wanted) {
  if (pending_ && *pending_ == wanted) pending_.reset();
}

int PicturePlayer::plays() const {
  if (state_.loop) return *state_.loop ? 0 : 1;
  return frames_ ? std::max(0, frames_->loop_count) : 0;
}

double PicturePlayer::raw_position(int64_t now) const {
  return base_pos_ + static_cast<double>(now - base_t_) * state_.rate;
}

double PicturePlayer::position(int64_t now) const {
  if (!frames_) return 0;
  double total = frames_->total_ms();
  if (total <= 0) return 0;
  if (ended(now)) return total;
  return std::fmod(raw_position(now), total);
}

bool PicturePlayer::ended(int64_t now) const {
  return frames_ && plays() > 0 && raw_position(now) >= plays() * static_cast<double>(frames_->total_ms());
}

// The steps taken by `elapsed` ms, every one of them or only as far as the
// window has been moved.
double PicturePlayer::steps_taken(int64_t elapsed, bool every_step) const {
  const Motion& m = *state_.motion;
  int64_t k = elapsed / m.every_ms;
  int64_t last = state_.path.empty() ? (m.steps ? *m.steps : -1) : static_cast<int64_t>(path_.size());
  if (last >= 0 && k >= last) return static_cast<double>(last);
  int64_t q = every_step ? 1 : path_moves();
  return static_cast<double>(k / q * q);
}

int64_t PicturePlayer::path_moves() const {
  const Motion& m = *state_.motion;
  return steps_per_move(m, state_.path.empty() ? std::hypot(m.vx, m.vy) : path_speed_);
}

void PicturePlayer::plan_path() {
  path_.clear();
  path_speed_ = 0;
  if (!state_.motion || state_.path.empty()) return;
  const double dpr = state_.dpr;
  PathPoint at{0, 0, state_.tilt};
  for (const PathRun& run : state_.path) {
    if (run.tilt) at.tilt = *run.tilt;
    const int dx = static_cast<int>(std::lround(run.dx * dpr)), dy = static_cast<int>(std::lround(run.dy * dpr));
    path_speed_ = std::max(path_speed_, std::hypot(run.dx, run.dy) * 1000 / state_.motion->every_ms);
    for (int64_t i = 0; i < run.steps; ++i) {
      at.x += dx;
      at.y += dy;
      path_.push_back(at);
    }
  }
}

PictureState PicturePlayer::along_path(double steps) const {
  PictureState s = state_;
  auto k = static_cast<size_t>(steps);
  if (k > 0 && k <= path_.size()) s.tilt = path_[k - 1].tilt;
  return s;
}

// The next moment the path moves the window or turns the picture.
int64_t PicturePlayer::next_path_change(int64_t now) const {
  const Motion& m = *state_.motion;
  const int64_t q = path_moves(), n = static_cast<int64_t>(path_.size());
  const auto k = static_cast<int64_t>(steps_taken(std::max<int64_t>(0, now - motion_t0_), false));
  const PathPoint here = k > 0 ? path_[static_cast<size_t>(k - 1)] : PathPoint{0, 0, state_.tilt};
  for (int64_t j = (k / q + 1) * q;; j += q) {
    j = std::min(j, n);
    if (j <= k) return kNever;
    const PathPoint& p = path_[static_cast<size_t>(j - 1)];
    if (p.x != here.x || p.y != here.y || p.tilt != here.tilt) return motion_t0_ + j * m.every_ms;
    if (j == n) return kNever;
  }
}

void PicturePlayer::apply(const PictureState& next, int64_t now, bool new_clip) {
  bool was_shown = state_.shown && frames_;
  double pos = 0;
  if (!new_clip && was_shown) {
    pos = raw_position(now);
    // A new play number starts an ended clip again; a clip still playing goes on.
    if (next.play != state_.play && ended(now)) pos = 0;
  }
  if (new_clip || !was_shown || next.anim != state_.anim) anim_t0_ = now;
  base_pos_ = pos;
  base_t_ = now;
  motion_t0_ = now;
  state_ = next;
  plan_path();
}

Placement PicturePlayer::at(int64_t now) const {
  Placement out;
  if (!visible()) return out;
  const PictureState& s = state_;
  const Frames& fr = *frames_;

  // The frame: the one whose span holds the clip position.
  double pos = position(now) + kEdgeMs;
  double acc = 0;
  out.frame = static_cast<int>(fr.frames.size()) - 1;
  for (size_t i = 0; i < fr.frames.size(); ++i) {
    acc += fr.frames[i].duration_ms;
    if (pos < acc) {
      out.frame = static_cast<int>(i);
      break;
    }
  }
  out.opacity = s.opacity;

  place(path_.empty() ? s : along_path(path_steps_at(now)), fr, anim_at(s.anim, anim_t0_, now), out);
  Offset moved = moved_by(now);
  out.window.x += moved.x;
  out.window.y += moved.y;
  return out;
}

// Where the box has moved since the state came, in whole device pixels: a
// move alone then needs no new drawing, turned or not.
PicturePlayer::Offset PicturePlayer::moved_by(int64_t now) const {
  const PictureState& s = state_;
  if (!visible() || !s.motion || s.motion->every_ms <= 0) return {};
  double steps = path_steps_at(now);
  if (!path_.empty()) {
    if (steps < 1) return {};
    const PathPoint& p = path_[static_cast<size_t>(steps) - 1];
    return {p.x, p.y};
  }
  return {static_cast<int>(std::lround(s.motion->vx * steps * s.motion->every_ms / 1000 * s.dpr)),
          static_cast<int>(std::lround(s.motion->vy * steps * s.motion->every_ms / 1000 * s.dpr))};
}

// The steps the window shows taken at `now`: all of them, or as of the
// frame on screen when the motion rides on the frames.
double PicturePlayer::path_steps_at(int64_t now) const {
  const PictureState& s = state_;
  if (!visible() || !s.motion || s.motion->every_ms <= 0) return 0;
  auto frame_at = moves_with_frames(now) ? std::optional<int64_t>(frame_started(now)) : std::nullopt;
  int64_t moved_at = frame_at ? *frame_at : now;
  return steps_taken(std::max<int64_t>(0, moved_at - motion_t0_), frame_at.has_value());
}

bool PicturePlayer::moves_with_frames(int64_t now) const {
  const Frames& fr = *frames_;
  const Motion& m = *state_.motion;
  if (fr.frames.size() < 2 || fr.total_ms() <= 0 || ended(now) || state_.rate <= 0) return false;
  double frame_ms = fr.total_ms() / static_cast<double>(fr.frames.size()) / state_.rate;
  double speed = state_.path.empty() ? std::hypot(m.vx, m.vy) : path_speed_;
  return frame_ms <= kFrameMoveMaxMs && speed * frame_ms / 1000 <= kFrameMoveMaxPx;
}

PicturePlayer::Span PicturePlayer::frame_span(int64_t now) const {
  const Frames& fr = *frames_;
  double total = fr.total_ms();
  double abs = raw_position(now);
  double cycle = std::floor((abs + kEdgeMs) / total) * total;
  double in = abs - cycle + kEdgeMs;
  double from = 0, to = 0;
  for (const auto& f : fr.frames) {
    to = from + f.duration_ms;
    if (in < to) break;
    from = to;
  }
  auto time_of = [&](double clip) { return static_cast<double>(base_t_) + (cycle + clip - base_pos_) / state_.rate; };
  return {time_of(from), time_of(to)};
}

int64_t PicturePlayer::frame_started(int64_t now) const {
  return std::min(now, static_cast<int64_t>(std::ceil(frame_span(now).from - kEdgeMs)));
}

int64_t PicturePlayer::next_change(int64_t now) const {
  if (!visible()) return kNever;
  const PictureState& s = state_;
  int64_t next = kNever;
  const Frames& fr = *frames_;
  if (fr.frames.size() > 1 && fr.total_ms() > 0 && !ended(now)) {
    next = std::min(next, std::max(now + 1, static_cast<int64_t>(std::ceil(frame_span(now).to))));
  }
  if (!path_.empty() && !moves_with_frames(now)) {
    next = std::min(next, next_path_change(now));
  } else if (s.motion && s.motion->every_ms > 0 && (s.motion->vx != 0 || s.motion->vy != 0) && !moves_with_frames(now)) {
    const Motion& m = *s.motion;
    int64_t q = path_moves();
    int64_t k = (std::max<int64_t>(0, now - motion_t0_) / m.every_ms / q + 1) * q;
    if (m.steps) k = std::min(k, *m.steps);
    if (!m.steps || motion_t0_ + k * m.every_ms > now) next = std::min(next, motion_t0_ + k * m.every_ms);
  }
  AnimNow anim = anim_at(s.anim, anim_t0_, now);
  if (anim.next != kNever) next = std::min(next, std::max(now + 1, anim.next));
  return next;
}

}  // namespace wombi::pictures
