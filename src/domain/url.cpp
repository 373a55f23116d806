/*
 * Encodes and decodes text byte by byte. The encoders all go through percent_encode and differ in
 * the UrlKeep they hand it; form_decode turns blanks and hex escapes back into bytes, then repairs
 * the UTF-8.
 */
#include "domain/url.hpp"

#include "domain/text.hpp"

namespace kestrin::domain {

std::string percent_encode(std::string_view text, UrlKeep keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so c >> 4 stays within 0 to 15 for bytes of 0x80 and up: 0xE9 gives "%E9".
  for (unsigned char c : text) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                keep.marks.find(static_cast<char>(c)) != std::string_view::npos;
    if (kept) {
      out += static_cast<char>(c);
    } else if (c == ' ' && keep.blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs, UrlKeep keep) {
  std::string out;
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!first) out += '&';
    first = false;
    out += percent_encode(key, keep);
    out += '=';
    out += percent_encode(value, keep);
  }
  return out;
}

std::string urlencode_form_value(std::string_view text) { return percent_encode(text, FORM_LINK_VALUE); }

std::string form_decode(std::string_view text, EscapeSign sign) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
      continue;
    }
    // Both digits must be there: a "%4" at the end of the text is kept as it is.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_digit_value(text[i + 1]);
      int lo = hex_digit_value(text[i + 2]);
      int value = -1;
      if (hi >= 0 && lo >= 0) {
        value = hi * 16 + lo;
      } else if (sign == EscapeSign::allowed && text[i + 1] == '+' && lo >= 0) {
        value = lo;
      }
      if (value >= 0) {
        bytes += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    bytes += c;
  }
  // Done on the whole result, because one character can span several escapes: "%C3%A9" is a single
  // letter.
  return utf8_lossy(bytes);
}

}  // namespace kestrin::domain
