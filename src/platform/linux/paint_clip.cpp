/*
 * Limits what a pet window repaints to the rectangles its page reports. Hints arrive as script
 * messages and are stored in a PaintHints attached to the window; the window's invalidate handler
 * then cuts each invalidated region down to them. While the view covers only a part of the window,
 * hints are ignored and regions pass uncut.
 */
#include "platform/linux/paint_clip.h"

#include <string>

#include "platform/paint_hints.h"

namespace wombi::platform {

namespace {

constexpr const char* kKey = "wombi-paint-hints";
constexpr const char* kPartKey = "wombi-view-part";  // set while the view covers a part of the window
// Long enough for the first whole frame after a map or resize to land.
constexpr int64_t kHoldWholeMs = 500;

// Monotonic, so a change of the system clock does not disturb the hold times.
int64_t now_ms() { return g_get_monotonic_time() / 1000; }

PaintHints* hints_of(GtkWidget* window) {
  return static_cast<PaintHints*>(g_object_get_data(G_OBJECT(window), kKey));
}

void on_hint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window_ptr) {
  PaintHints* hints = hints_of(GTK_WIDGET(window_ptr));
  if (!hints || g_object_get_data(G_OBJECT(window_ptr), kPartKey)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string s = text ? text : "";
  g_free(text);
  if (auto rects = parse_paint_hint(s)) {
    hints->set(std::move(*rects), now_ms());
  } else {
    // Text that does not parse as a hint drops the clip instead of leaving the earlier rectangles
    // in force.
    hints->whole(now_ms());
  }
}

void on_invalidate(GdkWindow* gdk_window, cairo_region_t* region) {
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk_window, &widget);
  if (!widget) return;
  PaintHints* hints = hints_of(GTK_WIDGET(widget));
  if (!hints || g_object_get_data(G_OBJECT(widget), kPartKey)) return;
  auto clip = hints->clip(now_ms());
  hints->repainted();
  // Without a clip the region is left as it came, and all of it is repainted.
  if (!clip) return;
  cairo_region_t* keep = cairo_region_create();
  // The view draws its frame flipped and clips with the unflipped rectangle:
  // keep each rectangle's mirror image too, or nothing is drawn.
  int height = gdk_window_get_height(gdk_window);
  for (const auto& r : *clip) {
    cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(keep, &rect);
    // In a window 300 high, a rectangle at y 20 with height 50 has its mirror at 300 - 20 - 50 =
    // 230.
    cairo_rectangle_int_t mirror{r.x, height - r.y - r.height, r.width, r.height};
    cairo_region_union_rectangle(keep, &mirror);
  }
  // GDK goes on with this same region, so narrowing it in place is what limits the repaint.
  cairo_region_intersect(region, keep);
  cairo_region_destroy(keep);
}

void hold_whole(GtkWidget* window) {
  if (PaintHints* hints = hints_of(window)) hints->hold_whole(now_ms(), kHoldWholeMs);
}

}  // namespace

void set_view_whole(GtkWidget* window, bool whole) {
  bool was_part = g_object_get_data(G_OBJECT(window), kPartKey) != nullptr;
  // Equal means the state is already the one asked for, so repeated calls do not reset the hints.
  if (was_part == !whole) return;
  g_object_set_data(G_OBJECT(window), kPartKey, GINT_TO_POINTER(whole ? 0 : 1));
  if (PaintHints* hints = hints_of(window); hints && !whole) hints->whole(now_ms());
}

void install_paint_clip(GtkWidget* window, WebKitUserContentManager* ucm) {
  g_object_set_data_full(G_OBJECT(window), kKey, new PaintHints(),
                         [](gpointer p) { delete static_cast<PaintHints*>(p); });
  webkit_user_content_manager_register_script_message_handler(ucm, kPaintHintHandler);
  std::string signal = std::string("script-message-received::") + kPaintHintHandler;
  // Tied to the window's lifetime: the handler is dropped with the window, even if the content
  // manager lives on.
  g_signal_connect_object(ucm, signal.c_str(), G_CALLBACK(&on_hint), window, GConnectFlags(0));
  // The GdkWindow exists only once the widget is realized, and a new one comes with each realize,
  // so the handler is set here.
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     gdk_window_set_invalidate_handler(gtk_widget_get_window(w), &on_invalidate);
                   }),
                   nullptr);
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) { hold_whole(w); }), nullptr);
  g_signal_connect(window, "size-allocate",
                   G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer) { hold_whole(w); }), nullptr);
}

}  // namespace wombi::platform
