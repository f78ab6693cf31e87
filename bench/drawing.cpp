// The host's drawing of the pets alone, without WebKit: plays back what four
// walking pets asked the host to draw (bench/capture-drawing.mjs records it)
// through the program's own frame cache and picture player, and draws it in
// one of several ways, so that each way's cost in this process, the X
// server and the compositor can be measured side by side.
//   drawing <way> <recording.json> <web folder> [--seconds N] [--angles N] [--shots t1,t2,...]
// Ways:
//   windows-shm       a window per picture moved on frame changes, each new
//                     frame written to the window through shared memory
//                     (the program's drawing as it is)
//   windows-put       the same, each frame sent in the request (XPutImage)
//   windows-once      a window per picture, every frame a server-side
//                     picture uploaded once per file and size, mirror and
//                     tilt as picture transforms
//   windows-turned    windows-once, the tilt from a few turned frame sets
//                     uploaded once (--angles, 8: four each way up to the
//                     largest tilt of the recording), the nearest of them
//                     or upright drawn as it is
//   overlay-once      one click-through window over the whole monitor; the
//                     pictures drawn into a back buffer box by box (the
//                     old and new box of each picture that changed), the
//                     boxes copied to the window; no window moves
//   overlay-turned    overlay-once with the turned frame sets
// With --shots, time is the recording's own: at each given moment (ms) the
// drawing stops, "shot <ms>" is printed, and a line on stdin goes on.
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/frame_cache.h"
#include "pictures/picture_player.h"
#include "pictures/picture_state.h"

using namespace wombi::pictures;

