#pragma once
// minisign signatures, checked with libsodium: the public key and the
// signature arrive as the base64 text of their minisign files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace wombi {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<unsigned char, 64> global_signature{};  // over the signature and the trusted comment
};

// The base64 text of a minisign public-key file.
Result<MinisignKey> decode_public_key(std::string_view base64_file);
// The base64 text of a minisign signature file.
Result<MinisignSignature> decode_signature(std::string_view base64_file);
// The key id as minisign prints it (upper-case hexadecimal of the little-endian number).
std::string key_id_text(const std::array<unsigned char, 8>& id);
// Checks the key id, the signature over `message` and the trusted comment's
// global signature; the failure says which did not hold.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view message);

}  // namespace wombi
