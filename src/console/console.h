#pragma once
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/call.h"

namespace wombi {

// Opens the console window, on `page` when one is given, or shows and focuses
// the open one and sends it "console-goto" with the page. A window that cannot
// be created is reported on the standard error stream only. Main loop only.
void open_console_at(App& app, const std::optional<std::string>& page);

// A page text the console may be sent to: ASCII letters and digits, not empty.
bool is_console_page_text(const std::string& page);

// open_settings {page?}: opens or focuses the console; a page that is not
// letters and digits opens it without one. Answers null once it has run.
Answer cmd_open_settings(App& app, const Call& call);

}  // namespace wombi