namespace {

// Asked to end (SIGTERM): the run stops and says what it drew.
volatile sig_atomic_t g_stop = 0;

enum class Way { windows_shm, windows_put, windows_once, windows_turned, overlay_once, overlay_turned };

std::optional<Way> way_of(const std::string& s) {
  static const std::map<std::string, Way> ways = {
      {"windows-shm", Way::windows_shm},       {"windows-put", Way::windows_put},
      {"windows-once", Way::windows_once},     {"windows-turned", Way::windows_turned},
      {"overlay-once", Way::overlay_once},     {"overlay-turned", Way::overlay_turned}};
  auto it = ways.find(s);
  return it == ways.end() ? std::nullopt : std::optional(it->second);
}

bool uploads_once(Way w) { return w != Way::windows_shm && w != Way::windows_put; }
bool turned_sets(Way w) { return w == Way::windows_turned || w == Way::overlay_turned; }
bool overlay(Way w) { return w == Way::overlay_once || w == Way::overlay_turned; }

int64_t mono_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

xcb_render_fixed_t fixed(double v) { return static_cast<xcb_render_fixed_t>(std::lround(v * 65536.0)); }

xcb_render_transform_t transform_of(const Affine& m) {
  return {fixed(m.a), fixed(m.c), fixed(m.e), fixed(m.b), fixed(m.d), fixed(m.f), 0, 0, fixed(1)};
}

Rect unite(const Rect& a, const Rect& b) {
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<Rect> meet(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

struct Message {
  int64_t t = 0;
  int page = 0;
  std::string text;
};

struct Recording {
  int64_t length_ms = 0;
  std::vector<std::pair<int, int>> origins;  // each page window's place on the screen
  std::vector<Message> messages;             // in time order
};

std::optional<Recording> read_recording(const std::string& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  Recording r;
  r.length_ms = static_cast<int64_t>(doc.value("seconds", 60.0) * 1000);
  int page = 0;
  for (const auto& p : doc["pages"]) {
    r.origins.emplace_back(p["origin"][0].get<int>(), p["origin"][1].get<int>());
    for (const auto& m : p["messages"]) r.messages.push_back({std::max<int64_t>(0, m[0].get<int64_t>()), page, m[1].get<std::string>()});
    ++page;
  }
  std::stable_sort(r.messages.begin(), r.messages.end(), [](const Message& a, const Message& b) { return a.t < b.t; });
  return r;
}

// A frame set on the server: one picture per frame of the drawn part, the
// picture's (0, 0) at `at` in the coordinates it was drawn for.
struct ServerSet {
  std::vector<xcb_pixmap_t> pixmaps;
  std::vector<xcb_render_picture_t> pictures;
  double at_x = 0, at_y = 0;
  size_t bytes = 0;
};

struct Uploaded {
  ServerSet plain;                    // the frames as they are, at the drawn part's place
  std::map<int, ServerSet> turned;    // by angle index: the frames turned about the frame's origin
};

struct ShmBuffer {
  xcb_shm_seg_t seg = 0;
  uint8_t* addr = nullptr;
  size_t size = 0;
};

struct Pic {
  int page = 0;
  std::string name;
  PicturePlayer player;
  xcb_window_t win = 0;
  xcb_render_picture_t wpict = 0;
  xcb_gcontext_t gc = 0;
  xcb_pixmap_t src = 0;
  xcb_render_picture_t spict = 0;
  Size src_size;
  ShmBuffer shm[2];
  int next_shm = 0;
  bool mapped = false;
  Rect geom;
  std::optional<Placement> drawn;
  const Frames* drawn_frames = nullptr;
  std::optional<Rect> box;  // on the overlay, as last drawn
};

class Bench {
 public:
  Bench(Way way, Recording rec, std::string web, int angles) : way_(way), rec_(std::move(rec)), web_(std::move(web)), cache_(size_t(1) << 30) {
    angle_count_ = angles;
  }
  bool connect();
  void prepare();
  void run(int64_t seconds);
  void shots(const std::vector<int64_t>& at);
  void backdrop();
  void report() const;

 private:
  void apply_due(int64_t sim, int64_t now);
  void apply(const Message& m, int64_t now);
  PictureState quantized(PictureState s) const;
  double angle(int k) const { return k == 0 ? 0 : (k > 0 ? 1 : -1) * max_tilt_ * std::abs(k) / (angle_count_ / 2); }
  int nearest_angle(double tilt) const;
  std::shared_ptr<const Frames> frames_for_state(const PictureState& s);
  Uploaded& uploaded(const Frames& fr);
  ServerSet upload_set(const Frames& fr, std::optional<double> turn);
  void render_all(int64_t now);
  void render_window(Pic& pic, int64_t now);
  void keep_size(const Pic& pic, Placement& pl);
  void draw_upload(Pic& pic, const Placement& pl, const Frames& fr);
  void draw_once(xcb_render_picture_t dst, uint8_t op, const Placement& pl, const Frames& fr, int dst_x, int dst_y,
                 int src_x, int src_y, int w, int h);
  void render_overlay(int64_t now);
  void create_window(Pic& pic, const Rect& g);
  bool ensure_shm(ShmBuffer& b, size_t size);
  void drain();
  int64_t next_change(int64_t now) const;

  Way way_;
  Recording rec_;
  std::string web_;
  FrameCache cache_;
  int angle_count_ = 8;
  double max_tilt_ = 0;

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_visualid_t visual_ = 0;
  xcb_colormap_t cmap_ = 0;
  xcb_render_pictformat_t format_ = 0;
  bool shm_ok_ = false;

  std::vector<std::unique_ptr<Pic>> pics_;
  std::map<const Frames*, Uploaded> uploads_;
  std::map<std::string, std::shared_ptr<const Frames>> decoded_;
  size_t next_message_ = 0;
  int64_t loop_start_ = 0;  // sim time at which the recording last began

  xcb_window_t over_ = 0;
  xcb_render_picture_t over_pict_ = 0;
  xcb_pixmap_t back_ = 0;
  xcb_render_picture_t back_pict_ = 0;
  size_t draws_ = 0, boxes_ = 0, moves_ = 0, uploads_bytes_ = 0;
};

bool Bench::connect() {
  c_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c_)) return false;
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem && !visual_; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        visual_ = v.data->visual_id;
        break;
      }
    }
  }
  auto pf = xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr);
  if (!pf || !visual_) return false;
  for (auto s = xcb_render_query_pict_formats_screens_iterator(pf); s.rem && !format_; xcb_render_pictscreen_next(&s)) {
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem && !format_; xcb_render_pictdepth_next(&d)) {
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v)) {
        if (v.data->visual == visual_) format_ = v.data->format;
      }
    }
  }
  std::free(pf);
  auto sv = xcb_shm_query_version_reply(c_, xcb_shm_query_version(c_), nullptr);
  shm_ok_ = sv && sv->major_version >= 1;
  std::free(sv);
  cmap_ = xcb_generate_id(c_);
  xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, cmap_, screen_->root, visual_);
  return format_ != 0;
}

