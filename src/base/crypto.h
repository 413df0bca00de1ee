// The few cryptographic primitives the shell and its tools need, on OpenSSL's EVP layer:
// SHA-256, standard Base64 (RFC 4648 alphabet, "=" padding) and its URL-safe form, and
// Ed25519 signature checks. Nothing here throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace fw {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes (32 bytes; empty only when the digest is unavailable).
std::string sha256(std::string_view bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of input that arrives in pieces.
class Sha256 {
 public:
  Sha256();  // `ok()` is false when the digest is unavailable
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool ok() const { return ctx_ != nullptr; }
  void update(const void* data, std::size_t size);
  Sha256Digest finish();

 private:
  evp_md_ctx_st* ctx_;
};

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// Base64url (the URL- and file-name-safe alphabet) without padding.
std::string base64url_encode(std::string_view bytes);

// Decodes standard Base64. Only the canonical form is accepted: length a multiple of 4,
// "=" only as padding at the end, and the unused bits of the last character zero.
// Anything else (white space included) gives none.
std::optional<std::string> base64_decode(std::string_view text);

// Whether `signature` is an Ed25519 signature of `message` under the raw 32-byte public
// key. A key or signature of the wrong length never verifies.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace fw
