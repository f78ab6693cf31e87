#include "console/console.h"

namespace wombi {

Status open_console_at(App& app, const std::optional<std::string>& page) {
  auto& shell = app.shell();
  if (shell.has_window("console")) {
    shell.show_window("console");
    shell.focus_window("console");
    if (page) app.emit_all("console-goto", *page);
    return {};
  }
  platform::WindowSpec spec;
  spec.label = "console";
  spec.page = page ? "console.html?page=" + *page : "console.html";
  spec.title = "Perchling";
  spec.pet_window = false;
  spec.resizable = true;
  spec.focus = true;
  spec.width = 960;
  spec.height = 680;
  return shell.create_window(spec);
}

}  // namespace wombi
