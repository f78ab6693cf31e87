#pragma once
// The updater: set up anew for every call from the settings the application
// context carries, it asks the update service whether a newer release exists.
#include <optional>
#include <string>

#include "shell/result.h"
#include "update/minisign.h"
#include "update/release.h"
#include "update/version.h"

namespace wombi {

struct UpdaterSettings {
  std::string endpoint;    // address template with {{target}} and {{current_version}}
  std::string public_key;  // base64 text of a minisign public-key file
  std::string version;     // the running version
};

// The settings every call uses. The process entry sets them once from the
// application context; host tests set their own.
void set_updater_settings(UpdaterSettings settings);
UpdaterSettings updater_settings();

struct Updater {
  std::string check_url;  // the endpoint with its placeholders filled in
  MinisignKey key;
  Version running;
};

// Why `url` may not be used: only https, or http to a loopback address.
std::optional<std::string> insecure_address(const std::string& url);

// The updater for these settings, or why it cannot be set up.
Result<Updater> make_updater(const UpdaterSettings& settings);
// One check: no update, the release to install, or the reason the check failed.
Result<std::optional<Release>> check_release(const Updater& updater);

// No bytes moving for this long ends a request, connecting included.
inline constexpr long kUpdateStallMs = 30000;
// The release document is a few hundred bytes.
inline constexpr uint64_t kReleaseMaxBytes = 256u << 10;

}  // namespace wombi
