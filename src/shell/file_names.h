// Names of exported files: cleaning the page's suggestion, splitting stem and extension,
// counting a free name, and which extensions are opened rather than revealed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

// The name used when the page suggests none, and the stem of a name that has none.
inline constexpr std::string_view kDefaultExportName = "ORVO export";

// Extensions (lower case, without ".") of files opened with their default application;
// every other file is revealed in the file manager.
inline constexpr std::array<std::string_view, 19> OPENABLE_EXTENSIONS = {
    "pdf", "csv",  "xlsx", "xls",  "docx", "doc", "pptx", "txt",  "rtf", "png",
    "jpg", "jpeg", "gif",  "webp", "heic", "ics", "vcf",  "json", "zip"};

// Replaces every "/", ":", "\" and control character (U+0000-U+001F, U+007F-U+009F) of the
// UTF-8 text with "-" and copies every other character, so the result has as many
// characters as the input and names no folder.
std::string sanitize_file_name(std::string_view name);

// True when the UTF-8 text is empty or holds only Unicode White_Space characters.
bool is_blank(std::string_view text);

// The file name for a suggestion from the page (the usable "x-file-name" value, or none):
// percent-decoded, cleaned, and kDefaultExportName when that leaves nothing but blanks.
// Leading and trailing blanks of a name that is not blank are kept.
std::string export_file_name(std::optional<std::string_view> suggested);

// A cleaned name cut at its last ".". "." and ".." have no stem; a name without "." or whose
// only "." leads has the whole name as stem and no extension. `extension_part` is "." and the
// extension (just "." for an empty one), or "" when there is no extension.
struct NameParts {
  std::optional<std::string> stem;
  std::string extension_part;
};
NameParts split_file_name(std::string_view name);

// The count-th candidate for stem and extension part: count 1 is stem + extension part,
// count n >= 2 is "{stem} ({n}){extension part}".
std::string candidate_name(std::string_view stem, std::uint64_t count, std::string_view extension_part);

// True when the extension part names, in any ASCII case, one of OPENABLE_EXTENSIONS.
bool is_openable(std::string_view extension_part);

}  // namespace orvo
