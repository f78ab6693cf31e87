/*
 * Shows named pictures as small X windows of their own, kept just below the GTK windows they
 * belong to, over a separate xcb connection. A state passed to set() goes to the picture's player;
 * if frames are missing, a job goes to one worker thread, which posts the result back to the main
 * context, where it is rendered and the waiting callers are answered. From then on one timer
 * renders the pictures whenever the next change is due. The mutex covers the job queue and the
 * stop flag, while pages, windows and the connection belong to the main loop. A window has to be
 * tracked before pictures can be set on it, and the first set() opens the connection.
 */
#include "platform/linux/picture_windows.h"
#include "platform/linux/picture_windows_impl.h"
#include "platform/linux/xcb_reply.h"

#include <glib-unix.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/render.h>
#include <xcb/xinput.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pictures/picture_player.h"

namespace wombi::platform {

using pictures::Frame;
using pictures::Frames;
using pictures::FramesWanted;
using pictures::Placement;
using pictures::PicturePlayer;
using pictures::PictureState;

// The monotonic clock counts microseconds, so 1,999 gives 1. Setting the wall clock does not make
// an animation jump.
int64_t picture_now_ms() { return g_get_monotonic_time() / 1000; }

namespace {

using pw::Job;
using pw::Page;
using pw::Pic;
using pw::ShmBuffer;
using Link = PictureLink;

int64_t now_ms() { return picture_now_ms(); }

// GLib calls this when a signal connection goes away; each connection owns its own link.
void drop_link(gpointer p, GClosure*) { delete static_cast<Link*>(p); }

// Reads the player as it stands, so call it after the render that the outcome is about.
PictureOutcome outcome_of(const PicturePlayer& player) {
  if (!player.state().shown || !player.frames()) return {"hidden"};
  return {"shown", player.frames()->total_ms(), player.plays()};
}

// RENDER takes 16.16 fixed point: 1.5 becomes 98304 and -0.25 becomes -16384. Rounding to nearest
// keeps small turns from drifting to one side, as cutting off would.
xcb_render_fixed_t fixed(double v) { return static_cast<xcb_render_fixed_t>(std::lround(v * 65536.0)); }

}  // namespace

// The worker is joined first, because it uses members of this object. Then the sources go, then
// the windows, which still need the connection that is closed last.
PictureWindows::Impl::~Impl() {
  {
    // Set under the lock, so the worker cannot check the flag, miss the change and then sleep
    // through the notify.
    std::lock_guard<std::mutex> lock(mu);
    stopping = true;
  }
  cv.notify_all();
  // Waits for a load already under way to finish. Without any job so far there is no thread to
  // join.
  if (worker.joinable()) worker.join();
  // An id is nonzero only while its source is live: run_later clears the slot before the call, and
  // the descriptor watch clears its own when it ends itself.
  if (fd_watch) g_source_remove(fd_watch);
  if (timer) g_source_remove(timer);
  if (restack_idle) g_source_remove(restack_idle);
  if (read_timer) g_source_remove(read_timer);
  if (ground_idle) g_source_remove(ground_idle);
  if (drain_idle) g_source_remove(drain_idle);
  if (c) {
    for (auto& [w, page] : pages) {
      for (auto& pic : page->pics) destroy_window(*pic);
    }
    xcb_disconnect(c);
  }
}

// Opens the connection on the first call and remembers the result. xcb_connect returns an object
// even on failure, so a later call finds `c` set and answers from `broken` without trying again.
bool PictureWindows::Impl::connect() {
  if (c) return !broken;
  GdkDisplay* gd = gdk_display_get_default();
  const char* name = gd ? gdk_display_get_name(gd) : nullptr;
  int screen_no = 0;
  c = xcb_connect(name, &screen_no);
  if (xcb_connection_has_error(c)) {
    broken = true;
    std::cerr << "wombi: cannot reach the X server to draw the pets\n";
    return false;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number comes from the display name: ":0.1" gives 1, so one step past the first
  // root.
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  screen = it.data;
  // Takes the first true-colour visual of depth 32, the depth with room for an alpha channel
  // beside the colours.
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        visual = v.data->visual_id;
        break;
      }
    }
  }
  // These requests go out before the first reply is awaited, so the answers share one wait instead
  // of costing a round trip apiece.
  auto rv = xcb_render_query_version(c, 0, 11);
  auto pf = xcb_render_query_pict_formats(c);
  auto sv = xcb_shm_query_version(c);
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  auto xv = xi && xi->present ? std::optional(xcb_input_xi_query_version(c, 2, 2)) : std::nullopt;
  // The order must match `atoms` below, where reply i is stored through pointer i.
  const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID", "WM_WINDOW_ROLE"};
  xcb_intern_atom_cookie_t ac[5];
  for (int i = 0; i < 5; ++i) ac[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
  Reply<xcb_render_query_version_reply_t> rr(xcb_render_query_version_reply(c, rv, nullptr));
  Reply<xcb_render_query_pict_formats_reply_t> pfr(xcb_render_query_pict_formats_reply(c, pf, nullptr));
  Reply<xcb_shm_query_version_reply_t> sr(xcb_shm_query_version_reply(c, sv, nullptr));
  if (xv) {
    Reply<xcb_input_xi_query_version_reply_t> r(xcb_input_xi_query_version_reply(c, *xv, nullptr));
    xi_ok = r && r->major_version >= 2;
    xi_opcode = xi->major_opcode;
  }
  xcb_atom_t* atoms[] = {&a_stacking, &a_net_name, &a_utf8, &a_pid, &a_role};
  for (int i = 0; i < 5; ++i) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, ac[i], nullptr));
    if (r) *atoms[i] = r->atom;
  }
  // RENDER has formats of its own; this finds the one belonging to the chosen visual by walking
  // screens, depths and visuals.
  if (pfr && visual) {
    for (auto s = xcb_render_query_pict_formats_screens_iterator(pfr.r); s.rem && !format; xcb_render_pictscreen_next(&s)) {
      for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem && !format; xcb_render_pictdepth_next(&d)) {
        for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v)) {
          if (v.data->visual == visual) {
            format = v.data->format;
            break;
          }
        }
      }
    }
  }
  if (!rr || !format) {
    broken = true;
    std::cerr << "wombi: the X server has no 32-bit pictures (RENDER); the pets cannot be drawn natively\n";
    return false;
  }
  // Shared memory is optional: without it draw() sends the pixels through the socket.
  shm_ok = sr && sr->major_version >= 1;
  cmap = xcb_generate_id(c);
  // A window whose visual differs from its parent's needs a colormap made for that visual, or the
  // server refuses to create it.
  xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, cmap, screen->root, visual);
  // Restacks of the managed windows: ours must stay just below their pages.
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  // The link is weak, so the watch does not keep the layer alive, and the source frees it when it
  // is removed.
  auto* link = new Link{weak_from_this()};
  fd_watch = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, xcb_get_file_descriptor(c), G_IO_IN,
      [](gint, GIOCondition, gpointer p) -> gboolean {
        if (auto self = static_cast<Link*>(p)->impl.lock()) {
          self->drain();
          // A broken connection yields no more events while its socket may stay readable, so the
          // watch would spin. Clearing the id keeps the destructor from removing a source that is
          // already gone.
          if (xcb_connection_has_error(self->c)) {
            self->broken = true;
            self->fd_watch = 0;
            return G_SOURCE_REMOVE;
          }
        }
        return G_SOURCE_CONTINUE;
      },
      link, [](gpointer p) { delete static_cast<Link*>(p); });
  return true;
}

