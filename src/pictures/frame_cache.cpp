/*
 * Turns the bytes of a WebP file into scaled, cropped frames and keeps the results for reuse. A
 * request first learns the file's canvas size, fits it into the caller's box and looks for frames
 * of exactly that size. On a miss the file is decoded: the frames are scaled one by one while
 * their drawn area is gathered, and cropped to that common area once it is known. The cache uses
 * one mutex for its tables and another that lets decodes run one after another; reading and
 * decoding happen without the table mutex.
 */
#include "pictures/frame_cache.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wombi::pictures {

namespace {

// A side or a canvas this large is a damaged or hostile file, not a pet.
constexpr int kMaxSide = 8192;
// With four bytes a pixel this admits 4096 x 4096, or 8192 x 2048, so two sides at the limit above
// are too much together.
constexpr size_t kMaxCanvasBytes = 64u * 1024u * 1024u;
constexpr int kShortFrameMs = 10;
constexpr int kShortFrameShownMs = 100;

// One output pixel's share of the input pixels along one axis.
struct Tap {
  // The input pixel that weights[0] applies to; the others follow it. The weights add up to 1 and
  // stay inside the input, so users index without a check.
  int first = 0;
  std::vector<float> weights;
};

// Shrinking 5 to 2 gives scale 2.5: output 0 covers 0 to 2.5 with weights 0.4, 0.4, 0.2, and
// output 1 starts at input 2 with 0.2, 0.4, 0.4.
std::vector<Tap> taps(int from, int to) {
  std::vector<Tap> out(static_cast<size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    Tap& t = out[static_cast<size_t>(i)];
    if (scale > 1.0) {
      // Shrinking: the input span this output pixel covers, partial pixels
      // at both ends weighted by how much of them it covers.
      double lo = i * scale, hi = (i + 1) * scale;
      int a = static_cast<int>(std::floor(lo));
      // Rounding in hi may carry the last span just past the input, so its end is cut here.
      int b = std::min(from, static_cast<int>(std::ceil(hi)));
      t.first = a;
      double sum = 0;
      for (int k = a; k < b; ++k) {
        double w = std::min<double>(hi, k + 1) - std::max<double>(lo, k);
        t.weights.push_back(static_cast<float>(w));
        sum += w;
      }
      for (float& w : t.weights) w = static_cast<float>(w / sum);
    } else {
      // Growing or equal: linear between the two nearest input pixel centres.
      double c = (i + 0.5) * scale - 0.5;
      // Growing 2 to 4, output 1 has its centre at 0.25 and mixes 0.75 of input 0 with 0.25 of
      // input 1. Output 0 lands at -0.25, where both neighbours clamp to input 0 and a single full
      // weight remains.
      int a = static_cast<int>(std::floor(c));
      double f = c - a;
      int a0 = std::clamp(a, 0, from - 1), a1 = std::clamp(a + 1, 0, from - 1);
      t.first = a0;
      if (a1 == a0) {
        t.weights = {1.0f};
      } else {
        t.weights = {static_cast<float>(1 - f), static_cast<float>(f)};
      }
    }
  }
  return out;
}

}  // namespace

size_t Frames::bytes() const {
  size_t n = 0;
  for (const auto& f : frames) n += f.pixels.size();
  return n;
}

int Frames::total_ms() const {
  int n = 0;
  for (const auto& f : frames) n += f.duration_ms;
  return n;
}

std::optional<Size> webp_canvas(std::string_view bytes) {
  // Only points at the caller's bytes, which must outlive the demuxer.
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return std::nullopt;
  Size s{static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH)),
         static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT))};
  WebPDemuxDelete(demux);
  if (s.width <= 0 || s.height <= 0 || s.width > kMaxSide || s.height > kMaxSide) return std::nullopt;
  return s;
}

