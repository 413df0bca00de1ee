/*
 * Builds minisign public keys, signature files and update endpoint JSON from an Ed25519 secret key
 * file. Each exported key or signing function first calls key_parts for the raw public key and its
 * key id, and every signature goes through raw_signature, which accepts only a 64-byte decoded
 * result. sign_update signs twice: first the package bytes or their BLAKE2b-512 digest, then that
 * signature joined with the trusted comment. sign_update_file writes the resulting text beside the
 * package, and update_json embeds that text in the endpoint reply.
 */
#include "update_publisher.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "base/crypto.h"
#include "bundle_publisher.h"
#include "framework/plugins/minisign.h"
#include "webota/files.h"

namespace orvo::publish {

namespace {

namespace fs = std::filesystem;
using Fail = tl::unexpected<std::string>;

// The raw 32-byte public key and the key id of a secret key file.
struct KeyParts {
  std::string public_key;
  std::string key_id;
};

// Fails unless the key file's public key decodes from Base64 to exactly 32 bytes.
tl::expected<KeyParts, std::string> key_parts(const fs::path& secret_key_file) {
  auto pub = public_key_of(secret_key_file);
  if (!pub) return Fail(pub.error());
  auto raw = fw::base64_decode(*pub);
  if (!raw || raw->size() != 32) return Fail(secret_key_file.string() + " holds no Ed25519 key");
  // The key id is the first 8 bytes of the BLAKE2b-512 hash of the raw key, kept as raw bytes
  // rather than hex.
  return KeyParts{*raw, fw::minisign::blake2b512(*raw).substr(0, 8)};
}

tl::expected<std::string, std::string> raw_signature(const fs::path& secret_key_file, std::string_view message) {
  auto sig = sign_bytes(secret_key_file, message);
  if (!sig) return Fail(sig.error());
  auto raw = fw::base64_decode(*sig);
  if (!raw || raw->size() != 64) return Fail("signing with " + secret_key_file.string() + " failed");
  return *raw;
}

// Copies the raw id bytes into the fixed array; `bytes` must be at least as long as the array.
fw::minisign::KeyId key_id_of(std::string_view bytes) {
  fw::minisign::KeyId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(bytes[i]);
  return id;
}

}  // namespace

tl::expected<std::string, std::string> update_keygen(const fs::path& secret_key_file) {
  if (auto made = keygen(secret_key_file); !made) return Fail(made.error());
  return update_public_key_of(secret_key_file);
}

tl::expected<std::string, std::string> update_public_key_of(const fs::path& secret_key_file) {
  auto parts = key_parts(secret_key_file);
  if (!parts) return Fail(parts.error());
  // The inner line is "Ed", the 8-byte id and the 32-byte key, so 42 bytes become 56 Base64
  // characters; the whole two-line text is then Base64-encoded again.
  std::string text = "untrusted comment: minisign public key: " + fw::minisign::key_id_hex(key_id_of(parts->key_id)) +
                     "\n" + fw::base64_encode("Ed" + parts->key_id + parts->public_key) + "\n";
  return fw::base64_encode(text);
}

tl::expected<std::string, std::string> sign_update(const fs::path& secret_key_file, std::string_view bytes,
                                                   std::string_view file_name, bool legacy) {
  auto parts = key_parts(secret_key_file);
  if (!parts) return Fail(parts.error());
  // Prehashed mode signs the BLAKE2b-512 digest of the package; legacy mode signs the whole
  // package.
  auto signature = raw_signature(secret_key_file, legacy ? std::string(bytes) : fw::minisign::blake2b512(bytes));
  if (!signature) return Fail(signature.error());
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string trusted = "timestamp:" + std::to_string(now) + "\tfile:" + std::string(file_name);
  if (!legacy) trusted += "\thashed";
  // The second signature covers the first signature followed by the trusted comment, so changing
  // the timestamp or file name invalidates it.
  auto global = raw_signature(secret_key_file, *signature + trusted);
  if (!global) return Fail(global.error());
  return "untrusted comment: signature from orvo-publish secret key\n" +
         fw::base64_encode(std::string(legacy ? "Ed" : "ED") + parts->key_id + *signature) + "\n" +
         "trusted comment: " + trusted + "\n" + fw::base64_encode(*global) + "\n";
}

tl::expected<std::string, std::string> sign_update_file(const fs::path& secret_key_file, const fs::path& package) {
  auto bytes = read_file(package);
  if (!bytes) return Fail("cannot read " + package.string());
  auto sig = sign_update(secret_key_file, *bytes, package.filename().string());
  if (!sig) return Fail(sig.error());
  fs::path out = package;
  out += ".sig";
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << *sig;
  file.close();
  // Closing flushes the stream, so this one check catches both open and write failures.
  if (!file) return Fail("cannot write " + out.string());
  return *sig;
}

tl::expected<nlohmann::json, std::string> update_json(const UpdateEntry& entry,
                                                      const std::optional<nlohmann::json>& merge_into) {
  nlohmann::json doc = {{"version", entry.version},
                        {"notes", entry.notes},
                        {"pub_date", entry.pub_date},
                        {"platforms", nlohmann::json::object()}};
  if (merge_into) {
    if (!merge_into->is_object() || !merge_into->contains("platforms") || !(*merge_into)["platforms"].is_object())
      return Fail("the endpoint JSON to add to has no \"platforms\" object");
    // A missing version is read as empty, so it mismatches any non-empty entry version.
    if (merge_into->value("version", "") != entry.version)
      return Fail("the endpoint JSON to add to is for version " + merge_into->value("version", std::string("?")) +
                  ", not " + entry.version);
    // Keeps the existing platforms; the entry's own platform is then added or overwritten.
    doc["platforms"] = (*merge_into)["platforms"];
  }
  // The signature field is Base64 of the whole signature-file text, not of the raw signature.
  doc["platforms"][entry.platform] = {{"url", entry.url}, {"signature", fw::base64_encode(entry.signature)}};
  return doc;
}

}  // namespace orvo::publish
