// The loopback listener's reading of the browser's request: every parameter name and value
// is valid UTF-8, and a request that carries those parameters fully percent-encoded reads
// back as the same parameters.
#include <map>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "native/google_callback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto params = orvo::callback_parameters(fuzz::as_text(data, size));
  fuzz::check(!params.empty(), "a query has at least one (possibly empty) piece");

  std::string request = "GET /callback?";
  bool first = true;
  for (const auto& [name, value] : params) {
    fuzz::check(fw::utf8_valid(name) && fw::utf8_valid(value), "names and values are valid UTF-8");
    if (!first) request += '&';
    first = false;
    request += fuzz::percent_encode_all(name) + "=" + fuzz::percent_encode_all(value);
  }
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  fuzz::check(orvo::callback_parameters(request) == params, "encoded parameters read back unchanged");
  return 0;
}
