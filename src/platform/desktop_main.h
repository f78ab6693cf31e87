#pragma once
// Entry into the real desktop: runs the GTK application until it quits.
#include <functional>
#include <optional>
#include <string>

#include "pictures/picture_state.h"
#include "platform/platform.h"
#include "platform/shell.h"

namespace wombi::platform {

struct ServedFile {
  std::string content_type;
  std::string bytes;
};

struct DesktopHooks {
  // Runs once on the main loop after the first window exists; a failure ends
  // the program with "Failed to setup app: " and the text.
  std::function<Status(Platform&)> setup;
  // Another copy was started (its arguments are not passed on).
  std::function<void()> second_instance;
  // A message from a page's bridge (JSON text), on the main loop.
  std::function<void(const std::string& label, const std::string& text)> page_message;
  // Serves one path of our page origin; nullopt answers 404.
  std::function<std::optional<ServedFile>(const std::string& path)> serve;
  // The bytes of a picture a pet page asks the host to draw; nullopt when
  // there is no such file. Called on a thread of its own.
  std::function<std::optional<std::string>(const pictures::PictureSource& source)> picture_bytes;
  // Runs once the main loop has returned, with the exit code, while the
  // shell, the tray and the desktop still exist: what uses them from other
  // threads stops here (or the process ends here, leaving it behind).
  std::function<void(int code)> loop_ended;
};

struct DesktopOptions {
  std::string app_id;           // single-instance identifier
  std::string profile_dir;      // web view profile (local storage), may be empty
  WindowSpec first_window;      // created before setup runs
};

// Puts the settings of the libraries the program runs on in its
// environment, each unless the user set it; first thing in main(): one of
// them is read as the libraries load, so the program may start anew once.
void set_own_environment();

// Ends the process once the program has shut itself down, without the
// libraries' own clean-up at exit: WebKit's breaks under the system
// allocator the environment above selects, and there is nothing left to save.
[[noreturn]] void end_process(int code);

// Returns the process exit code.
int run_desktop(const DesktopOptions& options, DesktopHooks hooks);

}  // namespace wombi::platform
