/*
 * Turns the JSON text of a page's message into a PictureMessage, or into a Failure whose text
 * names the key at fault. parse_picture_message bounds the text's length and nesting, parses it,
 * then handles view, ground, watch, masks and pictures in turn; the first bad value ends the work,
 * so a message is taken whole or not at all. picture_of builds one PictureState, reading its keys
 * through a Reader, which joins the type and range checks to the failure text. Keys the code does
 * not look up are ignored. Nothing is kept between calls.
 */
#include "pictures/picture_state.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "shell/json_depth.h"

namespace wombi::pictures {

namespace {

using json = nlohmann::json;

// A message nests four deep ({"pictures": {"pet": {"motion": {}}}}).
constexpr size_t kMaxDepth = 8;
constexpr size_t kMaxText = 64 * 1024;
constexpr size_t kMaxPictures = 8;
constexpr size_t kMaxName = 32;
constexpr double kMaxCoord = 100000;  // CSS px: far beyond any desktop
// Compared with the box's side times dpr, not with the side alone: 2000 CSS px pass at dpr 4
// (8000) and fail at dpr 5 (10000).
constexpr double kMaxSide = 8192;     // device px of a picture
constexpr double kMaxDpr = 8;
constexpr double kMaxTilt = 7;        // radians: a little over a full turn
constexpr double kMinRate = 0.05, kMaxRate = 16;
constexpr double kMaxSpeed = 100000;  // CSS px per second
constexpr int kMaxEveryMs = 1000;
constexpr double kMaxSteps = 1e6;
constexpr size_t kMaxPathRuns = 1000;
// Counts the steps of all runs of a path together; two runs of 6000 steps are refused though each
// alone would pass.
constexpr int64_t kMaxPathSteps = 10000;
constexpr double kMaxStepPx = 1000;  // CSS px in one step

// Spelled out as ASCII ranges, so the locale has no say; "/" and "\" are not among them, which
// keeps a name to a single path component.
bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Letters, digits, "_", "-" and "." only, never "..", not starting with ".".
bool plain_name(const std::string& s, size_t max) {
  // The first character is read only after the empty test. ".." is refused anywhere in the name,
  // so "a..b" fails too.
  if (s.empty() || s.size() > max || s[0] == '.' || s.find("..") != std::string::npos) return false;
  for (char c : s) {
    if (!plain_char(c)) return false;
  }
  return true;
}

bool ends_with(const std::string& s, std::string_view tail) {
  // The length is compared first because the subtraction is unsigned and would wrap for a text
  // shorter than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "assets/" then plain names joined by "/", ending ".webp".
bool asset_path(const std::string& s) {
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // search the rest.
  if (s.size() > 256 || s.rfind("assets/", 0) != 0 || !ends_with(s, ".webp")) return false;
  size_t start = 0;
  // Checks each part between slashes, "assets" included: "assets/pets/cat.webp" gives "assets",
  // "pets" and "cat.webp". A doubled slash gives an empty part and "assets/.webp" one that starts
  // with a dot; plain_name refuses both.
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    std::string part = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!plain_name(part, 128)) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Stricter than plain_name: no capitals and no dots. A dot would blur the failure texts, where
// dots separate the keys.
bool picture_name(const std::string& s) {
  if (s.empty() || s.size() > kMaxName) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// Typed access to one JSON object. It holds a reference, so the object must outlive the Reader.
// `where` ends in a dot and is put before the key, as in "pictures.pet.box: out of range".
struct Reader {
  const json& obj;
  std::string where;

  Failure bad(const std::string& key, const std::string& why) const { return Failure{where + key + ": " + why}; }

  // Both bounds are allowed values. A missing key and one of the wrong type give the same failure;
  // isfinite stands beside the comparisons because NaN would pass both of them.
  Result<double> number(const std::string& key, double lo, double hi) const {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return bad(key, "a number is needed");
    double v = it->get<double>();
    if (!std::isfinite(v) || v < lo || v > hi) return bad(key, "out of range");
    return v;
  }

  // The fallback serves only when the key is absent and is not checked against the range. A key
  // that is there but holds null or a text still fails.
  Result<double> number_or(const std::string& key, double lo, double hi, double fallback) const {
    if (!obj.contains(key)) return fallback;
    return number(key, lo, hi);
  }

  Result<bool> boolean_or(const std::string& key, bool fallback) const {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (!it->is_boolean()) return bad(key, "true or false is needed");
    return it->get<bool>();
  }

  Result<std::string> text(const std::string& key) const {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return bad(key, "a text is needed");
    return it->get<std::string>();
  }

  // An array of exactly n numbers within [lo, hi].
  Result<std::vector<double>> numbers(const std::string& key, size_t n, double lo, double hi) const {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array() || it->size() != n) return bad(key, std::to_string(n) + " numbers are needed");
    std::vector<double> out;
    for (const auto& v : *it) {
      if (!v.is_number()) return bad(key, std::to_string(n) + " numbers are needed");
      double d = v.get<double>();
      if (!std::isfinite(d) || d < lo || d > hi) return bad(key, "out of range");
      out.push_back(d);
    }
    return out;
  }
};

Result<PictureSource> source_of(const Reader& r) {
  PictureSource src;
  bool has_asset = r.obj.contains("asset");
  bool has_character = r.obj.contains("character") || r.obj.contains("file");
  // Equal flags mean both kinds of source were given, or neither. Either of "character" and "file"
  // counts as the second kind, so when one of the two is missing, the text() calls below name it.
  if (has_asset == has_character) return r.bad("asset", "either an asset or a character's file is needed");
  if (has_asset) {
    auto a = r.text("asset");
    if (!a) return a.failure();
    if (!asset_path(*a)) return r.bad("asset", "not a picture of the page assets");
    src.asset = *a;
    return src;
  }
  auto id = r.text("character");
  if (!id) return id.failure();
  auto file = r.text("file");
  if (!file) return file.failure();
  if (!plain_name(*id, 128)) return r.bad("character", "not a character id");
  if (!plain_name(*file, 128) || !ends_with(*file, ".webp")) return r.bad("file", "not a WebP file name");
  src.character = *id;
  src.file = *file;
  return src;
}

// A path's runs: [dx, dy, n] or [dx, dy, n, tilt] each.
Result<std::vector<PathRun>> path_of(const json& p, const std::string& where) {
  if (!p.is_array() || p.empty() || p.size() > kMaxPathRuns) return Failure{where + "path: a list of runs is needed"};
  std::vector<PathRun> out;
  int64_t total = 0;
  for (const auto& run : p) {
    if (!run.is_array() || (run.size() != 3 && run.size() != 4)) return Failure{where + "path: [dx, dy, n] or [dx, dy, n, tilt]"};
    // The size test above keeps the index below 4. With three entries v[3] stays 0, so the tilt
    // check passes without a case of its own.
    double v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < run.size(); ++i) {
      if (!run[i].is_number() || !std::isfinite(run[i].get<double>())) return Failure{where + "path: numbers are needed"};
      v[i] = run[i].get<double>();
    }
    if (std::abs(v[0]) > kMaxStepPx || std::abs(v[1]) > kMaxStepPx || std::abs(v[3]) > kMaxTilt) {
      return Failure{where + "path: out of range"};
    }
    if (v[2] < 1 || v[2] != std::floor(v[2]) || (total += static_cast<int64_t>(v[2])) > kMaxPathSteps) {
      return Failure{where + "path: a step count out of range"};
    }
    PathRun r{v[0], v[1], static_cast<int64_t>(v[2]), std::nullopt};
    // Set only when a fourth entry is there, so a run that says nothing of its tilt stays distinct
    // from one that asks for a tilt of 0.
    if (run.size() == 4) r.tilt = v[3];
    out.push_back(r);
  }
  return out;
}

// A motion, and the path it may carry instead of a speed.
Result<Motion> motion_of(const json& m, const std::string& where, std::vector<PathRun>& path) {
  if (!m.is_object()) return Failure{where + "motion: an object is needed"};
  Reader r{m, where + "motion."};
  // A path takes precedence: vx, vy and steps are then not even read, and the motion has no speed
  // and no step limit. `path` is written only once all its runs have passed; without a path it is
  // left as it was.
  if (m.contains("path")) {
    auto every = r.number("every", 1, kMaxEveryMs);
    if (!every) return every.failure();
    auto runs = path_of(m.at("path"), where + "motion.");
    if (!runs) return runs.failure();
    path = std::move(*runs);
    // `every` may come as a fraction and is rounded to whole milliseconds, 16.6 to 17; being at
    // least 1 beforehand, it cannot round to 0.
    return Motion{0, 0, static_cast<int>(std::lround(*every)), std::nullopt};
  }
  auto vx = r.number("vx", -kMaxSpeed, kMaxSpeed);
  if (!vx) return vx.failure();
  auto vy = r.number("vy", -kMaxSpeed, kMaxSpeed);
  if (!vy) return vy.failure();
  auto every = r.number("every", 1, kMaxEveryMs);
  if (!every) return every.failure();
  Motion out{*vx, *vy, static_cast<int>(std::lround(*every)), std::nullopt};
  // Left out, steps stays nullopt, which is not the same as 0 steps. A fraction is cut down, so
  // 2.9 gives 2.
  if (m.contains("steps")) {
    auto steps = r.number("steps", 0, kMaxSteps);
    if (!steps) return steps.failure();
    out.steps = static_cast<int64_t>(std::floor(*steps));
  }
  return out;
}

// A missing key and an empty text both mean none; another text that is not known fails the picture
// instead of falling back.
Result<Anim> anim_of(const Reader& r) {
  if (!r.obj.contains("anim")) return Anim::none;
  auto a = r.text("anim");
  if (!a) return a.failure();
  if (a->empty()) return Anim::none;
  if (*a == "breathe") return Anim::breathe;
  if (*a == "rock") return Anim::rock;
  if (*a == "pulse") return Anim::pulse;
  return r.bad("anim", "unknown animation");
}

Result<PictureState> picture_of(const json& p, const std::string& name) {
  std::string where = "pictures." + name + ".";
  if (!p.is_object()) return Failure{"pictures." + name + ": an object or null is needed"};
  Reader r{p, where};
  PictureState s;
  auto shown = r.obj.find("shown");
  if (shown == r.obj.end() || !shown->is_boolean()) return r.bad("shown", "true or false is needed");
  s.shown = shown->get<bool>();
  // A hidden picture needs nothing more. Its other keys are not looked at, so mistakes in them go
  // unreported and the fields keep their defaults.
  if (!s.shown) return s;

  auto src = source_of(r);
  if (!src) return src.failure();
  s.source = *src;
  auto dpr = r.number("dpr", 0.1, kMaxDpr);
  if (!dpr) return dpr.failure();
  s.dpr = *dpr;
  auto box = r.numbers("box", 4, -kMaxCoord, kMaxCoord);
  if (!box) return box.failure();
  s.x = (*box)[0];
  s.y = (*box)[1];
  s.width = (*box)[2];
  s.height = (*box)[3];
  // numbers() applies one range to all four values, as x and y may be negative; that the sides are
  // above zero has to be tested here.
  if (s.width <= 0 || s.height <= 0 || s.width * s.dpr > kMaxSide || s.height * s.dpr > kMaxSide) {
    return r.bad("box", "not a picture's size");
  }
  if (r.obj.contains("pivot")) {
    auto pivot = r.numbers("pivot", 2, -kMaxCoord, kMaxCoord);
    if (!pivot) return pivot.failure();
    s.pivot_x = (*pivot)[0];
    s.pivot_y = (*pivot)[1];
  } else {
    // Without a pivot the box's centre serves: box [10, 20, 100, 50] gives 60, 45. The box must
    // have been read before this.
    s.pivot_x = s.x + s.width / 2;
    s.pivot_y = s.y + s.height / 2;
  }
  auto mirror = r.boolean_or("mirror", false);
  if (!mirror) return mirror.failure();
  s.mirror = *mirror;
  auto tilt = r.number_or("tilt", -kMaxTilt, kMaxTilt, 0);
  if (!tilt) return tilt.failure();
  s.tilt = *tilt;
  auto opacity = r.number_or("opacity", 0, 1, 1);
  if (!opacity) return opacity.failure();
  s.opacity = *opacity;
  // Asked for by hand so that an absent key leaves loop at nullopt; the fallback passed to
  // boolean_or is therefore not used.
  if (r.obj.contains("loop")) {
    auto loop = r.boolean_or("loop", true);
    if (!loop) return loop.failure();
    s.loop = *loop;
  }
  if (r.obj.contains("play")) {
    const json& play = r.obj.at("play");
    // The parser stores whole numbers from 0 up as unsigned and negative ones as signed, hence the
    // two cases. The cap is 2^53, up to which a double holds every whole number exactly. A number
    // written as 5.0 counts as a float and is refused.
    if (!play.is_number_integer() || (play.is_number_unsigned() ? play.get<uint64_t>() > (1ull << 53)
                                                                 : play.get<int64_t>() < 0)) {
      return r.bad("play", "a whole number from 0 is needed");
    }
    s.play = play.get<int64_t>();
  }
  auto rate = r.number_or("rate", kMinRate, kMaxRate, 1);
  if (!rate) return rate.failure();
  s.rate = *rate;
  auto anim = anim_of(r);
  if (!anim) return anim.failure();
  s.anim = *anim;
  if (r.obj.contains("motion")) {
    auto m = motion_of(r.obj.at("motion"), where, s.path);
    if (!m) return m.failure();
    s.motion = *m;
  }
  return s;
}

Result<BodyRect> rect_of(const json& r, const std::string& where) {
  if (!r.is_array() || r.size() != 4) return Failure{where + ": 4 numbers are needed"};
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!r[i].is_number()) return Failure{where + ": 4 numbers are needed"};
    v[i] = r[i].get<double>();
    // Only width and height, at index 2 and 3, must not be negative; 0 is allowed for them, unlike
    // in a view box.
    if (!std::isfinite(v[i]) || std::abs(v[i]) > kMaxCoord || (i >= 2 && v[i] < 0)) return Failure{where + ": out of range"};
  }
  return BodyRect{v[0], v[1], v[2], v[3]};
}

