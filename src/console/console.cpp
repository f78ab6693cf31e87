#include "console/console.h"

#include <iostream>
#include <memory>

#include "settings/host_texts.h"
#include "shell/args.h"

namespace wombi {

void open_console_at(App& app, const std::optional<std::string>& page) {
  auto& shell = app.shell();
  if (shell.has_window("console")) {
    shell.show_window("console");
    shell.focus_window("console");
    // A freshly created page would miss this event; an open one takes it.
    if (page) app.emit_all("console-goto", *page);
    return;
  }
  platform::WindowSpec spec;
  spec.label = "console";
  spec.page = page ? "console.html?page=" + *page : "console.html";
  spec.title = tr("win.console");
  spec.pet_window = false;
  spec.resizable = true;
  spec.focus = true;
  spec.width = 1180;
  spec.height = 800;
  spec.min_width = 900;
  spec.min_height = 640;
  if (auto s = shell.create_window(spec); !s) std::cerr << "開啟 Console 失敗：" << s.error() << "\n";
}

bool is_console_page_text(const std::string& page) {
  if (page.empty()) return false;
  for (unsigned char c : page) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return false;
  }
  return true;
}

Answer cmd_open_settings(App& app, const Call& call) {
  std::optional<std::string> page;
  // Anything but a text of letters and digits (null, a number, "a-b") means no page.
  if (call.args.is_object()) {
    auto it = call.args.find("page");
    if (it != call.args.end() && it->is_string() && is_console_page_text(it->get<std::string>())) {
      page = it->get<std::string>();
    }
  }
  // Windows are touched only on the main loop; answer once the window is up.
  // It never fails: while the program quits there is no console to open.
  (void)app.run_on_main([&app, page] { open_console_at(app, page); });
  return json(nullptr);
}

}  // namespace wombi
