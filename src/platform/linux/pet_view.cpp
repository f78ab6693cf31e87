#include "platform/linux/pet_view.h"

#include <X11/Xlib-xcb.h>
#include <gdk/gdkx.h>
#include <xcb/shape.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/linux/paint_clip.h"
#include "platform/linux/xcb_reply.h"

namespace wombi::platform {

namespace {

constexpr const char* kPlaceKey = "wombi-view-place";
constexpr const char* kShapeKey = "wombi-bounding-shape";

const ViewPlace* place_of(GtkWidget* window) {
  return static_cast<const ViewPlace*>(g_object_get_data(G_OBJECT(window), kPlaceKey));
}

// A window's bounding shape: the whole window, or one box (empty when it
// has no size).
struct Bounding {
  bool whole = true;
  cairo_rectangle_int_t box{0, 0, 0, 0};
  bool operator==(const Bounding& o) const {
    return whole == o.whole && (whole || (box.x == o.box.x && box.y == o.box.y && box.width == o.box.width &&
                                          box.height == o.box.height));
  }
};

Bounding shared_part(const Bounding& a, const Bounding& b) {
  if (a.whole) return b;
  if (b.whole) return a;
  int x0 = std::max(a.box.x, b.box.x), y0 = std::max(a.box.y, b.box.y);
  int x1 = std::min(a.box.x + a.box.width, b.box.x + b.box.width);
  int y1 = std::min(a.box.y + a.box.height, b.box.y + b.box.height);
  Bounding out{false, {0, 0, 0, 0}};
  if (x1 > x0 && y1 > y0) out.box = {x0, y0, x1 - x0, y1 - y0};
  return out;
}

// The window manager's frame around the window when it is no more than the
// window (undecorated, at the frame's origin, of its size); nothing for a
// window the manager does not frame or one with decorations of its own.
struct Frame {
  xcb_connection_t* c;
  xcb_window_t id;
};

std::optional<Frame> find_bare_frame(GdkWindow* gw) {
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return std::nullopt;
  xcb_connection_t* c = XGetXCBConnection(GDK_WINDOW_XDISPLAY(gw));
  xcb_window_t w = GDK_WINDOW_XID(gw);
  xcb_query_tree_cookie_t tree_ck = xcb_query_tree(c, w);
  xcb_get_geometry_cookie_t own_ck = xcb_get_geometry(c, w);
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, tree_ck, &err));
  std::free(err);
  err = nullptr;
  Reply<xcb_get_geometry_reply_t> own(xcb_get_geometry_reply(c, own_ck, &err));
  std::free(err);
  err = nullptr;
  if (!tree || !own || tree->parent == XCB_NONE || tree->parent == tree->root) return std::nullopt;
  Reply<xcb_get_geometry_reply_t> frame(xcb_get_geometry_reply(c, xcb_get_geometry(c, tree->parent), &err));
  std::free(err);
  if (!frame || own->x != 0 || own->y != 0 || frame->width != own->width || frame->height != own->height) {
    return std::nullopt;
  }
  return Frame{c, tree->parent};
}

// The frame as last found: the window's shape follows the bubble at every
// step, and the window manager's frame changes only when the window is
// framed anew or resized (then the cache is dropped).
constexpr const char* kFrameKey = "wombi-bare-frame";

struct FoundFrame {
  std::optional<Frame> frame;
};

std::optional<Frame> bare_frame_of(GtkWidget* window, GdkWindow* gw) {
  if (auto* found = static_cast<FoundFrame*>(g_object_get_data(G_OBJECT(window), kFrameKey))) return found->frame;
  auto* found = new FoundFrame{find_bare_frame(gw)};
  g_object_set_data_full(G_OBJECT(window), kFrameKey, found, [](gpointer p) { delete static_cast<FoundFrame*>(p); });
  if (!g_object_get_data(G_OBJECT(window), "wombi-frame-watch")) {
    g_object_set_data(G_OBJECT(window), "wombi-frame-watch", GINT_TO_POINTER(1));
    auto forget = +[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
      g_object_set_data(G_OBJECT(w), kFrameKey, nullptr);
      return FALSE;
    };
    g_signal_connect(window, "configure-event", G_CALLBACK(forget), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(forget), nullptr);
  }
  return found->frame;
}

void set_frame_shape(const Frame& f, const Bounding& b) {
  if (b.whole) {
    xcb_shape_mask(f.c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, f.id, 0, 0, XCB_NONE);
    return;
  }
  xcb_rectangle_t r{static_cast<int16_t>(b.box.x), static_cast<int16_t>(b.box.y),
                    static_cast<uint16_t>(b.box.width), static_cast<uint16_t>(b.box.height)};
  xcb_shape_rectangles(f.c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, f.id, 0, 0,
                       b.box.width > 0 && b.box.height > 0 ? 1 : 0, &r);
}

