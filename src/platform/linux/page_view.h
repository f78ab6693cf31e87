// What every page's web view gets, pet window or not.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace wombi::platform {

// The settings of a page's view (a new reference).
WebKitSettings* page_settings(bool inspector);

// Loads `uri` again whenever the view's web process ends.
void load_again_when_process_ends(WebKitWebView* view, const std::string& uri);

}  // namespace wombi::platform
