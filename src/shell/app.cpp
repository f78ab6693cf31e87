#include "shell/app.h"

#include <cwctype>
#include <locale>

namespace wombi {

App::App(platform::Platform platform, Folders folders) : platform_(platform), folders_(std::move(folders)) {}

namespace {
// Decodes one UTF-8 code point; returns false on a malformed sequence.
bool next_code_point(const std::string& s, size_t& i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 0x2) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return true;
}

bool unicode_alnum(char32_t cp) {
  static const std::locale loc = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (...) {
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::ctype<wchar_t>>(loc).is(std::ctype_base::alnum, static_cast<wchar_t>(cp));
}
}  // namespace

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  size_t i = 0;
  while (i < name.size()) {
    char32_t cp = 0;
    if (!next_code_point(name, i, cp)) return false;
    if (cp < 0x80) {
      if (!(std::isalnum(static_cast<int>(cp)) || cp == '-' || cp == '/' || cp == ':' || cp == '_')) return false;
    } else if (!unicode_alnum(cp)) {
      return false;
    }
  }
  return true;
}

bool App::emit_all(const std::string& name, const json& payload) {
  if (!valid_event_name(name)) return false;
  std::string text = payload.dump();
  auto send = [this, name, text] {
    for (const auto& label : platform_.shell->window_labels()) platform_.shell->send_event(label, name, text);
  };
  // Windows are touched only on the main loop.
  platform_.shell->post_to_main(send);
  return true;
}

}  // namespace wombi
