/*
 * Decides the interface language and keeps it in one process-wide string. A valid ui.locale in
 * config.json wins, otherwise the environment decides. Resolving only reads; the language changes
 * when the result is passed to set_locale, as applying the config and the preference command both
 * do.
 */
#include "settings/locale.h"

#include <mutex>
#include <shared_mutex>

#include "settings/config.h"
#include "shell/args.h"
#include "shell/utf8.h"

namespace wombi {

namespace {
// Guards g_locale. Readers share it and current_locale returns a copy, so nobody holds a reference
// while a writer replaces the string.
std::shared_mutex g_lock;
std::string g_locale;  // empty until start-up sets it

std::string report_locale(const json& report) {
  auto it = report.find("locale");
  if (it != report.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  return "zh-Hant";
}
}  // namespace

std::string language_of_locale_name(const std::string& name) {
  if (name.size() <= 1 || !valid_utf8(name)) return "zh-Hant";
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Only the prefix counts: "en_US.UTF-8" gives "en", and "zh_CN" gives "zh-Hant".
  if (lower.rfind("zh", 0) == 0) return "zh-Hant";
  if (lower.rfind("en", 0) == 0) return "en";
  return "zh-Hant";
}

std::string system_language(const EnvReader& env) {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first non-empty variable decides even if its language is unknown: LC_ALL=C with
    // LANG=en_US.UTF-8 gives "zh-Hant".
    if (auto v = env(var); v && !v->empty()) return language_of_locale_name(*v);
  }
  return "zh-Hant";
}

json resolve_locale(const Folders& folders, const EnvReader& env) {
  std::string sys = system_language(env);
  json doc = load_config_value(folders);
  if (doc.is_object()) {
    auto ui = doc.find("ui");
    if (ui != doc.end() && ui->is_object()) {
      auto loc = ui->find("locale");
      if (loc != ui->end() && loc->is_string()) {
        std::string v = loc->get<std::string>();
        // "auto" or any other value falls through to the system language.
        if (v == "en" || v == "zh-Hant") return json{{"locale", v}, {"source", "config"}, {"system", sys}};
      }
    }
  }
  return json{{"locale", sys}, {"source", "auto"}, {"system", sys}};
}

void set_locale(const std::string& locale) {
  std::unique_lock lk(g_lock);
  g_locale = locale;
}

std::string current_locale() {
  std::shared_lock lk(g_lock);
  return g_locale;
}

std::string ui_language() {
  std::string l = current_locale();
  return l.empty() ? "zh-Hant" : l;
}

// The first call after start-up answers true, because the empty string differs from any resolved
// language.
bool apply_locale_from_config(App& app, const EnvReader& env) {
  std::string before = current_locale();
  std::string now = report_locale(resolve_locale(app.folders(), env));
  set_locale(now);
  return now != before;
}

Answer cmd_app_locale(App& app, const Call&) { return resolve_locale(app.folders()); }

Answer cmd_set_locale_pref(App& app, const Call& call) {
  auto locale = arg<std::string>(call, "locale");
  if (!locale) return locale.failure();
  if (*locale != "auto" && *locale != "zh-Hant" && *locale != "en") {
    return fail("BAD_INPUT", "不支援的語言：" + *locale);
  }
  if (auto s = save_ui_pref(app.folders(), "locale", *locale); !s) return s.failure();
  // Resolved again after the save, so "auto" becomes a real language before it is stored and
  // broadcast.
  std::string now = report_locale(resolve_locale(app.folders()));
  set_locale(now);
  app.emit_all("locale-changed", json{{"locale", now}});
  return json(nullptr);
}

}  // namespace wombi
