// The files of a web build folder, as the asset embedder and the bundle publisher take
// them: every regular file below the folder, and a symbolic link only when it leads to a
// regular file inside the folder (it is then read through). Links that lead out of the
// folder, to a folder, or nowhere are listed apart, for the caller to skip or refuse;
// folders behind links are never entered.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace orvo::tools {

struct FolderFile {
  std::string rel;               // path relative to the folder, "/"-separated
  std::filesystem::path source;  // what to read: the file, or the file a link leads to
};

struct FolderListing {
  std::vector<FolderFile> files;              // sorted by `rel`
  std::vector<std::filesystem::path> refused;  // links that lead nowhere inside the folder
};

// Lists `folder`; fails with a text naming the folder or entry and the system's reason.
tl::expected<FolderListing, std::string> list_folder_files(const std::filesystem::path& folder);

// Whether `path` is `folder` itself or lies below it (both resolved as far as they exist).
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace orvo::tools
