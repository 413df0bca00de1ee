/*
 * Checks how a path is mapped to a MIME type: only the last path segment's extension counts, case
 * is ignored, and anything unknown or empty falls back to application/octet-stream.
 */
#include "base/mime.h"

#include <gtest/gtest.h>

namespace {

TEST(Mime, TypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/a/app.JS", "text/javascript"},
      {"/m.mjs", "text/javascript"},
      {"/s.css", "text/css"},
      {"/x.map", "application/json"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/f.woff2", "font/woff2"},
      {"/m.wasm", "application/wasm"},
      {"/i.SVG", "image/svg+xml"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},  // the dot is in a folder's name
      {"/archive.tar.zst", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  // Covers a double extension (.tar.zst), a trailing dot and an empty path, all of which give the
  // fallback.
  for (const auto& [key, type] : cases) EXPECT_EQ(fw::mime_type_for(key), type) << key;
}

}  // namespace
