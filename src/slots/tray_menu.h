#pragma once
// The tray icon's menu and the one handler of its actions.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "shell/app.h"
#include "shell/commands.h"

namespace wombi {

// A character the tray can offer, with its label already made.
struct OfferedPet {
  std::string id;
  std::string label;
};

// A character as the library or the legacy table lists it.
struct PetChoice {
  std::string id;
  std::string emoji;
  std::string default_name;
};

using TextFn = std::function<std::string(const std::string& key)>;
using LabelFn = std::function<std::string(const json& settings, const PetChoice& pet)>;

// The offered characters in order: library ones unless disabled, then legacy
// ones only when enabled.
std::vector<OfferedPet> offered_pets(const json& settings, const std::vector<PetChoice>& library,
                                     const std::vector<PetChoice>& legacy, const LabelFn& label);

// The whole menu as plain data, from the picks of every slot.
std::vector<platform::MenuItem> tray_menu_model(const std::map<std::string, std::optional<std::string>>& picks,
                                                const std::vector<OfferedPet>& offered, bool autostart,
                                                const TextFn& tr);

Result<std::vector<platform::MenuItem>> build_tray_menu(App& app);
// The action handler for a menu id (menu events, menu_action, pet_hide).
// A refused pick or a session.json that cannot be written is answered.
Status on_tray_menu(App& app, const std::string& id);
// Rebuilds the tray menu and sets it on the tray icon.
Status refresh_tray(App& app);

// Tray images, written beside the other local files and set by name.
inline constexpr const char* kTrayIcon = "wombi-tray";
inline constexpr const char* kTrayBadgeIcon = "wombi-tray-badge";
std::string tray_icon_dir(const App& app);
void write_tray_icons(const App& app);

Answer cmd_menu_action(App& app, const Call& call);
Answer cmd_tray_update_badge(App& app, const Call& call);
Answer cmd_refresh_tray(App& app, const Call& call);

}  // namespace wombi
