#pragma once
// Standard base64 text (with padding, every character used) to its bytes.
#include <optional>
#include <string>
#include <string_view>

namespace wombi {

std::optional<std::string> from_base64(std::string_view text);

}  // namespace wombi
