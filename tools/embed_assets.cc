// embed_assets: turns a web build folder into a compiled-in asset set.
//
//   embed_assets [--quality N] [--media-quality N] [--jobs N] <folder> <out-dir> <name> <function>
//
// Every regular file under <folder> (dot-folders included; a symbolic link only when it
// names a regular file inside the folder) becomes an entry keyed "/" + its relative path.
// Each distinct content is compressed once into a brotli stream (22-bit window); files with
// identical content share it. Scripts (".js", ".mjs") contribute "'sha256-<base64>'" of their
// text with CR LF turned into LF. Writes:
//   <out-dir>/<name>.bin  the distinct streams back to back
//   <out-dir>/<name>.cc   the entry table, the perfect-hash index, the script hashes, and
//                         `orvo::EmbeddedAssetData orvo::<function>()`; it pulls the blob in
//                         with the assembler's .incbin.
// Files are streamed: at most a bounded window of compressed streams is held at a time.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asset_index.h"
#include "base/crypto.h"
#include "cores.h"
#include "folder_files.h"
#include "framework/assets.h"

namespace fs = std::filesystem;

namespace {

using Digest = std::array<unsigned char, 32>;

struct Options {
  int quality = 10;       // text and everything not listed as media; 11 gains <1% at twice the time
  int media_quality = 5;  // already-compressed media: a high quality buys nothing there
  unsigned jobs = orvo::tools::usable_cores();
  fs::path folder, out_dir;
  std::string name, function;
};

struct SourceFile {
  std::string key;  // "/" + relative path with "/" separators
  fs::path path;    // what to read (a link inside the folder is read through)
  Digest digest{};
  std::optional<std::string> script_hash;
  std::uint64_t size = 0;  // its length in bytes
  std::size_t stream = 0;  // index of its distinct stream
};

struct Stream {
  std::size_t file;  // first file with this content
  std::uint64_t offset = 0, length = 0;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  std::exit(1);
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

bool is_media(std::string_view key) {
  static constexpr std::string_view kinds[] = {".webp", ".png",  ".jpg", ".jpeg", ".gif", ".avif", ".woff2", ".woff",
                                               ".mp4",  ".webm", ".mp3", ".ogg",  ".zip", ".gz",   ".br"};
  for (auto kind : kinds)
    if (key.ends_with(kind)) return true;
  return false;
}

bool is_identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Collects the files, sorted by key.
std::vector<SourceFile> walk(const fs::path& folder) {
  auto listing = orvo::tools::list_folder_files(folder);
  if (!listing) die(listing.error());
  for (const auto& link : listing->refused)
    std::cerr << "embed_assets: skipping link " << link.string() << " (not a file inside the folder)\n";
  std::vector<SourceFile> files;
  for (auto& f : listing->files) {
    std::string key = "/" + f.rel;
    if (key.find('\\') != std::string::npos || key.find('"') != std::string::npos)
      std::cerr << "embed_assets: warning: " << key << " holds a character that asset keys cannot reach\n";
    SourceFile file;
    file.key = std::move(key);
    file.path = std::move(f.source);
    files.push_back(std::move(file));
  }
  return files;
}

// Runs fn(i) for i in [0, count) on `jobs` threads.
template <typename Fn>
void parallel_for(std::size_t count, unsigned jobs, Fn fn) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::min<std::size_t>(jobs, std::max<std::size_t>(count, 1)); ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) fn(i);
    });
  for (auto& t : threads) t.join();
}

// SHA-256 of input that arrives in pieces; the tool ends when the digest is unavailable.
struct Sha256 : fw::Sha256 {
  Sha256() {
    if (!ok()) die("SHA-256 is unavailable");
  }
};

