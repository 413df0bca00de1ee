// The maker's side of program updates: a minisign key pair for update packages, minisign
// signatures of packages, and the update endpoint's JSON.
//
// The secret key file is the Ed25519 private key in PEM (PKCS #8), unencrypted, created with
// mode 0600 and never replaced; keep it out of every repository. Its minisign key id is the
// first 8 bytes of the BLAKE2b-512 hash of the 32-byte public key, so the file alone names
// the key. The public key is given as the build's UpdaterSettings "pubkey": standard Base64
// of the two-line minisign public key file (152 characters).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvo::publish {

// Writes a new secret key file and gives the Base64 public key (152 characters).
tl::expected<std::string, std::string> update_keygen(const std::filesystem::path& secret_key_file);

// The Base64 minisign public key of a secret key file.
tl::expected<std::string, std::string> update_public_key_of(const std::filesystem::path& secret_key_file);

// The minisign signature file of `bytes`: prehashed ("ED", over BLAKE2b-512) unless
// `legacy` ("Ed", over the bytes themselves); the trusted comment is "timestamp:<unix
// seconds>\tfile:<file_name>\thashed" (without "\thashed" for legacy).
tl::expected<std::string, std::string> sign_update(const std::filesystem::path& secret_key_file, std::string_view bytes,
                                                   std::string_view file_name, bool legacy = false);

// The same for a package file; the signature is written beside it as "<package>.sig".
tl::expected<std::string, std::string> sign_update_file(const std::filesystem::path& secret_key_file,
                                                        const std::filesystem::path& package);

struct UpdateEntry {
  std::string version;
  std::string notes;
  std::string pub_date;     // RFC 3339
  std::string platform;     // "<target>-<arch>" or "<target>-<arch>-<package kind>"
  std::string url;
  std::string signature;    // the signature file, as its text
};

// The endpoint's reply for one platform: {"version", "notes", "pub_date", "platforms":
// {platform: {"url", "signature" (Base64 of the signature file)}}}. When `merge_into` is an
// object of the same form, its other platforms are kept (the version must be the same).
tl::expected<nlohmann::json, std::string> update_json(const UpdateEntry& entry,
                                                      const std::optional<nlohmann::json>& merge_into = std::nullopt);

}  // namespace orvo::publish
