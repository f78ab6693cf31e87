// minisign checks against signatures made here with a key generated for the test.
#include <gtest/gtest.h>

#include "../fake-service/fake_updates.h"
#include "update/minisign.h"

using namespace wombi;
using wombi::test::base64;
using wombi::test::MinisignSigner;

namespace {

// Runs the three stages in the order key, signature, verification and returns the first failure,
// so the reason a case expects can come from any of them. The data is looked at only once both
// texts have decoded.
Status check(const std::string& public_key, const std::string& signature, std::string_view data) {
  auto key = decode_public_key(public_key);
  if (!key) return key.failure();
  auto sig = decode_signature(signature);
  if (!sig) return sig.failure();
  return verify_minisign(*key, *sig, data);
}

}  // namespace

TEST(Minisign, PublicKeyIsTheBase64OfAPublicKeyFile) {
  MinisignSigner s;
  // Base64 writes 4 characters for 3 bytes, so 152 characters hold at most 114 bytes: room for a
  // whole key file with its comment line, where the 42-byte key alone would take 56.
  EXPECT_EQ(s.public_key().size(), 152u);
  auto key = decode_public_key(s.public_key());
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key->key_id, s.key_id());
  // The id as minisign prints it, most significant byte first.
  std::array<unsigned char, 8> id{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAB};
  EXPECT_EQ(key_id_text(id), "AB07060504030201");
}

TEST(Minisign, SignaturesThatHoldAndThoseThatDoNot) {
  MinisignSigner signer, other;
  MinisignSigner same_id;  // another key that claims the signer's key id
  // With equal ids a comparison of key ids cannot tell the two keys apart, so the refusal has to
  // come from checking the signature itself.
  same_id.set_key_id(signer.key_id());
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF is one.
  const std::string data = "\x7f" "ELF the new program";
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* reason;  // nullptr: holds
  };
  // Dereferences without a check, so it is only for signatures that are known to decode.
  auto sig_of = [](const std::string& b64) { return *decode_signature(b64); };
  MinisignSignature good = sig_of(signer.sign(data));
  // The trusted comment changed after signing: the global signature no longer holds.
  std::string raw_sig(good.signature.begin(), good.signature.end());
  std::string raw_global(good.global_signature.begin(), good.global_signature.end());
  std::string id(good.key_id.begin(), good.key_id.end());
  // Reuses the id and both signatures of a valid file under new comment text. The package
  // signature still holds for the data, which leaves the global signature as the one that can
  // fail.
  std::string retitled = MinisignSigner::file("ED" + id + raw_sig, "timestamp:0\tfile:other", raw_global);
  const std::vector<Case> cases = {
      {"prehashed", signer.sign(data), data, nullptr},
      {"legacy", signer.sign(data, false), data, nullptr},
      {"empty package", signer.sign(""), "", nullptr},
      {"another key", other.sign(data), data, "another key"},
      {"another key with the same id", same_id.sign(data), data, "does not match the package"},
      {"changed package", signer.sign(data), data + "!", "does not match the package"},
      {"legacy, changed package", signer.sign(data, false), "x" + data, "does not match the package"},
      {"trusted comment changed", retitled, data, "trusted comment"},
  };
  for (const auto& c : cases) {
    Status s = check(signer.public_key(), c.signature, c.data);
    if (!c.reason) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      // Matches a part of the message, enough to tell which check refused.
      EXPECT_NE(s.error().find(c.reason), std::string::npos) << c.name << ": " << s.error();
    }
  }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
  MinisignSigner s;
  // 2 letters of algorithm and 40 bytes of id and key make the right 42 bytes, so this line is
  // refused for lacking the file around it and not for its length.
  std::string key_line = base64("Ed" + std::string(40, 'k'));
  const std::vector<std::pair<const char*, std::string>> keys = {
      {"the key line alone", key_line},
      {"not base64", "not base64!"},
      {"no key line", base64("untrusted comment: minisign public key\n")},
      {"short key", base64("untrusted comment: x\n" + base64("Ed1234") + "\n")},
      {"other algorithm", base64("untrusted comment: x\n" + base64("XX" + std::string(40, 'k')) + "\n")},
  };
  for (const auto& [name, text] : keys) EXPECT_FALSE(decode_public_key(text).ok()) << name;

  std::string good = s.sign("data");
  // Encodes twice over: the signature lines arrive as base64 already, and the joined four-line
  // text is encoded again as a whole.
  auto lines = [&](const std::string& l0, const std::string& l1, const std::string& l2, const std::string& l3) {
    return base64(l0 + "\n" + l1 + "\n" + l2 + "\n" + l3 + "\n");
  };
  // 2 + 72 bytes is the full length of a signature line, and 64 that of a global signature. The
  // filler signs nothing, which is fine because decoding has no key to verify with; each case
  // below then breaks one thing.
  std::string sig74 = base64("ED" + std::string(72, 's'));
  std::string g64 = base64(std::string(64, 'g'));
  const std::vector<std::pair<const char*, std::string>> sigs = {
      {"not base64", "%%%"},
      {"three lines", base64("untrusted comment: x\n" + sig74 + "\ntrusted comment: t\n")},
      {"no untrusted comment", lines("comment: x", sig74, "trusted comment: t", g64)},
      {"short signature", lines("untrusted comment: x", base64("ED123"), "trusted comment: t", g64)},
      {"unknown algorithm", lines("untrusted comment: x", base64("XY" + std::string(72, 's')), "trusted comment: t", g64)},
      {"no trusted comment", lines("untrusted comment: x", sig74, "comment: t", g64)},
      {"short global signature", lines("untrusted comment: x", sig74, "trusted comment: t", base64("g"))},
  };
  for (const auto& [name, text] : sigs) EXPECT_FALSE(decode_signature(text).ok()) << name;
  // The control: a real signature decodes, so the refusals above are not a decoder that refuses
  // everything.
  EXPECT_TRUE(decode_signature(good).ok());
}
