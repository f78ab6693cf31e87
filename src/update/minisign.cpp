/*
 * Turns the base64 text of minisign key and signature files into fixed-size arrays and checks a
 * message against them with libsodium. Both decoders unwrap two layers: the outer base64 gives the
 * lines of the file, and the base64 on its inner lines gives the binary fields. verify_minisign
 * takes the decoded pair and stops at the first check that fails: key id, then signature, then
 * trusted comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "shell/base64.h"
#include "shell/utf8.h"

namespace wombi {

namespace {

bool sodium_ready() {
  // sodium_init returns 0 on its first run, 1 when the library is already set up and -1 on
  // failure, hence the >= 0. The static runs it once, even with several threads calling, and a
  // failure is remembered.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The file's lines, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
  // line end adds no empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The base64 text of a minisign file, decoded to its lines.
Result<std::vector<std::string>> file_lines(std::string_view base64_file, const char* what) {
  auto text = from_base64(trim(base64_file));
  if (!text) return Failure{std::string("the ") + what + " is not base64 text"};
  if (!valid_utf8(*text)) return Failure{std::string("the ") + what + " is not text"};
  std::vector<std::string> out;
  // Copied into strings, because the views refer to the decoded text, which ends with this
  // function.
  for (auto l : lines_of(*text)) out.emplace_back(l);
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  std::string out;
  char buf[3];
  // The id is stored with its lowest byte first, so it is printed from the last byte down: 01 02
  // 03 04 05 06 07 08 gives "0807060504030201".
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", id[static_cast<size_t>(i)]);
    out += buf;
  }
  return out;
}

Result<MinisignKey> decode_public_key(std::string_view base64_file) {
  auto lines = file_lines(base64_file, "public key");
  if (!lines) return lines.failure();
  if (lines->size() < 2 || lines->at(0).rfind(kUntrusted, 0) != 0) return Failure{"the public key is not a minisign public-key file"};
  auto bin = from_base64(trim(lines->at(1)));
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. The exact size
  // keeps the copies below within their arrays.
  if (!bin || bin->size() != 42) return Failure{"the public key is not a minisign public key"};
  if (bin->compare(0, 2, "Ed") != 0) return Failure{"the public key is not an Ed25519 minisign key"};
  MinisignKey key;
  std::copy(bin->begin() + 2, bin->begin() + 10, key.key_id.begin());
  std::copy(bin->begin() + 10, bin->end(), key.public_key.begin());
  return key;
}

Result<MinisignSignature> decode_signature(std::string_view base64_file) {
  auto lines = file_lines(base64_file, "signature");
  if (!lines) return lines.failure();
  if (lines->size() < 4 || lines->at(0).rfind(kUntrusted, 0) != 0) return Failure{"the signature is not a minisign signature file"};
  auto bin = from_base64(trim(lines->at(1)));
  // 74 bytes: the algorithm (2), the key id (8) and the signature (64).
  if (!bin || bin->size() != 74) return Failure{"the signature is not a minisign signature"};
  MinisignSignature sig;
  // Only the case of the second letter tells the two forms apart, and verify_minisign picks what
  // it hashes by this flag.
  if (bin->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (bin->compare(0, 2, "Ed") == 0) sig.prehashed = false;
  else return Failure{"the signature's algorithm is not supported"};
  std::copy(bin->begin() + 2, bin->begin() + 10, sig.key_id.begin());
  std::copy(bin->begin() + 10, bin->end(), sig.signature.begin());
  // Not trimmed, unlike the base64 lines: the global signature covers the comment's exact bytes,
  // so a lost trailing space would make it fail.
  const std::string& trusted = lines->at(2);
  if (trusted.rfind(kTrusted, 0) != 0) return Failure{"the signature has no trusted comment"};
  sig.trusted_comment = trusted.substr(kTrusted.size());
  auto global = from_base64(trim(lines->at(3)));
  if (!global || global->size() != 64) return Failure{"the signature's global signature is malformed"};
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::string_view message) {
  if (!sodium_ready()) return Failure{"the signature library cannot start"};
  // Compared first so that a package signed with another key gets an error naming both ids, not a
  // plain mismatch.
  if (sig.key_id != key.key_id) {
    return Failure{"the signature was made with another key (key id " + key_id_text(sig.key_id) + ", expected " +
                   key_id_text(key.key_id) + ")"};
  }
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  int rc;
  if (sig.prehashed) {
    // BYTES_MAX is 64, the full BLAKE2b-512 length; a shorter digest would be a different hash and
    // not match. The null key and zero length make it unkeyed.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, msg, message.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), msg, message.size(), key.public_key.data());
  }
  if (rc != 0) return Failure{"the signature does not match the package"};
  // The global signature is made over the 64 raw signature bytes followed directly by the comment,
  // which ties the comment to this one signature.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0) {
    return Failure{"the signature's trusted comment does not match its global signature"};
  }
  return {};
}

}  // namespace wombi
