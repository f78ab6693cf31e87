/*
 * Keeps which character sits in each slot, in one shared PetPicks, and mirrors it to session.json.
 * Start-up reads the file into memory; a later change alters the memory first and writes the whole
 * record under the same lock, so the file follows the order of the changes. Window and menu work
 * comes after the lock is released, with the label from pet_label linking a slot to its window.
 */
#include "slots/picks.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

#include "shell/files.h"
#include "slots/tray_menu.h"

namespace wombi {

PetPicks& pet_picks() {
  static PetPicks picks;
  return picks;
}

bool is_slot(const std::string& slot) {
  return std::any_of(SLOTS.begin(), SLOTS.end(), [&](const char* s) { return slot == s; });
}

std::string pet_label(const std::string& slot) {
  return slot == "a" ? "pet" : "pet" + slot;
}

std::filesystem::path session_path(const Folders& folders) {
  return roaming_file(folders, "session.json");
}

// Answers a copy, so the result stays usable after the lock is released. An unknown slot reads as
// empty.
std::optional<std::string> picks_get(const PetPicks& picks, const std::string& slot) {
  if (slot == "a") return picks.main;
  auto it = picks.others.find(slot);
  if (it == picks.others.end()) return std::nullopt;
  return it->second;
}

nlohmann::ordered_json picks_record(const PetPicks& picks) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const char* s : SLOTS) {
    auto p = picks_get(picks, s);
    doc[s] = p ? nlohmann::ordered_json(*p) : nlohmann::ordered_json(nullptr);
  }
  return doc;
}

Status save_picks(const Folders& folders, const PetPicks& picks) {
  auto path = session_path(folders);
  std::error_code ec;
  // The error_code overload keeps a folder failure from throwing; the write below decides the
  // status that is answered.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto s = write_file_atomic(path, picks_record(picks).dump()); !s) {
    // the pick still holds until exit, but the next start will not have it
    std::cerr << "保存寵物選擇失敗：" << s.error() << "\n";
    return fail("IO", "保存寵物選擇失敗：" + s.error());
  }
  return {};
}

// "@line" is matched whole and first, because '@' is outside the set tested below. 64 bytes pass,
// 65 do not; capitals, '-', '.' and '/' are refused.
bool valid_pick(std::string_view pick) {
  if (pick == "@line") return true;
  if (pick.empty() || pick.size() > kMaxPickBytes) return false;
  return std::all_of(pick.begin(), pick.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

void read_startup_picks(const Folders& folders) {
  std::string main = "cat_orange";
  std::map<std::string, std::string> others;
  if (auto text = read_file(session_path(folders))) {
    // With exceptions off, broken text gives a discarded value, which is not an object, so the
    // defaults above stand.
    json doc = json::parse(*text, nullptr, false);
    // Each key is judged alone: a missing, non-string or empty value leaves that slot at its
    // default and the others still count.
    auto text_at = [&](const char* key) -> std::optional<std::string> {
      if (!doc.contains(key) || !doc[key].is_string()) return std::nullopt;
      std::string v = doc[key];
      if (v.empty()) return std::nullopt;
      return v;
    };
    if (doc.is_object()) {
      if (auto a = text_at("a")) main = *a;
      for (const char* s : {"b", "c", "d"}) {
        if (auto v = text_at(s)) others[s] = *v;
      }
    }
  }
  auto& picks = pet_picks();
  std::lock_guard lk(picks.mutex);
  picks.main = main;
  picks.others = others;
}

std::string url_component(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte is unsigned so that c >> 4 stays within 0..15 for UTF-8 bytes too. '&' is 0x26,
  // giving "%26"; '@' is kept, so "@line" passes unchanged.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void open_pet_window(App& app, const std::string& slot, const std::string& pick) {
  std::string label = pet_label(slot);
  auto& shell = app.shell();
  if (shell.has_window(label)) {
    app.emit_all("set-pet", json{{"slot", slot}, {"pet", pick}});
    return;
  }
  // Slot b gets x = 300, c 440 and d 580, so new windows do not open on top of each other.
  int index = slot == "c" ? 1 : slot == "d" ? 2 : 0;
  platform::WindowSpec spec;
  spec.label = label;
  spec.page = "index.html?slot=" + url_component(slot) + "&pet=" + url_component(pick);
  spec.title = "Perchling";
  spec.x = 300 + 140 * index;
  spec.y = 100;
  spec.width = 180;
  spec.height = 180;
  spec.pet_window = true;
  spec.focus = false;
  if (auto s = shell.create_window(spec); !s) {
    std::string letter = slot;
    for (auto& c : letter) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::cerr << "開啟寵物" << letter << "視窗失敗：" << s.error() << "\n";
    return;
  }
  (void)shell.set_ignore_mouse(label, true);
}

Status empty_slot(App& app, const std::string& slot) {
  if (!is_slot(slot) || slot == "a") return {};
  auto& picks = pet_picks();
  std::unique_lock lk(picks.mutex);
  picks.others.erase(slot);
  // A failed save does not stop the rest: window and menu follow the picks in memory, and the
  // failure is answered last.
  Status saved = save_picks(app.folders(), picks);
  // Must come before refresh_tray, which locks this same non-recursive mutex to read the picks.
  lk.unlock();
  std::string label = pet_label(slot);
  if (app.shell().has_window(label)) app.shell().close_window(label);
  (void)refresh_tray(app);
  return saved;
}

Answer cmd_startup_picks(App&, const Call&) {
  auto& picks = pet_picks();
  std::lock_guard lk(picks.mutex);
  return picks_record(picks);
}

}  // namespace wombi
