/*
 * Fills in the missing manifest of one language for each downloaded character, on a detached
 * thread when spawned. A shared counter under a mutex tracks the running threads, and the wait
 * functions sleep until it drops to zero.
 */
#include "store/manifest_refresh.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "characters/characters.h"
#include "net/http.h"
#include "settings/locale.h"
#include "shell/files.h"
#include "store/install.h"
#include "store/store_common.h"
#include "vault/client.h"

namespace wombi {

namespace fs = std::filesystem;

namespace {

std::mutex g_mu;
std::condition_variable g_idle;
int g_running = 0;

// One character: nothing when its copy exists, the fetch fails or the service
// has moved to another revision.
void refresh_one(App& app, const PetEntry& entry, const std::string& lang) {
  auto dir = installed_dir(app.folders(), entry.id);
  if (!dir) return;
  auto folder = parse_character_folder(dir->filename().string());
  if (!folder) return;
  const fs::path file = *dir / ("manifest." + lang + ".json");
  std::error_code ec;
  // A link counts as present even when its target is gone, so it is not replaced.
  if (fs::exists(fs::symlink_status(file, ec))) return;  // written once, never refreshed
  Answer reply = vault_get(app, "/api/v1/characters/" + entry.id + "/manifest", lang, kManifestMaxBytes);
  if (!reply || !reply->is_object()) return;
  // A folder at revision 3 ignores a reply with rev 4, whose texts may not fit the installed
  // files. A reply without an integer rev never matches, even for revision 1.
  if (integer_rev(*reply) != std::optional<int64_t>(folder->rev)) return;
  const json manifest = json::parse(reply->dump());
  if (manifest_too_wide(manifest)) return;
  (void)write_file_atomic_via(file, manifest.dump(2), *dir / temp_name_for(file.filename().string()));
}

}  // namespace

void refresh_localized_manifests(App& app) {
  const std::string lang = ui_language();
  for (const auto& entry : list_pets(app.folders())) {
    if (net::transfers_aborted()) return;  // quitting: nobody is left to hear it
    if (entry.downloaded) refresh_one(app, entry, lang);
  }
  announce_characters_changed(app);
}

void spawn_manifest_refresh(App& app, std::function<void()> then) {
  {
    // Counted before the thread starts, so a wait called right after the spawn can't miss it.
    std::lock_guard lk(g_mu);
    ++g_running;
  }
  // The thread keeps a reference to the app, which must outlive it; the wait functions allow for
  // that.
  std::thread([&app, then = std::move(then)] {
    refresh_localized_manifests(app);
    if (then && !net::transfers_aborted()) then();
    std::lock_guard lk(g_mu);
    --g_running;
    g_idle.notify_all();
  }).detach();
}

void wait_manifest_refreshes() {
  std::unique_lock lk(g_mu);
  g_idle.wait(lk, [] { return g_running == 0; });
}

bool wait_manifest_refreshes_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock lk(g_mu);
  return g_idle.wait_until(lk, until, [] { return g_running == 0; });
}

}  // namespace wombi
