#pragma once
#include <string>
#include <vector>

#include "platform/tray.h"
#include "shell/app.h"

namespace wombi {

Result<std::vector<platform::MenuItem>> build_tray_menu(App& app);
void on_tray_menu(App& app, const std::string& id);
// Rebuilds the tray menu and sets it on the tray icon.
Status refresh_tray(App& app);

}  // namespace wombi
