/*
 * Collects what the tray menu needs anew on each call, bringing library and legacy characters into
 * the one PetChoice shape and wrapping label and text lookups as callbacks, so the menu code needs
 * no settings calls.
 */
#include "slots/tray_sources.h"

#include "characters/characters.h"
#include "settings/config.h"
#include "settings/host_texts.h"

namespace wombi {

TraySources tray_sources(App& app) {
  TraySources s;
  s.settings = load_config_value(app.folders());
  for (const auto& p : list_pets(app.folders())) s.library.push_back({p.id, p.emoji, p.display_name});
  for (const auto& p : legacy_characters()) s.legacy.push_back({p.id, p.emoji, p.default_name});
  s.label = [](const json& settings, const PetChoice& pet) {
    return pet_display_label(settings, pet.id, pet.emoji, pet.default_name);
  };
  s.tr = [](const std::string& key) { return tr(key); };
  return s;
}

}  // namespace wombi
