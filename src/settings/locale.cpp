#include "settings/locale.h"

#include <mutex>
#include <shared_mutex>

namespace wombi {

namespace {
std::shared_mutex g_lock;
std::string g_locale;  // empty until set
}  // namespace

json resolve_locale(const Folders&, const EnvReader&) {
  return json{{"locale", "zh-Hant"}, {"source", "auto"}, {"system", "zh-Hant"}};
}

void set_locale(const std::string& locale) {
  std::unique_lock lk(g_lock);
  g_locale = locale;
}

std::string current_locale() {
  std::shared_lock lk(g_lock);
  return g_locale;
}

}  // namespace wombi
