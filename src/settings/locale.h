#pragma once
#include <string>

#include "shell/call.h"
#include "shell/folders.h"

namespace wombi {

// LocaleReport {locale, source, system}.
json resolve_locale(const Folders& folders, const EnvReader& env = real_env);
// The process-wide interface language ("zh-Hant" or "en").
void set_locale(const std::string& locale);
std::string current_locale();

}  // namespace wombi
