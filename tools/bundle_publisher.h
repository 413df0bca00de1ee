// The bundle publisher: Ed25519 keys, and a web build folder turned into what the bundle
// service serves: "manifest.json" (the client's own compact manifest form), "manifest.sig"
// (standard Base64 of the Ed25519 signature of the exact manifest bytes) and the files
// under "f/", each named by its SHA-256 and the suffix the client asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "webota/manifest.h"

namespace orvo::publish {

// Writes a new PEM Ed25519 private key (mode 0600; an existing file is never replaced)
// and gives the public key as 44 characters of Base64.
tl::expected<std::string, std::string> keygen(const std::filesystem::path& private_key_file);

// The Base64 public key of a PEM Ed25519 private key file.
tl::expected<std::string, std::string> public_key_of(const std::filesystem::path& private_key_file);

// The Base64 Ed25519 signature of `bytes` under a PEM private key file.
tl::expected<std::string, std::string> sign_bytes(const std::filesystem::path& private_key_file,
                                                  std::string_view bytes);

struct PublishOptions {
  std::filesystem::path web_dir;
  std::filesystem::path out_dir;
  std::filesystem::path key_file;
  std::string commit;
  std::optional<std::uint64_t> built_at;  // none: "builtAt" of web_dir/version.json
  std::string min_shell = "0.0.0";  // three numbers separated by dots
  // Called after each file with (done, total).
  std::function<void(std::size_t done, std::size_t total)> progress;
};

struct Published {
  Manifest manifest;
  std::string id;           // the bundle version id
  std::uint64_t bytes = 0;  // sum of the file sizes
};

// Whether a min_shell text is three numbers separated by dots, such as 1.2.0.
bool valid_min_shell(std::string_view text);

// Hashes every file below web_dir and writes the service folder into out_dir: the files
// under "f/" first, "manifest.sig" next, "manifest.json" last, each written under a
// temporary name and renamed into place. Refused: a link that does not lead to a file
// inside web_dir, an out_dir inside web_dir, a min_shell that is not three numbers.
tl::expected<Published, std::string> publish(const PublishOptions& options);

// Checks a service folder: the signature over "manifest.json" under the Base64 public
// key, the manifest's form, and every file under "f/" against its hash.
tl::expected<Published, std::string> verify(const std::filesystem::path& out_dir, const std::string& public_key);

}  // namespace orvo::publish