// Everything is decoded (and, for the ways that upload once, uploaded)
// before the clock starts: the measuring window holds the drawing alone.
void Bench::prepare() {
  std::set<const Frames*> tilted;
  for (const auto& m : rec_.messages) {
    auto msg = parse_picture_message(m.text);
    if (!msg) continue;
    for (const auto& [name, st] : msg->pictures) {
      if (!st || !st->shown) continue;
      max_tilt_ = std::max(max_tilt_, std::abs(st->tilt));
      for (const auto& run : st->path) {
        if (run.tilt) max_tilt_ = std::max(max_tilt_, std::abs(*run.tilt));
      }
      auto fr = frames_for_state(*st);
      bool turns = st->tilt != 0;
      for (const auto& run : st->path) turns = turns || (run.tilt && *run.tilt != 0);
      if (fr && turns) tilted.insert(fr.get());
    }
  }
  if (uploads_once(way_)) {
    for (const auto& [key, fr] : decoded_) uploaded(*fr);
  }
  if (turned_sets(way_)) {
    for (const Frames* fr : tilted) {
      Uploaded& up = uploaded(*fr);
      for (int k = -angle_count_ / 2; k <= angle_count_ / 2; ++k) {
        if (k == 0 || up.turned.count(k)) continue;
        up.turned.emplace(k, upload_set(*fr, angle(k)));
        uploads_bytes_ += up.turned.at(k).bytes;
      }
    }
  }
  if (overlay(way_)) {
    over_ = xcb_generate_id(c_);
    uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_EXPOSURE, cmap_};
    xcb_create_window(c_, 32, over_, screen_->root, 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                      values);
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, over_, 0, 0, 0, nullptr);
    over_pict_ = xcb_generate_id(c_);
    xcb_render_create_picture(c_, over_pict_, over_, format_, 0, nullptr);
    back_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 32, back_, over_, screen_->width_in_pixels, screen_->height_in_pixels);
    back_pict_ = xcb_generate_id(c_);
    xcb_render_create_picture(c_, back_pict_, back_, format_, 0, nullptr);
    xcb_rectangle_t all{0, 0, screen_->width_in_pixels, screen_->height_in_pixels};
    xcb_render_fill_rectangles(c_, XCB_RENDER_PICT_OP_SRC, back_pict_, {0, 0, 0, 0}, 1, &all);
    xcb_map_window(c_, over_);
  }
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

std::shared_ptr<const Frames> Bench::frames_for_state(const PictureState& s) {
  FramesWanted w = frames_for(s);
  std::string key = w.source.key() + "@" + std::to_string(w.box.width) + "x" + std::to_string(w.box.height);
  auto got = cache_.get(w.source.key(), w.box, [&]() -> std::optional<std::string> {
    std::ifstream in(web_ + "/" + w.source.asset, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  });
  if (!got) {
    std::cerr << "drawing: " << got.error() << "\n";
    return nullptr;
  }
  decoded_[key] = *got;
  return *got;
}

int Bench::nearest_angle(double tilt) const {
  if (max_tilt_ <= 0 || tilt == 0) return 0;
  int half = angle_count_ / 2;
  int k = static_cast<int>(std::lround(tilt / max_tilt_ * half));
  // 0 is upright: drawn as the frame is.
  return std::clamp(k, -half, half);
}

PictureState Bench::quantized(PictureState s) const {
  if (!turned_sets(way_)) return s;
  s.tilt = angle(nearest_angle(s.tilt));
  for (auto& run : s.path) {
    if (run.tilt) run.tilt = angle(nearest_angle(*run.tilt));
  }
  return s;
}

// One frame set on the server, turned by `turn` about the frame's origin
// when given. The turned frames are drawn once, by the server, from the
// upright ones.
ServerSet Bench::upload_set(const Frames& fr, std::optional<double> turn) {
  ServerSet set;
  const Rect& kept = fr.drawn;
  if (!turn) {
    set.at_x = kept.x;
    set.at_y = kept.y;
    for (const auto& f : fr.frames) {
      xcb_pixmap_t pm = xcb_generate_id(c_);
      xcb_create_pixmap(c_, 32, pm, screen_->root, kept.width, kept.height);
      xcb_gcontext_t gc = xcb_generate_id(c_);
      xcb_create_gc(c_, gc, pm, 0, nullptr);
      // Row bands small enough for one request each.
      const int rows = std::max(1, static_cast<int>(200000 / (kept.width * 4)));
      for (int y = 0; y < kept.height; y += rows) {
        int h = std::min(rows, kept.height - y);
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pm, gc, kept.width, h, 0, y, 0, 32, kept.width * h * 4,
                      f.pixels.data() + size_t(y) * kept.width * 4);
      }
      xcb_free_gc(c_, gc);
      xcb_render_picture_t p = xcb_generate_id(c_);
      xcb_render_create_picture(c_, p, pm, format_, 0, nullptr);
      set.pixmaps.push_back(pm);
      set.pictures.push_back(p);
      set.bytes += f.pixels.size();
    }
    return set;
  }
  const ServerSet& up = uploaded(fr).plain;
  const Affine rot = Affine::rotate(*turn);
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  const double corners[4][2] = {{double(kept.x), double(kept.y)}, {double(kept.x + kept.width), double(kept.y)},
                                {double(kept.x), double(kept.y + kept.height)},
                                {double(kept.x + kept.width), double(kept.y + kept.height)}};
  for (const auto& p : corners) {
    double ox, oy;
    rot.apply(p[0], p[1], ox, oy);
    x0 = std::min(x0, ox), y0 = std::min(y0, oy), x1 = std::max(x1, ox), y1 = std::max(y1, oy);
  }
  const int ax = static_cast<int>(std::floor(x0)) - 1, ay = static_cast<int>(std::floor(y0)) - 1;
  const int w = static_cast<int>(std::ceil(x1)) + 1 - ax, h = static_cast<int>(std::ceil(y1)) + 1 - ay;
  set.at_x = ax;
  set.at_y = ay;
  // A pixel of the turned set to a pixel of the upright one.
  const Affine to_up = Affine::translate(-kept.x, -kept.y) * rot.inverse() * Affine::translate(ax, ay);
  for (size_t i = 0; i < fr.frames.size(); ++i) {
    xcb_pixmap_t pm = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 32, pm, screen_->root, w, h);
    xcb_render_picture_t p = xcb_generate_id(c_);
    xcb_render_create_picture(c_, p, pm, format_, 0, nullptr);
    xcb_render_picture_t s = up.pictures[i];
    xcb_render_set_picture_transform(c_, s, transform_of(to_up));
    xcb_render_set_picture_filter(c_, s, 8, "bilinear", 0, nullptr);
    xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, s, XCB_NONE, p, 0, 0, 0, 0, 0, 0, w, h);
    xcb_render_set_picture_transform(c_, s, transform_of(Affine{}));
    set.pixmaps.push_back(pm);
    set.pictures.push_back(p);
    set.bytes += size_t(w) * h * 4;
  }
  return set;
}

