#include "platform/linux/page_view.h"

#include <cstdlib>
#include <iostream>

namespace wombi::platform {

WebKitSettings* page_settings(bool inspector) {
  WebKitSettings* settings = webkit_settings_new();
  // The non-accelerated path never clears what it repaints on a transparent
  // view (every frame of a moving pet stays on screen), so pages are composited.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // Compositing only what changed ("UseDamagingInformationForCompositing")
  // stays off: with it, what stood still in a frame (a card beside a walking
  // pet) was lost from the screen. A view covers only what its page shows,
  // so a whole frame is small.
  webkit_settings_set_enable_developer_extras(settings, inspector);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (std::getenv("WOMBI_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return settings;
}

namespace {

const char* reason_text(WebKitWebProcessTerminationReason why) {
  switch (why) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "over its memory limit";
    default:
      return "ended";
  }
}

}  // namespace

void load_again_when_process_ends(WebKitWebView* view, const std::string& uri) {
  // Not a reload: a process that ends before the page committed leaves the
  // view on about:blank, and a reload shows that again.
  g_object_set_data_full(G_OBJECT(view), "wombi-page", g_strdup(uri.c_str()), g_free);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason why, gpointer) {
                     std::cerr << "wombi: a page's web process " << reason_text(why) << "; loading the page again\n";
                     webkit_web_view_load_uri(v, static_cast<const char*>(g_object_get_data(G_OBJECT(v), "wombi-page")));
                   }),
                   nullptr);
}

}  // namespace wombi::platform
