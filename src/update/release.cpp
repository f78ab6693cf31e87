/*
 * Reads the update service's reply into a Release and shapes it for the caller. read_release has
 * three outcomes: a failure for a malformed reply, an empty optional when there is nothing newer
 * to install, and a filled Release otherwise. It passes the publication date through
 * release_date_text, which validates it and rewrites it in one fixed layout. update_info then
 * turns a Release into JSON.
 */
#include "update/release.h"

#include <cstdio>

#include "shell/json_depth.h"

namespace wombi {

namespace {

// Exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, size_t pos, size_t n) {
  // Too short a text gives nothing, so callers may index up to the last digit once this has
  // succeeded.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

}  // namespace

std::optional<std::string> release_date_text(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The seconds were read from positions 17 and 18, so the text has at least 19 characters and
  // these indexes are in range.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return std::nullopt;
  // The month is tested before the day, since days_in_month uses it as an array index.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  size_t pos = 19;
  std::string fraction;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
    // Nanoseconds at most; further digits are cut.
    fraction = std::string(s.substr(start, std::min<size_t>(pos - start, 9)));
  }
  // A leap second is the last moment of its minute.
  if (*second == 60) {
    // 23:59:60 becomes 23:59:59.999999999; a second of 60 at another time of day is refused.
    if (*hour != 23 || *minute != 59) return std::nullopt;
    *second = 59;
    fraction = "999999999";
  }
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    // For "+08:00" the hours start one past the sign, the colon is at three and the minutes at
    // four, six characters in all. Minutes that were read also prove that the colon's index is in
    // range.
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // A zero offset is written with a plus, so "-00:00" reads the same as "Z".
    sign = (*oh == 0 && *om == 0) ? '+' : s[pos];
    off_h = *oh;
    off_m = *om;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // After the trailing zeros are cut, ".120" is "12", while ".000" or no fraction at all is "0".
  if (fraction.empty()) fraction = "0";
  char buf[96];
  // The hour is not padded: "2024-05-01T08:03:09.120Z" gives "2024-05-01 8:03:09.12 +00:00:00".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", *year, *month, *day, *hour, *minute,
                *second, fraction.c_str(), sign, off_h, off_m);
  return std::string(buf);
}

Result<std::optional<Release>> read_release(long status, std::string_view body, const Version& running,
                                            const std::string& platform) {
  // No content means no update, which is a success holding an empty optional, not a failure.
  if (status == 204) return std::optional<Release>{};
  if (status < 200 || status > 299) return Failure{"the update service answered with status " + std::to_string(status)};
  if (json_nests_deeper_than(body)) return Failure{"the release document nests too deeply"};
  // With exceptions turned off, bad JSON comes back as a discarded value, tested on the next line.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Failure{"the release document is not a JSON object"};
  auto text_member = [&](const json& obj, const char* key) -> const json* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  const json* version = text_member(doc, "version");
  if (!version || !version->is_string()) return Failure{"the release document has no version"};
  auto parsed = parse_version(version->get<std::string>());
  if (!parsed) return Failure{"the release version \"" + version->get<std::string>() + "\" is not a version"};

  Release r;
  // As the version reads without its leading "v".
  r.version = version->get<std::string>();
  if (!r.version.empty() && r.version[0] == 'v') r.version.erase(0, 1);
  if (const json* notes = text_member(doc, "notes"); notes && !notes->is_null()) {
    if (!notes->is_string()) return Failure{"the release notes are not text"};
    r.notes = notes->get<std::string>();
  }
  if (const json* date = text_member(doc, "pub_date"); date && !date->is_null()) {
    if (!date->is_string()) return Failure{"the release date is not text"};
    r.date = release_date_text(date->get<std::string>());
    if (!r.date) return Failure{"the release date \"" + date->get<std::string>() + "\" is not an RFC 3339 date-time"};
  }
  // Notes and date are already checked here, so a malformed one fails even for an old release. The
  // package entry is not looked at unless the version is newer.
  if (compare_versions(*parsed, running) <= 0) return std::optional<Release>{};

  // Without a "platforms" member, the address and signature are read from the top level of the
  // document.
  const json* entry = &doc;
  if (const json* platforms = text_member(doc, "platforms")) {
    if (!platforms->is_object()) return Failure{"the release's platforms are not an object"};
    entry = text_member(*platforms, platform.c_str());
    if (!entry) return Failure{"the release has no package for " + platform};
    if (!entry->is_object()) return Failure{"the release's entry for " + platform + " is not an object"};
  }
  const json* url = text_member(*entry, "url");
  const json* signature = text_member(*entry, "signature");
  if (!url || !url->is_string() || url->get<std::string>().empty()) return Failure{"the release has no package address"};
  // Just its type is checked here; install_package decodes the signature before it downloads.
  if (!signature || !signature->is_string()) return Failure{"the release has no signature"};
  r.url = url->get<std::string>();
  r.signature = signature->get<std::string>();
  return std::optional<Release>(std::move(r));
}

ojson update_info(const Release& release) {
  ojson info = ojson::object();
  info["version"] = release.version;
  // Missing notes or date become null, so the three keys are present in each answer.
  info["notes"] = release.notes ? ojson(*release.notes) : ojson(nullptr);
  info["date"] = release.date ? ojson(*release.date) : ojson(nullptr);
  return info;
}

}  // namespace wombi