Rect drawn_part(const uint8_t* pixels, Size size, const std::optional<Rect>& so_far) {
  // An inside-out box, so that the first pixel found sets all four sides. The far sides are
  // inclusive here: columns 3 to 7 come out as x 3, width 5.
  int x0 = size.width, y0 = size.height, x1 = -1, y1 = -1;
  if (so_far) {
    x0 = so_far->x;
    y0 = so_far->y;
    x1 = so_far->x + so_far->width - 1;
    y1 = so_far->y + so_far->height - 1;
  }
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * size.width * 4;
    int first = -1, last = -1;
    for (int x = 0; x < size.width; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      if (first < 0) first = x;
      last = x;
    }
    if (first < 0) continue;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  // Reached when nothing was found and there was no earlier area; the zero width tells decode_webp
  // so.
  if (x1 < x0 || y1 < y0) return so_far.value_or(Rect{0, 0, 0, 0});
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Size fit_inside(Size source, Size box) {
  if (source.width <= 0 || source.height <= 0 || box.width <= 0 || box.height <= 0) return {1, 1};
  // The tighter axis decides: 400 x 200 in 100 x 100 gives 0.25 and so 100 x 50. The factor may
  // exceed 1, so small pictures grow to the box.
  double k = std::min(static_cast<double>(box.width) / source.width, static_cast<double>(box.height) / source.height);
  return {std::max(1, static_cast<int>(std::lround(source.width * k))),
          std::max(1, static_cast<int>(std::lround(source.height * k)))};
}

std::vector<uint8_t> crop_bgra(const uint8_t* pixels, Size size, Rect part) {
  std::vector<uint8_t> out(static_cast<size_t>(part.width) * part.height * 4);
  copy_part_bgra(pixels, Rect{0, 0, size.width, size.height}, part, false, out.data());
  return out;
}

void copy_part_bgra(const uint8_t* pixels, Rect kept, Rect part, bool mirror, uint8_t* out) {
  const auto* src = reinterpret_cast<const uint32_t*>(pixels);
  const int w = part.width;
  for (int y = 0; y < part.height; ++y) {
    // With kept at (10, 20) and 50 wide, a part at (12, 23) starts 3 * 50 + 2 = 152 pixels in. A
    // part outside kept would read outside the buffer.
    const uint32_t* s = src + static_cast<size_t>(part.y - kept.y + y) * kept.width + (part.x - kept.x);
    uint32_t* d = reinterpret_cast<uint32_t*>(out) + static_cast<size_t>(y) * w;
    if (mirror) {
      for (int x = 0; x < w; ++x) d[x] = s[w - 1 - x];
    } else {
      std::memcpy(d, s, static_cast<size_t>(w) * 4);
    }
  }
}

std::vector<uint8_t> scale_bgra(const uint8_t* pixels, Size from, Size to) {
  const size_t out_bytes = static_cast<size_t>(to.width) * to.height * 4;
  // Still a copy, because decode_webp passes a buffer that belongs to the decoder.
  if (from == to) return std::vector<uint8_t>(pixels, pixels + out_bytes);
  auto xs = taps(from.width, to.width);
  auto ys = taps(from.height, to.height);
  // Rows first, into floats, then columns.
  std::vector<float> mid(static_cast<size_t>(to.width) * from.height * 4);
  for (int y = 0; y < from.height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * from.width * 4;
    float* out = mid.data() + static_cast<size_t>(y) * to.width * 4;
    for (int x = 0; x < to.width; ++x) {
      const Tap& t = xs[static_cast<size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = row + static_cast<size_t>(t.first + static_cast<int>(k)) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
      }
      std::memcpy(out + static_cast<size_t>(x) * 4, acc, sizeof acc);
    }
  }
  std::vector<uint8_t> out(out_bytes);
  for (int y = 0; y < to.height; ++y) {
    const Tap& t = ys[static_cast<size_t>(y)];
    uint8_t* dst = out.data() + static_cast<size_t>(y) * to.width * 4;
    for (int x = 0; x < to.width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = mid.data() + (static_cast<size_t>(t.first + static_cast<int>(k)) * to.width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
      }
      // Premultiplied: no colour may exceed its alpha.
      int a = std::clamp(static_cast<int>(std::lround(acc[3])), 0, 255);
      for (int c = 0; c < 3; ++c) dst[x * 4 + c] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(acc[c])), 0, a));
      dst[x * 4 + 3] = static_cast<uint8_t>(a);
    }
  }
  return out;
}

