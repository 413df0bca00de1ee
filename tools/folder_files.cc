/*
 * Walks a canonicalised folder without entering linked folders, keeping regular files and those
 * symbolic links whose resolved target is a regular file inside the root; other links go to
 * `refused`. Both list_folder_files and path_inside rest on the lexical test below.
 */
#include "folder_files.h"

#include <algorithm>
#include <system_error>

namespace orvo::tools {

namespace fs = std::filesystem;

namespace {

// A relative path starting with ".." leaves the root; an empty one means none exists, as between
// an absolute and a relative path. Equal paths give ".", which counts as inside.
bool lexically_inside(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

tl::expected<FolderListing, std::string> list_folder_files(const fs::path& folder) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return tl::unexpected("cannot open the folder " + folder.string() + ": " + ec.message());
  if (!fs::is_directory(root, ec)) return tl::unexpected(folder.string() + " is not a folder");

  FolderListing out;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return tl::unexpected("cannot list " + root.string() + ": " + ec.message());
  // increment(ec) reports errors through ec instead of throwing, so the check runs at the top of
  // each pass.
  for (; it != end; it.increment(ec)) {
    if (ec) return tl::unexpected("cannot list " + root.string() + ": " + ec.message());
    const fs::path& path = it->path();
    fs::file_status status = it->symlink_status(ec);
    if (ec) return tl::unexpected("cannot inspect " + path.string() + ": " + ec.message());
    fs::path source = path;
    if (fs::is_symlink(status)) {
      fs::path target = fs::weakly_canonical(path, ec);
      if (ec || !lexically_inside(target, root) || !fs::is_regular_file(target, ec)) {
        out.refused.push_back(path);
        continue;
      }
      source = target;
    } else if (!fs::is_regular_file(status)) {
      continue;
    }
    out.files.push_back({path.lexically_relative(root).generic_string(), std::move(source)});
  }
  std::sort(out.files.begin(), out.files.end(), [](const FolderFile& a, const FolderFile& b) { return a.rel < b.rel; });
  return out;
}

bool path_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec1, ec2;
  // Resolving both sides first means "/a/b/../c" is judged as "/a/c"; "/a/bc" against "/a/b" gives
  // "../bc" and is outside.
  const fs::path p = fs::weakly_canonical(fs::absolute(path), ec1);
  const fs::path f = fs::weakly_canonical(fs::absolute(folder), ec2);
  if (ec1 || ec2) return false;
  return p == f || lexically_inside(p, f);
}

}  // namespace orvo::tools
