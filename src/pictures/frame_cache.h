#pragma once
// Pet pictures decoded for drawing: every frame of a still or animated WebP,
// scaled once to the size it is shown at, with how long each frame stays.
// Decoding is the expensive part, so a file is decoded once per size and
// kept, within a bound on the bytes held, the least recently used first out.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace wombi::pictures {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Frame {
  // Premultiplied BGRA of the frames' drawn part (Frames::drawn), its
  // width * 4 bytes a row: the rest of the frame is clear.
  std::vector<uint8_t> pixels;
  int duration_ms = 0;  // how long it is shown at normal speed
};

struct Frames {
  Size size;               // of every frame
  Size source;             // the file's own canvas
  // The part of the frames anything is drawn in: every pixel outside it is
  // clear in every frame. The whole frame when nothing is drawn at all.
  Rect drawn;
  std::vector<Frame> frames;  // in playing order, never empty
  int loop_count = 0;         // how often the file plays; 0 is without end
  size_t bytes() const;
  int total_ms() const;
};

// The canvas size a WebP file declares, without decoding it.
std::optional<Size> webp_canvas(std::string_view bytes);

// Every frame of a still or animated WebP, composed onto the canvas as a
// browser shows it, then scaled to `to` (the canvas size when empty).
// A frame of 10 ms or less lasts 100 ms, as browsers play it.
Result<Frames> decode_webp(std::string_view bytes, Size to = {});

// The rectangle `part` of premultiplied BGRA pixels of `size`.
std::vector<uint8_t> crop_bgra(const uint8_t* pixels, Size size, Rect part);

// The rectangle `part` of pixels that hold only the rectangle `kept` (both in
// the same frame's coordinates, `part` inside `kept`) into `out`, rows of
// part.width pixels, turned left to right when `mirror`.
void copy_part_bgra(const uint8_t* pixels, Rect kept, Rect part, bool mirror, uint8_t* out);

// The smallest rectangle holding every pixel of `pixels` (premultiplied
// BGRA of `size`) that is not fully clear, grown to hold `so_far`; so_far
// itself when every pixel is clear.
Rect drawn_part(const uint8_t* pixels, Size size, const std::optional<Rect>& so_far);

// The largest size of `source`'s shape that fits inside `box`, at least 1x1.
Size fit_inside(Size source, Size box);

// Premultiplied BGRA scaled to a new size: an area average when shrinking,
// linear between pixels when growing.
std::vector<uint8_t> scale_bgra(const uint8_t* pixels, Size from, Size to);

class FrameCache {
 public:
  // Reads a file's bytes; nullopt when there is no such file.
  using Loader = std::function<std::optional<std::string>()>;

  explicit FrameCache(size_t max_bytes) : max_bytes_(max_bytes) {}

  // The file's frames at the size that fits `box`, decoded on first use.
  // `file` names the file for the cache (the same name, the same bytes).
  // Safe to call from any thread; a file is decoded by one caller at a time.
  Result<std::shared_ptr<const Frames>> get(const std::string& file, Size box, const Loader& load);

  // Bytes of the frames the cache holds (frames still drawn somewhere may
  // outlive their place in it).
  size_t bytes() const;
  // How many decodes have run (each one a file at one size).
  size_t decodes() const;

 private:
  struct Entry {
    std::string file;
    Size size;
    std::shared_ptr<const Frames> frames;
  };
  using List = std::list<Entry>;

  List::iterator find_locked(const std::string& file, Size size);
  void keep_within_bound_locked();

  const size_t max_bytes_;
  mutable std::mutex mu_;
  std::mutex decode_mu_;  // one decode at a time: the same file is never decoded twice at once
  List lru_;              // most recently used first
  std::map<std::string, Size> canvases_;
  size_t bytes_ = 0;
  size_t decodes_ = 0;
};

}  // namespace wombi::pictures
