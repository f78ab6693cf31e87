#pragma once
// The update service on a FakeService, with a signer made at test time:
// a minisign key pair from libsodium, whose public half the program is given
// and whose secret half lives only as long as the test.
//
//   FakeUpdates updates(svc);
//   updates.publish("1.5.0", package_bytes);          // signed "ED" by updates.signer
//   set_updater_settings(updates.settings("1.4.1"));
#include <sodium.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "fake_service.h"
#include "update/updater.h"

namespace wombi::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

class MinisignSigner {
 public:
  MinisignSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }
  ~MinisignSigner() { sodium_memzero(sk_.data(), sk_.size()); }

  const std::array<unsigned char, 8>& key_id() const { return id_; }
  void set_key_id(const std::array<unsigned char, 8>& id) { id_ = id; }

  // The base64 text of the public-key file.
  std::string public_key() const {
    std::string bin = "Ed" + raw(id_) + raw(pk_);
    char id_hex[17];
    std::snprintf(id_hex, sizeof id_hex, "%02X%02X%02X%02X%02X%02X%02X%02X", id_[7], id_[6], id_[5], id_[4], id_[3],
                  id_[2], id_[1], id_[0]);
    return base64("untrusted comment: minisign public key " + std::string(id_hex) + "\n" + base64(bin) + "\n");
  }

  // The base64 text of a signature file for `data`: "ED" (BLAKE2b-512 of the
  // data) or the legacy "Ed" form.
  std::string sign(std::string_view data, bool prehashed = true,
                   const std::string& trusted = "timestamp:1735787045\tfile:wombi") const {
    std::string sig(crypto_sign_BYTES, '\0');
    if (prehashed) {
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(u(sig), nullptr, h, sizeof h, sk_.data());
    } else {
      crypto_sign_detached(u(sig), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk_.data());
    }
    std::string global(crypto_sign_BYTES, '\0');
    std::string signed_part = sig + trusted;
    crypto_sign_detached(u(global), nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size(), sk_.data());
    return file(std::string(prehashed ? "ED" : "Ed") + raw(id_) + sig, trusted, global);
  }

  // A signature file with its parts as given (for tampered ones).
  static std::string file(const std::string& sig_bin, const std::string& trusted, const std::string& global) {
    return base64("untrusted comment: signature from minisign secret key\n" + base64(sig_bin) + "\ntrusted comment: " +
                  trusted + "\n" + base64(global) + "\n");
  }

 private:
  template <size_t N>
  static std::string raw(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  static unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

  std::array<unsigned char, 32> pk_{};
  std::array<unsigned char, 64> sk_{};
  std::array<unsigned char, 8> id_{};
};

inline constexpr const char* kFakeUpdateRoute = "/api/v1/app/update/linux/";

class FakeUpdates {
 public:
  explicit FakeUpdates(FakeService& svc) : svc_(svc) {}

  MinisignSigner signer;

  // Updater settings aimed at this service, with the signer's public key.
  UpdaterSettings settings(const std::string& running = "1.4.1") const {
    return {svc_.base_url() + "/api/v1/app/update/{{target}}/{{current_version}}", signer.public_key(), running};
  }
  std::string package_url(const std::string& version) const { return svc_.base_url() + package_path(version); }
  static std::string package_path(const std::string& version) { return "/downloads/wombi-" + version; }

  // Serves `package` and a release document naming it for linux-x86_64.
  void publish(const std::string& version, const std::string& package, const std::string& running = "1.4.1") {
    svc_.on("GET", package_path(version), FakeReply::text(200, package, "application/octet-stream"));
    release(running, R"({"version":")" + version + R"(","notes":"Faster pets","pub_date":"2025-01-02T03:04:05Z",)"
                     R"("platforms":{"linux-x86_64":{"url":")" + package_url(version) + R"(","signature":")" +
                         signer.sign(package) + R"("}}})");
  }
  // The release document answered to a running version.
  void release(const std::string& running, const std::string& document) {
    svc_.on("GET", kFakeUpdateRoute + running, FakeReply::json(200, document));
  }
  void nothing_newer(const std::string& running = "1.4.1") {
    FakeReply r;
    r.status = 204;
    svc_.on("GET", kFakeUpdateRoute + running, r);
  }

 private:
  FakeService& svc_;
};

}  // namespace wombi::test
