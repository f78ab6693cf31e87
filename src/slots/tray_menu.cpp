#include "slots/tray_menu.h"

#include <filesystem>

#include "shell/files.h"
#include "slots/picks.h"

namespace wombi {

namespace {

// session.json: compact, one key per slot, null for an empty one. Called with
// the picks lock held; a write failure leaves the picks in memory as they are.
void save_picks_locked(App& app, const PetPicks& picks) {
  nlohmann::ordered_json doc;
  doc["a"] = picks.a;
  for (const char* s : {"b", "c", "d"}) {
    auto it = picks.companions.find(s);
    doc[s] = it == picks.companions.end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(it->second);
  }
  auto path = roaming_file(app.folders(), "session.json");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)write_file_atomic(path, doc.dump());
}

// "setpet:" + slot + ":" empties a companion slot.
void set_pet_action(App& app, const std::string& rest) {
  auto colon = rest.find(':');
  if (colon == std::string::npos) return;
  std::string slot = rest.substr(0, colon);
  std::string pick = rest.substr(colon + 1);
  if (slot != "b" && slot != "c" && slot != "d") return;
  if (!pick.empty()) return;
  {
    auto& picks = pet_picks();
    std::lock_guard lk(picks.mutex);
    picks.companions.erase(slot);
    save_picks_locked(app, picks);
  }
  std::string label = pet_label(slot);
  if (app.shell().has_window(label)) app.shell().close_window(label);
  (void)refresh_tray(app);
}

}  // namespace

Result<std::vector<platform::MenuItem>> build_tray_menu(App&) {
  platform::MenuItem quit;
  quit.id = "quit";
  quit.label = "結束";
  return std::vector<platform::MenuItem>{quit};
}

void on_tray_menu(App& app, const std::string& id) {
  if (id == "quit") app.shell().quit(0);
  else if (id.rfind("setpet:", 0) == 0) set_pet_action(app, id.substr(7));
}

Status refresh_tray(App& app) {
  auto menu = build_tray_menu(app);
  if (!menu) return menu.failure();
  if (!app.platform().tray) return {};
  return app.platform().tray->set_menu(*menu);
}

}  // namespace wombi
