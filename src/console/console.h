#pragma once
#include <optional>
#include <string>

#include "shell/app.h"

namespace wombi {

// Opens the console window, or shows and focuses the open one.
Status open_console_at(App& app, const std::optional<std::string>& page);

}  // namespace wombi
