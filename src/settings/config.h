#pragma once
// config.json: the settings document the pages own and the host stores.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/call.h"
#include "shell/folders.h"

namespace wombi {

std::filesystem::path config_path(const Folders& folders);
// Beside config.json: config.v1.bak, config.reset.bak, config.unreadable.bak.
std::filesystem::path config_backup_path(const Folders& folders, std::string_view ext);

// Strict JSON as the pages write it: valid UTF-8, no byte order mark, at most
// 128 levels of nesting. On failure, the reason.
Result<json> parse_json_text(std::string_view text);

// The host rewrite form: ascending keys, two-space indentation, no final newline.
std::string host_rewrite(const json& doc);

// config.json parsed; null when missing, unreadable, not UTF-8 or not JSON.
json load_config_value(const Folders& folders);

// Sets ui.<key> to `value` and rewrites the file; IO on failure.
Status save_ui_pref(const Folders& folders, const std::string& key, const std::string& value);

// min(3, max(0.25, size)) rounded to hundredths, halves away from zero.
double clamp_pet_size(double size);

Answer cmd_load_config(App& app, const Call& call);
Answer cmd_save_config(App& app, const Call& call);
Answer cmd_reset_config(App& app, const Call& call);
Answer cmd_set_ui_pref(App& app, const Call& call);
Answer cmd_set_pet_size(App& app, const Call& call);

}  // namespace wombi
