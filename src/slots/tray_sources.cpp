#include "slots/tray_sources.h"

#include "settings/config.h"
#include "settings/host_texts.h"

namespace wombi {

const std::vector<PetChoice>& legacy_pets() {
  static const std::vector<PetChoice> pets = {
      {"shiba", "🐕", "小柴"},
      {"bunny", "🐰", "雪球"},
      {"hamster", "🐹", "金金"},
  };
  return pets;
}

namespace {
std::vector<PetChoice> library_pets() {
  return {{"cat_orange", "🐱", tr_opt("pet.name.cat_orange").value_or("小橘")},
          {"arowana_silver", "🐟", tr_opt("pet.name.arowana_silver").value_or("銀龍魚")}};
}

std::string label_of(const json& settings, const PetChoice& pet) {
  std::string name;
  if (settings.is_object() && settings.contains("pets") && settings["pets"].is_object() &&
      settings["pets"].contains(pet.id) && settings["pets"][pet.id].is_object()) {
    const json& entry = settings["pets"][pet.id];
    if (entry.contains("customName") && entry["customName"].is_string()) {
      std::string v = entry["customName"];
      auto b = v.find_first_not_of(" \t\r\n");
      auto e = v.find_last_not_of(" \t\r\n");
      if (b != std::string::npos) name = v.substr(b, e - b + 1);
    }
  }
  if (name.empty()) name = tr_opt("pet.name." + pet.id).value_or(pet.default_name);
  return pet.emoji + " " + name;
}
}  // namespace

TraySources tray_sources(App& app) {
  TraySources s;
  s.settings = load_config_value(app.folders());
  s.library = library_pets();
  s.legacy = legacy_pets();
  s.label = label_of;
  s.tr = [](const std::string& key) { return tr(key); };
  return s;
}

}  // namespace wombi
