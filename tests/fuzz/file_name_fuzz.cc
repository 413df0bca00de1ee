// Names of exported files: cleaning leaves no separator or control character and as many
// characters as it was given; the page's suggestion always becomes a usable name; a name
// split into stem and extension joins back to itself.
#include <fuzzer/FuzzedDataProvider.h>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "shell/file_names.h"

namespace {

// Counts the bytes that are not continuation bytes (10xxxxxx), so "é" (C3 A9) counts as 1 and each
// stray lead byte counts on its own.
std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Refuses '/', ':', '\', C0 controls and DEL, and also C1 controls in their two-byte UTF-8 form;
// masking the second byte with 0xE0 and comparing to 0x80 matches 0x80 to 0x9F.
bool names_no_folder(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080-U+009F are C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t count = in.ConsumeIntegral<std::uint64_t>();
  const bool suggested = in.ConsumeBool();
  const std::string raw = in.ConsumeRemainingBytesAsString();

  // Raw bytes may be invalid UTF-8, so only this property is asked of them; the character count
  // and UTF-8 checks below use the repaired text.
  fuzz::check(names_no_folder(orvo::sanitize_file_name(raw)), "cleaning any bytes leaves no separator or control");
  const std::string text = fw::to_valid_utf8(raw);
  const std::string clean = orvo::sanitize_file_name(text);
  fuzz::check(characters(clean) == characters(text), "cleaning keeps the number of characters");
  fuzz::check(fw::utf8_valid(clean), "cleaning valid UTF-8 gives valid UTF-8");

  // When the flag is false, no suggestion is passed, so the default name is checked by the same
  // properties.
  const std::string name = orvo::export_file_name(suggested ? std::optional<std::string_view>(raw) : std::nullopt);
  fuzz::check(!name.empty() && !orvo::is_blank(name), "an export name is never blank");
  fuzz::check(fw::utf8_valid(name) && names_no_folder(name), "an export name is valid UTF-8 and names no folder");

  const auto parts = orvo::split_file_name(name);
  if (parts.stem) {
    fuzz::check(*parts.stem + parts.extension_part == name, "stem and extension join back to the name");
    fuzz::check(orvo::candidate_name(*parts.stem, 1, parts.extension_part) == name, "the first candidate is the name");
    // Counts of 0 and 1 become 2, so this is always a numbered candidate, while large values such
    // as 2^64-1 test the widest numbers.
    const std::string nth = orvo::candidate_name(*parts.stem, count < 2 ? 2 : count, parts.extension_part);
    fuzz::check(names_no_folder(nth), "a counted candidate names no folder");
  } else {
    fuzz::check(name == "." || name == "..", "only . and .. have no stem");
  }
  if (orvo::is_openable(parts.extension_part))
    fuzz::check(parts.extension_part.starts_with('.'), "an openable extension follows a dot");
  return 0;
}
