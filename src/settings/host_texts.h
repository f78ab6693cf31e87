#pragma once
// The host's own texts (tray, console title, built-in character names).
#include <optional>
#include <string>

namespace wombi {

// Both dictionaries as JSON text, key to text, the same keys in both.
extern const char* const HOST_TEXTS_ZH_HANT;
extern const char* const HOST_TEXTS_EN;

// The text of `key` in the current language; English misses fall back to
// Traditional Chinese; nothing when neither has it.
std::optional<std::string> tr_opt(const std::string& key);
// tr_opt, or the key itself.
std::string tr(const std::string& key);

}  // namespace wombi
