#include "slots/tray_menu.h"

namespace wombi {

Result<std::vector<platform::MenuItem>> build_tray_menu(App&) {
  platform::MenuItem quit;
  quit.id = "quit";
  quit.label = "結束";
  return std::vector<platform::MenuItem>{quit};
}

void on_tray_menu(App& app, const std::string& id) {
  if (id == "quit") app.shell().quit(0);
}

Status refresh_tray(App& app) {
  auto menu = build_tray_menu(app);
  if (!menu) return menu.failure();
  if (!app.platform().tray) return {};
  return app.platform().tray->set_menu(*menu);
}

}  // namespace wombi
