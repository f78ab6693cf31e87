#pragma once
// What a pet page tells the host about the pictures the host draws for it:
// which file, where (in the page's own CSS pixels), turned and mirrored how,
// and how it moves until the next message. The page decides all of it; the
// host only draws. One window may show several pictures, each under a name
// ("pet", a visiting character, ...).
//
// The message, as JSON text (every key optional unless said):
//   {"view": "small" | "full" | [x, y, width, height] (the part of the window
//            the page shows anything in, CSS px),
//    "pictures": {"<name>": null | {
//       "shown": bool (required),
//       "asset": "assets/....webp"  or  "character": "<id>", "file": "<name>.webp"
//       "box": [x, y, width, height],   the drawing layer, CSS px of the window
//       "pivot": [x, y],                mirror and tilt turn about this point
//       "dpr": device pixels per CSS px,
//       "mirror": bool, "tilt": radians clockwise, "opacity": 0..1,
//       "loop": bool (left out: as often as the file says),
//       "play": n (a new number plays an ended clip again),
//       "rate": playback speed,
//       "anim": "" | "breathe" | "rock" | "pulse",
//       "motion": {"vx": CSS px/s, "vy": CSS px/s, "every": ms,
//                  "steps": n (then it stands; left out: until the next message)}
//              or {"every": ms, "path": [[dx, dy, n], [dx, dy, n, tilt], ...]}:
//                  the way the page's own next steps take it, a step every
//                  `every` ms: n steps of dx, dy CSS px each, turned by
//                  `tilt` from the first of them; after the last it stands}}}
// A picture that is shown needs a file, "box" and "dpr". A name given null
// is gone; names left out keep what they had.
// {"masks": {"<name>": "<base64>" | null}} gives a picture's body as the
// page's hit test has it (body_hit.h), for the watch below.
// {"watch": {"body": [width, height], "extra": [[x, y, width, height], ...]}}
// asks to hear when the pointer comes onto the pet's body (its box of that
// size about the pet picture's pivot, and the mask's opaque cells), onto an
// extra rectangle (relative to the box's top-left) or onto another of the
// window's pictures: while the page lets the mouse through it does not ask
// where the pointer is. The answer is {"on": [x, y]} (screen px), or
// {"on": null} when the watch ends otherwise (the page took the mouse, the
// window went, a later watch took its place).
// {"ground": true} asks to hear when another program's window moves,
// changes size or stacking, appears or goes (the window a pet stands on may
// have): {"ground": "changed"}, at once when one did since the last answer,
// or {"ground": null} when the watch ends otherwise.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/body_hit.h"
#include "shell/result.h"

namespace wombi::pictures {

// Where a picture's bytes come from: a file of the page assets, or a file of
// an installed character's folder.
struct PictureSource {
  std::string asset;      // "assets/pets/<id>/<file>.webp"
  std::string character;  // installed character id ...
  std::string file;       // ... and the file in its folder
  // One text per file, for the frame cache.
  std::string key() const { return asset.empty() ? "character:" + character + "/" + file : asset; }
  bool operator==(const PictureSource&) const = default;
};

enum class Anim { none, breathe, rock, pulse };

// A stretch of a path: `steps` steps of dx, dy CSS px each.
struct PathRun {
  double dx = 0, dy = 0;
  int64_t steps = 1;
  std::optional<double> tilt;  // from the first of them on
  bool operator==(const PathRun&) const = default;
};

struct Motion {
  double vx = 0, vy = 0;  // CSS px per second
  int every_ms = 40;      // moved in whole steps this often
  std::optional<int64_t> steps;  // that many steps, then it stands
  bool operator==(const Motion&) const = default;
};

struct PictureState {
  bool shown = false;
  PictureSource source;
  double x = 0, y = 0, width = 0, height = 0;  // the drawing layer, CSS px
  double pivot_x = 0, pivot_y = 0;
  double dpr = 1;
  bool mirror = false;
  double tilt = 0;
  double opacity = 1;
  std::optional<bool> loop;  // nullopt: as the file says
  int64_t play = 0;
  double rate = 1;
  Anim anim = Anim::none;
  std::optional<Motion> motion;
  // With a motion of no speed: its steps one by one, a step every `every_ms`.
  std::vector<PathRun> path;
  bool operator==(const PictureState&) const = default;
};

enum class ViewSize { small, box, full };

// The part of the window a view of size `box` covers, in whole CSS px.
struct ViewBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ViewBox&) const = default;
};

struct PictureMessage {
  std::optional<ViewSize> view;
  ViewBox view_box;  // when view is box
  // nullopt: the picture is gone.
  std::map<std::string, std::optional<PictureState>> pictures;
  // nullopt: the picture has no mask (its box is its body).
  std::map<std::string, std::optional<BodyMask>> masks;
  std::optional<BodyWatch> watch;
  bool ground = false;
};

// Refuses text that is not such a message, nests deeper than a message does,
// or carries a value outside what a page can mean (a size beyond the
// screen, a file outside the pictures, a number that is not finite).
Result<PictureMessage> parse_picture_message(std::string_view text);

}  // namespace wombi::pictures
