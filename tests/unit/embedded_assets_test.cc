/*
 * Tests the table of brotli-compressed files built into the program from a fixture folder. The
 * checks compare every key against the folder on disk, both whole and read in pieces through
 * `open`, and confirm that lookup uses exact keys only. They also check that identical files share
 * one stored stream and that broken streams read as absent. Further tests cover the list of script
 * hashes, the two-level hash index built by `build_asset_index`, and the command-line embedder's
 * handling of links.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

#include "asset_index.h"
#include "temp_dir.h"

namespace orvo {
EmbeddedAssetData test_web_fixture_data();  // generated from ORVO_WEB_FIXTURE_DIR
}

namespace {

namespace fs = std::filesystem;
using orvo::EmbeddedAssetTable;

fw::Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return fw::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// SHA-256 gives 32 bytes, which base64 turns into 44 characters with padding. The quotes and
// "sha256-" make 53 in all, the length checked below; the 64-byte buffer holds the 44 characters
// and the closing NUL.
std::string script_hash(std::string_view text) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, d, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Every key of the fixture folder with the file's bytes.
std::map<std::string, fw::Bytes> folder_files() {
  // Keys take the table's form, "/" plus the path relative to the root with forward slashes, so
  // root/img/logo.webp becomes "/img/logo.webp".
  std::map<std::string, fw::Bytes> files;
  const fs::path root = ORVO_WEB_FIXTURE_DIR;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files["/" + e.path().lexically_relative(root).generic_string()] = read_file(e.path());
  return files;
}

std::map<std::string, std::span<const std::uint8_t>> iter_all(const EmbeddedAssetTable& t) {
  std::map<std::string, std::span<const std::uint8_t>> seen;
  t.iter([&](std::string_view key, std::span<const std::uint8_t> stored) {
    // A key met twice fails the test here, while the first stream seen for it is kept.
    EXPECT_TRUE(seen.emplace(std::string(key), stored).second) << "iter yields " << key << " twice";
  });
  return seen;
}

TEST(MakeAssetKey, NormalisesPaths) {
  // Backslashes become slashes, a leading slash is added, and empty or "." segments and trailing
  // slashes are dropped. ".." and letter case are kept as they are, and an input with nothing left
  // becomes "/".
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {".", "/"},
      {"version.json", "/version.json"},
      {"/version.json", "/version.json"},
      {"assets\\app.js", "/assets/app.js"},
      {"\\assets\\app.js", "/assets/app.js"},
      {"./a//b/./c/", "/a/b/c"},
      {"a/../b", "/a/../b"},
      {"..", "/.."},
      {"Index.html", "/Index.html"},
      {".well-known/security.txt", "/.well-known/security.txt"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(fw::make_asset_key(in), want) << "path '" << in << "'";
}

TEST(EmbeddedAssetTable, MatchesTheFolderByteForByte) {
  EmbeddedAssetTable table(orvo::test_web_fixture_data());
  auto files = folder_files();
  // More than 30 files, so the byte-for-byte checks below cover a real set.
  ASSERT_GT(files.size(), 30u);
  EXPECT_EQ(table.size(), files.size());
  auto stored = iter_all(table);
  EXPECT_EQ(stored.size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_TRUE(*got == bytes) << key;
    ASSERT_TRUE(stored.count(key)) << key;
    // Each stored value is one complete brotli stream with a 22-bit window: the header's
    // first four bits are 1 and WBITS-17 = 5.
    auto s = stored[key];
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0] & 0x0F, 0x0B) << key;
    // One spare byte gives an empty file a buffer of nonzero size, and output longer than the file
    // then shows up in `size` or as a failed decode.
    fw::Bytes plain(bytes.size() + 1);
    std::size_t size = plain.size();
    ASSERT_EQ(BrotliDecoderDecompress(s.size(), s.data(), &size, plain.data()), BROTLI_DECODER_RESULT_SUCCESS) << key;
    EXPECT_EQ(size, bytes.size()) << key;
    // `find` gives the entry, whose `size` is the file's decompressed length.
    EXPECT_EQ(table.find(key)->size, bytes.size()) << key;
  }
}

// Serving reads a file in pieces of the reader's choosing; every piece size gives the
// file's bytes, the table's size first, and then the end.
TEST(EmbeddedAssetTable, OpenReadsTheFileInPieces) {
  EmbeddedAssetTable table(orvo::test_web_fixture_data());
  for (const auto& [key, bytes] : folder_files()) {
    // Piece sizes of one byte, an odd count, a large block, and one more than the whole file, so a
    // single read takes everything.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, bytes.size() + 1}) {
      auto reader = table.open(key);
      ASSERT_TRUE(reader) << key;
      EXPECT_EQ(reader->size(), bytes.size()) << key;
      fw::Bytes got, buf(std::max<std::size_t>(piece, 1));
      for (;;) {
        auto n = reader->read(buf);
        ASSERT_TRUE(n) << key << " in pieces of " << piece;
        // An empty result is a failure, and zero marks the end.
        if (*n == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      }
      EXPECT_TRUE(got == bytes) << key << " in pieces of " << piece;
      // Large files are read only with the first piece size, one byte.
      if (bytes.size() > 100000) break;  // the large ones once, in the smallest pieces
    }
  }
  EXPECT_FALSE(table.open("/nothing-here"));
}

TEST(EmbeddedAssetTable, LooksUpExactKeysOnly) {
  EmbeddedAssetTable table(orvo::test_web_fixture_data());
  EXPECT_TRUE(table.get("/index.html"));
  EXPECT_TRUE(table.get("/.well-known/security.txt"));
  // Normalising is left to `make_asset_key`; `get` itself takes keys as given, as the list below
  // shows.
  EXPECT_EQ(table.get(fw::make_asset_key("version.json")), table.get("/version.json"));
  EXPECT_TRUE(table.get("/version.json"));
  // No case folding, no added leading slash, no trailing slash, no folder keys and no default page
  // for "/".
  for (const char* missing : {"/Index.html", "/INDEX.HTML", "index.html", "/index.html/", "/assets", "/assets/", "/",
                              "", "/img", "/nothing.js"})
    EXPECT_FALSE(table.get(missing)) << missing;
}

TEST(EmbeddedAssetTable, IdenticalFilesShareOneStream) {
  EmbeddedAssetTable table(orvo::test_web_fixture_data());
  auto a = table.stored("/img/logo.webp"), b = table.stored("/img/brand/logo.webp");
  ASSERT_TRUE(a && b);
  // Equal data pointers show that both keys refer to one stream in the shared blob.
  EXPECT_EQ(a->data(), b->data());
  EXPECT_EQ(a->size(), b->size());
  EXPECT_EQ(table.get("/img/logo.webp"), table.get("/img/brand/logo.webp"));
  auto all = iter_all(table);
  EXPECT_TRUE(all.count("/img/logo.webp") && all.count("/img/brand/logo.webp"));
  std::set<const std::uint8_t*> distinct;
  for (const auto& [key, s] : all) distinct.insert(s.data());
  // Extra keys are keys minus distinct streams: the logo under two keys adds one, and an icon
  // under three adds two, giving 3.
  EXPECT_EQ(all.size() - distinct.size(), 3u);  // logo twice, an icon three times
}

TEST(EmbeddedAssetTable, IncompressibleFileRoundTrips) {
  EmbeddedAssetTable table(orvo::test_web_fixture_data());
  auto file = read_file(fs::path(ORVO_WEB_FIXTURE_DIR) / "media/loop.mp4");
  auto stored = table.stored("/media/loop.mp4");
  ASSERT_TRUE(stored);
  // The stored stream is larger than the file, yet it still decodes back to the exact bytes.
  EXPECT_GT(stored->size(), file.size());
  EXPECT_EQ(table.get("/media/loop.mp4"), file);
  // An empty file is present and decodes to empty bytes; it is not treated as missing.
  EXPECT_EQ(table.get("/empty.txt"), fw::Bytes{});
}

TEST(EmbeddedAssetTable, ScriptHashesCoverEveryScriptInLfForm) {
  EmbeddedAssetTable table(orvo::test_web_fixture_data());
  auto hashes = table.script_hashes("/index.html");
  std::vector<std::string> want;
  std::string crlf_raw, crlf_lf;
  for (const auto& [key, bytes] : folder_files()) {
    if (!key.ends_with(".js") && !key.ends_with(".mjs")) continue;
    std::string text(bytes.begin(), bytes.end());
    // A file named crlf- must really hold CRLF, so its raw hash and its LF hash differ.
    if (key.find("/crlf-") != std::string::npos) {
      ASSERT_NE(text.find("\r\n"), std::string::npos);
      crlf_raw = script_hash(text);
    }
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    if (key.find("/crlf-") != std::string::npos) crlf_lf = script_hash(lf);
    want.push_back(script_hash(lf));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(hashes, want);
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  ASSERT_FALSE(crlf_lf.empty());
  EXPECT_EQ(crlf_lf.size(), 53u);
  EXPECT_NE(std::find(hashes.begin(), hashes.end(), crlf_lf), hashes.end());
  // The hash of the CRLF form must not appear; only the LF form counts.
  EXPECT_EQ(std::find(hashes.begin(), hashes.end(), crlf_raw), hashes.end());
  // Every key, even one that is empty or absent, gets the same list as "/index.html".
  for (const char* key : {"/", "/offline.html", "/assets", "/img/logo.webp", "nonsense", ""})
    EXPECT_EQ(table.script_hashes(key), hashes) << key;
}

// A hand-built set: streams that do not decode, or not to the stored size, count as absent.
TEST(EmbeddedAssetTable, StreamThatDoesNotDecodeIsAbsent) {
  const std::string text = "hello, hello, hello";
  std::vector<std::uint8_t> good(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t n = good.size();
  // Quality 9, a 22-bit window and text mode.
  ASSERT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &n, good.data()));
  good.resize(n);
  std::vector<std::uint8_t> blob;
  std::vector<orvo::EmbeddedAssetEntry> entries;
  std::vector<std::string> keys = {"/bad", "/good", "/long", "/short", "/trailing", "/truncated"};
  std::string all_keys;
  auto add = [&](const std::string& key, std::vector<std::uint8_t> stream, std::size_t size) {
    // The fields are the key's offset and length in `all_keys`, the stream's offset and length in
    // `blob`, and the size the stream claims to decode to.
    entries.push_back({static_cast<std::uint32_t>(all_keys.size()), static_cast<std::uint32_t>(key.size()), blob.size(),
                       stream.size(), size});
    all_keys += key;
    blob.insert(blob.end(), stream.begin(), stream.end());
  };
  add("/bad", {0xff, 0xff, 0xff, 0xff, 0x00}, 5);
  add("/good", good, text.size());
  // Each of these breaks one thing: `/long` claims one byte more than decodes, `/short` one byte
  // less, `/trailing` has a byte after the stream's end, and `/truncated` lacks its last byte.
  add("/long", good, text.size() + 1);
  add("/short", good, text.size() - 1);
  auto trailing = good;
  trailing.push_back(0x00);
  add("/trailing", trailing, text.size());
  add("/truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1), text.size());
  // The keys are in the same order as the `add` calls, so index slot i refers to entry i.
  auto index = orvo::tools::build_asset_index(keys);
  ASSERT_TRUE(index) << index.error();
  orvo::EmbeddedAssetData data{entries, all_keys, blob, index->bucket_seeds, index->slots, {}, {}};
  EmbeddedAssetTable table(data);
  auto got = table.get("/good");
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), text);
  for (const char* key : {"/bad", "/long", "/short", "/trailing", "/truncated"}) {
    // A broken entry is still found and still opens, yet neither `get` nor a full read returns its
    // content.
    EXPECT_TRUE(table.stored(key)) << key;
    EXPECT_FALSE(table.get(key)) << key;
    auto reader = table.open(key);
    ASSERT_TRUE(reader) << key;
    EXPECT_FALSE(fw::read_whole(*reader)) << key;
  }
  EXPECT_TRUE(table.script_hashes("/good").empty());
}

TEST(EmbeddedAssetTable, EmptySetFindsNothing) {
  // Default data holds no entries, so even "/" finds nothing.
  EmbeddedAssetTable table(orvo::EmbeddedAssetData{});
  EXPECT_FALSE(table.get("/index.html"));
  EXPECT_FALSE(table.get("/"));
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(iter_all(table).empty());
}

TEST(AssetIndex, PlacesEveryKeyAndRejectsDuplicates) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  auto index = orvo::tools::build_asset_index(keys);
  ASSERT_TRUE(index) << index.error();
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    // The lookup has two steps. A hash with seed 0 picks a bucket, and that bucket's seed rehashes
    // the key into a slot, which must hold the key's position i.
    auto seed = index->bucket_seeds[orvo::asset_key_hash(keys[i], 0) % index->bucket_seeds.size()];
    EXPECT_EQ(index->slots[orvo::asset_key_hash(keys[i], seed) % index->slots.size()], i);
  }
  // A repeated key makes the build fail, while an empty key list builds.
  EXPECT_FALSE(orvo::tools::build_asset_index({"/a", "/b", "/a"}));
  EXPECT_TRUE(orvo::tools::build_asset_index({}));
}

// The embedder run over a folder with links: only regular files inside the folder count.
TEST(EmbedAssetsTool, FollowsNoLinkOutOfTheFolder) {
  // Inside the fixture folder sit a real file, a link to it, a link to a file outside, a link to a
  // folder outside and a link to nothing.
  orvo::test_support::TempDir tmp("embed");
  const fs::path& base = tmp.path();
  fs::create_directories(base / "web/sub");
  fs::create_directories(base / "outside");
  std::ofstream(base / "web/sub/a.txt") << "inside";
  std::ofstream(base / "outside/secret.txt") << "secret";
  fs::create_symlink(base / "web/sub/a.txt", base / "web/inner-link.txt");
  fs::create_symlink(base / "outside/secret.txt", base / "web/outer-link.txt");
  fs::create_directory_symlink(base / "outside", base / "web/outer-dir");
  fs::create_symlink(base / "nowhere", base / "web/dangling");

  // The arguments are the input folder, the output folder, the output name and the data name;
  // stderr is discarded.
  std::string cmd = std::string(ORVO_EMBED_ASSETS_TOOL) + " " + (base / "web").string() + " " +
                    (base / "out").string() + " links links_data 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(base / "out/links.cc");
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(source.find("\"/sub/a.txt\""), std::string::npos);
  EXPECT_NE(source.find("\"/inner-link.txt\""), std::string::npos);
  EXPECT_EQ(source.find("outer"), std::string::npos);
  EXPECT_EQ(source.find("secret"), std::string::npos);
  EXPECT_EQ(source.find("dangling"), std::string::npos);
  // Exactly two entries: the real file and the link that stays inside.
  EXPECT_NE(source.find("std::array<orvo::EmbeddedAssetEntry, 2>"), std::string::npos);

  std::string missing = std::string(ORVO_EMBED_ASSETS_TOOL) + " " + (base / "no-such").string() + " " +
                        (base / "out2").string() + " x x_data 2>/dev/null";
  // A missing input folder must make the tool exit with a nonzero status.
  EXPECT_NE(std::system(missing.c_str()), 0);
}

}  // namespace
