// make_web_fixture: writes a deterministic web build folder of realistic shape, for the
// embedder's tests and benchmarks.
//
//   make_web_fixture <folder> small   a few dozen files, about 1 MB (unit tests)
//   make_web_fixture <folder> large   1,281 files, about 66 MB, the real set's shape (benchmarks)
//
// The folder is emptied first. Both sets hold an entry page, "/version.json", scripts
// (one with CR LF line ends), style sheets, a dot-folder, groups of identical images and
// incompressible media; the small set also an empty file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

void write(const fs::path& root, const std::string& rel, const std::string& bytes) {
  fs::path p = root / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "make_web_fixture: cannot write " << p << "\n";
    std::exit(1);
  }
}

std::string random_bytes(Rng& rng, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = rng.next();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

std::string hex_tag(Rng& rng) {
  static const char digits[] = "0123456789abcdefABCDEFghijklmnopqrstuvwxyz_-";
  std::string s;
  for (int i = 0; i < 8; ++i) s += digits[rng.below(sizeof digits - 1)];
  return s;
}

// Minified-script-like text: repeated vocabulary with varying identifiers and numbers,
// which compresses roughly like a real bundle chunk.
std::string script_text(Rng& rng, std::size_t n, const char* eol = "\n") {
  static const char* words[] = {
      "function",       "return",     "const",     "let",       "this",     "await",     "async",   "export",
      "import",         "=>",         "null",      "undefined", "document", "window",    "Promise", "addEventListener",
      "createElement",  "useState",   "useEffect", "props",     "children", "className", "length",  "Object.assign",
      "JSON.stringify", "Array.from", "map",       "filter"};
  std::string s;
  s.reserve(n + 128);
  while (s.size() < n) {
    std::size_t k = rng.below(8);
    for (std::size_t i = 0; i <= k; ++i) {
      s += words[rng.below(sizeof words / sizeof *words)];
      s += rng.below(3) == 0 ? "(" : " ";
      if (rng.below(4) == 0) s += "_" + std::to_string(rng.below(5000));
      if (rng.below(6) == 0) s += "\"" + hex_tag(rng) + "\"";
      s += rng.below(5) == 0 ? ")," : ";";
    }
    s += eol;
  }
  return s;
}

std::string style_text(Rng& rng, std::size_t n) {
  std::string s;
  while (s.size() < n)
    s += ".c" + hex_tag(rng) + "{display:flex;margin:" + std::to_string(rng.below(40)) + "px;color:#" +
         std::to_string(100000 + rng.below(800000)) + "}\n";
  return s;
}

std::string captions(Rng& rng, int cues) {
  std::string s = "WEBVTT\n\n";
  for (int i = 0; i < cues; ++i)
    s += "00:00:" + std::to_string(10 + i % 50) + ".000 --> 00:00:" + std::to_string(11 + i % 50) + ".000\n" +
         script_text(rng, 60) + "\n";
  return s;
}

const char kIndex[] =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>ORVO</title>\n"
    "<link rel=\"manifest\" href=\"/manifest.webmanifest\">\n"
    "<script type=\"module\" src=\"/assets/index.js\"></script></head>\n<body><div id=\"root\"></div></body></html>\n";

const char kVersion[] =
    "{\"version\":\"4.18.0\",\"commit\":\"3f9c2a7d1e5b8c0f4a6d2e9b7c1a3f5e8d0b2c4a\",\"bundle\":\"desktop\","
    "\"context\":\"production\",\"date\":\"2024-06-01T12:00:00Z\",\"builtAt\":1717243200000}\n";

void common(const fs::path& root, Rng& rng) {
  write(root, "index.html", kIndex);
  write(root, "offline.html", "<!doctype html><p>offline</p>\n");
  write(root, "version.json", kVersion);
  write(root, "manifest.webmanifest", "{\"name\":\"ORVO\",\"start_url\":\"/index.html\",\"display\":\"standalone\"}\n");
  write(root, ".well-known/security.txt", "Contact: mailto:security@orvovelmar.app\nExpires: 2030-01-01T00:00:00Z\n");
  write(root, "favicon.ico", random_bytes(rng, 4286));
  write(root, "assets/index.js", script_text(rng, 60000));
  write(root, "assets/crlf-" + hex_tag(rng) + ".js", script_text(rng, 9000, "\r\n"));
  write(root, "assets/worker.mjs", script_text(rng, 4000));
  write(root, "assets/pdf.worker.mjs", script_text(rng, 12000));
}

void small_set(const fs::path& root) {
  Rng rng{1};
  common(root, rng);
  write(root, "empty.txt", "");
  for (int i = 0; i < 16; ++i)
    write(root, "assets/chunk-" + hex_tag(rng) + ".js", script_text(rng, 1000 + rng.below(30000)));
  write(root, "sw.js", script_text(rng, 3000));
  write(root, "assets/app-" + hex_tag(rng) + ".css", style_text(rng, 20000));
  write(root, "assets/print-" + hex_tag(rng) + ".css", style_text(rng, 2000));
  std::string logo = random_bytes(rng, 24000);
  write(root, "img/logo.webp", logo);
  write(root, "img/brand/logo.webp", logo);
  std::string icon = random_bytes(rng, 3000);
  write(root, "icons/a.png", icon);
  write(root, "icons/b.png", icon);
  write(root, "icons/c.png", icon);
  write(root, "img/hero.jpg", random_bytes(rng, 50000));
  write(root, "img/mark.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 0h10v10z\"/></svg>\n");
  write(root, "fonts/inter-" + hex_tag(rng) + ".woff2", random_bytes(rng, 30000));
  write(root, "media/loop.mp4", random_bytes(rng, 400000));
  for (int i = 0; i < 3; ++i) write(root, "captions/loop-" + std::to_string(i) + ".vtt", captions(rng, 20));
  write(root, "tz.geojson", style_text(rng, 30000));
  write(root, "wake/orvo.ppn", random_bytes(rng, 8000));
  write(root, "wake/params.pv", random_bytes(rng, 60000));
}

// The shape of the real set: 1,281 files, 1,031 of them scripts; 13 groups of identical
// images (17 keys more than images), one caption file under 23 names and one style sheet
// under 5 names, so 43 files repeat an earlier content; media, a dot-folder; about 66 MB.
void large_set(const fs::path& root) {
  Rng rng{7};
  common(root, rng);  // 10 files, 4 of them scripts
  // 1,027 further scripts, most small, a few near 1 MB: about 50 MB of text.
  for (int i = 0; i < 1027; ++i) {
    std::size_t size = i < 8     ? 700000 + rng.below(300000)
                       : i < 100 ? 100000 + rng.below(150000)
                                 : 5000 + rng.below(40000);
    std::string dir = i < 1015 ? "assets/" : "";
    write(root, dir + "chunk-" + std::to_string(i) + "-" + hex_tag(rng) + ".js", script_text(rng, size));
  }
  const std::string style = style_text(rng, 60000);
  for (int i = 0; i < 5; ++i) write(root, "assets/style-" + std::to_string(i) + ".css", style);
  for (int i = 0; i < 26; ++i) write(root, "fonts/font-" + std::to_string(i) + ".woff2", random_bytes(rng, 30000));
  // 149 images: the 13 at i % 11 == 10 repeat the image before them, and the 4 at 11, 22,
  // 33 and 44 repeat it once more (groups of three).
  std::vector<std::string> images;
  for (int i = 0; i < 149; ++i) {
    bool repeat = (i % 11 == 10 && i / 11 < 13) || (i % 11 == 0 && i / 11 >= 1 && i / 11 <= 4);
    if (!repeat) images.push_back(random_bytes(rng, 20000 + rng.below(60000)));
    write(root, "img/p-" + std::to_string(i) + ".webp", images.back());
  }
  for (int i = 0; i < 27; ++i)
    write(root, "img/i-" + std::to_string(i) + ".svg",
          "<svg xmlns=\"http://www.w3.org/2000/svg\">" + style_text(rng, 3000) + "</svg>\n");
  for (int i = 0; i < 7; ++i) write(root, "img/icon-" + std::to_string(i) + ".png", random_bytes(rng, 10000));
  for (int i = 0; i < 3; ++i) write(root, "img/photo-" + std::to_string(i) + ".jpg", random_bytes(rng, 150000));
  write(root, "media/loop.mp4", random_bytes(rng, 3500000));
  const std::string caption = captions(rng, 60);
  for (int i = 0; i < 23; ++i) write(root, "captions/c-" + std::to_string(i) + ".vtt", caption);
  write(root, "tz.geojson", style_text(rng, 2000000));
  write(root, "wake/orvo.ppn", random_bytes(rng, 8000));
  write(root, "wake/params.pv", random_bytes(rng, 1000000));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[2]) != "small" && std::string(argv[2]) != "large")) {
    std::cerr << "usage: make_web_fixture <folder> small|large\n";
    return 2;
  }
  fs::path root = argv[1];
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root, ec);
  if (ec) {
    std::cerr << "make_web_fixture: cannot create " << root << ": " << ec.message() << "\n";
    return 1;
  }
  if (std::string(argv[2]) == "small")
    small_set(root);
  else
    large_set(root);
  return 0;
}
