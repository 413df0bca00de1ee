// Paths from the page and the store: an asset key is made of plain segments below "/" and
// making it again changes nothing; an asset path the bundle provider does not refuse, and a
// bundle directory the store names, stay inside their folder once joined.
#include <filesystem>

#include "framework/assets.h"
#include "fuzz_check.h"
#include "webota/bundle_assets.h"
#include "webota/store.h"

namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& root, const fs::path& joined) {
  const fs::path normal = joined.lexically_normal();
  const auto rel = normal.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  const std::string key = fw::make_asset_key(input);
  fuzz::check(key.starts_with('/'), "a key starts at the root");
  fuzz::check(key == "/" || !key.ends_with('/'), "a key has no trailing /");
  fuzz::check(key.find("//") == std::string::npos && key.find('\\') == std::string::npos,
              "a key has no empty segment or backslash");
  fuzz::check(key.find("/./") == std::string::npos && !key.ends_with("/."), "a key has no . segment");
  fuzz::check(fw::make_asset_key(key) == key, "making a key again changes nothing");

  // The provider strips leading "/" before it looks at a path.
  std::string_view path = input;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const fs::path root = "/srv/bundle";
  if (!orvo::refused_asset_path(path)) {
    fuzz::check(path.find('\0') == std::string_view::npos, "a path with NUL is refused");
    fuzz::check(inside(root, root / fs::path(std::string(path))), "a served path stays inside its bundle");
  }
  if (const auto dir = orvo::bundle_dir(root, input)) {
    fuzz::check(inside(root / "b", *dir), "a bundle directory stays inside b");
    fuzz::check(dir->parent_path() == root / "b", "a bundle directory is one level below b");
  }
  return 0;
}
