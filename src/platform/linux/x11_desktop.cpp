// Monitors, work areas, the pointer and the window stack over XCB. Every
// query sends all of its requests before it reads the first reply, so one
// call costs a couple of round trips however many windows there are. A
// window that goes away between two requests only makes its replies errors,
// which read as "unknown".
#include "platform/linux/x11_desktop.h"
#include "platform/linux/xcb_reply.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace wombi::platform {

namespace {

// connect() interns this whole table in one batch, so atom() finds these names in its map and does
// not wait between two requests. A name built at run time, such as _GTK_WORKAREAS_D0, costs a
// round trip on first use.
const char* const kAtomNames[] = {
    "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST",   "_NET_CURRENT_DESKTOP",      "_NET_WM_DESKTOP",
    "_NET_WM_STATE",             "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",     "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_NAME",    "_NET_FRAME_EXTENTS",
    "_GTK_FRAME_EXTENTS",        "_NET_WORKAREA",      "_NET_WM_STRUT_PARTIAL",     "_NET_WM_STRUT",
};

// The _NET_WM_DESKTOP value of a window shown on every desktop, so read_windows must not compare
// it as a desktop number.
constexpr uint32_t kAllDesktops = 0xFFFFFFFFu;

// Null means the request failed, for example because the window is gone. A property that is merely
// unset still gives a reply, with type XCB_NONE, so callers have to tell the two apart. The caller
// owns the result and hands it to a Reply.
xcb_get_property_reply_t* property_reply(xcb_connection_t* c, xcb_get_property_cookie_t ck) {
  xcb_generic_error_t* err = nullptr;
  auto* r = xcb_get_property_reply(c, ck, &err);
  std::free(err);
  return r;
}

// The 32-bit items of a property reply.
std::vector<uint32_t> cardinals(const xcb_get_property_reply_t* r) {
  // When the property's type is not the one asked for, the server sends no value, so that case
  // ends as an empty list too.
  if (!r || r->format != 32 || r->type == XCB_NONE) return {};
  auto* p = static_cast<const uint32_t*>(xcb_get_property_value(r));
  // The length is in bytes: 16 bytes make 4 items.
  int n = xcb_get_property_value_length(r) / 4;
  return std::vector<uint32_t>(p, p + n);
}

// Right and bottom are exclusive. The edges are 64 bits wide so that adding or subtracting an
// unsigned 32-bit width or strut cannot overflow or wrap.
struct Box {
  int64_t l, t, r, b;
  bool empty() const { return l >= r || t >= b; }
};

Box box_of(const PhysRect& p) { return {p.x, p.y, int64_t(p.x) + p.width, int64_t(p.y) + p.height}; }
PhysRect rect_of(const Box& b) {
  return {int(b.l), int(b.t), int(std::max<int64_t>(0, b.r - b.l)), int(std::max<int64_t>(0, b.b - b.t))};
}
Box meet(const Box& a, const Box& b) {
  return {std::max(a.l, b.l), std::max(a.t, b.t), std::min(a.r, b.r), std::min(a.b, b.b)};
}

// One window's requests, all sent before any reply is read.
struct Pending {
  xcb_window_t id;
  xcb_get_window_attributes_cookie_t attrs;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t state, desktop, type, net_name, name, frame, gtk_frame;
};

}  // namespace

X11Desktop::X11Desktop(OwnIds own, std::string display) : own_(std::move(own)), display_(std::move(display)) {}

X11Desktop::~X11Desktop() {
  if (c_) xcb_disconnect(c_);
}

// Does nothing while a connection is open, so public calls can start with it. After
// drop_if_broken() has cleared c_, the next call opens a new connection and fills the root and the
// atoms again.
bool X11Desktop::connect() {
  if (c_) return true;
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_no);
  // xcb_connect hands back an object even when it fails, and that object still has to be released
  // with xcb_disconnect.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display name may pick a screen other than the first; its number says how many roots to
  // step over.
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return false;
  }
  c_ = c;
  root_ = it.data->root;
  atoms_.clear();
  std::vector<xcb_intern_atom_cookie_t> cookies;
  // The 0 makes the server create names it does not know yet, so XCB_NONE below stands for a
  // failed request, not for an unused name.
  for (const char* n : kAtomNames) cookies.push_back(xcb_intern_atom(c_, 0, std::strlen(n), n));
  for (size_t i = 0; i < cookies.size(); ++i) {
    xcb_generic_error_t* err = nullptr;
    Reply r(xcb_intern_atom_reply(c_, cookies[i], &err));
    std::free(err);
    atoms_[kAtomNames[i]] = r ? r->atom : XCB_NONE;
  }
  return true;
}

