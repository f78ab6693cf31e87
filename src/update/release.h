#pragma once
// The update service's release document and what check_update answers from it.
#include <optional>
#include <string>
#include <string_view>

#include "shell/call.h"
#include "shell/result.h"
#include "update/version.h"

namespace wombi {

inline constexpr const char* kUpdateTarget = "linux";
inline constexpr const char* kUpdatePlatform = "linux-x86_64";

struct Release {
  std::string version;              // as the document writes it, without a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> date;  // pub_date, written as release_date_text does
  std::string url;                  // the package
  std::string signature;            // base64 text of the package's minisign signature file
};

// An RFC 3339 date-time written as "2025-01-02 3:04:05.0 +00:00:00": hour
// without a leading zero, the fraction without trailing zeros but with at
// least one digit, the offset as given with its seconds. nullopt when the
// text is not a valid RFC 3339 date-time.
std::optional<std::string> release_date_text(std::string_view rfc3339);

// The service's reply to the endpoint: no update (204, or a version not above
// `running`), the release for `platform`, or why the reply cannot be used.
Result<std::optional<Release>> read_release(long status, std::string_view body, const Version& running,
                                            const std::string& platform = kUpdatePlatform);

// UpdateInfo {version, notes, date}.
ojson update_info(const Release& release);

}  // namespace wombi
