/*
 * Turns updater settings into a ready Updater and runs one update check with it. The settings are
 * kept as a process-wide copy behind a mutex, but make_updater works on whatever settings it is
 * handed, and check_release needs nothing beyond the Updater. Each step that cannot go on returns
 * its reason as a Failure.
 */
#include "update/updater.h"

#include <mutex>

#include "net/http.h"

namespace wombi {

namespace {

std::mutex g_settings_mutex;
UpdaterSettings g_settings;

// The search resumes after the inserted text, so a replacement that itself contains `what` is not
// expanded again. `what` must not be empty.
void replace_all(std::string& s, const std::string& what, const std::string& with) {
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

}  // namespace

void set_updater_settings(UpdaterSettings settings) {
  std::lock_guard lk(g_settings_mutex);
  g_settings = std::move(settings);
}

UpdaterSettings updater_settings() {
  std::lock_guard lk(g_settings_mutex);
  return g_settings;
}

std::optional<std::string> insecure_address(const std::string& url) {
  auto parts = net::url_parts(url);
  if (!parts) return "\"" + url + "\" is not a web address";
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http" && net::loopback_host(parts->host)) return std::nullopt;
  return "\"" + url + "\" is not an https address";
}

Result<Updater> make_updater(const UpdaterSettings& settings) {
  auto running = parse_version(settings.version);
  if (!running) return Failure{"the running version \"" + settings.version + "\" is not a version"};
  if (settings.endpoint.empty()) return Failure{"no update endpoint is set"};
  Updater u;
  u.running = *running;
  u.check_url = settings.endpoint;
  replace_all(u.check_url, "{{target}}", kUpdateTarget);
  replace_all(u.check_url, "{{current_version}}", settings.version);
  // Tested after the placeholders are filled in, so the rule covers the exact address that
  // check_release will request.
  if (auto why = insecure_address(u.check_url)) return Failure{*why};
  auto key = decode_public_key(settings.public_key);
  if (!key) return key.failure();
  u.key = *key;
  return u;
}

Result<std::optional<Release>> check_release(const Updater& updater) {
  net::Request req;
  req.method = "GET";
  req.url = updater.check_url;
  req.stall_ms = kUpdateStallMs;
  req.max_body = kReleaseMaxBytes;
  auto reply = net::perform(req);
  if (!reply) return reply.failure();
  // A reply can carry a body error beside its status; it ends the check before read_release looks
  // at the body.
  if (reply->body_error) return Failure{*reply->body_error};
  return read_release(reply->status, reply->body, updater.running);
}

}  // namespace wombi
