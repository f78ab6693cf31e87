/*
 * Keeps the program's records in the platform's credential store: the identity as JSON text and
 * the install identifier as plain hex. Access goes through credential_entry, which opens the store
 * and names the entry. Loading an identity folds store failures and malformed text into "none",
 * while saving reports them. The install identifier is also cached for the process under a lock,
 * so it stays the same even when the store cannot keep it.
 */
#include "vault/credentials.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "vault/client.h"
#include "vault/link_token.h"

namespace wombi {

// The store is opened on each call, so success also tells a caller that the store can be opened
// now. The entry keeps a pointer to the store, which must outlive it.
Result<CredentialEntry> credential_entry(App& app, const std::string& name) {
  platform::Secrets* store = app.platform().secrets;
  if (!store) return fail("IO", "開啟憑證庫失敗：no credential store");
  if (auto s = store->open(); !s) return fail("IO", "開啟憑證庫失敗：" + s.error());
  return CredentialEntry(*store, name);
}

// The parser holds non-negative integers as unsigned, so those are range-checked before the cast;
// negative ones already fit. Zero reads as long expired.
int64_t exp_or_zero(const ojson& v) {
  if (!v.is_number_integer()) return 0;
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
  }
  return v.get<int64_t>();
}

std::string identity_text(const StoredIdentity& id) {
  nlohmann::ordered_json j;
  j["token"] = id.token;
  j["exp"] = id.exp;
  j["kind"] = id.kind;
  j["display_name"] = id.display_name;
  return j.dump();
}

// With exceptions turned off, malformed text yields a discarded value, which is not an object and
// so ends as none. All four fields are required with the right type; one missing field rejects the
// record.
std::optional<StoredIdentity> parse_identity(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto tok = j.find("token");
  auto exp = j.find("exp");
  auto kind = j.find("kind");
  auto name = j.find("display_name");
  if (tok == j.end() || !tok->is_string()) return std::nullopt;
  if (exp == j.end() || !exp->is_number_integer()) return std::nullopt;
  // Converting a larger value to int64_t would change it, so the record is refused.
  if (exp->is_number_unsigned() && exp->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  if (kind == j.end() || !kind->is_string()) return std::nullopt;
  if (name == j.end() || !name->is_string()) return std::nullopt;
  return StoredIdentity{tok->get<std::string>(), exp->get<int64_t>(), kind->get<std::string>(),
                        name->get<std::string>()};
}

std::optional<StoredIdentity> load_identity(App& app) {
  auto entry = credential_entry(app, kIdentityEntry);
  if (!entry) return std::nullopt;
  auto text = entry->read();
  if (!text || !text->has_value()) return std::nullopt;
  return parse_identity(**text);
}

Status save_identity(App& app, const StoredIdentity& id) {
  std::string text = identity_text(id);
  auto entry = credential_entry(app, kIdentityEntry);
  if (!entry) return entry.failure();
  if (auto s = entry->write(text); !s) return fail("IO", "寫入憑證庫失敗：" + s.error());
  return {};
}

// Tries the identity, then the link, with the same expiry test as require_session, so the status
// shown matches the token requests would use. All four keys are set in each branch, in a fixed
// order.
ojson identity_status(App& app) {
  int64_t now = now_ms();
  ojson st;
  if (auto id = load_identity(app); id && now < id->exp) {
    st["loggedIn"] = true;
    st["kind"] = id->kind;
    st["displayName"] = id->display_name;
    st["exp"] = id->exp;
  } else if (auto link = load_link_token(app); link && now < link->exp) {
    st["loggedIn"] = true;
    st["kind"] = "mossbell";
    st["displayName"] = link->display_name;
    st["exp"] = link->exp;
  } else {
    st["loggedIn"] = false;
    st["kind"] = "";
    st["displayName"] = "";
    st["exp"] = 0;
  }
  return st;
}

namespace {

std::mutex g_install_lock;
std::optional<std::string> g_install_id;

bool is_hex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (unsigned char c : s)
    if (!std::isxdigit(c)) return false;
  return true;
}

// Writes the lowest byte first: 0x01020304 with n = 4 becomes 04 03 02 01. `n` must not exceed the
// size of T, or the shift would pass its width.
template <class T>
void put_le(unsigned char* out, T v, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

}  // namespace

// Hashes 52 bytes: 32 random, 16 of wall-clock nanoseconds and 4 of process id. The first 16
// digest bytes give the 32 hex digits, high half first, so 0xa7 becomes "a7".
std::string make_install_id() {
  unsigned char buf[32 + 16 + 4];
  // If OpenSSL's generator fails, random_device fills the same 32 bytes, four at a time.
  if (RAND_bytes(buf, 32) != 1) {
    std::random_device rd;
    for (int i = 0; i < 32; i += 4) put_le(buf + i, static_cast<uint32_t>(rd()), 4);
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  put_le(buf + 32, static_cast<unsigned __int128>(static_cast<__int128>(ns)), 16);
  put_le(buf + 48, static_cast<uint32_t>(getpid()), 4);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(buf, sizeof buf, digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string load_or_create_install_id(App& app) {
  auto entry = credential_entry(app, kInstallIdEntry);
  // With no store to open, the identifier is made but not saved; install_id still keeps it for
  // this process.
  if (!entry) return make_install_id();
  auto text = entry->read();
  // An absent or malformed entry falls through and is replaced below.
  if (text && text->has_value() && is_hex32(**text)) {
    std::string id = **text;
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
  }
  std::string id = make_install_id();
  // A store that failed to answer may still hold this installation's
  // identifier: it is replaced only where the store answered. A failed write
  // only means the next run makes another identifier.
  if (text) (void)entry->write(id);
  return id;
}

std::string install_id(App& app) {
  // Held across the store access, so threads that race on the first call wait and get the same
  // identifier instead of each making one.
  std::lock_guard lk(g_install_lock);
  if (!g_install_id) g_install_id = load_or_create_install_id(app);
  return *g_install_id;
}

void forget_install_id() {
  std::lock_guard lk(g_install_lock);
  g_install_id.reset();
}

}  // namespace wombi