Uploaded& Bench::uploaded(const Frames& fr) {
  auto it = uploads_.find(&fr);
  if (it != uploads_.end()) return it->second;
  Uploaded& up = uploads_[&fr];
  up.plain = upload_set(fr, std::nullopt);
  uploads_bytes_ += up.plain.bytes;
  return up;
}

void Bench::apply(const Message& m, int64_t now) {
  auto msg = parse_picture_message(m.text);
  if (!msg) return;
  for (const auto& [name, st] : msg->pictures) {
    Pic* pic = nullptr;
    for (auto& p : pics_) {
      if (p->page == m.page && p->name == name) pic = p.get();
    }
    if (!pic) {
      pics_.push_back(std::make_unique<Pic>());
      pic = pics_.back().get();
      pic->page = m.page;
      pic->name = name;
    }
    PictureState s = st ? quantized(*st) : PictureState{};
    auto need = pic->player.want(s, now);
    if (need) {
      auto fr = frames_for_state(s);
      if (fr) pic->player.ready(*need, fr, now);
      else pic->player.failed(*need);
    }
  }
}

void Bench::apply_due(int64_t sim, int64_t now) {
  for (;;) {
    if (next_message_ >= rec_.messages.size()) {
      if (sim - loop_start_ < rec_.length_ms) return;
      // The recording plays again from its start.
      loop_start_ += rec_.length_ms;
      next_message_ = 0;
    }
    const Message& m = rec_.messages[next_message_];
    if (loop_start_ + m.t > sim) return;
    apply(m, now);
    ++next_message_;
  }
}

int64_t Bench::next_change(int64_t now) const {
  int64_t next = PicturePlayer::kNever;
  for (const auto& p : pics_) next = std::min(next, p->player.next_change(now));
  int64_t msg = next_message_ < rec_.messages.size() ? loop_start_ + rec_.messages[next_message_].t : loop_start_ + rec_.length_ms;
  return std::min(next, msg);
}

void Bench::create_window(Pic& pic, const Rect& g) {
  pic.win = xcb_generate_id(c_);
  uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_EXPOSURE, cmap_};
  xcb_create_window(c_, 32, pic.win, screen_->root, g.x, g.y, g.width, g.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    visual_,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                    values);
  xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, pic.win, 0, 0, 0, nullptr);
  pic.gc = xcb_generate_id(c_);
  xcb_create_gc(c_, pic.gc, pic.win, 0, nullptr);
  pic.wpict = xcb_generate_id(c_);
  xcb_render_create_picture(c_, pic.wpict, pic.win, format_, 0, nullptr);
  pic.geom = g;
}