Result<Frames> decode_webp(std::string_view bytes, Size to) {
  auto canvas = webp_canvas(bytes);
  if (!canvas) return Failure{"not a WebP picture"};
  // Checked before the decoder is created, as it allocates whole canvases.
  if (static_cast<size_t>(canvas->width) * canvas->height * 4 > kMaxCanvasBytes) return Failure{"picture too large"};
  if (to.width <= 0 || to.height <= 0) to = *canvas;
  if (to.width > kMaxSide || to.height > kMaxSide) return Failure{"picture too large"};

  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return Failure{"WebP decoder unavailable"};
  // Premultiplied output lets the scaler average colours without clear pixels tinting the edges.
  opts.color_mode = MODE_bgrA;
  opts.use_threads = 0;
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
  if (!dec) return Failure{"not a WebP picture"};
  Frames out;
  out.source = *canvas;
  out.size = to;
  WebPAnimInfo info;
  if (WebPAnimDecoderGetInfo(dec, &info)) out.loop_count = static_cast<int>(info.loop_count);
  int last_ts = 0;
  bool broken = false;
  std::optional<Rect> drawn;
  while (WebPAnimDecoderHasMoreFrames(dec)) {
    uint8_t* buf = nullptr;
    int ts = 0;
    // The buffer is the decoder's and is reused by the next call. Failure leaves the loop rather
    // than the function, so the decoder is still deleted.
    if (!WebPAnimDecoderGetNext(dec, &buf, &ts)) {
      broken = true;
      break;
    }
    // Timestamps mark a frame's end, counted from the start: 40 then 120 means 40 ms and 80 ms.
    // last_ts follows the file's times, not the lengthened ones.
    int ms = ts - last_ts;
    last_ts = ts;
    Frame f;
    f.duration_ms = ms <= kShortFrameMs ? kShortFrameShownMs : ms;
    f.pixels = scale_bgra(buf, *canvas, to);
    // Measured after scaling, which can spread an edge into neighbouring pixels, and passed on so
    // the area only grows.
    Rect part = drawn_part(f.pixels.data(), to, drawn);
    if (part.width > 0) drawn = part;
    out.frames.push_back(std::move(f));
  }
  WebPAnimDecoderDelete(dec);
  // A damaged file shows the frames before the damage, as browsers do.
  if (out.frames.empty()) return Failure{broken ? "damaged WebP picture" : "WebP picture without frames"};
  out.drawn = drawn.value_or(Rect{0, 0, to.width, to.height});
  // Only the drawn part is kept: pet clips are often half clear.
  if (!(out.drawn == Rect{0, 0, to.width, to.height})) {
    // Has to wait for the last frame, since all frames share one rectangle.
    for (auto& f : out.frames) f.pixels = crop_bgra(f.pixels.data(), to, out.drawn);
  }
  return out;
}

// The caller holds mu_, and must keep it while using the iterator.
FrameCache::List::iterator FrameCache::find_locked(const std::string& file, Size size) {
  for (auto it = lru_.begin(); it != lru_.end(); ++it) {
    if (it->file == file && it->size == size) return it;
  }
  return lru_.end();
}

void FrameCache::keep_within_bound_locked() {
  // The newest entry stays even when it alone is over the bound.
  while (bytes_ > max_bytes_ && lru_.size() > 1) {
    // Subtracted while the entry still exists. Callers holding these frames keep them alive
    // through their own pointer.
    bytes_ -= lru_.back().frames->bytes();
    lru_.pop_back();
  }
}

// Where both mutexes are held, decode_mu_ is taken first; taking them the other way round could
// deadlock.
Result<std::shared_ptr<const Frames>> FrameCache::get(const std::string& file, Size box, const Loader& load) {
  std::optional<std::string> bytes;
  Size canvas;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto c = canvases_.find(file);
    if (c != canvases_.end()) canvas = c->second;
  }
  // Zero width means the canvas is not known yet. Known sizes outlast evicted frames, so a later
  // hit needs no load.
  if (canvas.width == 0) {
    bytes = load();
    if (!bytes) return Failure{"no such picture: " + file};
    auto c = webp_canvas(*bytes);
    if (!c) return Failure{"not a WebP picture: " + file};
    canvas = *c;
    std::lock_guard<std::mutex> lock(mu_);
    canvases_[file] = canvas;
  }
  // Keyed by the fitted size, so boxes of 100 x 100 and 100 x 60 share one entry for a 400 x 200
  // file.
  const Size size = fit_inside(canvas, box);
  auto lookup = [&]() -> std::shared_ptr<const Frames> {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = find_locked(file, size);
    if (it == lru_.end()) return nullptr;
    // Moves the node to the front without copying, and the iterator stays valid for the next line.
    lru_.splice(lru_.begin(), lru_, it);
    return it->frames;
  };
  if (auto hit = lookup()) return hit;
  std::lock_guard<std::mutex> one_decode(decode_mu_);
  // Another caller may have decoded it while this one waited.
  if (auto hit = lookup()) return hit;
  // Already filled if this call had to read the canvas size.
  if (!bytes) bytes = load();
  if (!bytes) return Failure{"no such picture: " + file};
  auto decoded = decode_webp(*bytes, size);
  if (!decoded) return Failure{decoded.error() + ": " + file};
  auto frames = std::make_shared<const Frames>(std::move(*decoded));
  std::lock_guard<std::mutex> lock(mu_);
  ++decodes_;
  // The second lookup ran under decode_mu_, still held here, so no duplicate entry can arise.
  lru_.push_front({file, size, frames});
  bytes_ += frames->bytes();
  keep_within_bound_locked();
  return frames;
}

size_t FrameCache::bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

size_t FrameCache::decodes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return decodes_;
}

}  // namespace wombi::pictures
