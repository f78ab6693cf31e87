#include "platform/linux/pet_view.h"

#include <utility>

#include "platform/linux/paint_clip.h"

namespace wombi::platform {

namespace {

constexpr const char* kPlaceKey = "wombi-view-place";

const ViewPlace* place_of(GtkWidget* window) {
  return static_cast<const ViewPlace*>(g_object_get_data(G_OBJECT(window), kPlaceKey));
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
    gtk_widget_shape_combine_region(window, nullptr);
  } else if (place->small) {
    gtk_widget_shape_combine_region(window, empty);
  } else {
    cairo_rectangle_int_t r{place->x, place->y, place->width, place->height};
    cairo_region_t* box = cairo_region_create_rectangle(&r);
    gtk_widget_shape_combine_region(window, box);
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