// As the program keeps a turned picture's window: with room to spare.
void Bench::keep_size(const Pic& pic, Placement& pl) {
  constexpr int kRoom = 8;
  const Rect& need = pl.window;
  bool turned_before = pic.drawn && !pic.drawn->plain;
  int w = pic.geom.width, h = pic.geom.height;
  bool fits = turned_before && w >= need.width && h >= need.height && w * h <= 2 * need.width * need.height;
  if (!fits) {
    w = need.width + 2 * kRoom;
    h = need.height + 2 * kRoom;
  }
  int dx = (w - need.width) / 2, dy = (h - need.height) / 2;
  pl.window = {need.x - dx, need.y - dy, w, h};
  pl.to_frame = pl.to_frame * Affine::translate(-dx, -dy);
}

bool Bench::ensure_shm(ShmBuffer& b, size_t size) {
  if (b.addr && b.size >= size) return true;
  if (b.addr) {
    xcb_shm_detach(c_, b.seg);
    shmdt(b.addr);
    b = {};
  }
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  b.seg = xcb_generate_id(c_);
  xcb_generic_error_t* err = xcb_request_check(c_, xcb_shm_attach_checked(c_, b.seg, static_cast<uint32_t>(id), 1));
  shmctl(id, IPC_RMID, nullptr);
  if (err) {
    std::free(err);
    shmdt(addr);
    return false;
  }
  b.addr = static_cast<uint8_t*>(addr);
  b.size = size;
  return true;
}

// The program's drawing: the frame's pixels go to the server at every
// change, straight into the window when drawn as it is, else into a pixmap
// the window is drawn from through a transform.
void Bench::draw_upload(Pic& pic, const Placement& pl, const Frames& fr) {
  const Frame& frame = fr.frames[static_cast<size_t>(pl.frame)];
  const bool direct = pl.plain && pl.opacity >= 1;
  const Rect& kept = fr.drawn;
  const Rect part = direct ? pl.part : kept;
  const int fw = part.width, fh = part.height;
  const size_t bytes = static_cast<size_t>(fw) * fh * 4;
  ShmBuffer& buf = pic.shm[pic.next_shm];
  pic.next_shm ^= 1;
  bool use_shm = way_ == Way::windows_shm && shm_ok_ && ensure_shm(buf, bytes);
  std::vector<uint8_t> local;
  uint8_t* dst = use_shm ? buf.addr : (local.resize(bytes), local.data());
  copy_part_bgra(frame.pixels.data(), kept, part, direct && pl.mirror, dst);
  xcb_drawable_t target = pic.win;
  if (!direct) {
    const Size size{fw, fh};
    if (!pic.src || !(pic.src_size == size)) {
      if (pic.spict) xcb_render_free_picture(c_, pic.spict);
      if (pic.src) xcb_free_pixmap(c_, pic.src);
      pic.src = xcb_generate_id(c_);
      xcb_create_pixmap(c_, 32, pic.src, pic.win, fw, fh);
      pic.spict = xcb_generate_id(c_);
      xcb_render_create_picture(c_, pic.spict, pic.src, format_, 0, nullptr);
      pic.src_size = size;
    }
    target = pic.src;
  }
  if (use_shm) {
    xcb_shm_put_image(c_, target, pic.gc, fw, fh, 0, 0, fw, fh, 0, 0, 32, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, buf.seg, 0);
  } else {
    const int rows = std::max(1, static_cast<int>(200000 / (fw * 4)));
    for (int y = 0; y < fh; y += rows) {
      int h = std::min(rows, fh - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, target, pic.gc, fw, h, 0, y, 0, 32, fw * h * 4,
                    dst + size_t(y) * fw * 4);
    }
  }
  ++draws_;
  if (direct) return;
  const Affine m = Affine::translate(-kept.x, -kept.y) * pl.to_frame;
  xcb_render_set_picture_transform(c_, pic.spict, transform_of(m));
  const char* filter = pl.plain ? "nearest" : "bilinear";
  xcb_render_set_picture_filter(c_, pic.spict, static_cast<uint16_t>(std::strlen(filter)), filter, 0, nullptr);
  xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, pic.spict, XCB_NONE, pic.wpict, 0, 0, 0, 0, 0, 0,
                       pl.window.width, pl.window.height);
}

