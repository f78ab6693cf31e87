#pragma once
// Serialising JSON is recursive: values from files and the network are
// checked for depth before anything writes them out.
#include <cstddef>
#include <utility>
#include <vector>

namespace wombi {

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
