// The manifest reader: a manifest it accepts is written compactly and read back unchanged;
// its version id is builtAt, "-" and at most 9 whole characters of commit.
#include "base/utf8.h"
#include "fuzz_check.h"
#include "webota/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto manifest = orvo::read_manifest(fuzz::as_text(data, size));
  if (!manifest) {
    fuzz::check(!manifest.error().empty(), "a refusal says why");
    return 0;
  }
  const auto again = orvo::read_manifest(orvo::manifest_json(*manifest));
  fuzz::check(again && *again == *manifest, "written manifest reads back unchanged");

  const std::string id = orvo::version_id(*manifest);
  const std::string number = std::to_string(manifest->builtAt) + "-";
  fuzz::check(id.starts_with(number), "version id starts with builtAt and -");
  const std::string_view commit_part = std::string_view(id).substr(number.size());
  fuzz::check(fw::utf8_valid(commit_part), "version id cuts commit at a character boundary");
  fuzz::check(commit_part == fw::utf8_prefix(manifest->commit, 9), "version id holds the first 9 characters of commit");
  for (const auto& [path, entry] : manifest->files) fuzz::check(fw::utf8_valid(path), "file paths are valid UTF-8");
  return 0;
}