// A frame uploaded once drawn into `dst`: (src_x, src_y) are pixels of the
// placement's window, (dst_x, dst_y) where that lands in dst. A turned set
// at the placement's angle is drawn as it is (or mirrored), any other turn
// through the upright frame's transform.
void Bench::draw_once(xcb_render_picture_t dst, uint8_t op, const Placement& pl, const Frames& fr, int dst_x, int dst_y,
                      int src_x, int src_y, int w, int h) {
  Uploaded& up = uploaded(fr);
  const ServerSet* set = &up.plain;
  Affine m = Affine::translate(-set->at_x, -set->at_y) * pl.to_frame;
  bool exact = pl.plain;
  if (!pl.plain && turned_sets(way_)) {
    // The turn the placement has: a window pixel to a frame pixel is the
    // inverse turn, mirrored or not.
    // (a mirrored picture turned by t is the set turned by -t, mirrored)
    const bool mirrored = pl.to_frame.a * pl.to_frame.d - pl.to_frame.b * pl.to_frame.c < 0;
    const double turn = mirrored ? std::atan2(pl.to_frame.b, -pl.to_frame.a) : std::atan2(-pl.to_frame.b, pl.to_frame.a);
    int k = nearest_angle(turn);
    if (k != 0 && std::abs(angle(k) - turn) < 1e-6) {
      auto it = up.turned.find(k);
      if (it == up.turned.end()) {
        it = up.turned.emplace(k, upload_set(fr, angle(k))).first;
        uploads_bytes_ += it->second.bytes;
      }
      set = &it->second;
      m = Affine::translate(-set->at_x, -set->at_y) * Affine::rotate(angle(k)) * pl.to_frame;
      // What is left is a shift, perhaps mirrored: whole pixels.
      m.a = std::lround(m.a), m.b = 0, m.c = 0, m.d = std::lround(m.d);
      m.e = std::lround(m.e), m.f = std::lround(m.f);
      exact = true;
    }
  }
  xcb_render_picture_t s = set->pictures[static_cast<size_t>(pl.frame)];
  const bool identity = m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == std::round(m.e) && m.f == std::round(m.f);
  if (identity) {
    xcb_render_composite(c_, op, s, XCB_NONE, dst, static_cast<int16_t>(src_x + m.e), static_cast<int16_t>(src_y + m.f), 0,
                         0, dst_x, dst_y, w, h);
  } else {
    xcb_render_set_picture_transform(c_, s, transform_of(m));
    const char* filter = exact ? "nearest" : "bilinear";
    xcb_render_set_picture_filter(c_, s, static_cast<uint16_t>(std::strlen(filter)), filter, 0, nullptr);
    xcb_render_composite(c_, op, s, XCB_NONE, dst, src_x, src_y, 0, 0, dst_x, dst_y, w, h);
    xcb_render_set_picture_transform(c_, s, transform_of(Affine{}));
  }
  ++draws_;
}

void Bench::render_window(Pic& pic, int64_t now) {
  const auto& origin = rec_.origins[static_cast<size_t>(pic.page)];
  if (!pic.player.visible()) {
    if (pic.mapped) {
      xcb_unmap_window(c_, pic.win);
      pic.mapped = false;
      pic.drawn.reset();
    }
    return;
  }
  Placement pl = pic.player.at(now);
  const Frames* fr = pic.player.frames();
  // Drawn as it is from a turned set, a turned picture needs no room to
  // spare: its window has the set's size.
  if (!pl.plain) keep_size(pic, pl);
  Rect g{origin.first + pl.window.x, origin.second + pl.window.y, pl.window.width, pl.window.height};
  if (!pic.win) {
    create_window(pic, g);
  } else if (!(g == pic.geom)) {
    uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
    uint32_t v[4] = {uint32_t(g.x), uint32_t(g.y), uint32_t(g.width), uint32_t(g.height)};
    if (g.width != pic.geom.width || g.height != pic.geom.height) {
      mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
      pic.drawn.reset();
    }
    xcb_configure_window(c_, pic.win, mask, v);
    ++moves_;
  }
  pic.geom = g;
  if (!pic.mapped) {
    xcb_map_window(c_, pic.win);
    pic.mapped = true;
    pic.drawn.reset();
  }
  Placement moved = pl;
  if (pic.drawn) {
    moved.window.x = pic.drawn->window.x;
    moved.window.y = pic.drawn->window.y;
  }
  if (!pic.drawn || fr != pic.drawn_frames || !(moved == *pic.drawn)) {
    if (uploads_once(way_)) {
      draw_once(pic.wpict, XCB_RENDER_PICT_OP_SRC, pl, *fr, 0, 0, 0, 0, pl.window.width, pl.window.height);
    } else {
      draw_upload(pic, pl, *fr);
    }
  }
  pic.drawn = pl;
  pic.drawn_frames = fr;
}

