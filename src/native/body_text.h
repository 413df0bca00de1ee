// Reading an HTTP response body as text. The character set is the "charset" parameter of
// the Content-Type header when it names one this reader knows (UTF-8, UTF-16LE, UTF-16BE,
// windows-1252 and their usual labels, case-insensitive); otherwise UTF-8. A byte-order
// mark at the start overrides that choice and is dropped. Malformed sequences become
// U+FFFD. The result is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvo {

std::string body_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace orvo