// Called once replies have been read. The event masks died with the connection, so watched_ is
// emptied to make the next windows_front_to_back() select them again; stack_ keeps its contents
// but no longer counts as valid.
void X11Desktop::drop_if_broken() {
  if (c_ && xcb_connection_has_error(c_)) {
    xcb_disconnect(c_);
    c_ = nullptr;
    stack_valid_ = false;
    watched_.clear();
  }
}

// Needs an open connection. A failed lookup is stored as XCB_NONE as well and is not tried again
// until connect() clears the map.
xcb_atom_t X11Desktop::atom(const std::string& name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  xcb_generic_error_t* err = nullptr;
  Reply r(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, name.size(), name.c_str()), &err));
  std::free(err);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  atoms_[name] = a;
  return a;
}

uint32_t X11Desktop::current_desktop() {
  Reply r(property_reply(
      c_, xcb_get_property(c_, 0, root_, atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1)));
  auto v = cardinals(r.r);
  return v.empty() ? 0 : v[0];
}

// Each monitor starts with its work area equal to its bounds. The sources are then tried from the
// most exact down: GTK's list per monitor, the single _NET_WORKAREA when there is one monitor, and
// last the struts of the client windows.
Result<std::vector<Monitor>> X11Desktop::monitors() {
  if (!connect()) return Failure{"cannot open the X display"};
  drain_events();
  std::vector<Monitor> out;

  // The monitor rectangles, from RandR 1.5; the whole screen without it.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_randr_id);
  xcb_get_geometry_cookie_t root_geo = xcb_get_geometry(c_, root_);
  bool randr = ext && ext->present;
  xcb_randr_get_monitors_cookie_t mon_ck{};
  if (randr) mon_ck = xcb_randr_get_monitors(c_, root_, 1);
  // This waits for its reply because the desktop number is part of the next property's name. The
  // requests sent above are already on their way meanwhile.
  uint32_t desk = current_desktop();
  xcb_get_property_cookie_t gtk_ck = xcb_get_property(
      c_, 0, root_, atom("_GTK_WORKAREAS_D" + std::to_string(desk)), XCB_ATOM_CARDINAL, 0, 1024);
  xcb_get_property_cookie_t net_ck = xcb_get_property(c_, 0, root_, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 1024);
  xcb_get_property_cookie_t list_ck =
      xcb_get_property(c_, 0, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 8192);

  xcb_generic_error_t* err = nullptr;
  Reply geo(xcb_get_geometry_reply(c_, root_geo, &err));
  std::free(err);
  err = nullptr;
  if (randr) {
    Reply mons(xcb_randr_get_monitors_reply(c_, mon_ck, &err));
    std::free(err);
    err = nullptr;
    if (mons) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.r); it.rem; xcb_randr_monitor_info_next(&it)) {
        PhysRect r{it.data->x, it.data->y, it.data->width, it.data->height};
        out.push_back(Monitor{r, r});
      }
    }
  }
  // All replies are collected before the geometry is checked, so the early return leaves none
  // queued on the connection.
  Reply gtk_wa(property_reply(c_, gtk_ck));
  Reply net_wa(property_reply(c_, net_ck));
  Reply clients(property_reply(c_, list_ck));
  if (!geo) {
    drop_if_broken();
    return Failure{"cannot read the X screen"};
  }
  const Box screen{0, 0, geo->width, geo->height};
  if (out.empty()) out.push_back(Monitor{rect_of(screen), rect_of(screen)});

  // Work areas published per monitor by the window manager.
  auto gtk = cardinals(gtk_wa.r);
  // Areas and monitors are paired by index, so the list is used only with exactly four numbers for
  // each monitor: two monitors need eight.
  if (gtk.size() == out.size() * 4) {
    bool fits = true;
    std::vector<PhysRect> areas;
    for (size_t i = 0; i < out.size(); ++i) {
      // The items arrive unsigned, but a position may be negative: 4294967286 is read as -10. The
      // sizes stay unsigned.
      Box w{int32_t(gtk[4 * i]), int32_t(gtk[4 * i + 1]), int64_t(int32_t(gtk[4 * i])) + gtk[4 * i + 2],
            int64_t(int32_t(gtk[4 * i + 1])) + gtk[4 * i + 3]};
      Box m = meet(w, box_of(out[i].bounds));
      // An area that misses its monitor shows that the two lists do not line up, so the whole list
      // is given up, not just this entry.
      if (m.empty()) fits = false;
      areas.push_back(rect_of(m));
    }
    if (fits) {
      for (size_t i = 0; i < out.size(); ++i) out[i].work = areas[i];
      return out;
    }
  }

  // One monitor: the window manager's single work area is exact.
  auto net = cardinals(net_wa.r);
  // The property holds four numbers per desktop: desktop 2 starts at index 8 and needs at least 12
  // numbers. A shorter list falls through to the struts.
  if (out.size() == 1 && net.size() >= 4 * (size_t(desk) + 1)) {
    const uint32_t* w = &net[4 * desk];
    Box m = meet(Box{int32_t(w[0]), int32_t(w[1]), int64_t(int32_t(w[0])) + w[2], int64_t(int32_t(w[1])) + w[3]},
                 box_of(out[0].bounds));
    if (!m.empty()) out[0].work = rect_of(m);
    return out;
  }

  // Several monitors: _NET_WORKAREA is one rectangle for the whole screen, so
  // each dock's strut is taken off the monitors it actually reaches into.
  auto ids = cardinals(clients.r);
  struct StrutCk {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_property_cookie_t partial, plain;
  };
  std::vector<StrutCk> cks;
  for (uint32_t id : ids) {
    cks.push_back({xcb_get_window_attributes(c_, id),
                   xcb_get_property(c_, 0, id, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 0, 12),
                   xcb_get_property(c_, 0, id, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 0, 4)});
  }
  // A strut reserves a band along one side of the screen.
  struct Cut {
    Box band;
    int side;  // 0 left, 1 right, 2 top, 3 bottom
    int64_t edge;
  };
  std::vector<Cut> cuts;
  for (auto& ck : cks) {
    err = nullptr;
    Reply attrs(xcb_get_window_attributes_reply(c_, ck.attrs, &err));
    std::free(err);
    Reply partial(property_reply(c_, ck.partial));
    Reply plain(property_reply(c_, ck.plain));
    // A window that is not on screen reserves nothing. Its replies were still taken first, so
    // skipping it leaves none behind.
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    auto s = cardinals(partial.r);
    if (s.size() < 12) {
      auto p = cardinals(plain.r);
      if (p.size() < 4) continue;
      // The plain form has only the four depths, so each band is given the full length of its
      // side. Ends are inclusive: a screen 1080 high runs from 0 to 1079.
      uint32_t h = uint32_t(screen.b - 1), w = uint32_t(screen.r - 1);
      s = {p[0], p[1], p[2], p[3], 0, h, 0, h, 0, w, 0, w};
    }
    // left, right, top, bottom, then where each runs along its side.
    if (s[0]) cuts.push_back({{0, s[4], s[0], int64_t(s[5]) + 1}, 0, s[0]});
    // The inclusive end becomes exclusive with + 1. A right strut of 40 on a screen 3840 wide
    // gives a band from 3800 to 3840 and the edge 3800.
    if (s[1]) cuts.push_back({{screen.r - s[1], s[6], screen.r, int64_t(s[7]) + 1}, 1, screen.r - s[1]});
    if (s[2]) cuts.push_back({{s[8], 0, int64_t(s[9]) + 1, s[2]}, 2, s[2]});
    if (s[3]) cuts.push_back({{s[10], screen.b - s[3], int64_t(s[11]) + 1, screen.b}, 3, screen.b - s[3]});
  }
  for (auto& m : out) {
    Box mb = box_of(m.bounds);
    Box w = mb;
    for (const Cut& c : cuts) {
      // Take two 1920x1080 monitors side by side and a bottom strut of 48 running from 1920 to
      // 3839. Its band starts at x = 1920, so the left monitor is skipped and the right one ends
      // at 1032. Several docks on one side do not add up; the deepest edge wins.
      if (meet(c.band, mb).empty()) continue;
      switch (c.side) {
        case 0: w.l = std::max(w.l, c.edge); break;
        case 1: w.r = std::min(w.r, c.edge); break;
        case 2: w.t = std::max(w.t, c.edge); break;
        default: w.b = std::min(w.b, c.edge); break;
      }
    }
    // If the struts leave no room at all, the work area stays the monitor's full bounds.
    if (!w.empty()) m.work = rect_of(w);
  }
  return out;
}

