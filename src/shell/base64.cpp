/*
 * Decodes a whole base64 text through libsodium; a failed library start, a decoding error and
 * leftover text all give nullopt.
 */
#include "shell/base64.h"

#include <sodium.h>

namespace wombi {

std::optional<std::string> from_base64(std::string_view text) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // With `end` given, the library can stop at a foreign character and still report success.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace wombi
