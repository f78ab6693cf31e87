#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/utf8.h"

using namespace wombi;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

}  // namespace

TEST(Utf8, ValidationAndLossyConversion) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;  // one U+FFFD per byte that starts no well-formed sequence
  };
  const std::string f = kFffd;
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC2\x80", true, "\xC2\x80"},                   // U+0080, the first two-byte value
      {"\xDF\xBF", true, "\xDF\xBF"},                   // U+07FF
      {"\xE0\xA0\x80", true, "\xE0\xA0\x80"},           // U+0800
      {"日曆", true, "日曆"},
      {"\xED\x9F\xBF", true, "\xED\x9F\xBF"},           // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true, "\xEE\x80\x80"},           // U+E000, just above them
      {"\xF0\x9F\x90\xB1", true, "\xF0\x9F\x90\xB1"},   // U+1F431
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},   // U+10FFFF
      // Overlong forms.
      {"\xC0\x80", false, f + f},
      {"\xC1\xBF", false, f + f},
      {"\xE0\x80\x80", false, f + f + f},
      {"\xE0\x9F\xBF", false, f + f + f},
      {"\xF0\x8F\xBF\xBF", false, f + f + f + f},
      // Surrogates.
      {"\xED\xA0\x80", false, f + f + f},
      {"\xED\xBF\xBF", false, f + f + f},
      {"a\xED\xA0\xBD\xED\xB8\x80z", false, "a" + f + f + f + f + f + f + "z"},  // a CESU-8 pair
      // Past U+10FFFF and bytes that never start anything.
      {"\xF4\x90\x80\x80", false, f + f + f + f},
      {"\xF5\x80\x80\x80", false, f + f + f + f},
      {"\xF8\x88\x80\x80\x80", false, f + f + f + f + f},
      {"\xFE\xFF", false, f + f},
      {"\x80", false, f},
      {"a\xBFz", false, "a" + f + "z"},
      // Truncated sequences, at the end and followed by more text.
      {"\xC3", false, f},
      {"\xE2\x82", false, f + f},
      {"\xF0\x9F\x90", false, f + f + f},
      {"\xE2\x82" "A", false, f + f + "A"},
      {"\xF0\x9F\x90\xB1\xF0\x9F", false, "\xF0\x9F\x90\xB1" + f + f},
      {"\xC3" "\xC3\xA9", false, f + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.valid) << hex(c.text);
    EXPECT_EQ(lossy_utf8(c.text), c.lossy) << hex(c.text);
    EXPECT_TRUE(valid_utf8(lossy_utf8(c.text))) << hex(c.text);
  }
}

TEST(Utf8, DecodesCodePointsAndTheirLength) {
  struct Case {
    std::string text;
    size_t at;
    char32_t cp;
    size_t len;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"A", 0, U'A', 1, true},
      {"\xC3\xA9", 0, 0xE9, 2, true},
      {"x\xE6\x97\xA5", 1, 0x65E5, 3, true},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
      {"\xC3\xA9", 1, 0xFFFD, 1, false},   // a continuation byte on its own
      {"\xE6\x97", 0, 0xFFFD, 1, false},   // truncated: the bytes past the end are never read
      {"\xC1\x81", 0, 0xFFFD, 1, false},   // overlong "A"
      {"\xED\xA0\x80", 0, 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    auto d = utf8_decode_at(c.text, c.at);
    EXPECT_EQ(static_cast<uint32_t>(d.cp), static_cast<uint32_t>(c.cp)) << hex(c.text) << "@" << c.at;
    EXPECT_EQ(d.len, c.len) << hex(c.text) << "@" << c.at;
    EXPECT_EQ(d.ok, c.ok) << hex(c.text) << "@" << c.at;
  }
}

TEST(Utf8, LengthCountsCodePoints) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("abc"), 3u);
  EXPECT_EQ(utf8_length("日曆a\xF0\x9F\x90\xB1"), 4u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceFromBothEnds) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"  code \t\n", "code"},
      {"\xE3\x80\x80" "AB12\xC2\xA0", "AB12"},         // ideographic space, no-break space
      {"\xE2\x80\xA8" "a b\xE2\x80\x8A", "a b"},       // line separator, hair space; inner space kept
      {"\xC2\x85\x0B\x0C\r", ""},                      // nothing but white space
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},        // U+200B is not white space
      {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},        // nor is U+FEFF
      {"\xE1\x9A\x80" "日" "\xE2\x81\x9F", "日"},      // U+1680, U+205F
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.want) << hex(c.text);
}
