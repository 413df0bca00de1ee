// The network bridge's request and reply rules: the extra headers of "x-orvo-headers" read
// back unchanged once re-encoded; only visible header values are kept; the reply frame
// carries exactly the status, the kept headers and the body; a request body from JSON has
// one byte per array element.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "native/net_fetch.h"

namespace {

using nlohmann::json;

// Parses the header text, writes the pairs back as a JSON array of [name, value] arrays with every
// byte percent-escaped, and requires the second parse to give the same pairs in the same order.
void extra_headers(std::string_view raw) {
  const auto headers = orvo::parse_extra_headers(raw);
  json pairs = json::array();
  for (const auto& [name, value] : headers) pairs.push_back({name, value});
  fuzz::check(orvo::parse_extra_headers(fuzz::percent_encode_all(pairs.dump())) == headers,
              "re-encoded extra headers read back unchanged");
}

// True when every byte is a tab or printable ASCII from 0x20 to 0x7E, so an empty value is visible
// while DEL (0x7F) or any byte of a multi-byte character such as "é" (C3 A9) is not.
bool visible(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Builds a frame from a status of 0 to 999, up to 8 headers and a body of up to 512 bytes, then
// takes the frame apart to check its layout.
void reply_frame(FuzzedDataProvider& in) {
  const long status = in.ConsumeIntegralInRange<long>(0, 999);
  fw::http::HeaderList kept;
  const auto count = in.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < count; ++i) {
    std::string name = in.ConsumeRandomLengthString(64);
    std::string value = in.ConsumeRandomLengthString(128);
    const auto pair = orvo::keep_visible_header(name, value);
    fuzz::check(pair.has_value() == visible(value), "a header is kept exactly when its value is visible");
    // Only pairs whose name is valid UTF-8 go into the frame, so every kept header can be written
    // into the META JSON text.
    if (pair && fw::utf8_valid(pair->first)) kept.push_back(*pair);
  }
  const std::string body_text = in.ConsumeRandomLengthString(512);
  const fw::Bytes body(body_text.begin(), body_text.end());

  const fw::Bytes frame = orvo::net_fetch_reply(status, kept, body);
  fuzz::check(frame.size() >= 4, "frame has its length prefix");
  // The first four bytes are a big-endian length of META, so prefix bytes 00 00 01 02 give n =
  // 258.
  const std::size_t n =
      (std::size_t{frame[0]} << 24) | (std::size_t{frame[1]} << 16) | (std::size_t{frame[2]} << 8) | frame[3];
  // The sizes must add up exactly, so nothing stands between META and the body or after the body.
  fuzz::check(4 + n + body.size() == frame.size(), "frame is prefix, META and body");
  // Parsed with exceptions off, so META that is not JSON becomes a discarded value and fails the
  // is_object check below instead of throwing.
  const json meta = json::parse(frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(n), nullptr, false);
  fuzz::check(meta.is_object() && meta.size() == 2 && meta.contains("status") && meta.at("status") == status,
              "META holds the status");
  fw::http::HeaderList read;
  for (const auto& pair : meta.at("headers")) read.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  fuzz::check(read == kept, "META holds the kept headers in order");
  fuzz::check(std::equal(body.begin(), body.end(), frame.end() - static_cast<std::ptrdiff_t>(body.size())),
              "frame ends with the body");
}

// Only text that parses as JSON is tried; null must give an empty body, any other readable value
// must be an array with one body byte per element, and every refusal carries the same fixed
// message.
void request_body(std::string_view text) {
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return;
  const auto body = orvo::net_request_body(fw::Payload(parsed));
  if (!body) {
    fuzz::check(body.error() == "request body unreadable", "a refused body says so");
    return;
  }
  fuzz::check(parsed.is_null() ? body->empty() : parsed.is_array() && body->size() == parsed.size(),
              "a readable body has one byte per element");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first value taken picks which property the rest of the input feeds; 0 and the default case
  // hand over all remaining bytes as one string.
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: extra_headers(in.ConsumeRemainingBytesAsString()); break;
    case 1: reply_frame(in); break;
    default: {
      const std::string text = in.ConsumeRemainingBytesAsString();
      request_body(text);
      // The method and URL rules only look at bytes; they must take any text.
      (void)orvo::valid_http_method(text);
      (void)orvo::net_url_allowed(text);
      // Whatever the text, the file name taken from it must hold no '/'.
      fuzz::check(orvo::url_fn(text).find('/') == std::string_view::npos, "the file name of a URL has no /");
      break;
    }
  }
  return 0;
}
