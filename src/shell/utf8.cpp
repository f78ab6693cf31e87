/*
 * Decodes, checks, repairs, counts and trims UTF-8 text. Validation, repair and trimming share one
 * decoder, which reports a malformed sequence as U+FFFD with length 1, so a loop stepping by the
 * returned length always moves on.
 */
#include "shell/utf8.h"

namespace wombi {

// Needs i < s.size(). E4 B8 AD gives 4, then 0x138, then U+4E2D with length 3.
DecodedChar utf8_decode_at(std::string_view s, size_t i) {
  constexpr DecodedChar kBad{0xFFFD, 1, false};
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1, true};
  size_t len;
  char32_t cp, least;
  // C0, C1 and F5..FF can only start overlong forms or values past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, least = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, least = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, least = 0x10000;
  else return kBad;
  if (s.size() - i < len) return kBad;
  for (size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // `least` catches overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are refused
  // too.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  return {cp, len, true};
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = utf8_decode_at(s, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto d = utf8_decode_at(s, i);
    // Each bad byte gets its own replacement: a cut-off E4 B8 becomes two.
    if (d.ok) out.append(s.substr(i, d.len));
    else out += "\xEF\xBF\xBD";
    i += d.len;
  }
  return out;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes, without validating.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto d = utf8_decode_at(s, begin);
    // A malformed byte decodes to U+FFFD, which is not white space, so it ends the trimming and is
    // kept unchanged.
    if (!is_unicode_white_space(d.cp)) break;
    begin += d.len;
  }
  size_t end = begin;  // one past the last character that is not white space
  for (size_t i = begin; i < s.size();) {
    auto d = utf8_decode_at(s, i);
    i += d.len;
    if (!is_unicode_white_space(d.cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace wombi
