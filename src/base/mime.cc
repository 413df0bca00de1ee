/*
 * Maps a path's file extension, case-insensitively, to a content type from a fixed table, with
 * application/octet-stream for anything else.
 */
#include "base/mime.h"

#include <array>
#include <utility>

#include "base/ascii.h"

namespace fw {

std::string mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"geojson", "application/geo+json"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"vtt", "text/vtt"},
      {"wasm", "application/wasm"},
      {"webm", "video/webm"},
      {"webmanifest", "application/manifest+json"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // A dot before the last slash belongs to a directory, so "dir.v2/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // "a/B.PNG" gives "png" and image/png; "x." gives an empty extension, which matches nothing.
  const std::string ext = ascii_lower(std::string(key.substr(dot + 1)));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace fw
