#pragma once
// The interface language: "zh-Hant" (default and fallback) or "en".
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/call.h"
#include "shell/folders.h"

namespace wombi {

// The desktop's locale (first non-empty of LC_ALL, LC_MESSAGES, LANG) as an
// interface language.
std::string system_language(const EnvReader& env = real_env);
// A locale name as an interface language: "zh..." and anything unknown give
// "zh-Hant", "en..." gives "en".
std::string language_of_locale_name(const std::string& name);

// LocaleReport {locale, source, system}; reads config.json, changes nothing.
json resolve_locale(const Folders& folders, const EnvReader& env = real_env);

// The process-wide current language; empty until start-up sets it.
void set_locale(const std::string& locale);
std::string current_locale();
// The current language, or "zh-Hant" while none is set.
std::string ui_language();

// Re-resolves the language from config.json and makes it current. Answers
// whether it changed.
bool apply_locale_from_config(App& app, const EnvReader& env = real_env);

// app_locale: the LocaleReport.
Answer cmd_app_locale(App& app, const Call& call);
// set_locale_pref {locale}: "auto", "zh-Hant" or "en".
Answer cmd_set_locale_pref(App& app, const Call& call);

}  // namespace wombi