// Handles the queued events until none is left. A nested call from a handler returns at once and
// leaves the rest to the outer loop.
void PictureWindows::Impl::drain() {
  if (!c || draining) return;
  draining = true;
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
    on_event(ev);
    std::free(ev);
  }
  draining = false;
}

// Waiting for a reply reads whatever events came before it into the
// connection's queue, where no readable socket tells of them: after a
// reply they are looked at once the loop is free.
void PictureWindows::Impl::drain_soon() {
  // A nonzero slot means a drain is already queued, so several replies in a row lead to one pass.
  if (!drain_idle) run_later(&Impl::drain_idle, &Impl::drain, G_PRIORITY_DEFAULT);
}

// Runs `fn` once, when the loop is free (or after `ms`), unless the layer is
// gone by then; `slot` holds the source meanwhile.
void PictureWindows::Impl::run_later(guint Impl::*slot, void (Impl::*fn)(), int priority, int ms) {
  // A negative `ms` asks for an idle source, zero or more for a timeout. The slot must be 0 on
  // entry, or the id of the source it held would be lost.
  struct Later {
    std::weak_ptr<Impl> impl;
    guint Impl::*slot;
    void (Impl::*fn)();
  };
  auto* later = new Later{weak_from_this(), slot, fn};
  GSourceFunc run = [](gpointer p) -> gboolean {
    auto* l = static_cast<Later*>(p);
    // The strong reference keeps the layer alive during the call. The slot is cleared first so
    // that `fn` can queue itself again: tick() ends in schedule(), which would otherwise take the
    // running timer for one still to come.
    if (auto self = l->impl.lock()) {
      (*self).*(l->slot) = 0;
      ((*self).*(l->fn))();
    }
    return G_SOURCE_REMOVE;
  };
  // Runs after the call and also when the source is removed early, so `later` is freed either way.
  GDestroyNotify drop = [](gpointer p) { delete static_cast<Later*>(p); };
  this->*slot = ms < 0 ? g_idle_add_full(priority, run, later, drop)
                       : g_timeout_add_full(priority, static_cast<guint>(ms), run, later, drop);
}

