// minisign public keys and signatures: reading them from their text forms and verifying a
// file with them (Ed25519 and BLAKE2b-512 on OpenSSL).
//
// A public key is the two-line key file ("untrusted comment: …", then standard Base64 of the
// 42 bytes "Ed" + 8-byte key id + 32-byte Ed25519 key) or its Base64 line alone.
// A signature file has four lines: "untrusted comment: …"; standard Base64 of the 74 bytes
// algorithm ("Ed": signed over the file itself; "ED": signed over the file's BLAKE2b-512
// hash) + 8-byte key id + 64-byte signature; "trusted comment: " and its text; standard Base64
// of the 64-byte global signature over the 64 signature bytes followed by the trusted
// comment's text. Lines end with a line feed (a carriage return before it is dropped); the
// last line feed may be missing.
//
// The readers are pure functions over bytes: they never throw and refuse anything that is
// not exactly one of these forms, with a text that says what was wrong.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace fw::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A key id as minisign shows it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_hex(const KeyId& id);

tl::expected<PublicKey, std::string> read_public_key(std::string_view text);
tl::expected<Signature, std::string> read_signature(std::string_view text);

// The same for standard Base64 of the whole text, the form in which the updater's
// configuration carries its key and an update endpoint carries a package's signature.
tl::expected<PublicKey, std::string> read_public_key_base64(std::string_view base64);
tl::expected<Signature, std::string> read_signature_base64(std::string_view base64);

// Checks, in this order: the signature's key id is the key's; the file's signature (over
// the bytes, or over their BLAKE2b-512 hash); the global signature over the signature and
// the trusted comment. The error names the first check that failed.
tl::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view file);

// The same for a file on disk ("ED" signatures are checked reading the file in pieces).
tl::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                            const std::filesystem::path& file);

// BLAKE2b-512 of the bytes (64 bytes).
std::string blake2b512(std::string_view bytes);

}  // namespace fw::minisign
