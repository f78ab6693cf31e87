#pragma once
#include <string>

#include "platform/shell.h"
#include "shell/app.h"
#include "shell/product.h"

namespace wombi {

// The fixed values the executable carries, built once at start-up.
struct AppContext {
  std::string identifier = kIdentifier;
  std::string product = kProductName;
  std::string version = kAppVersion;
  platform::WindowSpec pet_window;
  std::string update_endpoint;
  std::string update_public_key;
  size_t asset_count = 0;
  size_t script_digest_count = 0;
};

AppContext build_context();

// The setup hook, run once on the main loop after window `pet` exists.
Status setup_app(App& app);
// Another copy was started: show every pet window and the console.
void on_second_instance(App& app);

// The process entry; returns the exit code.
int run();

}  // namespace wombi