void PictureWindows::Impl::on_event(xcb_generic_event_t* ev) {
  // The top bit marks events sent by another client; masking it off makes 0x9c and 0x1c both a
  // property change.
  switch (ev->response_type & 0x7f) {
    case 0:
      // An error of a request without a reply, such as a window gone
      // between two requests: nothing to do.
      break;
    case XCB_PROPERTY_NOTIFY: {
      // The window manager has rewritten its stacking list. The check waits for an idle moment, so
      // a burst of changes costs one pass.
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      if (p->window == screen->root && p->atom == a_stacking) schedule_restack();
      break;
    }
    case XCB_GE_GENERIC: {
      // Extensions share this one event type, so the opcode learned in connect() has to match
      // before the event number means anything.
      auto* g = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
      if (xi_ok && g->extension == xi_opcode && g->event_type == XCB_INPUT_RAW_MOTION) read_pointer_soon();
      break;
    }
    // The structure events below pass on `window`, the one that changed, rather than `event`, the
    // one the event was selected on.
    case XCB_CONFIGURE_NOTIFY:
      ground_event(reinterpret_cast<xcb_configure_notify_event_t*>(ev)->window);
      break;
    case XCB_MAP_NOTIFY:
      ground_event(reinterpret_cast<xcb_map_notify_event_t*>(ev)->window);
      break;
    case XCB_UNMAP_NOTIFY:
      ground_event(reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window);
      break;
    case XCB_DESTROY_NOTIFY:
      ground_event(reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window);
      break;
    case XCB_CIRCULATE_NOTIFY:
      ground_event(reinterpret_cast<xcb_circulate_notify_event_t*>(ev)->window);
      break;
    case XCB_REPARENT_NOTIFY:
      ground_event(reinterpret_cast<xcb_reparent_notify_event_t*>(ev)->window);
      break;
    case XCB_EXPOSE: {
      // The server has lost the window's content. Forgetting what was drawn makes the render in
      // tick() draw it again even though the placement is the same.
      auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
      for (auto& [w, page] : pages) {
        for (auto& pic : page->pics) {
          if (pic->win == e->window) pic->drawn.reset();
        }
      }
      tick();
      break;
    }
    default:
      break;
  }
}

Page* PictureWindows::Impl::page_of(GtkWidget* w) {
  auto it = pages.find(w);
  return it == pages.end() ? nullptr : it->second.get();
}

// Serials count up and are not reused, unlike widget addresses. A late job for a closed page
// therefore cannot land on a new page at the same address.
Page* PictureWindows::Impl::page_by_serial(uint64_t serial) {
  for (auto& [w, page] : pages) {
    if (page->serial == serial) return page.get();
  }
  return nullptr;
}

Pic* PictureWindows::Impl::pic_of(Page& page, const std::string& name) {
  for (auto& pic : page.pics) {
    if (pic->name == name) return pic.get();
  }
  return nullptr;
}

// Turns the window's origin into device pixels: 100,50 at scale 2 becomes 200,100. An unchanged
// origin ends here, so a mere resize does not cause a redraw.
void PictureWindows::Impl::page_moved(Page& page) {
  GdkWindow* gw = gtk_widget_get_window(page.widget);
  // A widget that is not realized has no GdkWindow and so no position yet.
  if (!gw) return;
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  int s = gtk_widget_get_scale_factor(page.widget);
  x *= s;
  y *= s;
  if (x == page.ox && y == page.oy) return;
  page.ox = x;
  page.oy = y;
  tick();
}

// On mapping, the X window and origin are read afresh, since both may differ from last time. On
// unmapping, the tick is what hides the page's pictures.
void PictureWindows::Impl::page_mapped(Page& page, bool mapped) {
  page.mapped = mapped;
  if (mapped) {
    page.xid = static_cast<xcb_window_t>(x11_window_of(page.widget));
    // No real origin has this value, so page_moved() is sure to see a change. Until it does,
    // render() takes the value as "place unknown" and keeps the pictures hidden.
    page.ox = page.oy = INT32_MIN;
    page_moved(page);
    schedule_restack();
  }
  tick();
}

// Ends the watches before the page goes, and answers callers still waiting for frames, as no load
// can reach them once the page is erased.
void PictureWindows::Impl::page_gone(GtkWidget* w) {
  end_watch(w);
  end_ground(w);
  ground_seen.erase(w);
  auto it = pages.find(w);
  if (it == pages.end()) return;
  for (auto& pic : it->second->pics) {
    for (auto& d : pic->waiting) d({"hidden"});
    destroy_window(*pic);
  }
  pages.erase(it);
  if (c) xcb_flush(c);
  // The timer may have been set for a picture of this page, so the next change is worked out
  // again.
  schedule();
}

