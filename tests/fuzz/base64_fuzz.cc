// The Base64 reader of signatures and keys ("manifest.sig", the signing key): it takes only
// canonical text, so what it reads is written back as exactly that text, and any bytes
// written and read again come back unchanged.
#include "base/crypto.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  if (const auto bytes = fw::base64_decode(input))
    fuzz::check(fw::base64_encode(*bytes) == input, "accepted text is canonical Base64 of what it reads as");
  fuzz::check(fw::base64_decode(fw::base64_encode(input)) == std::string(input), "written bytes read back unchanged");
  return 0;
}
