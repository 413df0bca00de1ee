// The minisign verifier against signatures made by orvo-publish's signer (both algorithms)
// and against changed keys, comments, files and encodings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/crypto.h"
#include "framework/plugins/minisign.h"
#include "temp_dir.h"
#include "update_publisher.h"

namespace fw::minisign {
namespace {

namespace fs = std::filesystem;

// Signs with the publisher's signer and verifies with the reader and verifier, so both sides of
// the format are exercised together.
class MinisignTest : public ::testing::Test {
 protected:
  // Both key pairs are made once per suite in a temporary directory that lives until
  // TearDownTestSuite. key_b64_ and other_b64_ hold the Base64 form of each public key file.
  static void SetUpTestSuite() {
    dir_ = tmp_.emplace("minisign").path();
    key_b64_ = *orvo::publish::update_keygen(dir_ / "a.pem");
    other_b64_ = *orvo::publish::update_keygen(dir_ / "b.pem");
  }
  static void TearDownTestSuite() { tmp_.reset(); }

  // Signs with the named private key file. legacy picks the algorithm that is not prehashed, as
  // BothAlgorithmsVerify checks.
  static std::string sign(const std::string& file, bool legacy, const char* key = "a.pem") {
    return *orvo::publish::sign_update(dir_ / key, file, "orvo.tar.gz", legacy);
  }
  // Prefixes parse errors with "key: " or "signature: ", so they stay apart from verification
  // errors, which pass through unchanged.
  static tl::expected<void, std::string> check(const std::string& sig_text, const std::string& file,
                                               const std::string& key_b64 = key_b64_) {
    auto key = read_public_key_base64(key_b64);
    if (!key) return tl::unexpected("key: " + key.error());
    auto sig = read_signature(sig_text);
    if (!sig) return tl::unexpected("signature: " + sig.error());
    return verify(*key, *sig, file);
  }