// Answers `done` at once if the player has nothing pending. Otherwise it is parked in `waiting`
// until the frames arrive, a newer state replaces it or the page goes.
void PictureWindows::Impl::set(GtkWidget* w, const std::string& name, const std::optional<PictureState>& state,
                               PictureDone done) {
  Page* page = page_of(w);
  if (!page || !connect()) {
    done({"failed: no native drawing here"});
    return;
  }
  Pic* pic = pic_of(*page, name);
  // No state removes the picture altogether. Its earlier callers hear "replaced", while this one
  // hears "hidden" even if no picture had that name.
  if (!state) {
    if (pic) {
      for (auto& d : pic->waiting) d({"replaced"});
      destroy_window(*pic);
      page->pics.erase(std::remove_if(page->pics.begin(), page->pics.end(), [&](auto& p) { return p.get() == pic; }),
                       page->pics.end());
      xcb_flush(c);
    }
    done({"hidden"});
    schedule();
    return;
  }
  if (!pic) {
    page->pics.push_back(std::make_unique<Pic>());
    pic = page->pics.back().get();
    pic->name = name;
  }
  int64_t now = now_ms();
  // want() returns the frames to load, if any, and pending() tells whether the player still waits
  // for some. The two differ when the same frames are asked for twice.
  auto need = pic->player.want(*state, now);
  // The new state can be shown right away, so callers waiting for an older one are out of date.
  if (!pic->player.pending()) {
    for (auto& d : pic->waiting) d({"replaced"});
    pic->waiting.clear();
    render(*page, *pic, now);
    // Only a newly created window needs this round trip; later changes are simply flushed.
    if (pic->mapped && !pic->synced) sync();
    xcb_flush(c);
    done(outcome_of(pic->player));
    schedule();
    return;
  }
  // A new load supersedes the old callers. When the player is pending but needs nothing new, a
  // load is already on its way and this caller joins those waiting for it.
  if (need) {
    for (auto& d : pic->waiting) d({"replaced"});
    pic->waiting.clear();
    enqueue({page->serial, name, *need});
  }
  pic->waiting.push_back(std::move(done));
}

// Runs on the main context after the worker is through. Page and picture are looked up again,
// because either may have gone during the load.
void PictureWindows::Impl::frames_done(const Job& job, Result<std::shared_ptr<const Frames>> frames) {
  Page* page = page_by_serial(job.page);
  Pic* pic = page ? pic_of(*page, job.name) : nullptr;
  if (!pic) return;
  auto pending = pic->player.pending();
  if (!pending || !(*pending == job.want)) return;  // the page has moved on
  std::vector<PictureDone> waiting;
  // Emptied before the callbacks run, so one that calls set() again does not alter the list being
  // walked.
  waiting.swap(pic->waiting);
  if (!frames) {
    // Nothing is rendered on failure; the callers get the loader's error text.
    pic->player.failed(job.want);
    for (auto& d : waiting) d({"failed: " + frames.error()});
    return;
  }
  int64_t now = now_ms();
  pic->player.ready(job.want, *frames, now);
  render(*page, *pic, now);
  if (pic->mapped && !pic->synced) sync();
  xcb_flush(c);
  for (auto& d : waiting) d(outcome_of(pic->player));
  schedule();
}

// The server handles requests in order, so the reply to this small one proves that the earlier
// ones were processed. That holds for all windows mapped so far, hence one wait marks them all.
void PictureWindows::Impl::sync() {
  // The first frame of a window is reported only once the server has it.
  Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  drain_soon();
  for (auto& [w, page] : pages) {
    for (auto& pic : page->pics) {
      if (pic->mapped) pic->synced = true;
    }
  }
}

// Brings one window in line with its player at `now`: hides, creates, moves, maps or draws it,
// whichever is needed. Requests are only queued, so the caller has to flush.
void PictureWindows::Impl::render(Page& page, Pic& pic, int64_t now) {
  if (broken) return;
  // A hidden picture keeps its window and is just unmapped. The server need not keep the content
  // meanwhile, so the next showing draws afresh.
  if (!page.mapped || !pic.player.visible() || page.ox == INT32_MIN) {
    if (pic.mapped) {
      xcb_unmap_window(c, pic.win);
      pic.mapped = false;
      pic.drawn.reset();
    }
    return;
  }
  Placement pl = pic.player.at(now);
  const Frames* fr = pic.player.frames();
  // Plain placements keep their exact size, since draw() may copy them straight to the window.
  if (!pl.plain) keep_size(pic, pl);
  // Placements are relative to the page: an origin of 200 and a window x of -30 put the picture at
  // 170 on the screen.
  pictures::Rect g{page.ox + pl.window.x, page.oy + pl.window.y, pl.window.width, pl.window.height};
  if (!pic.win) {
    create_window(page, pic, g);
  } else if (!(g == pic.geom)) {
    uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
    // The server reads the values in the order of the mask bits: x, y, width, height. With only
    // the first two bits set, the rest is ignored.
    uint32_t v[4] = {static_cast<uint32_t>(g.x), static_cast<uint32_t>(g.y), static_cast<uint32_t>(g.width),
                     static_cast<uint32_t>(g.height)};
    if (g.width != pic.geom.width || g.height != pic.geom.height) {
      mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
      pic.drawn.reset();  // a new size clears the window
    }
    xcb_configure_window(c, pic.win, mask, v);
  }
  pic.geom = g;
  if (!pic.mapped) {
    // Stacked before it is mapped, so that it does not flash up in front of the page.
    stack(page);
    xcb_map_window(c, pic.win);
    pic.mapped = true;
    pic.drawn.reset();
  }
  // Only a move needs no drawing.
  Placement moved = pl;
  // Taking over the drawn position leaves it out of the comparison: going from x 10 to 14 with the
  // same frame moves the window but draws nothing.
  if (pic.drawn) {
    moved.window.x = pic.drawn->window.x;
    moved.window.y = pic.drawn->window.y;
  }
  if (!pic.drawn || fr != pic.drawn_frames || !(moved == *pic.drawn)) draw(pic, pl, *fr);
  pic.drawn = pl;
  pic.drawn_frames = fr;
}

