#pragma once
#include <exception>
#include <string>

namespace wombi {

// The JSON parser's reason without its "[json.exception.parse_error.101] " prefix.
inline std::string json_parse_reason(const std::exception& e) {
  std::string what = e.what();
  if (!what.empty() && what[0] == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

}  // namespace wombi