// Every picture that changed leaves its old box and takes its new one; those
// boxes are cleared in the back buffer, every picture over them drawn again,
// lowest first, and the boxes copied to the window.
void Bench::render_overlay(int64_t now) {
  std::vector<Rect> damage;
  std::vector<std::optional<Placement>> now_at(pics_.size());
  for (size_t i = 0; i < pics_.size(); ++i) {
    Pic& pic = *pics_[i];
    const auto& origin = rec_.origins[static_cast<size_t>(pic.page)];
    std::optional<Rect> box;
    if (pic.player.visible()) {
      Placement pl = pic.player.at(now);
      pl.window.x += origin.first;
      pl.window.y += origin.second;
      now_at[i] = pl;
      box = pl.window;
    }
    const Frames* fr = pic.player.frames();
    bool same = pic.drawn && now_at[i] && *pic.drawn == *now_at[i] && fr == pic.drawn_frames;
    if (!same && !(!pic.drawn && !now_at[i])) {
      if (pic.box) damage.push_back(*pic.box);
      if (box) damage.push_back(*box);
      if (pic.box && box && !(pic.box->x == box->x && pic.box->y == box->y)) ++moves_;
    }
    pic.drawn = now_at[i];
    pic.drawn_frames = fr;
    pic.box = box;
  }
  if (damage.empty()) return;
  // Boxes that overlap are drawn as one.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < damage.size() && !merged; ++i) {
      for (size_t j = i + 1; j < damage.size(); ++j) {
        if (meet(damage[i], damage[j])) {
          damage[i] = unite(damage[i], damage[j]);
          damage.erase(damage.begin() + static_cast<long>(j));
          merged = true;
          break;
        }
      }
    }
  }
  const Rect screen{0, 0, screen_->width_in_pixels, screen_->height_in_pixels};
  std::vector<xcb_rectangle_t> clear;
  for (auto& d : damage) {
    auto on = meet(d, screen);
    if (!on) continue;
    d = *on;
    clear.push_back({int16_t(d.x), int16_t(d.y), uint16_t(d.width), uint16_t(d.height)});
  }
  xcb_render_fill_rectangles(c_, XCB_RENDER_PICT_OP_SRC, back_pict_, {0, 0, 0, 0}, static_cast<uint32_t>(clear.size()),
                             clear.data());
  for (const auto& d : damage) {
    if (d.width <= 0) continue;
    for (size_t i = 0; i < pics_.size(); ++i) {
      if (!now_at[i]) continue;
      const Placement& pl = *now_at[i];
      auto part = meet(d, pl.window);
      if (!part) continue;
      draw_once(back_pict_, XCB_RENDER_PICT_OP_OVER, pl, *pics_[i]->player.frames(), part->x, part->y,
                part->x - pl.window.x, part->y - pl.window.y, part->width, part->height);
    }
    xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, back_pict_, XCB_NONE, over_pict_, d.x, d.y, 0, 0, d.x, d.y, d.width,
                         d.height);
    ++boxes_;
  }
}

void Bench::render_all(int64_t now) {
  if (overlay(way_)) {
    render_overlay(now);
  } else {
    for (auto& p : pics_) render_window(*p, now);
  }
  xcb_flush(c_);
}

void Bench::drain() {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
    if ((ev->response_type & 0x7f) == XCB_EXPOSE) {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
      for (auto& p : pics_) {
        if (p->win == e->window) p->drawn.reset();
      }
      if (e->window == over_) {
        xcb_render_composite(c_, XCB_RENDER_PICT_OP_SRC, back_pict_, XCB_NONE, over_pict_, e->x, e->y, 0, 0, e->x, e->y,
                             e->width, e->height);
      }
    }
    std::free(ev);
  }
}

void Bench::run(int64_t seconds) {
  // One clock for the recording and the players: ms since the start.
  const int64_t start = mono_ms();
  const int64_t end = seconds * 1000;
  const int fd = xcb_get_file_descriptor(c_);
  for (;;) {
    int64_t now = mono_ms() - start;
    if (now >= end || g_stop || xcb_connection_has_error(c_)) break;
    apply_due(now, now);
    render_all(now);
    drain();
    int64_t due = std::min(next_change(now), end);
    int wait = static_cast<int>(std::max<int64_t>(0, due - (mono_ms() - start)));
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, wait);
  }
}

