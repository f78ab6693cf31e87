#include "slots/picks.h"

#include "shell/files.h"

namespace wombi {

PetPicks& pet_picks() {
  static PetPicks picks;
  return picks;
}

std::string pet_label(const std::string& slot) {
  return slot == "a" ? "pet" : "pet" + slot;
}

void read_startup_picks(const Folders& folders) {
  std::string a = "cat_orange";
  std::map<std::string, std::string> companions;
  if (auto text = read_file(roaming_file(folders, "session.json"))) {
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_object()) {
      if (doc.contains("a") && doc["a"].is_string() && !doc["a"].get<std::string>().empty()) a = doc["a"];
      for (const char* s : {"b", "c", "d"}) {
        if (doc.contains(s) && doc[s].is_string() && !doc[s].get<std::string>().empty()) companions[s] = doc[s];
      }
    }
  }
  auto& picks = pet_picks();
  std::lock_guard lk(picks.mutex);
  picks.a = a;
  picks.companions = companions;
}

Status open_pet_window(App& app, const std::string& slot, const std::string& pick) {
  std::string label = pet_label(slot);
  if (app.shell().has_window(label)) {
    app.emit_all("set-pet", json{{"slot", slot}, {"pet", pick}});
    return {};
  }
  platform::WindowSpec spec;
  spec.label = label;
  spec.page = "index.html?slot=" + slot;
  spec.title = "Perchling";
  return app.shell().create_window(spec);
}

}  // namespace wombi
