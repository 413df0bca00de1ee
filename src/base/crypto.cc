/*
 * Wraps OpenSSL's EVP calls for SHA-256 (one shot or in pieces) and Ed25519 checks, encodes Base64
 * through EVP_EncodeBlock and decodes it by hand so that only canonical text passes. Nothing
 * throws: a digest comes back empty or zeroed, a decode as none, a check as false.
 */
#include "base/crypto.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/ascii.h"
#include "base/bytes.h"

namespace fw {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character's 6-bit value is its index in kAlphabet; '=' is not there, so it gives -1 wherever
// decode_group reads it.
int sextet(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Appends the bytes of one group of four characters whose last `pad` are "="; false when a
// character is not Base64 or the bits that the padding leaves unused are not zero (the text
// would not be canonical).
bool decode_group(std::string_view group, std::size_t pad, std::string& out) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int s = k < 4 - pad ? sextet(group[k]) : 0;
    if (s < 0) return false;
    v = (v << 6) | static_cast<std::uint32_t>(s);
  }
  // One '=' leaves 18 bits for two bytes, so the low 8 bits of v must be zero; two leave 12 bits
  // for one byte, so the low 16 must be.
  if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return false;
  out += static_cast<char>(v >> 16);
  if (pad < 2) out += static_cast<char>(v >> 8);
  if (pad < 1) out += static_cast<char>(v);
  return true;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) return {};
  // The buffer fits the largest EVP digest; len trims it to SHA-256's 32 bytes.
  return std::string(text_view(digest).substr(0, len));
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A failed init leaves ctx_ null, so ok() is false, update() does nothing and finish() gives 32
  // zero bytes.
  if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t size) {
  if (ctx_) EVP_DigestUpdate(ctx_, data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  if (ctx_) EVP_DigestFinal_ex(ctx_, digest.data(), &len);
  return digest;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters per started group of three plus the NUL that EVP_EncodeBlock writes (5 bytes
  // give 9); the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  for (char c : base64_encode(bytes)) {
    // '=' only pads the end, so stopping there drops the padding.
    if (c == '=') break;
    out += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::string_view group = text.substr(i, 4);
    std::size_t pad = 0;
    // Only the last group may be padded; a '=' in third place without one in fourth gives pad 0
    // and fails in decode_group.
    if (i + 4 == text.size() && group[3] == '=') pad = group[2] == '=' ? 2 : 1;
    if (!decode_group(group, pad, out)) return std::nullopt;
  }
  return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null type and the one-shot EVP_DigestVerify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace fw
