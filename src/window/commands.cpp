/*
 * Answers the pages' window geometry commands: arguments are checked first, then the platform's
 * desktop service supplies monitors or the cursor, and the shell acts on the calling window. The
 * covering commands share one path: they work out a rectangle, refuse one that cannot be used,
 * place it, and leave a delayed position check in a table keyed by window label. Work area and
 * screen info both pick the monitor through nearest_monitor, so they agree on where a window is.
 * Failures go back as early returns, so a refused argument leaves the window untouched.
 */
#include "window/commands.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "shell/args.h"
#include "slots/picks.h"
#include "window/monitors.h"

namespace wombi {

namespace {

nlohmann::ordered_json screen_rect(const platform::PhysRect& r) {
  nlohmann::ordered_json o;
  o["x"] = r.x;
  o["y"] = r.y;
  o["width"] = r.width;
  o["height"] = r.height;
  return o;
}

// Run this before dereferencing `desktop`, which may be null.
Status need_desktop(App& app) {
  if (!app.platform().desktop) return Failure{"desktop services unavailable"};
  return {};
}

// The latest rectangle asked for per window; a late check compares against it.
struct Placement {
  platform::PhysRect want;
  // Rises by one at each placement while the entry exists. A timer acts only if the number it was
  // given is still the current one.
  unsigned generation = 0;
};
// Built at first use and shared by placements and their timers. It has no lock, so both must run
// on the same thread.
std::map<std::string, Placement>& placements() {
  static std::map<std::string, Placement> p;
  return p;
}

// Sizes then moves the window. Some window managers place a window that
// grows and moves in one step somewhere else (above the screen's top edge in
// particular), so once the window has settled it is moved again when it did
// not land where it was asked.
Status place_window(App& app, const std::string& label, const platform::PhysRect& r) {
  // A failed resize returns before anything is recorded, so no check is left waiting for a
  // placement that never happened.
  if (auto s = app.shell().move_resize(label, r); !s) return s;
  auto& p = placements()[label];
  p.want = r;
  unsigned gen = ++p.generation;
  // The timer holds a bare pointer, so the App must outlive it. The label and generation are
  // captured by value because the caller's are gone by then.
  App* appp = &app;
  app.shell().add_timer(250, [appp, label, gen] {
    auto it = placements().find(label);
    // Two quick placements get generations 1 and 2. The first timer finds 2, does nothing and
    // leaves the entry for the second.
    if (it == placements().end() || it->second.generation != gen) return false;
    // Copied out first, as the erase on the next line destroys the entry it comes from.
    platform::PhysRect want = it->second.want;
    placements().erase(it);
    auto& shell = appp->shell();
    if (!shell.has_window(label)) return false;
    auto now = shell.window_rect(label);
    // Only the position is compared; a differing size is left alone. The result is dropped because
    // the command has already been answered.
    if (now && (now->x != want.x || now->y != want.y)) (void)shell.move_window(label, want.x, want.y);
    return false;
  });
  return {};
}

Result<int32_t> i32(const Call& call, std::string_view key) { return arg<int32_t>(call, key); }

// A window side: at least 1, at most kMaxWindowSide.
Result<int> side_arg(const Call& call, std::string_view key) {
  auto v = u32_arg(call, key);
  if (!v) return v.failure();
  // Done while the value is still unsigned; past this point it is at most 32767, so the cast to
  // int keeps it exact.
  if (*v == 0 || *v > kMaxWindowSide) {
    return Failure{refusal(call, key,
                           "invalid value: integer `" + std::to_string(*v) + "`, expected a window size from 1 to " +
                               std::to_string(kMaxWindowSide))};
  }
  return static_cast<int>(*v);
}

// The largest window the monitors can show: their bounding box, with the
// headroom added to its height. A window far beyond it makes the X server
// allocate gigabytes for its surface and stalls the whole desktop.
std::pair<int64_t, int64_t> largest_cover(App& app) {
  // A missing desktop service is turned into a failed listing, so it shares the fallback below
  // with a real failure and an empty list.
  auto list = app.platform().desktop ? app.platform().desktop->monitors() : Failure{"no desktop"};
  if (!list || list->empty()) return {kUnknownDesktopSide, kUnknownDesktopSide};
  // Starting from the opposite extremes lets the first monitor set all four edges. For 1920x1080
  // at (0,0) beside 1280x1024 at (1920,0), at scale 1, the answer is 3200 by 1080 + 480 = 1560.
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const auto& m : *list) {
    left = std::min<int64_t>(left, m.bounds.x);
    top = std::min<int64_t>(top, m.bounds.y);
    // Widened to 64 bits before adding, since x plus width could overflow an int. A negative width
    // counts as 0.
    right = std::max<int64_t>(right, int64_t{m.bounds.x} + std::max(0, m.bounds.width));
    bottom = std::max<int64_t>(bottom, int64_t{m.bounds.y} + std::max(0, m.bounds.height));
  }
  int64_t headroom = int64_t{kHeadroomCss} * std::max(1, app.shell().scale_factor());
  return {std::max<int64_t>(1, right - left), std::max<int64_t>(1, bottom - top + headroom)};
}

Status within(const Call& call, std::string_view key, int side, int64_t limit) {
  if (side <= limit) return {};
  return Failure{refusal(call, key,
                         "invalid value: integer `" + std::to_string(side) +
                             "`, expected a window size the monitors can show, from 1 to " + std::to_string(limit))};
}

}  // namespace

