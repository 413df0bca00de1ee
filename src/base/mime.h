// Content types of the application's own files, by file extension.
#pragma once

#include <string>
#include <string_view>

namespace fw {
std::string mime_type_for(std::string_view key);
}