// Gives the window its bounding shape. The window manager copies a framed
// window's shape to its frame only once it hears of the change, and until
// then the frame shows its own opaque back wherever it still reaches past
// the window: a dark band along a box that shrank or moved. So the frame is
// shaped here too, in the same stream of requests: first to what the old
// and new shapes share, then the window, then the frame to the new shape.
void set_bounding(GtkWidget* window, const Bounding& now, cairo_region_t* region) {
  auto* was = static_cast<Bounding*>(g_object_get_data(G_OBJECT(window), kShapeKey));
  Bounding before = was ? *was : Bounding{};
  std::optional<Frame> frame;
  GdkWindow* gw = gtk_widget_get_window(window);
  GdkDisplay* display = gw ? gdk_window_get_display(gw) : nullptr;
  if (!(before == now) && display && GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_error_trap_push(display);
    // What a shape newly shows is cleared by the X server at once, before
    // the window has painted it: it was never drawn while shaped away.
    xcb_connection_t* c = XGetXCBConnection(GDK_WINDOW_XDISPLAY(gw));
    uint32_t clear = 0;
    xcb_change_window_attributes(c, GDK_WINDOW_XID(gw), XCB_CW_BACK_PIXEL, &clear);
    frame = bare_frame_of(window, gw);
    if (frame) set_frame_shape(*frame, shared_part(before, now));
  }
  gtk_widget_shape_combine_region(window, region);
  if (frame) {
    set_frame_shape(*frame, now);
    xcb_flush(frame->c);
  }
  if (!(before == now) && display && GDK_IS_X11_DISPLAY(display)) gdk_x11_display_error_trap_pop_ignored(display);
  g_object_set_data_full(G_OBJECT(window), kShapeKey, new Bounding(now),
                         [](gpointer p) { delete static_cast<Bounding*>(p); });
}

}  // namespace

void make_see_through(GtkWidget* window, WebKitWebView* view) {
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  // Cleared before the view draws: otherwise the old pixels of an RGBA
  // window stay where the pet used to be.
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_save(cr);
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_paint(cr);
                     cairo_restore(cr);
                     return FALSE;
                   }),
                   nullptr);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

GtkWidget* hold_view(GtkWidget* window, WebKitWebView* view, int width, int height) {
  // The window keeps its size while the view in it shrinks and grows.
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, width, height);
  gtk_widget_set_size_request(GTK_WIDGET(view), 1, 1);
  gtk_fixed_put(GTK_FIXED(fixed), GTK_WIDGET(view), 0, 0);
  gtk_container_add(GTK_CONTAINER(window), fixed);
  gtk_widget_show(fixed);
  return fixed;
}

void place_view(GtkWidget* window, GtkWidget* fixed, WebKitWebView* view, const ViewPlace& place) {
  const ViewPlace* was = place_of(window);
  if (was && *was == place) return;
  bool was_small = !was || was->small;
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_set_size_request(widget, place.width, place.height);
  gtk_fixed_move(GTK_FIXED(fixed), widget, place.x, place.y);
  if (place.small && !was_small && gtk_widget_get_realized(widget)) {
    gtk_widget_hide(widget);
    gtk_widget_unrealize(widget);
    gtk_widget_show(widget);
  }
  set_view_whole(window, place.whole);
  g_object_set_data_full(G_OBJECT(window), kPlaceKey, new ViewPlace(place),
                         [](gpointer p) { delete static_cast<ViewPlace*>(p); });
  apply_shapes(window);
}

void apply_shapes(GtkWidget* window) {
  cairo_region_t* empty = cairo_region_create();
  bool ignore = g_object_get_data(G_OBJECT(window), "wombi-ignore-mouse") != nullptr;
  gtk_widget_input_shape_combine_region(window, ignore ? empty : nullptr);
  const ViewPlace* place = place_of(window);
  if (!place || place->whole || (!ignore && !place->small)) {
    set_bounding(window, Bounding{}, nullptr);
  } else if (place->small) {
    set_bounding(window, Bounding{false, {0, 0, 0, 0}}, empty);
  } else {
    cairo_rectangle_int_t r{place->x, place->y, place->width, place->height};
    cairo_region_t* box = cairo_region_create_rectangle(&r);
    set_bounding(window, Bounding{false, r}, box);
    cairo_region_destroy(box);
  }
  cairo_region_destroy(empty);
}

void on_press_beside_view(GtkWidget* window, std::function<void(unsigned button)> pressed) {
  using Pressed = std::function<void(unsigned)>;
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect_data(
      window, "button-press-event",
      G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer p) -> gboolean {
        // The view's own presses reach its page; these fell beside it.
        if (e->type != GDK_BUTTON_PRESS || e->window != gtk_widget_get_window(w)) return FALSE;
        (*static_cast<Pressed*>(p))(e->button);
        return TRUE;
      }),
      new Pressed(std::move(pressed)), [](gpointer p, GClosure*) { delete static_cast<Pressed*>(p); }, GConnectFlags(0));
}

}  // namespace wombi::platform
