#include "platform/linux/picture_windows.h"
#include "platform/linux/picture_windows_impl.h"
#include "platform/linux/xcb_reply.h"

#include <xcb/xinput.h>

#include <algorithm>

namespace wombi::platform {

namespace {

int64_t now_ms() { return picture_now_ms(); }

}  // namespace

// While windows wait for the pointer, it is read when a device moves it
// (XInput 2's raw motion, at most once every kReadEveryMs), and now and then
// besides for a pointer a program warps; without XInput 2, every
// kReadEveryMs. A picture that moves is checked against where the pointer
// was last read. A pointer that rests costs next to nothing, and the page
// hears nothing until the pointer is on the pet.
constexpr int64_t kReadEveryMs = 80;
constexpr int64_t kWarpReadMs = 1000;

void PictureWindows::Impl::watch_pointer(GtkWidget* w, const pictures::BodyWatch& body, PointerOn done) {
  end_watch(w);
  if (!page_of(w) || !connect()) {
    done(std::nullopt);
    return;
  }
  bool first = watches.empty();
  watches[w] = Watch{body, std::move(done)};
  if (first) {
    follow_pointer(true);
    // It may have moved while nobody followed it.
    read_pointer();
  } else {
    check_watches();
  }
}

void PictureWindows::Impl::end_watch(GtkWidget* w) {
  auto it = watches.find(w);
  if (it == watches.end()) return;
  PointerOn done = std::move(it->second.done);
  watches.erase(it);
  if (watches.empty()) follow_pointer(false);
  done(std::nullopt);
}

void PictureWindows::Impl::follow_pointer(bool on) {
  if (!on && read_timer) {
    g_source_remove(read_timer);
    read_timer = 0;
  }
  if (!xi_ok || broken) return;
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL, 1}, on ? static_cast<uint32_t>(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) : 0u};
  xcb_input_xi_select_events(c, screen->root, 1, &mask.head);
  xcb_flush(c);
}

void PictureWindows::Impl::read_pointer_soon() { read_pointer_at(read_at + kReadEveryMs); }

void PictureWindows::Impl::read_pointer_at(int64_t due) {
  if (watches.empty() || (read_timer && read_due <= due)) return;
  if (read_timer) g_source_remove(read_timer);
  read_due = due;
  int64_t wait = std::max<int64_t>(0, due - now_ms());
  run_later(&Impl::read_timer, &Impl::read_pointer, G_PRIORITY_DEFAULT, static_cast<int>(wait));
}

void PictureWindows::Impl::read_pointer() {
  read_at = now_ms();
  pointer.reset();
  if (c && !broken) {
    Reply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
    drain_soon();
    if (r && r->same_screen) pointer = PointerAt{r->root_x, r->root_y};
  }
  check_watches();
  read_pointer_at(read_at + (xi_ok ? kWarpReadMs : kReadEveryMs));
}

// The ground: while a pet stands on a window the page asks to hear of any
// change of the other programs' windows (the root's children: with a
// window manager, their frames), and looks at its window again only then.
// A change that comes between an answer and the next watch is kept by
// number, so none is missed. A burst of changes (a window dragged) is one
// answer.
void PictureWindows::Impl::watch_ground(GtkWidget* w, GroundChanged done) {
  end_ground(w);
  if (!page_of(w) || !connect() || broken) {
    done(false);
    return;
  }
  if (!ground_followed) {
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    ground_followed = true;
  }
  auto seen = ground_seen.try_emplace(w, ground_serial).first;
  if (seen->second < ground_serial) {
    seen->second = ground_serial;
    done(true);
    return;
  }
  ground_watches[w] = std::move(done);
}

void PictureWindows::Impl::end_ground(GtkWidget* w) {
  auto it = ground_watches.find(w);
  if (it == ground_watches.end()) return;
  GroundChanged done = std::move(it->second);
  ground_watches.erase(it);
  done(false);
}

void PictureWindows::Impl::ground_event(xcb_window_t win) {
  if (!ground_followed) return;
  // Our own pictures move all the time; they are no one's ground.
  for (const auto& [w, page] : pages) {
    for (const auto& pic : page->pics) {
      if (pic->win == win) return;
    }
  }
  ++ground_serial;
  if (ground_idle || ground_watches.empty()) return;
  run_later(&Impl::ground_idle, &Impl::answer_ground, G_PRIORITY_DEFAULT_IDLE);
}

void PictureWindows::Impl::answer_ground() {
  auto waiting = std::move(ground_watches);
  ground_watches.clear();
  for (auto& [w, done] : waiting) {
    ground_seen[w] = ground_serial;
    done(true);
  }
}

// The pet picture by the page's own hit test; any other picture by its window.
bool PictureWindows::Impl::pointer_on(const Page& page, const Watch& watch, int64_t now) const {
  for (const auto& pic : page.pics) {
    if (!pic->mapped) continue;
    const auto& g = pic->geom;
    if (pic->name != "pet") {
      if (pointer->x >= g.x && pointer->x < g.x + g.width && pointer->y >= g.y && pointer->y < g.y + g.height) return true;
      continue;
    }
    const PictureState& s = pic->player.state();
    auto moved = pic->player.moved_by(now);
    pictures::BodyPlace at{s.pivot_x + moved.x / s.dpr, s.pivot_y + moved.y / s.dpr, s.tilt, s.mirror};
    // The pointer in the window's CSS px, as the page reckons it.
    double x = (pointer->x - page.ox) / s.dpr, y = (pointer->y - page.oy) / s.dpr;
    if (pictures::on_body(watch.body, at, pic->mask ? &*pic->mask : nullptr, x, y)) return true;
  }
  return false;
}

void PictureWindows::Impl::check_watches() {
  std::vector<std::pair<PointerOn, std::optional<PointerAt>>> answers;
  int64_t now = now_ms();
  for (auto it = watches.begin(); it != watches.end();) {
    Page* page = page_of(it->first);
    bool on = page && pointer && pointer_on(*page, it->second, now);
    // A window that went, or a connection that broke, ends its watch.
    if (!on && page && !broken) {
      ++it;
      continue;
    }
    answers.emplace_back(std::move(it->second.done), on ? pointer : std::nullopt);
    it = watches.erase(it);
  }
  if (watches.empty() && !answers.empty()) follow_pointer(false);
  for (auto& [done, where] : answers) done(where);
}

}  // namespace wombi::platform
