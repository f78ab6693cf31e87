/*
 * Carries work and events from any thread to the main loop. Events are checked by name, serialised
 * on the calling thread and sent to the windows from the loop. run_on_main also waits for its
 * function, but gives up once main_loop_ended has been called.
 */
#include "shell/app.h"

#include <chrono>
#include <cwctype>
#include <future>
#include <locale>

#include "shell/utf8.h"

namespace wombi {

App::App(platform::Platform platform, Folders folders) : platform_(platform), folders_(std::move(folders)) {}

bool App::run_on_main(std::function<void()> fn) {
  // Shared, because the posted function may outlive this call when it returns false early.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post_main([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  // Waits in 50 ms slices so that the end of the loop is noticed.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (loop_ended_.load()) return false;
  }
  return true;
}

namespace {
bool unicode_alnum(char32_t cp) {
  static const std::locale loc = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (...) {
      // The constructor throws where the system lacks C.UTF-8.
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::ctype<wchar_t>>(loc).is(std::ctype_base::alnum, static_cast<wchar_t>(cp));
}
}  // namespace

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size();) {
    auto [cp, len, ok] = utf8_decode_at(name, i);
    if (!ok) return false;
    i += len;
    if (cp < 0x80) {
      if (!(std::isalnum(static_cast<int>(cp)) || cp == '-' || cp == '/' || cp == ':' || cp == '_')) return false;
    } else if (!unicode_alnum(cp)) {
      return false;
    }
  }
  return true;
}

bool App::emit_all(const std::string& name, const json& payload) {
  if (!valid_event_name(name)) return false;
  std::string text = payload.dump();
  // Captures copies, since the caller's name and payload may be gone when it runs; the window list
  // is read only then.
  auto send = [this, name, text] {
    for (const auto& label : platform_.shell->window_labels()) platform_.shell->send_event(label, name, text);
  };
  // Windows are touched only on the main loop.
  platform_.shell->post_to_main(send);
  // True means posted, not yet delivered.
  return true;
}

}  // namespace wombi