// Widens a turned picture's window and shifts its mapping to match. A need of 100x80 gives 116x96;
// a later 110x90 still fits and keeps that size. A need of 60x60 does not, as 11136 pixels are
// more than twice 3600, so the window becomes 76x76.
void PictureWindows::Impl::keep_size(const Pic& pic, Placement& pl) {
  // A turned picture needs a window a little larger or smaller with every
  // small turn; a new size costs the server a new pixmap and the compositor
  // a full redraw, so the window grows with room to spare and stays.
  constexpr int kRoom = 8;
  const pictures::Rect& need = pl.window;
  bool turned_before = pic.drawn && !pic.drawn->plain;
  int w = pic.geom.width, h = pic.geom.height;
  bool fits = turned_before && w >= need.width && h >= need.height && w * h <= 2 * need.width * need.height;
  if (!fits) {
    w = need.width + 2 * kRoom;
    h = need.height + 2 * kRoom;
  }
  int dx = (w - need.width) / 2, dy = (h - need.height) / 2;
  pl.window = {need.x - dx, need.y - dy, w, h};
  // The window now starts dx, dy further up and left, so its pixel (dx, dy) must map to where (0,
  // 0) did before.
  pl.to_frame = pl.to_frame * pictures::Affine::translate(-dx, -dy);
}

// Makes sure the buffer holds at least `size` bytes, reusing a larger one. False means that the
// caller has to send this image without shared memory.
bool PictureWindows::Impl::ensure_shm(ShmBuffer& b, size_t size) {
  if (b.addr && b.size >= size) return true;
  free_shm(b);
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  b.seg = xcb_generate_id(c);
  // The checked attach waits for the server's answer. A server on another machine cannot reach the
  // segment, and this way it shows here instead of as a lost image later. The last argument makes
  // the server's mapping read-only.
  auto ck = xcb_shm_attach_checked(c, b.seg, static_cast<uint32_t>(id), 1);
  xcb_generic_error_t* err = xcb_request_check(c, ck);
  // Gone as soon as both sides have let go of it, even after a crash.
  shmctl(id, IPC_RMID, nullptr);
  if (err) {
    std::free(err);
    shmdt(addr);
    // Drops the segment id the server refused; with no address set, free_shm() leaves the buffer
    // alone.
    b = {};
    return false;
  }
  b.addr = static_cast<uint8_t*>(addr);
  b.size = size;
  return true;
}

// The detach is queued behind earlier image requests, and those read the server's own mapping, so
// unmapping ours at once does not disturb them.
void PictureWindows::Impl::free_shm(ShmBuffer& b) {
  if (!b.addr) return;
  xcb_shm_detach(c, b.seg);
  shmdt(b.addr);
  b = {};
}