Result<Point> X11Desktop::cursor() {
  if (!connect()) return Failure{"cannot open the X display"};
  // The pointer is read often; it also keeps the change notices from piling up.
  drain_events();
  xcb_generic_error_t* err = nullptr;
  Reply r(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), &err));
  std::free(err);
  if (!r) {
    drop_if_broken();
    return Failure{"cannot read the pointer position"};
  }
  return Point{r->root_x, r->root_y};
}

// Gives one entry per id, in the order of `ids`, even for a window that has gone; such an entry
// keeps its defaults. The first loop only sends and the second only reads. The connection must be
// open.
std::vector<DesktopWindow> X11Desktop::read_windows(const std::vector<xcb_window_t>& ids, uint32_t desk) {
  std::vector<Pending> pending;
  pending.reserve(ids.size());
  const xcb_atom_t state = atom("_NET_WM_STATE"), wm_desktop = atom("_NET_WM_DESKTOP"),
                   type = atom("_NET_WM_WINDOW_TYPE"), net_name = atom("_NET_WM_NAME"),
                   frame = atom("_NET_FRAME_EXTENTS"), gtk_frame = atom("_GTK_FRAME_EXTENTS");
  for (xcb_window_t id : ids) {
    Pending p;
    p.id = id;
    p.attrs = xcb_get_window_attributes(c_, id);
    p.geometry = xcb_get_geometry(c_, id);
    // A window's own geometry is relative to its parent, which is often the window manager's
    // frame, so the position on the root is asked for separately.
    p.origin = xcb_translate_coordinates(c_, id, root_, 0, 0);
    p.state = xcb_get_property(c_, 0, id, state, XCB_ATOM_ATOM, 0, 32);
    p.desktop = xcb_get_property(c_, 0, id, wm_desktop, XCB_ATOM_CARDINAL, 0, 1);
    p.type = xcb_get_property(c_, 0, id, type, XCB_ATOM_ATOM, 0, 16);
    // Only the lengths of the titles matter.
    p.net_name = xcb_get_property(c_, 0, id, net_name, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
    p.name = xcb_get_property(c_, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
    p.frame = xcb_get_property(c_, 0, id, frame, XCB_ATOM_CARDINAL, 0, 4);
    p.gtk_frame = xcb_get_property(c_, 0, id, gtk_frame, XCB_ATOM_CARDINAL, 0, 4);
    pending.push_back(p);
  }
  const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
  const xcb_atom_t normal[] = {atom("_NET_WM_WINDOW_TYPE_NORMAL"), atom("_NET_WM_WINDOW_TYPE_DIALOG"),
                               atom("_NET_WM_WINDOW_TYPE_UTILITY")};
  std::vector<DesktopWindow> out;
  out.reserve(ids.size());
  for (auto& p : pending) {
    DesktopWindow w;
    w.id = p.id;
    xcb_generic_error_t* err = nullptr;
    Reply attrs(xcb_get_window_attributes_reply(c_, p.attrs, &err));
    std::free(err);
    err = nullptr;
    Reply geo(xcb_get_geometry_reply(c_, p.geometry, &err));
    std::free(err);
    err = nullptr;
    Reply origin(xcb_translate_coordinates_reply(c_, p.origin, &err));
    std::free(err);
    Reply st(property_reply(c_, p.state));
    Reply dk(property_reply(c_, p.desktop));
    Reply ty(property_reply(c_, p.type));
    Reply nn(property_reply(c_, p.net_name));
    Reply nm(property_reply(c_, p.name));
    Reply fr(property_reply(c_, p.frame));
    Reply gf(property_reply(c_, p.gtk_frame));

    w.viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    for (uint32_t a : cardinals(st.r)) w.minimised = w.minimised || a == hidden;
    auto d = cardinals(dk.r);
    // A window without the property counts as being on the current desktop.
    w.other_desktop = !d.empty() && d[0] != kAllDesktops && d[0] != desk;
    auto types = cardinals(ty.r);
    // Without a type the default of normal_type stands. With several types, one from the list
    // above is enough.
    if (!types.empty()) {
      w.normal_type = false;
      for (uint32_t a : types) w.normal_type = w.normal_type || std::find(std::begin(normal), std::end(normal), a) != std::end(normal);
    }
    // The titles were requested with length 0, so no text comes back and bytes_after holds the
    // full length; above zero means there is a title.
    w.titled = (nn && nn->type != XCB_NONE && nn->bytes_after > 0) || (nm && nm->type != XCB_NONE && nm->bytes_after > 0);
    // If either reply is missing, outer stays unset, which window() takes as "no such window".
    if (geo && origin) {
      Box client{origin->dst_x, origin->dst_y, int64_t(origin->dst_x) + geo->width, int64_t(origin->dst_y) + geo->height};
      auto f = cardinals(fr.r);  // left, right, top, bottom
      Box outer = client;
      // The window manager's frame lies outside the client area. A client at 100,100 of 800x600
      // with extents 4, 4, 30, 4 gives an outer box from 96,70 to 904,704.
      if (f.size() == 4) outer = {client.l - f[0], client.t - f[2], client.r + f[1], client.b + f[3]};
      Box visible = outer;
      auto g = cardinals(gf.r);
      // GTK's extents are the invisible shadow inside the window, so they are taken off: with 20
      // on each side, an outer box of 800x600 shows 760x560.
      if (g.size() == 4) visible = {outer.l + g[0], outer.t + g[2], outer.r - g[1], outer.b - g[3]};
      w.outer = PhysRect{int(outer.l), int(outer.t), int(outer.r - outer.l), int(outer.b - outer.t)};
      w.frame = PhysRect{int(visible.l), int(visible.t), int(visible.r - visible.l), int(visible.b - visible.t)};
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Takes what has arrived without waiting. What an event says does not matter: any one of them
// makes the cached stack stale.
void X11Desktop::drain_events() {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
    stack_valid_ = false;
    std::free(ev);
  }
}

std::vector<DesktopWindow> X11Desktop::windows_front_to_back() {
  if (!connect()) return {};
  // True on the first call of each connection, since drop_if_broken() empties watched_.
  if (watched_.count(root_) == 0) {
    // Frames come and go, move and restack as children of the root; the
    // stacking list and the current workspace are root properties.
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    watched_.insert(root_);
    stack_valid_ = false;
  }
  drain_events();
  // With no event since the last read, the copy is returned without a single request.
  if (stack_valid_) return stack_;

  xcb_get_property_cookie_t stack_ck =
      xcb_get_property(c_, 0, root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 8192);
  xcb_get_property_cookie_t desk_ck =
      xcb_get_property(c_, 0, root_, atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
  Reply stack(property_reply(c_, stack_ck));
  Reply desk(property_reply(c_, desk_ck));
  auto ids = cardinals(stack.r);
  auto d = cardinals(desk.r);
  // Watch every client before reading it, so that no change after the read goes unseen.
  std::set<xcb_window_t> now{root_};
  for (uint32_t id : ids) {
    now.insert(id);
    // Clients already watched keep their event mask. The swap below forgets those that left the
    // list, so an id that is used again later gets watched anew.
    if (watched_.count(id)) continue;
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, id, XCB_CW_EVENT_MASK, &mask);
  }
  watched_.swap(now);
  // The list runs bottom to top.
  std::reverse(ids.begin(), ids.end());
  stack_ = read_windows(std::vector<xcb_window_t>(ids.begin(), ids.end()), d.empty() ? 0 : d[0]);
  // A missing list still gives a reply, so an empty stack is cached too; only a failed request is
  // not. Events that came in during the read stay queued and make the next drain_events() clear
  // the flag.
  stack_valid_ = stack.r != nullptr;
  drop_if_broken();
  if (!c_) {
    stack_valid_ = false;
    watched_.clear();
  }
  return stack_;
}

std::optional<DesktopWindow> X11Desktop::window(int64_t id) {
  // X window ids have 32 bits and 0 is no window, so anything outside that range is refused before
  // the cast below could cut it down to another window's id.
  if (id <= 0 || id > int64_t(UINT32_MAX)) return std::nullopt;
  if (!connect()) return std::nullopt;
  drain_events();
  // The cached stack answers for listed clients; other windows, or a stale stack, need a read of
  // their own.
  if (stack_valid_) {
    for (const auto& w : stack_) {
      if (w.id == uint64_t(id)) return w;
    }
  }
  uint32_t desk = current_desktop();
  auto list = read_windows({xcb_window_t(id)}, desk);
  drop_if_broken();
  // A window that does not exist has no attributes and no geometry.
  if (list.empty() || !list[0].outer) return std::nullopt;
  return list[0];
}

std::vector<uint64_t> X11Desktop::own_windows() {
  // Without a callback the list is empty; calling an empty std::function would throw.
  return own_ ? own_() : std::vector<uint64_t>{};
}

}  // namespace wombi::platform
