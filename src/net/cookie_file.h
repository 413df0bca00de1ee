// The cookie jar's file: one cookie a line in the Netscape cookie-file form that libcurl
// reads and lists (domain, subdomains flag, path, secure flag, expiry, name, value; tab
// separated; "#HttpOnly_" before the domain of an HttpOnly cookie).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace fw::http {

// Whether `line` is one well-formed cookie line.
bool valid_cookie_line(std::string_view line);

// Whether the line's cookie lasts beyond the session (its expiry is not 0).
bool persistent_cookie_line(std::string_view line);

// The cookie lines of the jar file. A missing, unreadable or damaged file (any line that
// is neither a comment, blank nor a cookie line) gives no lines: the jar starts empty and
// the file is replaced at the next write.
std::vector<std::string> read_cookie_file(const std::filesystem::path& file);

// Writes the lines as the whole jar file: into a private temporary file (0600) beside it,
// flushed to disk, then renamed over the old file. The folder is created when missing.
// Fails with the reason.
tl::expected<void, std::string> write_cookie_file(const std::filesystem::path& file,
                                                  const std::vector<std::string>& lines);

}  // namespace fw::http