// An opaque, plain picture is copied straight into the window. Any other goes to a pixmap that
// RENDER then turns, scales or fades into the window. The window must exist and `pl.frame` must
// index `fr.frames`.
void PictureWindows::Impl::draw(Pic& pic, const Placement& pl, const Frames& fr) {
  const Frame& frame = fr.frames[static_cast<size_t>(pl.frame)];
  const bool direct = pl.plain && pl.opacity >= 1;
  // Drawn directly, the window gets the frame's drawn part, mirrored on the
  // way when it must be; otherwise the drawn part goes to a pixmap the
  // window is drawn from. The frame holds only its drawn part.
  const pictures::Rect& kept = fr.drawn;
  const pictures::Rect part = direct ? pl.part : kept;
  const int fw = part.width, fh = part.height;
  const size_t bytes = static_cast<size_t>(fw) * fh * 4;
  // Two buffers take turns, so the new pixels do not overwrite those the server may still be
  // reading for the last draw.
  ShmBuffer& buf = pic.shm[pic.next_shm];
  pic.next_shm ^= 1;
  bool use_shm = shm_ok && ensure_shm(buf, bytes);
  std::vector<uint8_t> local;
  // The comma expression sizes the local buffer before its address is taken; it is used only
  // without shared memory.
  uint8_t* dst = use_shm ? buf.addr : (local.resize(bytes), local.data());
  pictures::copy_part_bgra(frame.pixels.data(), kept, part, direct && pl.mirror, dst);
  xcb_drawable_t target = pic.win;
  if (!direct) {
    const pictures::Size size{fw, fh};
    // The pixmap is kept while the size stays the same, so an animation uploads into it without
    // creating new ones.
    if (!pic.src || !(pic.src_size == size)) {
      if (pic.spict) xcb_render_free_picture(c, pic.spict);
      if (pic.src) xcb_free_pixmap(c, pic.src);
      pic.src = xcb_generate_id(c);
      xcb_create_pixmap(c, 32, pic.src, pic.win, static_cast<uint16_t>(fw), static_cast<uint16_t>(fh));
      pic.spict = xcb_generate_id(c);
      xcb_render_create_picture(c, pic.spict, pic.src, format, 0, nullptr);
      pic.src_size = size;
    }
    target = pic.src;
  }
  if (use_shm) {
    xcb_shm_put_image(c, target, pic.gc, static_cast<uint16_t>(fw), static_cast<uint16_t>(fh), 0, 0,
                      static_cast<uint16_t>(fw), static_cast<uint16_t>(fh), 0, 0, 32, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                      buf.seg, 0);
  } else {
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, target, pic.gc, static_cast<uint16_t>(fw), static_cast<uint16_t>(fh),
                  0, 0, 0, 32, static_cast<uint32_t>(bytes), dst);
  }
  if (direct) return;

  // A window pixel to a pixel of the pixmap, which starts at the drawn part.
  const pictures::Affine m = pictures::Affine::translate(-kept.x, -kept.y) * pl.to_frame;
  // The matrix goes in row by row: a c e, then b d f, then 0 0 1. RENDER looks up a source pixel
  // for each target pixel, which is why the mapping runs from window to picture.
  xcb_render_transform_t t{fixed(m.a), fixed(m.c), fixed(m.e), fixed(m.b), fixed(m.d), fixed(m.f), 0, 0, fixed(1)};
  xcb_render_set_picture_transform(c, pic.spict, t);
  // Nearest keeps the pixels of an unturned picture sharp; bilinear smooths the edges of a turned
  // one.
  const char* filter = pl.plain ? "nearest" : "bilinear";
  xcb_render_set_picture_filter(c, pic.spict, static_cast<uint16_t>(std::strlen(filter)), filter, 0, nullptr);
  xcb_render_picture_t mask = XCB_NONE;
  // Only the alpha of this fill matters, as it scales the source: an opacity of 0.5 gives 32768
  // out of 65535.
  if (pl.opacity < 1) {
    mask = xcb_generate_id(c);
    xcb_render_color_t alpha{0, 0, 0, static_cast<uint16_t>(std::lround(std::clamp(pl.opacity, 0.0, 1.0) * 0xffff))};
    xcb_render_create_solid_fill(c, mask, alpha);
  }
  // SRC replaces the window's pixels, alpha included, so nothing of the last frame shows through.
  // Beyond the pixmap the source is transparent, which also clears the spare room from
  // keep_size().
  xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, pic.spict, mask, pic.wpict, 0, 0, 0, 0, 0, 0,
                       static_cast<uint16_t>(pl.window.width), static_cast<uint16_t>(pl.window.height));
  if (mask) xcb_render_free_picture(c, mask);
}

void PictureWindows::Impl::create_window(Page& page, Pic& pic, const pictures::Rect& g) {
  pic.win = xcb_generate_id(c);
  // Transparent until drawn, above everything the window manager stacks
  // unless placed below the page, and never seen by the mouse.
  uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_EXPOSURE, cmap};
  xcb_create_window(c, 32, pic.win, screen->root, static_cast<int16_t>(g.x), static_cast<int16_t>(g.y),
                    static_cast<uint16_t>(g.width), static_cast<uint16_t>(g.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                        XCB_CW_COLORMAP,
                    values);
  // Zero rectangles leave the input shape empty, so clicks reach whatever lies beneath.
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, pic.win, 0, 0, 0, nullptr);
  // Named after its page, so the desktop's tools tell them apart.
  static const char kTitle[] = "Perchling picture";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, pic.win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof kTitle - 1, kTitle);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, pic.win, a_net_name, a_utf8, 8, sizeof kTitle - 1, kTitle);
  static const char kClass[] = "wombi\0Wombi";
  // This property holds two strings, each with its terminating zero, so the full 12 bytes are
  // sent; the titles above go without theirs.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, pic.win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass, kClass);
  const char* page_role = gtk_window_get_role(GTK_WINDOW(page.widget));
  // A page role "pet" and a picture "body" give "pet/body"; a page without a role gives "/body".
  std::string role = std::string(page_role ? page_role : "") + "/" + pic.name;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, pic.win, a_role, XCB_ATOM_STRING, 8, static_cast<uint32_t>(role.size()),
                      role.data());
  uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, pic.win, a_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
  pic.gc = xcb_generate_id(c);
  xcb_create_gc(c, pic.gc, pic.win, 0, nullptr);
  pic.wpict = xcb_generate_id(c);
  xcb_render_create_picture(c, pic.wpict, pic.win, format, 0, nullptr);
  pic.geom = g;
  pic.mapped = false;
  // Makes the first showing in this window wait for the server before it is reported.
  pic.synced = false;
}

