// "save_file": stores a file the page produced in the download folder or the previews
// folder under a name not taken yet, then opens or reveals it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framework/assets.h"
#include "framework/invoke.h"

namespace orvo {

// Where a mode sends the file and whether the desktop is asked to show it afterwards:
// "selftest" (previews folder, nothing shown), "preview" (previews folder), any other value
// (download folder). Modes compare byte for byte.
struct SaveMode {
  bool previews = false;
  bool show = true;
};
SaveMode save_mode(std::string_view mode);

// Writes `content` as the file the headers describe ("x-file-name", percent-encoded,
// default "ORVO export"; "x-file-mode", default "download"): the first free name of
// "name", "stem (2).ext", "stem (3).ext", … in the mode's folder. Unless the mode is
// "selftest", the file is then opened with its default application when its extension is
// one of OPENABLE_EXTENSIONS and revealed otherwise; failures of that are ignored.
// Answers the written file's path, or the error text for the page.
tl::expected<std::filesystem::path, std::string> save_export(const fw::Bytes& content, const fw::Headers& headers);

// "save_file": save_export of the call's bytes and headers; the written path or the error
// text, both as valid UTF-8.
fw::Reply save_file_body(const fw::Invoke& call);

}  // namespace orvo