  static inline std::optional<orvo::test_support::TempDir> tmp_;
  static inline fs::path dir_;
  static inline std::string key_b64_, other_b64_;
};

// The explicit length of 29 keeps the embedded NUL and the final 0xFF byte; without it the string
// would end at the NUL (17 + 1 + 10 + 1 bytes).
const std::string kFile = std::string("a program package\0with bytes\xff", 29);

TEST_F(MinisignTest, BothAlgorithmsVerify) {
  for (bool legacy : {false, true}) {
    std::string sig = sign(kFile, legacy);
    EXPECT_EQ(read_signature(sig)->prehashed, !legacy);
    EXPECT_TRUE(check(sig, kFile)) << legacy << " " << check(sig, kFile).error();
    // The file form gives the same answer, read in pieces for "ED".
    std::ofstream(dir_ / "pkg", std::ios::binary) << kFile;
    EXPECT_TRUE(verify_file(*read_public_key_base64(key_b64_), *read_signature(sig), dir_ / "pkg"));
  }
}

// Each tampered case must fail with the message of the check that caught it: key id, global
// signature or file signature.
TEST_F(MinisignTest, RefusesWhatWasChanged) {
  const std::string good = sign(kFile, false);
  // Splits on LF only; the signer's output is four LF-terminated lines.
  auto lines = [&](const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (auto lf = s.find('\n'); lf != std::string::npos; at = lf + 1, lf = s.find('\n', at))
      out.push_back(s.substr(at, lf - at));
    return out;
  };
  auto join = [](const std::vector<std::string>& l) { return l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n"; };
  auto l = lines(good);
  ASSERT_EQ(l.size(), 4u);

  auto flip_sig_byte = [&](std::size_t at) {
    auto raw = *fw::base64_decode(l[1]);
    raw[at] ^= 1;
    auto c = l;
    c[1] = fw::base64_encode(raw);
    return join(c);
  };
  // The global signature covers the trusted comment, so one appended character fails that check
  // while the file signature still matches.
  auto changed_comment = l;
  changed_comment[2] += "x";
  auto legacy_alg = [&] {
    auto raw = *fw::base64_decode(l[1]);
    raw[1] = 'd';  // "ED" → "Ed": the signature over the hash is not one over the file
    auto c = l;
    c[1] = fw::base64_encode(raw);
    return join(c);
  }();
  std::string changed_file = kFile;
  // XOR with 0x20 flips the case of index 3, 'r' to 'R'.
  changed_file[3] ^= 0x20;

  struct Case {
    const char* name;
    std::string sig, file, key, error;
  } cases[] = {
      {"other key", good, kFile, other_b64_, "the signature was made with the key"},
      {"key id changed", flip_sig_byte(2), kFile, key_b64_, "the signature was made with the key"},
      {"changed trusted comment", join(changed_comment), kFile, key_b64_, "the global signature does not match"},
      {"changed file", good, changed_file, key_b64_, "the signature does not match the file (its BLAKE2b-512 hash)"},
      {"signature byte changed", flip_sig_byte(20), kFile, key_b64_, "the signature does not match the file"},
      {"algorithm changed", legacy_alg, kFile, key_b64_, "the signature does not match the file"},
      {"signed by another key", sign(kFile, false, "b.pem"), kFile, key_b64_, "made with the key"},
  };
  for (const auto& c : cases) {
    auto r = check(c.sig, c.file, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
  }
  // The changed legacy file too.
  auto legacy = sign(kFile, true);
  // Legacy signatures must also refuse a changed byte and an appended byte.
  EXPECT_FALSE(check(legacy, changed_file));
  EXPECT_FALSE(check(legacy, kFile + "x"));
}

TEST_F(MinisignTest, ReadsOnlyTheExactForms) {
  const std::string good = sign(kFile, false);
  auto l1 = good.find('\n'), l2 = good.find('\n', l1 + 1), l3 = good.find('\n', l2 + 1);
  const std::string sig_line = good.substr(l1 + 1, l2 - l1 - 1);
  const std::string trusted = good.substr(l2 + 1, l3 - l2 - 1);
  // Stops before the final LF: size - l3 - 2 leaves it out.
  const std::string global = good.substr(l3 + 1, good.size() - l3 - 2);
  auto make = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    return a + "\n" + b + "\n" + c + "\n" + d + "\n";
  };
  const std::string comment = "untrusted comment: x";
  EXPECT_TRUE(read_signature(make(comment, sig_line, trusted, global)));
  // Dropping the final LF still parses, and so do CRLF line endings on the next line.
  EXPECT_TRUE(read_signature(make(comment, sig_line, trusted, global).substr(0, good.size() - 1)));  // no last LF
  EXPECT_TRUE(read_signature(comment + "\r\n" + sig_line + "\r\n" + trusted + "\r\n" + global + "\r\n"));

  struct Bad {
    const char* name;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"three lines", comment + "\n" + sig_line + "\n" + trusted + "\n"},
      {"five lines", make(comment, sig_line, trusted, global) + "x\n"},
      {"no untrusted comment", make("comment: x", sig_line, trusted, global)},
      {"no trusted comment", make(comment, sig_line, "trusted: x", global)},
      {"signature not Base64", make(comment, sig_line.substr(1), trusted, global)},
      {"signature with a space", make(comment, " " + sig_line, trusted, global)},
      {"signature too short", make(comment, fw::base64_encode("ED12345678"), trusted, global)},
      {"unknown algorithm",
       make(comment, fw::base64_encode("Xd" + fw::base64_decode(sig_line)->substr(2)), trusted, global)},
      {"global not Base64", make(comment, sig_line, trusted, global + "!")},
      {"global too short", make(comment, sig_line, trusted, fw::base64_encode("short"))},
      {"padding not canonical", make(comment, sig_line, trusted, global.substr(0, global.size() - 3) + "B==")},
  };
  // Every bad form must fail with a non-empty message.
  for (const auto& b : bad) {
    auto r = read_signature(b.text);
    EXPECT_FALSE(r) << b.name;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // read_signature_base64 reads a whole signature file that is itself Base64-encoded.
  EXPECT_FALSE(read_signature_base64("not base64!"));
  EXPECT_TRUE(read_signature_base64(fw::base64_encode(good)));
}

TEST_F(MinisignTest, PublicKeyForms) {
  std::string text = *fw::base64_decode(key_b64_);
  // 114 bytes: a 56-byte comment line whose characters 40 to 55 are the key id in hex, an LF, a
  // 56-character Base64 line starting at offset 57, and a final LF.
  ASSERT_EQ(text.size(), 114u);
  auto key = read_public_key(text);
  ASSERT_TRUE(key) << key.error();
  // The comment names the key id as minisign shows it.
  EXPECT_EQ(text.substr(40, 16), key_id_hex(key->key_id));
  // The Base64 line alone.
  EXPECT_TRUE(read_public_key(text.substr(57, 56)));
  // Refused forms: empty text, the comment line alone, a payload that is too short, a wrong
  // comment prefix, and 42 bytes of the right length whose algorithm bytes are "xx".
  for (std::string bad :
       {std::string(""), text.substr(0, 56), "untrusted comment: x\n" + fw::base64_encode("Ed1234"),
        "comment: x\n" + text.substr(57), "untrusted comment: x\n" + fw::base64_encode(std::string(42, 'x'))})
    EXPECT_FALSE(read_public_key(bad)) << bad;
  // Dropping the first four Base64 characters removes three bytes of the decoded text, so the
  // comment no longer begins with its prefix.
  EXPECT_FALSE(read_public_key_base64(key_b64_.substr(4)));
}

// Only canonical Base64 is accepted: input in full quartets with correct padding, zero unused bits
// in the last character ("TR==" fails where "TQ==" passes), no whitespace, no extra padding and no
// URL-safe characters.
TEST(Base64, CanonicalOnly) {
  EXPECT_EQ(*fw::base64_decode(""), "");
  EXPECT_EQ(*fw::base64_decode("TWFu"), "Man");
  EXPECT_EQ(*fw::base64_decode("TWE="), "Ma");
  EXPECT_EQ(*fw::base64_decode("TQ=="), "M");
  for (const char* bad : {"TWF", "TW=u", "TQ=", "TR==", "TWE=\n", " TWFu", "TWFu====", "T===", "TW-u"})
    EXPECT_FALSE(fw::base64_decode(bad)) << bad;
}

// The key id is printed from its last byte to its first, in uppercase hex.
TEST(KeyIdHex, LastByteFirst) {
  EXPECT_EQ(key_id_hex({0x8C, 0x0C, 0x27, 0x73, 0x52, 0xC6, 0x46, 0x22}), "2246C65273270C8C");
}

}  // namespace
}  // namespace fw::minisign
