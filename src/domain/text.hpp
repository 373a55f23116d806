#pragma once
// Small text helpers shared by every layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::domain {

bool is_valid_utf8(std::string_view s);
// The text between double quotation marks, with quotation marks, backslashes and control
// characters escaped by a backslash (as a message is quoted in an error text).
std::string quoted_text(std::string_view text);
// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);
// Trims Unicode-agnostic ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
// Upper-cases ASCII and the common Latin, Greek and Cyrillic small letters; bytes that are not
// valid UTF-8 stay as they are. (Lower-casing is to_lower_unicode, domain/unicode_case.hpp.)
std::string unicode_upper(std::string_view text);

// The parts (texts or views) in order with sep between each two.
template <class Parts>
std::string join(const Parts& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += sep;
    first = false;
    out += part;
  }
  return out;
}

// Trims Unicode white space (White_Space property, as UTF-8) at both ends.
std::string_view trim_unicode(std::string_view s);
// The byte length of the Unicode white-space character at the start of s; 0 when there is none.
std::size_t unicode_space_len(std::string_view s);
// The runs between Unicode white space, empty ones left out; views into `text`.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal bad part).
std::string utf8_lossy(std::string_view s);
// A signed decimal 64-bit integer: optional "+" or "-", then digits only; nothing when it
// does not fit or holds anything else.
std::optional<std::int64_t> parse_i64_strict(std::string_view s);
// A decimal floating-point number: optional sign, digits with optional fraction, optional
// exponent; no blanks, no "inf" or "nan". Too large a magnitude reads as infinity.
std::optional<double> parse_f64_decimal(std::string_view s);
// The parts of the text between the separators (n separators give n + 1 parts, empty ones
// included); views into `text`.
std::vector<std::string_view> split_view(std::string_view text, char sep);
// Every byte is visible ASCII (32 to 126) or tab.
bool is_visible_ascii(std::string_view s);

// The code point of the UTF-8 sequence starting at s[i] and its length in bytes; 0 when no valid
// sequence starts there.
std::size_t utf8_decode(std::string_view s, std::size_t i, std::uint32_t& cp);
// Appends the code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace kestrin::domain
