// The small pieces of the update check: Base64, Ed25519, reason phrases and the path rule.
#include <gtest/gtest.h>

#include <vector>

#include "base/crypto.h"
#include "base/http_status.h"
#include "webota/staging.h"

namespace orvo {
namespace {

// Only canonical Base64 decodes: the standard alphabet, a length that is a multiple of four with
// '=' only at the end, and zero bits in the unused part of the last character. Anything else
// answers empty.
TEST(Base64, DecodesOnlyTheCanonicalForm) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zh==", std::nullopt},   // unused bits set
      {"Zm9=", std::nullopt},   // unused bits set
      {"Zg", std::nullopt},     // padding missing
      {"Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Zm9v\n", std::nullopt},
      {"Zm-v", std::nullopt},   // URL-safe alphabet
      {"Zm9v====", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::base64_decode(c.text), c.want) << c.text;
  // Encoding then decoding gives back each string, including one with a NUL byte that is built
  // with an explicit length so the byte is kept.
  for (std::string s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(fw::base64_decode(fw::base64_encode(s)), s);
}

// Digests come out as 64 lower-case hex digits.
TEST(Sha256, LowerCaseHex) {
  EXPECT_EQ(fw::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fw::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Reads two hex digits at a time; a trailing odd digit is dropped, and std::stoi throws on a pair
// with no leading hex digit.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The signature checks only with the exact message, all 64 signature bytes and all 32 key bytes;
// flipping one bit makes it fail.
TEST(Ed25519, RfcVectorAndWrongLengths) {
  // RFC 8032, test 1 (empty message).
  auto key = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = from_hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "655141438e7a100b");
  EXPECT_TRUE(fw::ed25519_verify(key, "", sig));
  EXPECT_FALSE(fw::ed25519_verify(key, "x", sig));
  EXPECT_FALSE(fw::ed25519_verify(key, "", sig.substr(0, 63)));
  EXPECT_FALSE(fw::ed25519_verify(key.substr(0, 31), "", sig));
  sig[0] ^= 1;
  EXPECT_FALSE(fw::ed25519_verify(key, "", sig));
}

// status_text puts the code before its reason phrase. Codes without a standard phrase, here 599, 0
// and 306, get "<unknown status code>".
TEST(ReasonPhrase, StandardCodesOnly) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(302), "302 Found");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(0), "0 <unknown status code>");
  EXPECT_EQ(reason_phrase(306), "<unknown status code>");
}

// Refused are empty, absolute and trailing-slash paths, empty or ".." parts, any part starting
// with ".orvo" (".Orvo-x" passes), backslashes, colons and NUL bytes. Allowed are "." parts and
// names that merely contain dots, such as "..." or "a/..b".
TEST(BundlePathRule, RefusesEveryPathThatCouldLeaveTheFolder) {
  for (const std::string& bad : std::vector<std::string>{
           "", "/a", "a/", "a//b", "..", "a/../b", "../a", "a/..", ".orvo-manifest.json", "assets/.orvo-x", ".orvo",
           "a\\b", "..\\x", "C:x", "c:/x", "a/b:c", std::string("a\0b", 3), "/", "//"})
    EXPECT_FALSE(bundle_path_allowed(bad)) << bad;
  for (const std::string& good : std::vector<std::string>{"index.html", "./a", "a/./b", "...", "a/..b", ".well-known/x",
                                                          "x.orvo", "a/b/c.d", ".Orvo-x"})
    EXPECT_TRUE(bundle_path_allowed(good)) << good;
}

}  // namespace
}  // namespace orvo
