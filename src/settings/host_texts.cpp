/*
 * Holds two JSON dictionaries and looks texts up in them by key. A lookup asks current_locale
 * first, tries English only for "en", and otherwise, or on a miss, reads the Chinese dictionary.
 * The dictionaries are parsed on first use and kept for the life of the process.
 */
#include "settings/host_texts.h"

#include <nlohmann/json.hpp>

#include "settings/locale.h"

namespace wombi {

// Placeholders such as {slot} come back unfilled from tr, so the caller has to replace them.
const char* const HOST_TEXTS_ZH_HANT = R"TXT({
  "tray.petA": "寵物A 🐾（主寵）",
  "tray.petSlot": "寵物{slot} 🐾",
  "tray.none": "無（不開這隻）",
  "tray.linePet": "我的 LINE 寵物 🔗",
  "tray.size": "大小 📏",
  "tray.console": "設定 ⚙️",
  "tray.autostart": "開機自啟",
  "tray.toggle": "顯示 / 隱藏",
  "tray.quit": "離開",
  "win.console": "Perchling 設定主控台",
  "tray.size.big": "大（100%）",
  "tray.size.small": "小（70%）",
  "pet.name.cat_orange": "小橘",
  "pet.name.arowana_silver": "銀龍魚",
  "pet.name.shiba": "小柴",
  "pet.name.bunny": "雪球",
  "pet.name.hamster": "金金"
})TXT";

// "Start with Windows" would be wrong on this desktop.
const char* const HOST_TEXTS_EN = R"TXT({
  "tray.petA": "Pet A 🐾 (main)",
  "tray.petSlot": "Pet {slot} 🐾",
  "tray.none": "None (don't open)",
  "tray.linePet": "My LINE pet 🔗",
  "tray.size": "Size 📏",
  "tray.console": "Settings ⚙️",
  "tray.autostart": "Start at login",
  "tray.toggle": "Show / hide",
  "tray.quit": "Quit",
  "win.console": "Perchling Settings",
  "tray.size.big": "Large (100%)",
  "tray.size.small": "Small (70%)",
  "pet.name.cat_orange": "Tangerine",
  "pet.name.arowana_silver": "Silver Arowana",
  "pet.name.shiba": "Shiba",
  "pet.name.bunny": "Snowball",
  "pet.name.hamster": "Goldie"
})TXT";

namespace {
const nlohmann::json& dict(const char* text) {
  // Parsed once per dictionary; the texts are constants.
  static const nlohmann::json zh = nlohmann::json::parse(HOST_TEXTS_ZH_HANT);
  // Both texts are parsed on the first lookup, whatever the language, so a syntax error in either
  // one throws there.
  static const nlohmann::json en = nlohmann::json::parse(HOST_TEXTS_EN);
  // Compares the pointer, not the text: pass the constant itself, since a copy of the English text
  // would select Chinese.
  return text == HOST_TEXTS_EN ? en : zh;
}

std::optional<std::string> lookup(const char* text, const std::string& key) {
  const auto& d = dict(text);
  auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

std::optional<std::string> tr_opt(const std::string& key) {
  // Before start-up sets a language the locale is empty, which lands on Chinese.
  if (current_locale() == "en") {
    if (auto t = lookup(HOST_TEXTS_EN, key)) return t;
  }
  return lookup(HOST_TEXTS_ZH_HANT, key);
}

std::string tr(const std::string& key) {
  if (auto t = tr_opt(key)) return *t;
  return key;
}

}  // namespace wombi
