/*
 * Checks that read_manifest accepts a manifest in either its object form or its positional array
 * form and yields the same Manifest from both, skips unknown keys, and rejects malformed, mistyped
 * or out-of-range input with a non-empty error. manifest_json is checked to write the compact
 * object form in field order, whatever order the input had, and to read back equal. version_id is
 * checked to join builtAt and at most nine characters of the commit.
 */
#include "webota/manifest.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Already in the compact, field-ordered form manifest_json writes, so the write test can compare
// against it byte for byte.
const char kManifest[] =
    R"({"v":1,"commit":"abc","builtAt":42,"minShell":"1.2.0","files":{"index.html":{"h":"00ff","s":3}}})";

TEST(Manifest, ReadsObjectAndArrayForms) {
  auto m = read_manifest(kManifest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->v, 1u);
  EXPECT_EQ(m->commit, "abc");
  EXPECT_EQ(m->builtAt, 42u);
  EXPECT_EQ(m->minShell, "1.2.0");
  EXPECT_EQ(m->files.at("index.html"), (FileEntry{"00ff", 3}));

  // The array form gives the same fields by position (v, commit, builtAt, minShell, files), with
  // each file entry as [h, s].
  auto a = read_manifest(R"([1,"abc",42,"1.2.0",{"index.html":["00ff",3]}])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, *m);

  // Unknown keys, both at the top level and inside a file entry, are ignored and leave the result
  // unchanged.
  auto extra = read_manifest(
      R"({"x":[1],"v":1,"commit":"abc","builtAt":42,"minShell":"1.2.0","files":{"index.html":{"h":"00ff","s":3,"y":{}}}})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(*extra, *m);
}

// A repeated path under files is accepted and the later entry wins, while a repeated top-level key
// or entry key is rejected below.
TEST(Manifest, RepeatedPathKeepsLaterEntry) {
  auto m = read_manifest(
      R"({"v":1,"commit":"c","builtAt":1,"minShell":"","files":{"a":{"h":"1","s":1},"a":{"h":"2","s":2}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->files.at("a"), (FileEntry{"2", 2}));
}

TEST(Manifest, RejectsMalformed) {
  const char* bad[] = {
      R"({"v":1,"commit":"c","builtAt":1,"minShell":""})",                                   // no files
      R"({"v":1,"v":1,"commit":"c","builtAt":1,"minShell":"","files":{}})",                  // repeated key
      R"({"v":1,"commit":"c","builtAt":1,"minShell":"","files":{"a":{"h":"1","h":"2","s":1}}})",
      R"({"v":1,"commit":"c","builtAt":1,"minShell":"","files":{"a":{"h":"1"}}})",           // no s
      R"({"v":-1,"commit":"c","builtAt":1,"minShell":"","files":{}})",
      R"({"v":4294967296,"commit":"c","builtAt":1,"minShell":"","files":{}})",               // too wide
      R"({"v":1,"commit":"c","builtAt":1.0,"minShell":"","files":{}})",
      R"({"v":1,"commit":"c","builtAt":18446744073709551616,"minShell":"","files":{}})",
      R"({"v":1,"commit":3,"builtAt":1,"minShell":"","files":{}})",
      R"({"v":1,"commit":"c","builtAt":1,"minShell":"","files":[]})",
      R"([1,"c",1,""])",
      R"({"v":1,"commit":"c","builtAt":1,"minShell":"","files":{}} x)",
      "",
  };
  // Every case must fail, and each failure must carry a message.
  for (const char* text : bad) {
    auto m = read_manifest(text);
    EXPECT_FALSE(m) << text;
    if (!m) {
      EXPECT_FALSE(m.error().empty());
    }
  }
  // A manifest with missing fields reports an error that names struct Manifest.
  auto named = read_manifest(R"({"v":1})");
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().find("struct Manifest"), std::string::npos) << named.error();
}

TEST(Manifest, WritesCompactInFieldOrder) {
  auto m = read_manifest(
      R"({"files":{"index.html":{"s":3,"h":"00ff"}},"minShell":"1.2.0","builtAt":42,"commit":"abc","v":1})");
  ASSERT_TRUE(m);
  EXPECT_EQ(manifest_json(*m), kManifest);
  EXPECT_EQ(read_manifest(manifest_json(*m)).value(), *m);
}

TEST(VersionId, TakesNineCharacters) {
  Manifest m;
  m.builtAt = 42;
  m.commit = "abcdefghijkl";
  EXPECT_EQ(version_id(m), "42-abcdefghi");
  m.builtAt = 7;
  m.commit = "abcd";
  EXPECT_EQ(version_id(m), "7-abcd");
  // The cut counts characters, not bytes: eleven two-byte characters keep nine, which is 18 bytes.
  m.commit = "ééééééééééé";  // 11 two-byte characters
  EXPECT_EQ(version_id(m), "7-ééééééééé");
}

}  // namespace
}  // namespace orvo