// Content digest, and for scripts the hash of the text with CR LF turned into LF.
void hash_file(SourceFile& file) {
  std::ifstream in(file.path, std::ios::binary);
  if (!in) die("cannot read " + file.path.string());
  Sha256 content;
  std::optional<Sha256> script;
  if (is_script(file.key)) script.emplace();
  std::vector<char> buf(1 << 16), lf;
  bool pending_cr = false;  // a CR at the end of the previous chunk
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    file.size += got;
    content.update(buf.data(), got);
    if (!script) continue;
    lf.clear();
    for (std::size_t i = 0; i < got; ++i) {
      char c = buf[i];
      if (pending_cr && c != '\n') lf.push_back('\r');
      pending_cr = c == '\r';
      if (!pending_cr) lf.push_back(c);
    }
    script->update(lf.data(), lf.size());
  }
  if (in.bad()) die("cannot read " + file.path.string());
  if (script && pending_cr) script->update("\r", 1);
  file.digest = content.finish();
  if (script) {
    Digest d = script->finish();
    file.script_hash = "'sha256-" + fw::base64_encode(fw::text_view(d)) + "'";
  }
}

std::vector<std::uint8_t> compress_file(const SourceFile& file, const Options& options) {
  std::ifstream in(file.path, std::ios::binary);
  if (!in) die("cannot read " + file.path.string());
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) die("cannot read " + file.path.string());
  Sha256 check;
  check.update(data.data(), data.size());
  if (check.finish() != file.digest) die(file.path.string() + " changed while it was being embedded");

  // The encoder writes an empty input with the smallest window header; keep the set's
  // one window size there too: WBITS 22, then an empty last meta-block.
  if (data.empty()) return {0x3B};

  bool media = is_media(file.key);
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  if (out.empty()) out.resize(data.size() + 1024);  // the bound overflowed: cannot happen below 2^63
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(media ? options.media_quality : options.quality, 22,
                             media ? BROTLI_MODE_GENERIC : BROTLI_MODE_TEXT, data.size(), data.data(), &size,
                             out.data()))
    die("brotli could not compress " + file.path.string());
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

// Compresses the distinct streams on several threads and appends them to `blob` in their
// order; at most `window` finished streams wait for their turn.
void write_streams(std::vector<SourceFile>& files, std::vector<Stream>& streams, const Options& options,
                   std::ofstream& blob) {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t written = 0;
  std::uint64_t offset = 0;
  const std::size_t window = 4 * options.jobs + 16;
  std::vector<std::optional<std::vector<std::uint8_t>>> done(streams.size());
  parallel_for(streams.size(), options.jobs, [&](std::size_t s) {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return s < written + window; });
    }
    auto bytes = compress_file(files[streams[s].file], options);
    std::lock_guard lock(mu);
    done[s] = std::move(bytes);
    while (written < streams.size() && done[written]) {
      auto& out = *done[written];
      blob.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
      if (!blob) die("cannot write the asset blob");
      streams[written].offset = offset;
      streams[written].length = out.size();
      offset += out.size();
      done[written].reset();
      ++written;
    }
    cv.notify_all();
  });
}

std::string cxx_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  return out + "\"";
}

