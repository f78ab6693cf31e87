#pragma once
// Nesting limits for JSON from outside (the web service, files on disk).
// Serialising and walking documents is recursive, so a deeply nested text is
// refused before it is parsed, and a parsed value is checked before anything
// writes it out.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wombi {

inline constexpr size_t kJsonDepthLimit = 128;

// True when arrays and objects in `text` nest deeper than `limit`.
inline bool json_nests_deeper_than(std::string_view text, size_t limit = kJsonDepthLimit) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

inline std::string json_too_deep_reason(size_t limit = kJsonDepthLimit) {
  return "nesting deeper than " + std::to_string(limit) + " levels";
}

// True when some value inside `v` sits more than `limit` containers deep.
// Walks with its own stack, so any depth is safe to ask about.
template <class Json>
bool json_deeper_than(const Json& v, size_t limit) {
  std::vector<std::pair<const Json*, size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace wombi
