// The process entry: builds the context, then runs the desktop shell.
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/commands.h"
#include "app/startup.h"
#include "characters/characters.h"
#include "net/http.h"
#include "platform/desktop_main.h"
#include "shell/assets.h"
#include "shell/dispatch.h"
#include "store/manifest_refresh.h"
#include "update/updater.h"

namespace wombi {

namespace {

// How long work in flight may take to end by itself once the program quits.
constexpr std::chrono::milliseconds kQuitGrace{1500};

struct BuildJob {
  AppContext ctx;
  bool ok = false;
};

void* build_on_thread(void* p) {
  auto* job = static_cast<BuildJob*>(p);
  try {
    job->ctx = build_context();
    job->ok = true;
  } catch (...) {
    job->ok = false;
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack.
bool build_context_on_thread(BuildJob& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t th;
  int rc = pthread_create(&th, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "wombi: cannot start the start-up thread\n";
    std::abort();
  }
  pthread_join(th, nullptr);
  return job.ok;
}

}  // namespace

int run() {
  BuildJob job;
  if (!build_context_on_thread(job)) {
    std::cerr << "wombi: cannot build the application context\n";
    return 101;
  }
#ifdef WOMBI_TEST_UPDATER
  // Test builds only (a separate executable): the update endpoint and key come
  // from the test that runs it, so that it can sign with a key of its own.
  std::cerr << "wombi: test build, update settings from the environment\n";
  if (const char* v = std::getenv("WOMBI_TEST_UPDATE_ENDPOINT")) job.ctx.update_endpoint = v;
  if (const char* v = std::getenv("WOMBI_TEST_UPDATE_PUBLIC_KEY")) job.ctx.update_public_key = v;
#endif
  set_updater_settings({job.ctx.update_endpoint, job.ctx.update_public_key, job.ctx.version});
  Folders folders = data_folders();
  std::unique_ptr<App> app;
  std::unique_ptr<Dispatcher> dispatcher;

  platform::DesktopHooks hooks;
  hooks.serve = [](const std::string& path) -> std::optional<platform::ServedFile> {
    auto bytes = asset_bytes(path);
    if (!bytes) return std::nullopt;
    return platform::ServedFile{content_type_for(path), std::move(*bytes)};
  };
  hooks.picture_bytes = [&folders](const pictures::PictureSource& src) -> std::optional<std::string> {
    if (!src.asset.empty()) return asset_bytes(src.asset);
    return installed_character_file(folders, src.character, src.file);
  };
  hooks.setup = [&](platform::Platform& p) -> Status {
    app = std::make_unique<App>(p, folders);
    dispatcher = std::make_unique<Dispatcher>(*app, all_commands());
    return setup_app(*app);
  };
  hooks.second_instance = [&] {
    if (app) on_second_instance(*app);
  };
  hooks.page_message = [&](const std::string& label, const std::string& text) {
    if (dispatcher) dispatcher->on_page_message(label, text);
  };
  hooks.loop_ended = [&](int code) {
    // Quitting abandons the work in flight: running transfers stop at once,
    // work waiting for the main loop gives up, and what still runs after a
    // moment is left behind as the process ends. The pools stop before the
    // shell, the tray and the desktop they reach go.
    net::abort_all_transfers();
    if (app) app->main_loop_ended();
    auto until = std::chrono::steady_clock::now() + kQuitGrace;
    bool idle = wait_manifest_refreshes_until(until);
    idle = (!dispatcher || dispatcher->stop(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                until - std::chrono::steady_clock::now()))) &&
           idle;
    if (!idle) platform::end_process(code);
    dispatcher.reset();
  };

  platform::DesktopOptions options;
  options.app_id = job.ctx.identifier;
  if (!folders.local.empty()) options.profile_dir = (folders.local / "webview").string();
  options.first_window = job.ctx.pet_window;
  return platform::run_desktop(options, hooks);
}

}  // namespace wombi