// Frees what belongs to the window but leaves the player and the waiting callers alone. The zeroed
// ids let render() build everything anew, and make a second call do nothing.
void PictureWindows::Impl::destroy_window(Pic& pic) {
  if (!c || !pic.win) return;
  for (auto& b : pic.shm) free_shm(b);
  if (pic.spict) xcb_render_free_picture(c, pic.spict);
  if (pic.src) xcb_free_pixmap(c, pic.src);
  xcb_render_free_picture(c, pic.wpict);
  xcb_free_gc(c, pic.gc);
  xcb_destroy_window(c, pic.win);
  pic.win = 0;
  pic.spict = pic.src = 0;
  pic.mapped = false;
  pic.drawn.reset();
}

// Climbs one parent per round trip. For a page inside a frame F, the first reply names F and the
// second the root, so F is returned; an unframed page is its own frame. Gives 0 if a window is
// gone or the root is not met within eight steps.
xcb_window_t PictureWindows::Impl::frame_of(const Page& page) {
  // The window manager's frame around the page: its ancestor just below the root.
  xcb_window_t w = page.xid;
  for (int depth = 0; w && depth < 8; ++depth) {
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    drain_soon();
    if (!r) return 0;
    if (r->parent == screen->root || r->parent == XCB_NONE) return w;
    w = r->parent;
  }
  return 0;
}

void PictureWindows::Impl::stack(Page& page) {
  xcb_window_t frame = frame_of(page);
  // Without a sibling to place them under, the pictures keep their present order.
  if (!frame) return;
  // Each one just below the page: the last one ends up nearest to it.
  for (auto& pic : page.pics) {
    if (!pic->win) continue;
    uint32_t v[] = {frame, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, pic->win, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, v);
  }
}

void PictureWindows::Impl::schedule_restack() {
  if (!restack_idle) run_later(&Impl::restack_idle, &Impl::restack_all, G_PRIORITY_DEFAULT_IDLE);
}

// Checks the real order on the server and moves only what is wrong, so a stacking change that left
// the pictures in place costs no further requests.
void PictureWindows::Impl::restack_all() {
  if (!c || broken) return;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr));
  drain_soon();
  if (!tree) return;
  const xcb_window_t* kids = xcb_query_tree_children(tree.r);
  const int n = xcb_query_tree_children_length(tree.r);
  for (auto& [w, page] : pages) {
    if (!page->mapped) continue;
    xcb_window_t frame = frame_of(*page);
    int at = -1;
    // The children are listed from bottom to top, so a lower index lies further down.
    for (int i = 0; i < n; ++i) {
      if (kids[i] == frame) at = i;
    }
    if (at < 0) continue;
    // Bottom to top just under the frame: the page's mapped pictures in order.
    bool right = true;
    int below = at - 1;
    // With pictures A and B and the frame at index 5, B is expected at 4 and A at 3. Unmapped
    // pictures are passed over without using up a place.
    for (auto it = page->pics.rbegin(); it != page->pics.rend(); ++it) {
      if (!(*it)->mapped) continue;
      if (below < 0 || kids[below] != (*it)->win) right = false;
      --below;
    }
    if (!right) stack(*page);
  }
  xcb_flush(c);
  drain();
}

// One timer serves all mapped pages and is set for the earliest change. At 1000 with the next
// change at 1040 it waits 40 ms; a change already due waits 0.
void PictureWindows::Impl::schedule() {
  int64_t now = now_ms();
  int64_t next = PicturePlayer::kNever;
  for (auto& [w, page] : pages) {
    if (!page->mapped) continue;
    for (auto& pic : page->pics) next = std::min(next, pic->player.next_change(now));
  }
  if (next == PicturePlayer::kNever) {
    if (timer) g_source_remove(timer);
    timer = 0;
    return;
  }
  // Keeping the earlier timer is enough, because tick() calls this again when it ends.
  if (timer && timer_at <= next) return;  // an earlier tick is due anyway
  if (timer) g_source_remove(timer);
  timer_at = next;
  run_later(&Impl::timer, &Impl::tick, G_PRIORITY_HIGH_IDLE, static_cast<int>(std::max<int64_t>(0, next - now)));
}

