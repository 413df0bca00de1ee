/*
 * Checks the lookup keys for a request path, in order: the decoded path, the path plus .html, the
 * path's index.html, then the app's /index.html. An empty or root path becomes /index.html, and
 * one trailing slash is dropped.
 */
#include "framework/asset_keys.h"

#include <gtest/gtest.h>

namespace {

TEST(AssetKeys, TriesThePathThenItsPageThenItsIndexThenTheAppIndex) {
  using Keys = std::vector<std::string>;
  // Percent escapes are decoded and an encoded backslash becomes a separator. Invalid or NUL
  // escapes stay as written. A ./ segment is removed while .. is kept.
  const std::pair<std::string, Keys> cases[] = {
      {"/", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"/app.js", {"/app.js", "/app.js.html", "/app.js/index.html", "/index.html"}},
      {"/docs/", {"/docs", "/docs.html", "/docs/index.html", "/index.html"}},
      {"/docs//", {"/docs", "/docs/.html", "/docs/index.html", "/index.html"}},  // one "/" dropped only
      {"/my%20page", {"/my page", "/my page.html", "/my page/index.html", "/index.html"}},
      {"/a%2Fb", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
      {"/bad%zz", {"/bad%zz", "/bad%zz.html", "/bad%zz/index.html", "/index.html"}},  // kept undecoded
      {"/nul%00", {"/nul%00", "/nul%00.html", "/nul%00/index.html", "/index.html"}},
      {"/./x/../y", {"/x/../y", "/x/../y.html", "/x/../y/index.html", "/index.html"}},
      {"/a%5Cb", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},  // "\" separates too
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(fw::asset_keys_for(path), want) << path;
}

}  // namespace
