// The few cryptographic primitives web bundle delivery needs, on OpenSSL's EVP layer:
// SHA-256 as lower-case hexadecimal, standard Base64 (RFC 4648 alphabet, "=" padding) and
// Ed25519 signature checks. Nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvo {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64. Only the canonical form is accepted: length a multiple of 4,
// "=" only as padding at the end, and the unused bits of the last character zero.
// Anything else (white space included) gives none.
std::optional<std::string> base64_decode(std::string_view text);

// Whether `signature` is an Ed25519 signature of `message` under the raw 32-byte public
// key. A key or signature of the wrong length never verifies.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace orvo
