// Versions, release dates and the release document.
#include <gtest/gtest.h>

#include "update/release.h"
#include "update/version.h"

using namespace wombi;

// Precedence follows semantic versioning. Numbers compare as numbers (1.10.0 is above 1.9.9,
// alpha.2 below alpha.10), a pre-release ranks below its release, and a numeric identifier ranks
// below a word. A leading v and build metadata do not affect the order.
TEST(UpdateVersion, OrderAndRefusals) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const std::vector<Case> cases = {
      {"1.4.1", "1.4.1", 0},          {"1.4.2", "1.4.1", 1},           {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},        {"v1.5.0", "1.5.0", 0},          {"1.5.0+build.7", "1.5.0", 0},
      {"1.5.0-beta", "1.5.0", -1},    {"1.5.0-beta", "1.4.1", 1},      {"1.5.0-alpha.2", "1.5.0-alpha.10", -1},
      {"1.5.0-alpha", "1.5.0-alpha.1", -1}, {"1.5.0-1", "1.5.0-alpha", -1}, {"1.5.0-rc.1", "1.5.0-beta.9", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = compare_versions(*a, *b);
    // Reduces the result to its sign, so compare_versions may return any negative or positive
    // number.
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // The refusals include leading zeros, in the main numbers and in numeric pre-release parts
  // alike, empty parts after a hyphen, dot or plus, and surrounding space.
  for (const char* bad : {"", "1.4", "1.4.1.2", "01.4.1", "1.4.x", "1.4.1-", "1.4.1-01", "1.4.1-a..b", " 1.4.1", "1.4.1+"})
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
}

TEST(UpdateDate, WrittenAsDateTimeAndOffset) {
  // The hour loses its leading zero, the fraction loses trailing zeros but keeps at least one
  // digit, and the offset gains seconds. A tenth fraction digit is cut off, not rounded. A leap
  // second becomes the last nanosecond before it, 23:59:59.999999999, and an offset of -00:00 is
  // written with a plus.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2025-01-02T03:04:05Z", "2025-01-02 3:04:05.0 +00:00:00"},
      {"2025-01-02T03:04:05.500Z", "2025-01-02 3:04:05.5 +00:00:00"},
      {"2025-01-02T13:04:05.123456789+08:00", "2025-01-02 13:04:05.123456789 +08:00:00"},
      {"2025-01-02T00:00:00.0001-05:30", "2025-01-02 0:00:00.0001 -05:30:00"},
      {"2025-01-02t03:04:05.1234567891z", "2025-01-02 3:04:05.123456789 +00:00:00"},
      {"2024-02-29T23:59:60Z", "2024-02-29 23:59:59.999999999 +00:00:00"},
      {"2025-06-30T10:00:00-00:00", "2025-06-30 10:00:00.0 +00:00:00"},
  };
  // A refused date shows up as "(refused)" in the mismatch, so an empty result is never
  // dereferenced.
  for (const auto& [in, out] : cases) EXPECT_EQ(release_date_text(in).value_or("(refused)"), out) << in;
  // Dates are checked against the calendar: 29 February passes above for 2024 and fails here for
  // 2025. Second 60 is accepted at 23:59 but not at 12:30.
  for (const char* bad : {"2025-01-02", "2025-01-02T03:04:05", "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z",
                          "2025-01-02T24:00:00Z", "2025-01-02T03:04:05.Z", "2025-01-02T03:04:05+8:00",
                          "2025-01-02T03:04:05Z ", "2025-01-02 03:04:05Z", "2025-01-02T12:30:60Z"})
    EXPECT_FALSE(release_date_text(bad).has_value()) << bad;
}

TEST(UpdateRelease, DocumentsAndTheirAnswers) {
  const Version running = *parse_version("1.4.1");
  struct Case {
    const char* name;
    long status;
    const char* body;
    // The text "null" is a successful answer without an update; a null pointer marks a case that
    // must fail and so has no answer to compare.
    const char* info;    // UpdateInfo as JSON; "null": no update
    const char* reason;  // part of the failure, when it fails
  };
  // The version is compared before a package is looked for: 1.0.0 with empty platforms means no
  // update, while 1.5.0 without an entry for this platform is a failure. The last body is also
  // unclosed JSON, yet the reason must be its depth.
  const std::vector<Case> cases = {
      {"nothing newer", 204, "", "null", nullptr},
      {"same version", 200, R"({"version":"1.4.1","url":"https://x/p","signature":"s"})", "null", nullptr},
      {"older version, no package for us", 200, R"({"version":"1.0.0","platforms":{}})", "null", nullptr},
      {"notes and date", 200,
       R"({"version":"1.5.0","notes":"New","pub_date":"2025-01-02T03:04:05Z","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})",
       R"({"version":"1.5.0","notes":"New","date":"2025-01-02 3:04:05.0 +00:00:00"})", nullptr},
      {"neither notes nor date", 200, R"({"version":"v1.5.0","url":"https://x/p","signature":"s"})",
       R"({"version":"1.5.0","notes":null,"date":null})", nullptr},
      {"null notes and date", 200, R"({"version":"1.5.0","notes":null,"pub_date":null,"url":"https://x/p","signature":"s"})",
       R"({"version":"1.5.0","notes":null,"date":null})", nullptr},
      {"server error", 500, "{}", nullptr, "status 500"},
      {"not JSON", 200, "<html>", nullptr, "not a JSON object"},
      {"no version", 200, R"({"url":"https://x/p","signature":"s"})", nullptr, "no version"},
      {"bad version", 200, R"({"version":"new","url":"https://x/p","signature":"s"})", nullptr, "not a version"},
      {"bad date", 200, R"({"version":"1.5.0","pub_date":"yesterday","url":"https://x/p","signature":"s"})", nullptr, "RFC 3339"},
      {"notes not text", 200, R"({"version":"1.5.0","notes":5,"url":"https://x/p","signature":"s"})", nullptr, "notes"},
      {"no entry for us", 200, R"({"version":"1.5.0","platforms":{"windows-x86_64":{"url":"https://x/p","signature":"s"}}})",
       nullptr, "linux-x86_64"},
      {"no signature", 200, R"({"version":"1.5.0","url":"https://x/p"})", nullptr, "no signature"},
      {"no address", 200, R"({"version":"1.5.0","signature":"s"})", nullptr, "no package address"},
      {"nested too deeply", 200, "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", nullptr, "deeply"},
  };
  for (const auto& c : cases) {
    auto got = read_release(c.status, c.body, running);
    // Failing cases end here, so the code below may dereference the result.
    if (c.reason) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_NE(got.error().find(c.reason), std::string::npos) << c.name << ": " << got.error();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    // The first star opens the successful result, the second the release inside it, which is
    // absent when nothing is newer.
    std::string info = *got ? update_info(**got).dump() : "null";
    // Compared as text, so the order of the keys and the explicit nulls for missing notes or date
    // are part of what is checked.
    EXPECT_EQ(info, c.info) << c.name;
  }
}