// A managed window of squares under the pets, as an ordinary program's
// window: the pictures' edges and clear parts show against it.
void Bench::backdrop() {
  // The left half of the screen: the pets cross from it to the bare desktop.
  const int x = 0, y = 0, width = screen_->width_in_pixels / 2, height = screen_->height_in_pixels;
  xcb_window_t w = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, 0, nullptr);
  static const char kTitle[] = "an ordinary window";
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof kTitle - 1, kTitle);
  // Placed where asked (USPosition, USSize), not where the window manager would.
  uint32_t hints[18] = {1 | 2, uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(c_, w);
  xcb_gcontext_t gc = xcb_generate_id(c_);
  uint32_t colours[] = {0x3a6ea5, 0xe8e0c8};
  xcb_create_gc(c_, gc, w, 0, nullptr);
  xcb_flush(c_);
  usleep(500000);
  for (int pass = 0; pass < 2; ++pass) {
    xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &colours[pass]);
    std::vector<xcb_rectangle_t> squares;
    for (int sy = 0; sy < height; sy += 40) {
      for (int sx = 0; sx < width; sx += 40) {
        if (((sx / 40 + sy / 40) & 1) == pass) squares.push_back({int16_t(sx), int16_t(sy), 40, 40});
      }
    }
    xcb_poly_fill_rectangle(c_, w, gc, static_cast<uint32_t>(squares.size()), squares.data());
  }
  xcb_flush(c_);
  usleep(300000);
}

// The recording's own time: each shot shows the same moment in every way.
void Bench::shots(const std::vector<int64_t>& at) {
  int64_t sim = 0;
  for (int64_t t : at) {
    while (sim < t) {
      int64_t next = std::min(next_change(sim), t);
      sim = std::max(sim + 1, next);
      if (sim > t) sim = t;
      apply_due(sim, sim);
      // The windows follow every change, as they would in time.
      render_all(sim);
      drain();
    }
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    usleep(400000);
    // Where each picture is, for the close-ups.
    std::string boxes;
    for (const auto& p : pics_) {
      if (!p->player.visible()) continue;
      Rect w = p->player.at(sim).window;
      const auto& o = rec_.origins[static_cast<size_t>(p->page)];
      boxes += " " + std::to_string(o.first + w.x) + "," + std::to_string(o.second + w.y) + "," + std::to_string(w.width) +
               "," + std::to_string(w.height);
    }
    std::printf("shot %lld%s\n", static_cast<long long>(t), boxes.c_str());
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return;
  }
}

void Bench::report() const {
  std::fprintf(stderr, "drawing: %zu draws, %zu boxes, %zu moves, %.1f MiB uploaded once, %.1f MiB decoded, max tilt %.3f rad\n",
               draws_, boxes_, moves_, uploads_bytes_ / 1048576.0, cache_.bytes() / 1048576.0, max_tilt_);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: drawing <way> <recording.json> <web folder> [--seconds N] [--angles N] [--shots t1,t2]\n");
    return 2;
  }
  auto way = way_of(argv[1]);
  if (!way) {
    std::fprintf(stderr, "drawing: no way called %s\n", argv[1]);
    return 2;
  }
  auto rec = read_recording(argv[2]);
  if (!rec) {
    std::fprintf(stderr, "drawing: cannot read %s\n", argv[2]);
    return 2;
  }
  int64_t seconds = 3600;
  int angles = 8;
  std::vector<int64_t> shots;
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--seconds") seconds = std::atoll(argv[i + 1]);
    else if (k == "--angles") angles = std::max(2, std::atoi(argv[i + 1]));
    else if (k == "--shots") {
      std::stringstream ss(argv[i + 1]);
      for (std::string t; std::getline(ss, t, ',');) shots.push_back(std::atoll(t.c_str()));
    }
  }
  signal(SIGTERM, [](int) { g_stop = 1; });
  Bench bench(*way, std::move(*rec), argv[3], angles);
  if (!bench.connect()) {
    std::fprintf(stderr, "drawing: no X display with 32-bit pictures\n");
    return 1;
  }
  if (!shots.empty()) bench.backdrop();
  bench.prepare();
  std::printf("ready\n");
  std::fflush(stdout);
  if (shots.empty()) bench.run(seconds);
  else bench.shots(shots);
  bench.report();
  return 0;
}
