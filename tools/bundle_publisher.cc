/*
 * Turns a web build folder into a signed service folder and checks such a folder afterwards.
 * publish validates its options, loads the Ed25519 private key, lists the files, copies each one
 * to "f/" under its SHA-256 while filling the Manifest, then signs the serialized manifest and
 * writes the signature before the manifest itself, every file going through publish_file's
 * temporary name and rename. verify walks the same layout in reverse: it checks the signature over
 * the exact manifest bytes before parsing them, then re-hashes each listed file. keygen,
 * public_key_of and sign_bytes share the key loading and Base64 helpers.
 */
#include "bundle_publisher.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "folder_files.h"
#include "platform/files.h"
#include "private_file.h"
#include "webota/files.h"
#include "webota/staging.h"
#include "webota/store.h"

namespace orvo::publish {

namespace {

namespace fs = std::filesystem;
using Fail = tl::unexpected<std::string>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An Ed25519 public key is 32 raw bytes, which Base64 turns into 44 characters; a key of another
// type fails the call or reports a different length.
tl::expected<std::string, std::string> raw_public_base64(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != sizeof raw)
    return Fail("the key is not an Ed25519 key");
  return fw::base64_encode(std::string_view(reinterpret_cast<const char*>(raw), len));
}

tl::expected<PkeyPtr, std::string> load_private_key(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return Fail("cannot read the key " + file.string() + ": " + std::strerror(errno));
  // The file is closed right after the PEM read, whether the read succeeded or not.
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key) return Fail(file.string() + " holds no PEM private key");
  // Ownership is taken before the type check so that a refused key is freed by the early return.
  PkeyPtr owned(key, EVP_PKEY_free);
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return Fail(file.string() + " is not an Ed25519 private key");
  return owned;
}

tl::expected<std::string, std::string> sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 signs the whole message in one pass, so no digest is named in the init; its signatures
  // are 64 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return Fail("signing the manifest failed");
  return fw::base64_encode(std::string_view(reinterpret_cast<const char*>(sig), len));
}

// "builtAt" of the folder's version.json.
tl::expected<std::uint64_t, std::string> folder_built_at(const fs::path& web_dir) {
  auto text = read_file(web_dir / "version.json");
  if (!text) return Fail("no readable version.json in " + web_dir.string() + "; pass --built-at");
  // A byte order mark at the start of version.json is accepted.
  auto doc = fw::read_json(*text, {.byte_order_mark = true});
  // is_number_unsigned refuses negative and fractional values, so only a whole number of zero or
  // more passes.
  if (!doc || !doc->is_object() || !doc->contains("builtAt") || !(*doc)["builtAt"].is_number_unsigned())
    return Fail((web_dir / "version.json").string() + " has no non-negative integer \"builtAt\"; pass --built-at");
  return (*doc)["builtAt"].get<std::uint64_t>();
}

// Every file below the folder, sorted by path. A link is published only when it leads to
// a regular file inside the folder; any other link is refused, so nothing from outside the
// web build (say /etc/passwd) is ever published.
tl::expected<std::vector<tools::FolderFile>, std::string> list_files(const fs::path& web_dir) {
  auto listing = tools::list_folder_files(web_dir);
  if (!listing) return Fail(listing.error());
  // A single refused link fails the whole publish instead of being left out.
  if (!listing->refused.empty())
    return Fail(listing->refused.front().string() +
                " is a link that does not lead to a file inside the web build folder; replace it with the file itself");
  for (const auto& f : listing->files) {
    // The UTF-8 check comes first, so the path rule below only ever sees valid text.
    if (!fw::utf8_valid(f.rel)) return Fail("the file name " + (web_dir / f.rel).string() + " is not UTF-8");
    if (!bundle_path_allowed(f.rel)) return Fail("the path " + f.rel + " cannot be published (the client refuses it)");
  }
  return std::move(listing->files);
}

// Writes `bytes` under a temporary name beside `path` and renames it into place, so that a
// client reading `path` meanwhile gets the old or the new bytes, never a part.
tl::expected<void, std::string> publish_file(const fs::path& path, std::string_view bytes) {
  // The temporary name is hidden by its leading dot and carries the process id, so "manifest.json"
  // becomes ".manifest.json.tmp-" plus the pid and two publishers writing into one folder never
  // share a temporary file.
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-" + std::to_string(::getpid());
  return platform::replace_file(path, path.parent_path() / name, bytes);
}

tl::expected<void, std::string> make_dir(const fs::path& dir) {
  std::error_code ec;
  // create_directories reports no error when the folder already exists.
  fs::create_directories(dir, ec);
  if (ec) return Fail("cannot create the folder " + dir.string() + ": " + ec.message());
  return {};
}

}  // namespace

tl::expected<std::string, std::string> keygen(const fs::path& private_key_file) {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!raw) return Fail("generating an Ed25519 key failed");
  PkeyPtr key(raw, EVP_PKEY_free);
  // A null result leaves errno set; EEXIST means the key file is already there.
  std::FILE* f = tools::create_private_file(private_key_file);
  if (!f)
    return Fail("cannot create " + private_key_file.string() + ": " + std::strerror(errno) +
                (errno == EEXIST ? " (an existing key is never replaced)" : ""));
  bool ok = PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose runs even when the PEM write failed, and a failed close, meaning buffered bytes never
  // reached the file, fails the call too.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return Fail("cannot write " + private_key_file.string());
  return raw_public_base64(key.get());
}

tl::expected<std::string, std::string> public_key_of(const fs::path& private_key_file) {
  auto key = load_private_key(private_key_file);
  if (!key) return Fail(key.error());
  return raw_public_base64(key->get());
}