Result<BodyWatch> watch_of(const json& w) {
  if (!w.is_object()) return Failure{"watch: an object is needed"};
  Reader r{w, "watch."};
  auto body = r.numbers("body", 2, 0, kMaxCoord);
  if (!body) return body.failure();
  BodyWatch out{(*body)[0], (*body)[1], {}};
  // `extra` may be left out, which gives an empty list; a single bad rectangle fails the whole
  // watch.
  if (auto e = w.find("extra"); e != w.end()) {
    if (!e->is_array() || e->size() > kMaxPictures) return Failure{"watch.extra: a short list of rectangles is needed"};
    for (const auto& rect : *e) {
      auto got = rect_of(rect, "watch.extra");
      if (!got) return got.failure();
      out.extra.push_back(*got);
    }
  }
  return out;
}

// Four whole numbers: a place on the window and a size of at least a pixel.
std::optional<ViewBox> view_box_of(const json& v) {
  // Answers nullopt rather than a Failure, since the caller also accepts two words for the view
  // and words the refusal for all three forms.
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  int n[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!v[i].is_number_integer()) return std::nullopt;
    auto k = v[i].get<int64_t>();
    if (k < -kMaxCoord || k > kMaxCoord) return std::nullopt;
    n[i] = static_cast<int>(k);
  }
  if (n[2] < 1 || n[3] < 1) return std::nullopt;
  return ViewBox{n[0], n[1], n[2], n[3]};
}

}  // namespace

