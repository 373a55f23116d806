/*
 * Checks, converts, splits and parses text byte by byte, without locale or shared state.
 * utf8_decode is the strict decoder behind validation and upper-casing, while utf8_lossy scans for
 * itself because it must know how much of a bad sequence to replace. The trimming and splitting
 * functions return views, so the caller's text has to outlive their results. Both number parsers
 * check the whole text before they convert it.
 */
#include "domain/text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace kestrin::domain {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs i < s.size(). The lead byte gives the length and the top bits, and each continuation byte
// adds six more: E2 82 AC builds 0x2, 0x82, then 0x20AC. cp may be overwritten even on failure, so
// read it only when the result isn't 0.
std::size_t utf8_decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Well-formed bits can still be an illegal character: an overlong form (C0 AF would give 0x2F in
  // two bytes), a surrogate, or a value past U+10FFFF.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

// Picks the shortest form by range. The range of cp isn't checked further, so callers must pass a
// valid code point.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Maps one code point to one, so letters whose capital form is several letters, such as U+00DF,
// stay as they are. In the Latin blocks capitals and small letters alternate, but which of them is
// odd changes from block to block, hence the separate parity tests.
std::uint32_t upper_cp(std::uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x101 && cp <= 0x138 && cp % 2 == 1 && cp != 0x131) return cp - 1;
  if (cp >= 0x13A && cp <= 0x149 && cp % 2 == 0) return cp - 1;
  if (cp >= 0x14B && cp <= 0x178 && cp % 2 == 1) return cp - 1;
  if (cp >= 0x17A && cp <= 0x17F && cp % 2 == 0) return cp - 1;
  // Has to come before the Greek range below, which would turn 0x3C2 into 0x3A2, not a letter.
  if (cp == 0x3C2) return 0x3A3;  // final sigma
  if (cp >= 0x3B1 && cp <= 0x3C9) return cp - 32;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 32;
  if (cp >= 0x450 && cp <= 0x45F) return cp - 80;
  return cp;
}

template <class Map>
std::string map_code_points(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp;
    std::size_t len = utf8_decode(text, i, cp);
    // A bad byte is copied and skipped alone, so decoding picks up again at the next byte that
    // starts a valid sequence.
    if (len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    append_utf8(out, map(cp));
    i += len;
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII, by far the most common, needs no decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t cp;
    std::size_t len = utf8_decode(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares without building lowered copies; bytes outside ASCII must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string unicode_upper(std::string_view text) { return map_code_points(text, upper_cp); }

namespace {
// Length of the Unicode white-space character at the start of s, 0 when there is none.
std::size_t space_len_front(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    unsigned char c1 = b(1), c2 = b(2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
      return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}
// Tries suffixes of one to three bytes and takes one only if a single space character fills it.
// For "a" followed by C2 A0, A0 alone fails and the two bytes match. The equality test keeps a
// suffix such as " a", which merely begins with a space, from counting.
std::size_t space_len_back(std::string_view s) {
  for (std::size_t n : {1u, 2u, 3u}) {
    if (s.size() >= n && space_len_front(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}
}  // namespace

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_len_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_len_back(s)) s.remove_suffix(n);
  return s;
}

std::size_t unicode_space_len(std::string_view s) { return space_len_front(s); }

// start marks where the current run began. Stepping one byte at a time is enough in valid UTF-8,
// since no space character begins with a continuation byte. The tests for a non-empty run drop the
// gaps between adjacent spaces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    if (std::size_t n = space_len_front(text.substr(i))) {
      if (i > start) out.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (text.size() > start) out.push_back(text.substr(start));
  return out;
}

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // These narrower bounds reject, at the second byte, overlong forms (E0, F0), surrogates (ED)
      // and values past U+10FFFF (F4).
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes and bytes that can't lead a sequence (C0, C1, F5 and up) are each
      // replaced singly.
      out += replacement;
      ++i;
      continue;
    }
    // On failure k is the offset of the byte that didn't fit, or of the end of the text. For E2 82
    // 41, k stops at 2: one replacement stands for E2 82, and 41 is then read as "A".
    std::size_t k = 1;
    bool ok = true;
    for (; k <= need; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      unsigned char cc = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (cc < l || cc > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += replacement;
      i += k;  // the valid prefix is consumed; the offending byte starts the next round
    }
  }
  return out;
}

std::optional<std::int64_t> parse_i64_strict(std::string_view s) {
  std::size_t digits_from = 0;
  if (!s.empty() && s.front() == '+') {
    // std::from_chars takes no plus sign, so it is cut off here. A minus stays in the text, which
    // lets the lowest 64-bit value parse; "+-5" fails the digit check.
    s.remove_prefix(1);
  } else if (!s.empty() && s.front() == '-') {
    digits_from = 1;
  }
  if (s.empty()) return std::nullopt;
  if (digits_from == s.size()) return std::nullopt;
  for (std::size_t i = digits_from; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_f64_decimal(std::string_view s) {
  // The grammar is checked by hand first because std::from_chars would also take "inf" and "nan".
  // "5." and ".5" pass; "." and "1e" don't.
  std::size_t i = 0;
  const std::size_t n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::size_t body = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      negative_exponent = s[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  // The sign is left out of the conversion and applied at the end, so a plus is accepted and "-0"
  // keeps its negative zero.
  std::string_view text = s.substr(body);
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    v = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::vector<std::string_view> split_view(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto cut = text.find(sep, start);
    out.push_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return out;
    // After a trailing separator start equals text.size(), which substr allows; it yields the
    // last, empty part.
    start = cut + 1;
  }
}

// Unsigned bytes make everything from 0x80 up fail the upper bound. Empty text passes.
bool is_visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  }
  return true;
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace kestrin::domain
