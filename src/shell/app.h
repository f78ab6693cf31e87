#pragma once
// The running program as command bodies see it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "shell/call.h"
#include "shell/folders.h"

namespace wombi {

class App {
 public:
  App(platform::Platform platform, Folders folders);

  platform::Platform& platform() { return platform_; }
  platform::Shell& shell() { return *platform_.shell; }
  const Folders& folders() const { return folders_; }

  // Broadcasts an event to every window; a name outside the allowed
  // characters is not sent (answers false).
  bool emit_all(const std::string& name, const json& payload = nullptr);

  // Thread-safe: runs fn on the main loop.
  void post_main(std::function<void()> fn) { platform_.shell->post_to_main(std::move(fn)); }

  // From a worker: runs fn on the main loop and waits until it has run.
  // Answers false when the main loop ends first (the program is quitting),
  // so no worker waits for ever on a loop that is gone.
  bool run_on_main(std::function<void()> fn);
  // Called once the main loop has returned.
  void main_loop_ended() { loop_ended_.store(true); }

 private:
  platform::Platform platform_;
  Folders folders_;
  std::atomic<bool> loop_ended_{false};
};

// Letters and digits (Unicode), "-", "/", ":" and "_"; not empty.
bool valid_event_name(const std::string& name);

}  // namespace wombi
