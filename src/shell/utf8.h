#pragma once
// UTF-8 text: the one decoder every area uses. Well-formed means the shortest
// form of a code point up to U+10FFFF that is not a surrogate.
#include <cstddef>
#include <string>
#include <string_view>

namespace wombi {

// The code point that starts at s[i] (i < s.size()) and how many bytes it
// takes. A byte that does not start a well-formed sequence gives U+FFFD,
// one byte long, and `ok` false.
struct DecodedChar {
  char32_t cp;
  size_t len;
  bool ok;
};
DecodedChar utf8_decode_at(std::string_view s, size_t i);

bool valid_utf8(std::string_view s);

// The text with every byte that does not start a well-formed sequence
// replaced by U+FFFD (one replacement per byte).
std::string lossy_utf8(std::string_view s);

// The number of bytes that are not continuation bytes: the code points of
// well-formed text.
size_t utf8_length(std::string_view s);

// Unicode White_Space.
bool is_unicode_white_space(char32_t cp);
// Removes Unicode white space from both ends.
std::string trim_unicode_space(std::string_view s);

}  // namespace wombi