// The JSON library keeps unsigned and signed integers apart, so both are tried. 4294967296 and -1
// are integers out of range and get the last refusal; 1.5, a string or an explicit null gets the
// type mismatch; an absent key gets the missing-key text.
Result<uint32_t> u32_arg(const Call& call, std::string_view key) {
  if (!call.args.is_object() || !call.args.contains(key)) return Failure{missing_key(call, key)};
  const json& v = call.args.at(std::string(key));
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    if (v.get<int64_t>() >= 0 && v.get<int64_t>() <= UINT32_MAX) return static_cast<uint32_t>(v.get<int64_t>());
  } else {
    return Failure{refusal(call, key, type_mismatch(v, "u32"))};
  }
  return Failure{refusal(call, key, "invalid value: integer `" + v.dump() + "`, expected u32")};
}

// The keys starting with m hold the full bounds and those starting with w the work area. Sides are
// raised to 0 before the unsigned cast, where -1 would become 4294967295. The shell has one scale
// factor, so every monitor reports the same one.
Answer cmd_list_monitors(App& app, const Call&) {
  if (!app.platform().desktop) return fail("IO", "EnumDisplayMonitors 失敗");
  auto list = app.platform().desktop->monitors();
  if (!list) return fail("IO", "EnumDisplayMonitors 失敗");
  double scale = static_cast<double>(app.shell().scale_factor());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& m : *list) {
    nlohmann::ordered_json o;
    o["mx"] = m.bounds.x;
    o["my"] = m.bounds.y;
    o["mw"] = static_cast<uint32_t>(std::max(0, m.bounds.width));
    o["mh"] = static_cast<uint32_t>(std::max(0, m.bounds.height));
    o["wx"] = m.work.x;
    o["wy"] = m.work.y;
    o["ww"] = static_cast<uint32_t>(std::max(0, m.work.width));
    o["wh"] = static_cast<uint32_t>(std::max(0, m.work.height));
    o["scale"] = scale;
    out.push_back(std::move(o));
  }
  return out;
}

// A failure to get the window's rectangle passes through with its own text; the later failures
// share one IO text. The index is negative only when the monitor list is empty.
Result<platform::PhysRect> work_area_of_window(App& app, const std::string& label) {
  auto rect = app.shell().window_rect(label);
  if (!rect) return rect.failure();
  if (!app.platform().desktop) return fail("IO", "GetMonitorInfoW 取工作區失敗");
  auto list = app.platform().desktop->monitors();
  if (!list) return fail("IO", "GetMonitorInfoW 取工作區失敗");
  int i = nearest_monitor(*list, *rect);
  if (i < 0) return fail("IO", "GetMonitorInfoW 取工作區失敗");
  return (*list)[i].work;
}

Answer cmd_work_area(App& app, const Call& call) {
  auto wa = work_area_of_window(app, call.window);
  if (!wa) return wa.failure();
  return screen_rect(*wa);
}

