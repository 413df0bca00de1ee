// UTF-8 text. Texts are byte strings holding UTF-8; "characters" are Unicode scalar values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// How a decoder judges a sequence. `strict`: only well-formed sequences (no overlong forms,
// no surrogates, nothing above U+10FFFF). `lenient`: a lead byte and the continuation bytes
// it announces, whatever value they give.
enum class Utf8Rules { strict, lenient };

// Decodes the character that starts at s[i] into `code`; gives its length in bytes, or 0
// when the bytes there are not a character under `rules` (`code` is then unchanged).
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& code, Utf8Rules rules = Utf8Rules::strict);

// Whether `s` is well-formed UTF-8.
bool utf8_valid(std::string_view s);

// The first `n` characters of well-formed `s` (all of it when it is shorter).
std::string_view utf8_prefix(std::string_view s, std::size_t n);

// Returns the bytes as UTF-8 text: well-formed sequences are copied unchanged and each
// maximal ill-formed subpart becomes one U+FFFD (the Unicode Standard's substitution
// practice). Never fails; the result is the input itself when it is already valid.
std::string to_valid_utf8(std::string_view bytes);

// Whether the character is Unicode white space (White_Space=yes).
bool is_unicode_space(char32_t c);

// `s` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view s);

// The words of `s`: the pieces between runs of Unicode white space, none of them empty.
// `s` must be well-formed UTF-8.
std::vector<std::string_view> split_unicode_space(std::string_view s);

// Writes bytes that arrive one at a time as valid UTF-8 text, with the substitution of
// `to_valid_utf8`: well-formed sequences are appended unchanged, each maximal ill-formed
// subpart as one U+FFFD. `finish` ends the input (a sequence left open becomes U+FFFD).
class Utf8Sink {
 public:
  explicit Utf8Sink(std::string& out) : out_(out) {}

  void put(std::uint8_t b);
  void finish();

 private:
  void replace_pending();

  std::string& out_;
  char pending_[4] = {};
  int have_ = 0, need_ = 0;
  std::uint8_t lo_ = 0x80, hi_ = 0xBF;  // the range of the next continuation byte
};

}  // namespace fw
