#include "shell/percent_decode.h"

#include <cstdint>

#include "framework/ascii.h"

namespace orvo {

namespace {

// Writes decoded bytes as UTF-8, replacing each maximal ill-formed subsequence by U+FFFD
// (the Unicode Standard's substitution practice, Table 3-7 of well-formed sequences).
class Utf8Sink {
 public:
  explicit Utf8Sink(std::string& out) : out_(out) {}

  void put(std::uint8_t b) {
    if (need_ > 0) {
      if (b >= lo_ && b <= hi_) {
        pending_[have_++] = static_cast<char>(b);
        lo_ = 0x80;
        hi_ = 0xBF;
        if (--need_ == 0) flush_pending();
        return;
      }
      replace_pending();  // the sequence so far is a maximal subpart; b starts afresh
    }
    if (b < 0x80) {
      out_ += static_cast<char>(b);
      return;
    }
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2;
      if (b == 0xE0) lo_ = 0xA0;  // no overlong forms
      if (b == 0xED) hi_ = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3;
      if (b == 0xF0) lo_ = 0x90;  // no overlong forms
      if (b == 0xF4) hi_ = 0x8F;  // nothing above U+10FFFF
    } else {
      out_ += kReplacement;  // a continuation byte alone, C0, C1 or F5-FF
      return;
    }
    pending_[0] = static_cast<char>(b);
    have_ = 1;
  }

  void finish() {
    if (need_ > 0) replace_pending();
  }

 private:
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

  void flush_pending() {
    out_.append(pending_, have_);
    have_ = 0;
  }
  void replace_pending() {
    out_ += kReplacement;
    have_ = 0;
    need_ = 0;
  }

  std::string& out_;
  char pending_[4] = {};
  int have_ = 0, need_ = 0;
  std::uint8_t lo_ = 0x80, hi_ = 0xBF;
};

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Utf8Sink sink(out);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    if (text[i] == '%' && i + 2 < n) {
      int hi = fw::hex_digit_value(text[i + 1]), lo = fw::hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        sink.put(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    sink.put(static_cast<std::uint8_t>(text[i]));
    ++i;
  }
  sink.finish();
  return out;
}

}  // namespace orvo