Result<PictureMessage> parse_picture_message(std::string_view text) {
  if (text.size() > kMaxText) return Failure{"picture message too long"};
  // Checked on the raw text, before the parser builds anything from it. A path's run lies six
  // levels deep: message, pictures, picture, motion, path, run.
  if (json_nests_deeper_than(text, kMaxDepth)) return Failure{"picture message nested too deep"};
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line turns into a Failure.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Failure{"picture message is not a JSON object"};
  PictureMessage msg;
  if (auto v = doc.find("view"); v != doc.end()) {
    auto box = view_box_of(*v);
    if (*v == "small") {
      msg.view = ViewSize::small;
    } else if (*v == "full") {
      msg.view = ViewSize::full;
    } else if (box) {
      msg.view = ViewSize::box;
      msg.view_box = *box;
    } else {
      return Failure{"view: \"small\", \"full\" or a box is needed"};
    }
  }
  if (auto g = doc.find("ground"); g != doc.end()) {
    // Only the literal true passes; false is refused too, not read as a request to stop.
    if (*g != true) return Failure{"ground: true is needed"};
    msg.ground = true;
  }
  if (auto w = doc.find("watch"); w != doc.end()) {
    auto watch = watch_of(*w);
    if (!watch) return watch.failure();
    msg.watch = std::move(*watch);
  }
  if (auto m = doc.find("masks"); m != doc.end()) {
    if (!m->is_object() || m->size() > kMaxPictures) return Failure{"masks: an object of pictures is needed"};
    for (const auto& [name, value] : m->items()) {
      if (!picture_name(name)) return Failure{"masks: not a picture name: " + name.substr(0, kMaxName)};
      // null is kept as an entry without a value, so whoever takes the message can tell a name
      // that was cleared from one left out.
      if (value.is_null()) {
        msg.masks[name] = std::nullopt;
        continue;
      }
      if (!value.is_string()) return Failure{"masks." + name + ": a text or null is needed"};
      auto mask = body_mask_from_base64(value.get<std::string>());
      if (!mask) return Failure{"masks." + name + ": " + mask.error()};
      msg.masks[name] = std::move(*mask);
    }
  }
  if (auto p = doc.find("pictures"); p != doc.end()) {
    if (!p->is_object()) return Failure{"pictures: an object is needed"};
    // Names given null count towards this limit as well.
    if (p->size() > kMaxPictures) return Failure{"pictures: too many"};
    for (const auto& [name, value] : p->items()) {
      // The name comes from the page and may be long, so only its first 32 characters go into the
      // failure text.
      if (!picture_name(name)) return Failure{"pictures: not a picture name: " + name.substr(0, kMaxName)};
      if (value.is_null()) {
        msg.pictures[name] = std::nullopt;
        continue;
      }
      auto state = picture_of(value, name);
      if (!state) return state.failure();
      msg.pictures[name] = std::move(*state);
    }
  }
  return msg;
}

}  // namespace wombi::pictures