Answer cmd_cover_work_area(App& app, const Call& call) {
  auto wa = work_area_of_window(app, call.window);
  if (!wa) return wa.failure();
  // An empty work area is refused here, before it reaches the resize; cmd_work_area reports it as
  // it is.
  if (wa->width <= 0 || wa->height <= 0) return fail("IO", "GetMonitorInfoW 取工作區失敗");
  if (auto s = place_window(app, call.window, *wa); !s) return s.failure();
  // This is the rectangle asked for. The delayed check may still move the window after the page
  // has this answer.
  return screen_rect(*wa);
}

// Sizes pass two limits, the fixed one in side_arg and then what the monitors can show. With a
// single 1920x1080 monitor at scale 1, a height of 1560 is accepted and 1561 refused.
Answer cmd_cover_rect(App& app, const Call& call) {
  auto x = i32(call, "x");
  if (!x) return x.failure();
  auto y = i32(call, "y");
  if (!y) return y.failure();
  auto w = side_arg(call, "width");
  if (!w) return w.failure();
  auto h = side_arg(call, "height");
  if (!h) return h.failure();
  auto [max_w, max_h] = largest_cover(app);
  if (auto s = within(call, "width", *w, max_w); !s) return s.failure();
  if (auto s = within(call, "height", *h, max_h); !s) return s.failure();
  if (auto s = place_window(app, call.window, platform::PhysRect{*x, *y, *w, *h}); !s) return s.failure();
  return json(nullptr);
}

Answer cmd_move_window(App& app, const Call& call) {
  auto x = i32(call, "x");
  if (!x) return x.failure();
  auto y = i32(call, "y");
  if (!y) return y.failure();
  if (auto s = app.shell().move_window(call.window, *x, *y); !s) return s.failure();
  return json(nullptr);
}

Answer cmd_cursor_pos(App& app, const Call&) {
  if (auto s = need_desktop(app); !s) return s.failure();
  auto p = app.platform().desktop->cursor();
  if (!p) return p.failure();
  nlohmann::ordered_json o;
  o["x"] = p->x;
  o["y"] = p->y;
  return o;
}

Answer cmd_set_click_through(App& app, const Call& call) {
  auto ignore = arg<bool>(call, "ignore");
  if (!ignore) return ignore.failure();
  if (auto s = app.shell().set_ignore_mouse(call.window, *ignore); !s) return s.failure();
  return json(nullptr);
}

// Reports the monitor's full bounds, not its work area, with sides raised to 0 as in
// cmd_list_monitors.
Answer cmd_screen_info(App& app, const Call& call) {
  auto rect = app.shell().window_rect(call.window);
  if (!rect) return rect.failure();
  if (auto s = need_desktop(app); !s) return s.failure();
  auto list = app.platform().desktop->monitors();
  if (!list) return list.failure();
  int i = nearest_monitor(*list, *rect);
  if (i < 0) return Failure{"找不到目前的 monitor"};
  const auto& m = (*list)[i].bounds;
  nlohmann::ordered_json o;
  o["x"] = m.x;
  o["y"] = m.y;
  o["width"] = static_cast<uint32_t>(std::max(0, m.width));
  o["height"] = static_cast<uint32_t>(std::max(0, m.height));
  o["scale"] = static_cast<double>(app.shell().scale_factor());
  return o;
}

// Slot "a" is only hidden and answers false; "b", "c" and "d" are emptied and answer true. A
// window whose label matches no slot keeps the default "a", so it too is just hidden.
Answer cmd_pet_hide(App& app, const Call& call) {
  std::string slot = "a";
  for (const char* s : {"a", "b", "c", "d"}) {
    if (call.window == pet_label(s)) {
      slot = s;
      break;
    }
  }
  if (slot == "a") {
    app.shell().hide_window(call.window);
    return json(false);
  }
  (void)empty_slot(app, slot);  // a failed save is on standard error; the window goes anyway
  return json(true);
}

void register_window_commands(CommandTable& t) {
  t.sync("list_monitors", cmd_list_monitors);
  t.sync("work_area", cmd_work_area);
  t.sync("cover_work_area", cmd_cover_work_area);
  t.sync("cover_rect", cmd_cover_rect);
  t.sync("move_window", cmd_move_window);
  t.sync("cursor_pos", cmd_cursor_pos);
  t.sync("set_click_through", cmd_set_click_through);
  t.sync("screen_info", cmd_screen_info);
  t.sync("pet_hide", cmd_pet_hide);
}

}  // namespace wombi
