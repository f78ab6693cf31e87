/*
 * Answers page queries about other windows by reading the arguments, taking a fresh window list or
 * single window from the desktop platform, and handing it to the geometry functions. Arguments are
 * checked before the platform is looked at, so a bad one fails even where there is no desktop
 * support. Without that support, the edge list is empty and the two single-window queries answer
 * null.
 */
#include "surfaces/commands.h"

#include "shell/args.h"
#include "surfaces/geometry.h"

namespace wombi {

namespace {

nlohmann::ordered_json top_record(const std::string& hwnd, const surfaces::Top& t) {
  nlohmann::ordered_json o;
  o["hwnd"] = hwnd;
  o["top"] = t.top;
  o["left"] = t.left;
  o["right"] = t.right;
  return o;
}

}  // namespace

Answer cmd_window_edges(App& app, const Call& call) {
  surfaces::Rect q;
  int minw = 0;
  struct Field {
    const char* key;
    int* into;
  };
  // Fields are read in this order and the first bad one ends the command, so its failure is the
  // one reported.
  for (const Field& f : {Field{"left", &q.left}, Field{"top", &q.top}, Field{"right", &q.right},
                         Field{"bottom", &q.bottom}, Field{"minw", &minw}}) {
    auto v = arg<int32_t>(call, f.key);
    if (!v) return v.failure();
    *f.into = *v;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (auto* d = app.platform().desktop) {
    auto own = d->own_windows();
    for (const auto& e : surfaces::visible_edges(d->windows_front_to_back(), own, q, minw)) {
      nlohmann::ordered_json o;
      o["hwnd"] = surfaces::handle_text(e.id);
      o["top"] = e.top;
      o["left"] = e.left;
      o["right"] = e.right;
      o["wall_l"] = e.wall_l;
      o["wall_r"] = e.wall_r;
      out.push_back(std::move(o));
    }
  }
  return out;
}

Answer cmd_window_top_under(App& app, const Call& call) {
  auto px = arg<int32_t>(call, "px");
  if (!px) return px.failure();
  auto py = arg<int32_t>(call, "py");
  if (!py) return py.failure();
  auto minw = arg<int32_t>(call, "minw");
  if (!minw) return minw.failure();
  auto* d = app.platform().desktop;
  if (!d) return json(nullptr);
  // Our own ids go along so that a pet's window neither becomes a surface nor hides one.
  auto own = d->own_windows();
  auto best = surfaces::top_under(d->windows_front_to_back(), own, *px, *py, *minw);
  if (!best) return json(nullptr);
  return top_record(surfaces::handle_text(best->id), *best);
}

Answer cmd_window_rect(App& app, const Call& call) {
  auto text = arg<std::string>(call, "hwnd");
  if (!text) return text.failure();
  auto id = surfaces::parse_handle(*text);
  if (!id) return Failure{"hwnd 格式錯誤"};
  auto* d = app.platform().desktop;
  if (!d) return json(nullptr);
  // Ownership, title and type are not tested here, unlike in the other two queries; a window only
  // has to be showing.
  auto t = surfaces::placed(d->window(*id));
  if (!t) return json(nullptr);
  // The caller's text is echoed, not rebuilt: "+5" comes back as "+5".
  return top_record(*text, *t);
}

void register_surfaces_commands(CommandTable& t) {
  t.sync("window_edges", cmd_window_edges);
  t.sync("window_top_under", cmd_window_top_under);
  t.sync("window_rect", cmd_window_rect);
}

}  // namespace wombi
