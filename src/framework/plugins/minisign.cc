/*
 * Parses minisign public keys and signatures from their text form and checks files against them
 * with Ed25519. The text is split into lines by lines_of, and the Base64 lines are decoded and cut
 * at fixed offsets into key id, key and signature bytes. Verification first requires the key ids
 * to match. It then checks the signature over the file itself, or over the file's BLAKE2b-512
 * digest when the signature is prehashed, and finally checks the global signature. verify works on
 * bytes in memory, while verify_file reads from disk and, when prehashed, streams the file through
 * the hash in 64 KiB pieces.
 */
#include "framework/plugins/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/crypto.h"
#include "framework/assets.h"

namespace fw::minisign {

namespace {

using Md = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text split at line feeds, one carriage return before each dropped; one final line
// feed ends the last line instead of starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Only one final line feed is dropped, so "a\n\n" yields ["a", ""] and "a\r\nb\n" yields ["a",
  // "b"]; empty text yields a single empty line.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  while (true) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes, so `from` must hold at least N; every caller passes a substring taken
// after the decoded length was checked.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

// The checks after the file's own message (the file, or its hash) is known.
tl::expected<void, std::string> verify_message(const PublicKey& key, const Signature& sig, std::string_view message) {
  // The first check covers the message, which is the whole file or its digest; the second check
  // ties the trusted comment to that signature.
  if (!ed25519_verify(text_view(key.key), message, text_view(sig.signature)))
    return tl::unexpected(std::string(sig.prehashed ? "the signature does not match the file (its BLAKE2b-512 hash)"
                                                    : "the signature does not match the file"));
  // The global signature covers the 64 signature bytes followed directly by the trusted comment
  // text, with no separator between them.
  std::string signed_comment(text_view(sig.signature));
  signed_comment += sig.trusted_comment;
  if (!ed25519_verify(text_view(key.key), signed_comment, text_view(sig.global_signature)))
    return tl::unexpected(std::string("the global signature does not match the signature and its trusted comment"));
  return {};
}

tl::expected<void, std::string> same_key(const PublicKey& key, const Signature& sig) {
  if (key.key_id != sig.key_id)
    return tl::unexpected("the signature was made with the key " + key_id_hex(sig.key_id) + ", not with the key " +
                          key_id_hex(key.key_id));
  return {};
}

}  // namespace

// The id is shown last byte first, so bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
std::string key_id_hex(const KeyId& id) {
  const std::string last_first(id.rbegin(), id.rend());
  return to_hex(last_first, HexCase::upper);
}

tl::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // Two lines mean an untrusted comment followed by the key line, and one line means the key line
  // alone; after the erase both cases reach the check below with one line.
  if (lines.size() == 2) {
    if (!lines[0].starts_with(kUntrusted))
      return tl::unexpected(std::string("a minisign public key's first line must begin \"untrusted comment: \""));
    lines.erase(lines.begin());
  }
  if (lines.size() != 1) return tl::unexpected(std::string("a minisign public key has one or two lines"));
  auto raw = base64_decode(lines[0]);
  if (!raw) return tl::unexpected(std::string("a minisign public key's key line is not standard Base64"));
  // The 42 bytes are 2 algorithm bytes "Ed", an 8-byte key id and a 32-byte Ed25519 key, matching
  // the offsets copied below.
  if (raw->size() != 42)
    return tl::unexpected("a minisign public key holds 42 bytes, not " + std::to_string(raw->size()));
  if (!raw->starts_with("Ed")) return tl::unexpected(std::string("a minisign public key begins with \"Ed\""));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

tl::expected<Signature, std::string> read_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4) return tl::unexpected("a minisign signature has 4 lines, not " + std::to_string(lines.size()));
  if (!lines[0].starts_with(kUntrusted))
    return tl::unexpected(std::string("a minisign signature's first line must begin \"untrusted comment: \""));
  if (!lines[2].starts_with(kTrusted))
    return tl::unexpected(std::string("a minisign signature's third line must begin \"trusted comment: \""));
  auto raw = base64_decode(lines[1]);
  if (!raw) return tl::unexpected(std::string("a minisign signature's signature line is not standard Base64"));
  // The 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (raw->size() != 74)
    return tl::unexpected("a minisign signature line holds 74 bytes, not " + std::to_string(raw->size()));
  Signature sig;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // "ED" marks a signature made over the file's BLAKE2b-512 hash, and "Ed" marks one made over the
  // file itself; anything else is refused.
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return tl::unexpected(std::string("a minisign signature's algorithm is \"Ed\" or \"ED\""));
  }
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  // The comment is kept without its prefix, because the global signature covers exactly this text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global) return tl::unexpected(std::string("a minisign signature's global signature is not standard Base64"));
  if (global->size() != 64)
    return tl::unexpected("a minisign global signature holds 64 bytes, not " + std::to_string(global->size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

// The whole key text, comment line included, arrives Base64-encoded, so it is decoded once and
// then parsed as text.
tl::expected<PublicKey, std::string> read_public_key_base64(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return tl::unexpected(std::string("the minisign public key is not standard Base64"));
  return read_public_key(*text);
}

tl::expected<Signature, std::string> read_signature_base64(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return tl::unexpected(std::string("the signature is not standard Base64"));
  return read_signature(*text);
}

std::string blake2b512(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  // If hashing fails, the result is an empty string rather than an error.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_blake2b512(), nullptr) != 1) return {};
  return std::string(text_view(digest).substr(0, len));
}

tl::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view file) {
  // The key ids are compared before any hashing, so a signature from another key is reported by
  // its id rather than as a mismatch.
  if (auto same = same_key(key, sig); !same) return same;
  return verify_message(key, sig, sig.prehashed ? blake2b512(file) : std::string(file));
}

tl::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                            const std::filesystem::path& file) {
  if (auto same = same_key(key, sig); !same) return same;
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected("cannot read " + file.string());
  // Without prehashing the Ed25519 check needs the whole message at once, so the file is read
  // fully into memory.
  if (!sig.prehashed) {
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return tl::unexpected("cannot read " + file.string());
    return verify_message(key, sig, whole);
  }
  Md ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return tl::unexpected(std::string("BLAKE2b-512 is not available"));
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short, and it still sets the stream's fail bit, so gcount is what
    // counts the bytes it did deliver.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file sets eof and fail but not bad, so only a real read error is
  // reported here.
  if (in.bad()) return tl::unexpected("cannot read " + file.string());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) return tl::unexpected(std::string("BLAKE2b-512 failed"));
  return verify_message(key, sig, text_view(digest).substr(0, len));
}

}  // namespace fw::minisign
