#pragma once
// The program's entries in the credential store, the stored identity and the
// install identifier.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/secrets.h"
#include "shell/app.h"
#include "shell/call.h"

namespace wombi {

inline constexpr const char* kCredentialService = "wombi";
inline constexpr const char* kIdentityEntry = "vault-identity";
inline constexpr const char* kInstallIdEntry = "install-id";
inline constexpr const char* kLinkTokenEntry = "mossbell-device-token";

// One entry of the store. Failures carry the store's reason alone; callers
// put their own code and words in front.
class CredentialEntry {
 public:
  CredentialEntry(platform::Secrets& store, std::string name) : store_(&store), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  Result<std::optional<std::string>> read() const { return store_->read(name_); }
  Status write(const std::string& text) const { return store_->write(name_, text); }
  Status remove() const { return store_->remove(name_); }

 private:
  platform::Secrets* store_;
  std::string name_;
};

// The entry under the service name "wombi", or IO "開啟憑證庫失敗：" and the reason.
Result<CredentialEntry> credential_entry(App& app, const std::string& name);

struct StoredIdentity {
  std::string token;
  int64_t exp = 0;
  std::string kind;          // "device", "line", "msa", "google"
  std::string display_name;
};

// Compact JSON, keys in the order token, exp, kind, display_name.
std::string identity_text(const StoredIdentity& id);
// The record a text holds, or none when it is not one.
std::optional<StoredIdentity> parse_identity(const std::string& text);

// The stored identity; anything unreadable counts as none.
std::optional<StoredIdentity> load_identity(App& app);
Status save_identity(App& app, const StoredIdentity& id);

// IdentityStatus {loggedIn, kind, displayName, exp}, keys in that order.
ojson identity_status(App& app);

// The install identifier: worked out once per process, the same afterwards.
std::string install_id(App& app);
// Reads "install-id" (32 hex digits, lowered) or makes and stores a new one. Never fails.
std::string load_or_create_install_id(App& app);
// Drops the process-wide identifier so the next install_id works it out again.
void forget_install_id();
// A fresh identifier: 32 lower-case hexadecimal digits.
std::string make_install_id();

// An integer JSON value in the signed 64-bit range, else 0.
int64_t exp_or_zero(const ojson& v);

}  // namespace wombi
