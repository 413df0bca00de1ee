// percent_decode: the result is valid UTF-8; text without "%" only has its invalid UTF-8
// repaired; encoding every byte and decoding gives the bytes back (repaired).
#include "base/percent_decode.h"
#include "base/utf8.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::string decoded = fw::percent_decode(input);
  fuzz::check(fw::utf8_valid(decoded), "decoded text is valid UTF-8");

  const std::string repaired = fw::to_valid_utf8(input);
  fuzz::check((repaired == input) == fw::utf8_valid(input), "repair leaves exactly valid UTF-8 unchanged");
  if (input.find('%') == std::string_view::npos)
    fuzz::check(decoded == repaired, "text without escapes is only repaired");
  fuzz::check(fw::percent_decode(fuzz::percent_encode_all(input)) == repaired, "encode then decode is the identity");
  return 0;
}