void write_source(const Options& options, const std::vector<SourceFile>& files, const std::vector<Stream>& streams,
                  const orvo::tools::AssetIndex& index, const fs::path& blob_path, std::uint64_t blob_size) {
  std::vector<std::string> hashes;
  for (const auto& f : files)
    if (f.script_hash) hashes.push_back(*f.script_hash);
  std::sort(hashes.begin(), hashes.end());

  const std::string blob_symbol = options.name + "_blob";
  std::ostringstream o;
  o << "// Generated by embed_assets from " << options.folder.generic_string() << "; do not edit.\n"
    << "#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
    << "#include \"shell/embedded_asset_data.h\"\n\n"
    << "asm(\".section .rodata." << blob_symbol << ",\\\"a\\\",@progbits\\n\"\n"
    << "    \".globl " << blob_symbol << "\\n\"\n"
    << "    \".type " << blob_symbol << ", @object\\n\"\n"
    << "    \".balign 16\\n\"\n"
    << "    \"" << blob_symbol << ":\\n\"\n"
    << "    \".incbin \\\"" << blob_path.generic_string() << "\\\"\\n\"\n"
    << "    \".size " << blob_symbol << ", . - " << blob_symbol << "\\n\"\n"
    << "    \".byte 0\\n\"\n"
    << "    \".previous\\n\");\n\n"
    << "extern \"C\" const std::uint8_t " << blob_symbol << "[];\n\n"
    << "namespace {\n\nusing namespace std::string_view_literals;\n\n";

  std::string keys;
  o << "constexpr std::array<orvo::EmbeddedAssetEntry, " << files.size() << "> kEntries{{\n";
  for (const auto& f : files) {
    const Stream& s = streams[f.stream];
    o << "    {" << keys.size() << "u, " << f.key.size() << "u, " << s.offset << "u, " << s.length << "u, " << f.size
      << "u},\n";
    keys += f.key;
  }
  o << "}};\n\n";

  o << "constexpr char kKeys[] =\n";
  for (const auto& f : files) o << "    " << cxx_string(f.key) << "\n";
  o << "    \"\";\n\n";

  auto emit_u32 = [&](const char* name, const std::vector<std::uint32_t>& v) {
    o << "constexpr std::array<std::uint32_t, " << v.size() << "> " << name << "{{";
    for (std::size_t i = 0; i < v.size(); ++i) o << (i % 12 == 0 ? "\n    " : " ") << v[i] << "u,";
    o << "\n}};\n\n";
  };
  emit_u32("kBucketSeeds", index.bucket_seeds);
  emit_u32("kSlots", index.slots);

  o << "constexpr std::array<std::string_view, " << hashes.size() << "> kScriptHashes{{\n";
  for (const auto& h : hashes) o << "    " << cxx_string(h) << "sv,\n";
  o << "}};\n\n}  // namespace\n\n"
    << "namespace orvo {\n\n"
    << "EmbeddedAssetData " << options.function << "() {\n"
    << "  return {kEntries, std::string_view(kKeys, " << keys.size() << "), {" << blob_symbol << ", " << blob_size
    << "u}, kBucketSeeds, kSlots, kScriptHashes, {}};\n"
    << "}\n\n}  // namespace orvo\n";

  fs::path out = options.out_dir / (options.name + ".cc");
  fs::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file << o.str();
    if (!file.flush()) die("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, out, ec);
  if (ec) die("cannot write " + out.string() + ": " + ec.message());
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto number = [&](int lo, int hi) {
      if (i + 1 >= argc) die(a + " needs a value");
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < lo || v > hi)
        die(a + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi));
      return static_cast<int>(v);
    };
    if (a == "--quality")
      o.quality = number(0, 11);
    else if (a == "--media-quality")
      o.media_quality = number(0, 11);
    else if (a == "--jobs")
      o.jobs = static_cast<unsigned>(number(1, 1024));
    else
      rest.push_back(a);
  }
  if (rest.size() != 4)
    die("usage: embed_assets [--quality N] [--media-quality N] [--jobs N] <folder> <out-dir> <name> <function>");
  o.folder = rest[0];
  o.out_dir = rest[1];
  o.name = rest[2];
  o.function = rest[3];
  if (!is_identifier(o.name) || !is_identifier(o.function)) die("<name> and <function> must be C identifiers");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  std::error_code ec;
  fs::create_directories(options.out_dir, ec);
  if (ec) die("cannot create " + options.out_dir.string() + ": " + ec.message());
  fs::path blob_path = fs::absolute(options.out_dir / (options.name + ".bin"));
  if (blob_path.generic_string().find_first_of("\"\\\n") != std::string::npos)
    die("the output folder's path must not hold quotes, backslashes or line breaks");

  std::vector<SourceFile> files = walk(options.folder);
  parallel_for(files.size(), options.jobs, [&](std::size_t i) { hash_file(files[i]); });

  // One stream per distinct content, numbered in the order of its first key.
  std::vector<Stream> streams;
  std::map<Digest, std::size_t> by_digest;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto [it, fresh] = by_digest.emplace(files[i].digest, streams.size());
    if (fresh) streams.push_back({i});
    files[i].stream = it->second;
  }

  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  auto index = orvo::tools::build_asset_index(keys);
  if (!index) die(index.error());

  std::uint64_t blob_size = 0;
  {
    std::ofstream blob(blob_path, std::ios::binary | std::ios::trunc);
    if (!blob) die("cannot write " + blob_path.string());
    write_streams(files, streams, options, blob);
    blob.flush();
    if (!blob) die("cannot write " + blob_path.string());
    for (const auto& s : streams) blob_size += s.length;
  }
  write_source(options, files, streams, *index, blob_path, blob_size);
  std::cerr << "embed_assets: " << files.size() << " files, " << streams.size() << " streams, " << blob_size
            << " bytes\n";
  return 0;
}
