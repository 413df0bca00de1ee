/*
 * Saves bytes the page sent as a new file. The headers give its name and mode, and the mode picks
 * the folder and whether the file is shown. A numbered loop finds the first free name, which the
 * platform writes only if it is still absent. save_file_body unwraps the call's payload and turns
 * the path or error into UTF-8 text for the reply.
 */
#include "shell/save_file.h"

#include <system_error>
#include <variant>

#include "base/utf8.h"
#include "platform/export_folders.h"
#include "platform/new_file.h"
#include "platform/opener.h"
#include "shell/file_names.h"
#include "shell/request_headers.h"

namespace orvo {

namespace fs = std::filesystem;

SaveMode save_mode(std::string_view mode) {
  if (mode == "selftest") return {true, false};
  if (mode == "preview") return {true, true};
  // Any other mode, the empty string included, saves to the download folder and shows the file.
  return {false, true};
}

tl::expected<fs::path, std::string> save_export(const fw::Bytes& content, const fw::Headers& headers) {
  const std::string name = export_file_name(usable_header(headers, "x-file-name"));
  const SaveMode mode = save_mode(usable_header(headers, "x-file-mode").value_or("download"));

  const auto folder = mode.previews ? platform::previews_dir() : platform::download_dir();
  if (!folder) return tl::unexpected(folder.error());

  const NameParts parts = split_file_name(name);
  const std::string stem = parts.stem.value_or(std::string(kDefaultExportName));

  // A name is taken when anything answers to it, a dangling link included; a name that
  // someone else takes between the test and the write is skipped like a taken one.
  fs::path file;
  // The loop has no bound: it ends only on a successful write or a write error, and count 1 is
  // tried first.
  for (std::uint64_t count = 1;; ++count) {
    file = *folder / candidate_name(stem, count, parts.extension_part);
    std::error_code ec;
    // On an error the status reads as absent, so write_file_if_absent then settles whether the
    // name is free.
    if (fs::exists(fs::symlink_status(file, ec))) continue;
    const auto written = platform::write_file_if_absent(file, content);
    if (!written) return tl::unexpected(written.error());
    // False means the name was taken after the test; the next count is tried.
    if (*written) break;
  }

  // Open and reveal results are dropped; the saved path is answered either way.
  if (mode.show) {
    if (is_openable(parts.extension_part))
      (void)platform::open_path(file);
    else
      (void)platform::reveal_path(file);
  }
  return file;
}

fw::Reply save_file_body(const fw::Invoke& call) {
  const auto* bytes = std::get_if<fw::Bytes>(&call.payload);
  if (!bytes) return fw::Reply::fail("expected file bytes");
  const auto saved = save_export(*bytes, call.headers);
  if (!saved) return fw::Reply::fail(fw::to_valid_utf8(saved.error()));
  return fw::Reply::ok(fw::to_valid_utf8(saved->string()));
}

}  // namespace orvo
