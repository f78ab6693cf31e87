#include "app/startup.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "autostart/autostart.h"
#include "console/console.h"
#include "settings/locale.h"
#include "shell/executable.h"
#include "shell/assets.h"
#include "slots/picks.h"
#include "slots/tray_menu.h"
#include "vault/client.h"

namespace wombi {

namespace {
// The public half of the key that signs release packages: the base64 text of
// its minisign public-key file. The secret half is never in this tree.
constexpr const char* kReleasePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzRCMUVFOEE4NjVBQUZGNApSV1QwcjFxR2l1Nnh4RnlLMWV6T2JSbEg3bUFGUzhHdkVCcXNCcDk1OHNmb1VkdlRPL3E4K1Z6RQo=";
}  // namespace

AppContext build_context() {
  AppContext ctx;
  auto& w = ctx.pet_window;
  w.label = "pet";
  w.page = "index.html";
  w.title = "Perchling";
  w.x = 100;
  w.y = 100;
  w.width = 180;
  w.height = 180;
  w.pet_window = true;
  w.visible = true;
  w.focus = false;
  w.resizable = false;
  ctx.update_endpoint = std::string(kBuiltinVaultBase) + "/api/v1/app/update/{{target}}/{{current_version}}";
  ctx.update_public_key = kReleasePublicKey;
  ctx.asset_count = assets_gen::kAssetCount;
  ctx.script_digest_count = assets_gen::kDigestCount;
  return ctx;
}

Status setup_app(App& app) {
  // 1. Interface language.
  json report = resolve_locale(app.folders());
  std::string locale = report.contains("locale") && report["locale"].is_string() ? report["locale"].get<std::string>()
                                                                                  : "zh-Hant";
  set_locale(locale);
  // 2. Slot picks.
  read_startup_picks(app.folders());
  // 3 and 4. Tray menu and icon: failures end the program.
  auto menu = build_tray_menu(app);
  if (!menu) return menu.failure();
  if (!app.platform().tray) return Failure{"no tray"};
  App* appp = &app;
  write_tray_icons(app);
  if (auto s = app.platform().tray->create("main", tray_icon_dir(app), kTrayIcon, "Perchling", *menu,
                                           [appp](const std::string& id) { (void)on_tray_menu(*appp, id); });
      !s) {
    return s;
  }
  // 5. The pet page's hit test takes the mouse back over the pet.
  if (app.shell().has_window("pet")) (void)app.shell().set_ignore_mouse("pet", true);
  // 6. Companion windows, opened with the lock released.
  std::map<std::string, std::string> companions;
  {
    auto& picks = pet_picks();
    std::lock_guard lk(picks.mutex);
    companions = picks.others;
  }
  for (const char* slot : {"b", "c", "d"}) {
    auto it = companions.find(slot);
    if (it == companions.end()) continue;
    open_pet_window(app, slot, it->second);
  }
  // 7. Start-at-login repair; development builds are left alone.
  repair_autostart(current_exe());
  // 8. Console on request.
  if (std::getenv("WOMBI_OPEN_CONSOLE") != nullptr) open_console_at(app, std::nullopt);
  return {};
}

void on_second_instance(App& app) {
  auto& shell = app.shell();
  for (const char* slot : {"a", "b", "c", "d"}) {
    std::string label = pet_label(slot);
    if (shell.has_window(label)) shell.show_window(label);
  }
  if (shell.has_window("console")) {
    shell.show_window("console");
    shell.focus_window("console");
  }
}

}  // namespace wombi