// Renders every picture for the same moment, then flushes once for all of them. The rescheduling
// comes last, as it depends on where the players now stand.
void PictureWindows::Impl::tick() {
  if (!c || broken) return;
  int64_t now = now_ms();
  for (auto& [w, page] : pages) {
    for (auto& pic : page->pics) render(*page, *pic, now);
  }
  xcb_flush(c);
  // A picture that moved may have come to a pointer that rests.
  if (!watches.empty()) check_watches();
  schedule();
}

// The thread starts with the first job, so a layer without loads has none. It is created under the
// lock and can take the job only once that is released.
void PictureWindows::Impl::enqueue(Job job) {
  {
    std::lock_guard<std::mutex> lock(mu);
    jobs.push_back(std::move(job));
    if (!worker.joinable()) worker = std::thread([this] { work(); });
  }
  cv.notify_one();
}

// Takes jobs one at a time in the order they came. The lock is held for the queue alone, so a slow
// load does not block set() on the main loop.
void PictureWindows::Impl::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return stopping || !jobs.empty(); });
      // Checked before the queue, so jobs still waiting at shutdown are dropped instead of loaded.
      if (stopping) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    auto src = job.want.source;
    auto got = cache.get(src.key(), job.want.box, [&] { return load(src); });
    struct Done {
      std::weak_ptr<Impl> impl;
      Job job;
      Result<std::shared_ptr<const Frames>> frames;
    };
    // Holds the layer weakly: if it is gone when the result arrives, the frames are freed with
    // this object and nobody is called.
    auto* done = new Done{weak_from_this(), std::move(job), std::move(got)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<Done*>(p);
          if (auto self = d->impl.lock()) self->frames_done(d->job, std::move(d->frames));
          return G_SOURCE_REMOVE;
        },
        done, [](gpointer p) { delete static_cast<Done*>(p); });
  }
}

// The layer must be held by a shared_ptr, since its sources and jobs get their weak links from it.
// The loader is called from the worker thread, so it must not touch GTK.
PictureWindows::PictureWindows(Loader load, size_t cache_bytes)
    : impl_(std::make_shared<Impl>(std::move(load), cache_bytes)) {}

PictureWindows::~PictureWindows() = default;

// Registers a window once; a second call changes nothing. It does not open the X connection.
void PictureWindows::track(GtkWidget* window) {
  if (impl_->pages.count(window)) return;
  auto page = std::make_unique<Page>();
  page->widget = window;
  page->serial = impl_->next_serial++;
  page->ox = page->oy = INT32_MIN;
  impl_->pages[window] = std::move(page);
  auto connect = [&](const char* signal, GCallback cb) {
    // The handlers hold weak links, so a GTK window may outlive the layer and its signals then do
    // nothing.
    g_signal_connect_data(window, signal, cb, new Link{impl_}, drop_link, GConnectFlags(0));
  };
  // Returning FALSE here and below lets GTK and other handlers see the event as well.
  connect("configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
            if (auto self = static_cast<Link*>(p)->impl.lock()) {
              if (Page* page = self->page_of(w)) self->page_moved(*page);
            }
            return FALSE;
          }));
  connect("map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
            if (auto self = static_cast<Link*>(p)->impl.lock()) {
              if (Page* page = self->page_of(w)) self->page_mapped(*page, true);
            }
            return FALSE;
          }));
  connect("unmap-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
            if (auto self = static_cast<Link*>(p)->impl.lock()) {
              if (Page* page = self->page_of(w)) self->page_mapped(*page, false);
            }
            return FALSE;
          }));
  connect("destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
            if (auto self = static_cast<Link*>(p)->impl.lock()) self->page_gone(w);
          }));
  // A window already on screen sends no map event for this, so its state is taken over by hand.
  if (gtk_widget_get_mapped(window)) impl_->page_mapped(*impl_->pages[window], true);
}

void PictureWindows::set(GtkWidget* window, const std::string& name, const std::optional<PictureState>& state,
                         PictureDone done) {
  impl_->set(window, name, state, std::move(done));
  // Waiting for replies in set() may have moved events into the queue, where the socket no longer
  // announces them.
  impl_->drain();
}

// Stored with the picture, so it goes when the picture is removed. A name that has not been set
// yet is ignored, which means set() has to come first.
void PictureWindows::set_mask(GtkWidget* window, const std::string& name, std::optional<pictures::BodyMask> mask) {
  if (auto* page = impl_->page_of(window)) {
    if (auto* pic = impl_->pic_of(*page, name)) pic->mask = std::move(mask);
  }
}

void PictureWindows::watch_pointer(GtkWidget* window, const pictures::BodyWatch& body, PointerOn done) {
  impl_->watch_pointer(window, body, std::move(done));
}

void PictureWindows::end_watch(GtkWidget* window) { impl_->end_watch(window); }

void PictureWindows::watch_ground(GtkWidget* window, GroundChanged done) { impl_->watch_ground(window, std::move(done)); }

}  // namespace wombi::platform
