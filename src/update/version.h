#pragma once
// Release versions: semantic versions ("1.4.1", "2.0.0-beta.2", "v1.5.0"),
// ordered by semantic-version precedence (build metadata does not count).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wombi {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

std::optional<Version> parse_version(std::string_view text);
// <0, 0 or >0 as a is lower than, equal to or higher than b.
int compare_versions(const Version& a, const Version& b);

}  // namespace wombi