tl::expected<std::string, std::string> sign_bytes(const fs::path& private_key_file, std::string_view bytes) {
  auto key = load_private_key(private_key_file);
  if (!key) return Fail(key.error());
  return sign(key->get(), bytes);
}

bool valid_min_shell(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // A length of npos takes the rest of the text as the last part.
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 3;
    start = dot + 1;
  }
}

tl::expected<Published, std::string> publish(const PublishOptions& o) {
  // The cheap checks on the options come before the key and the folder are read.
  if (o.commit.empty()) return Fail("--commit is empty");
  if (!valid_min_shell(o.min_shell))
    return Fail("--min-shell must be three numbers separated by dots, such as 1.2.0, not \"" + o.min_shell + "\"");
  if (tools::path_inside(o.out_dir, o.web_dir))
    return Fail("the out folder " + o.out_dir.string() + " lies inside the web build folder " + o.web_dir.string() +
                "; choose a folder outside it (otherwise the previous output would be published too)");
  auto key = load_private_key(o.key_file);
  if (!key) return Fail(key.error());
  auto files = list_files(o.web_dir);
  if (!files) return Fail(files.error());
  if (std::none_of(files->begin(), files->end(), [](const tools::FolderFile& f) { return f.rel == "index.html"; }))
    return Fail(o.web_dir.string() + " has no index.html at its top");

  Published out;
  Manifest& m = out.manifest;
  m.v = 1;
  m.commit = o.commit;
  m.minShell = o.min_shell;
  // An explicit --built-at wins over version.json, which is then not read at all.
  if (o.built_at) {
    m.builtAt = *o.built_at;
  } else {
    auto built = folder_built_at(o.web_dir);
    if (!built) return Fail(built.error());
    m.builtAt = *built;
  }
  // The version id comes from the manifest fields set so far and is checked before any file is
  // written, so an unusable commit leaves nothing behind.
  out.id = version_id(m);
  if (!bundle_dir(o.out_dir, out.id))
    return Fail("the commit gives the version id \"" + out.id + "\", which cannot name a folder");

  // The files first, the signature next and the manifest last: a client that reads the
  // new manifest finds every file it lists.
  const fs::path files_dir = o.out_dir / "f";
  if (auto made = make_dir(files_dir); !made) return Fail(made.error());
  std::size_t done = 0;
  for (const auto& f : *files) {
    auto bytes = read_file(f.source);
    if (!bytes) return Fail("cannot read " + (o.web_dir / f.rel).string());
    // Two files with the same content get the same target name and simply write the same bytes
    // twice.
    FileEntry entry{fw::sha256_hex(*bytes), bytes->size()};
    const fs::path target = files_dir / (entry.h + bundle_file_suffix(f.rel));
    if (auto written = publish_file(target, *bytes); !written) return Fail(written.error());
    out.bytes += entry.s;
    m.files.emplace(f.rel, std::move(entry));
    ++done;
    if (o.progress) o.progress(done, files->size());
  }

  // The signature covers exactly the bytes written to manifest.json.
  const std::string manifest_bytes = manifest_json(m);
  auto signature = sign(key->get(), manifest_bytes);
  if (!signature) return Fail(signature.error());
  // The trailing newline is trimmed again by verify before decoding.
  if (auto w = publish_file(o.out_dir / "manifest.sig", *signature + "\n"); !w) return Fail(w.error());
  if (auto w = publish_file(o.out_dir / "manifest.json", manifest_bytes); !w) return Fail(w.error());
  return out;
}

tl::expected<Published, std::string> verify(const fs::path& out_dir, const std::string& public_key) {
  auto raw_key = fw::base64_decode(public_key);
  // Only exactly 32 decoded bytes pass, the raw Ed25519 public key size.
  if (!raw_key || raw_key->size() != 32) return Fail("the public key is not 44 characters of Base64 for 32 bytes");
  auto manifest_bytes = read_file(out_dir / "manifest.json");
  if (!manifest_bytes) return Fail("cannot read " + (out_dir / "manifest.json").string());
  auto sig_text = read_file(out_dir / "manifest.sig");
  if (!sig_text) return Fail("cannot read " + (out_dir / "manifest.sig").string());
  auto signature = fw::base64_decode(fw::trim_unicode_space(*sig_text));
  if (!signature) return Fail("manifest.sig is not canonical Base64");
  // The signature is checked over the raw bytes before read_manifest parses anything, so no
  // unsigned content is ever interpreted.
  if (!fw::ed25519_verify(*raw_key, *manifest_bytes, *signature))
    return Fail("manifest.sig does not match manifest.json under this public key");
  auto m = read_manifest(*manifest_bytes);
  if (!m) return Fail("manifest.json: " + m.error());
  if (m->v != 1) return Fail("manifest.json has \"v\" " + std::to_string(m->v) + "; clients read only 1");
  if (!m->files.contains("index.html")) return Fail("manifest.json lists no index.html");

  Published out;
  for (const auto& [path, entry] : m->files) {
    // The path rule is applied again because the manifest being checked need not have come from
    // publish.
    if (!bundle_path_allowed(path)) return Fail("manifest.json lists the path " + path + ", which clients refuse");
    const fs::path file = out_dir / "f" / (entry.h + bundle_file_suffix(path));
    auto bytes = read_file(file);
    if (!bytes) return Fail("missing " + file.string() + " for " + path);
    if (fw::sha256_hex(*bytes) != entry.h) return Fail(file.string() + " does not match its hash (" + path + ")");
    // The total counts the bytes as read back from disk, matching what publish summed for the same
    // manifest.
    out.bytes += bytes->size();
  }
  out.manifest = std::move(*m);
  out.id = version_id(out.manifest);
  return out;
}

}  // namespace orvo::publish
