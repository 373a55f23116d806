/*
 * Turns request text into typed values or an error text. Form bodies are split into pairs, which
 * decode_fields matches against a record's field list, handing each known value to a callback that
 * converts it with the number parsers. The hotkey's JSON body takes another path: JsonScan first
 * checks the whole text, and a second reading then takes the command out. Errors there carry a
 * byte offset, which position_text turns into a line and column.
 */
#include "app/web/forms.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>

#include "domain/text.hpp"
#include "domain/url.hpp"

namespace kestrin::app {

namespace {

// JsonScan::string relies on a negative result for a character that is no hex digit.
int hex_value(char c) { return domain::hex_digit_value(c); }

}  // namespace

FormPairs parse_form_pairs(std::string_view body) {
  FormPairs pairs;
  std::size_t start = 0;
  // The bound includes the size itself: for "a=1&" the second pass starts at 4, finds an empty
  // piece, sets start to 5 and so ends the loop.
  while (start <= body.size()) {
    std::size_t amp = body.find('&', start);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view piece = body.substr(start, amp - start);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      // A piece without "=" is a name with an empty value. For such a piece eq is npos, so the
      // name above takes the whole of it.
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      // Decoding comes after the splitting, so an encoded separator stays inside its value:
      // "a=1%262" is one pair with the value "1&2".
      pairs.emplace_back(domain::form_decode(name), domain::form_decode(value));
    }
    start = amp + 1;
  }
  return pairs;
}

QueryMap parse_query_map(std::string_view query) {
  QueryMap map;
  for (auto& [k, v] : parse_form_pairs(query)) map[k] = std::move(v);
  return map;
}

namespace {

template <class U>
std::expected<U, std::string> parse_digits(std::string_view digits, bool negative) {
  // Accumulates as the magnitude; checks against the limits on the way.
  using Wide = unsigned __int128;
  // A negative number may reach one further than a positive one: for 64 bits the magnitude
  // 9223372036854775808 is accepted with a minus sign and refused without it.
  Wide limit = negative ? static_cast<Wide>(std::numeric_limits<U>::max()) + 1 : std::numeric_limits<U>::max();
  if constexpr (std::is_unsigned_v<U>) limit = std::numeric_limits<U>::max();
  Wide v = 0;
  // All characters are checked before any arithmetic, so a long run of digits ending in a letter
  // is reported as an invalid digit and not as too large.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
  }
  for (char c : digits) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v within a 64-bit limit before the next multiplication, so
    // the 128-bit accumulator can't overflow however long the input is.
    if (v > limit) {
      return std::unexpected(
          std::string(negative ? "number too small to fit in target type" : "number too large to fit in target type"));
    }
  }
  // The sign is applied in 128 bits because the lowest signed value has no positive counterpart in
  // the target type.
  if (negative) return static_cast<U>(-static_cast<__int128>(v));
  return static_cast<U>(v);
}

}  // namespace

// A repeated name is no error here, unlike in decode_fields; later pairs are ignored.
std::string form_field(const FormPairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return std::string(domain::trim_unicode(v));
  return {};
}

std::expected<std::int64_t, std::string> parse_form_i64(std::string_view s) {
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::string_view d = s;
  if (d[0] == '+' || d[0] == '-') {
    negative = d[0] == '-';
    d.remove_prefix(1);
  }
  // A lone sign lands here and counts as an invalid digit, not as an empty string.
  if (d.empty()) return std::unexpected(std::string("invalid digit found in string"));
  return parse_digits<std::int64_t>(d, negative);
}

std::expected<std::uint64_t, std::string> parse_form_u64(std::string_view s) {
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view d = s;
  // A minus sign is left in place and then fails as an invalid digit, so even "-0" is refused.
  if (d[0] == '+') d.remove_prefix(1);
  if (d.empty()) return std::unexpected(std::string("invalid digit found in string"));
  return parse_digits<std::uint64_t>(d, false);
}

// The text is matched against a strict grammar before strtod sees it, because strtod alone would
// also take leading blanks, hexadecimal floats and a number followed by other text.
std::expected<double, std::string> parse_form_f64(std::string_view s) {
  if (s.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
  const std::string invalid = "invalid float literal";
  std::string_view t = s;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  const std::string lower = domain::to_lower_ascii(t);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // The sign is dropped here: "-nan" gives the same value as "nan".
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], with at least one digit before the exponent
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." doesn't.
  if (int_digits + frac_digits == 0) return std::unexpected(invalid);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::unexpected(invalid);
  }
  // The scan must have used up the whole text; "1e5x" stops before the "x" and is refused.
  if (i != t.size()) return std::unexpected(invalid);
  // strtod needs a terminating null, which a string_view doesn't promise. The copy is of s, not t,
  // so the sign is included.
  std::string text(s);
  errno = 0;
  double v = std::strtod(text.c_str(), nullptr);  // range errors give inf or 0, as wanted
  return v;
}

namespace detail {

// Pairs are taken in body order and the first error ends the work, so a bad or repeated value is
// reported ahead of a missing field. The index given to `store` is the position in `fields`, so
// the caller's own list must have the same order.
std::expected<void, std::string> decode_fields(
    const FormPairs& pairs, const std::vector<std::pair<const char*, bool>>& fields,
    const std::function<std::expected<void, std::string>(std::size_t, const std::string&)>& store) {
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [name, value] : pairs) {
    // The size of the list stands for "no such field"; a pair with an unknown name is skipped
    // without an error.
    std::size_t idx = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (name == fields[i].first) {
        idx = i;
        break;
      }
    }
    if (idx == fields.size()) continue;
    // The repeat is refused before `store` runs, so the second value is never converted.
    if (seen[idx]) return std::unexpected("duplicate field `" + name + "`");
    seen[idx] = true;
    if (auto r = store(idx, value); !r) return r;
  }
  // Absent required fields are reported in list order, the first one alone. An absent optional
  // field causes no `store` call, so the record keeps its default.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].second && !seen[i]) return std::unexpected(std::string("missing field `") + fields[i].first + "`");
  }
  return {};
}

}  // namespace detail

// ---- the hotkey body ------------------------------------------------------------------

namespace {

// `pos` is a byte offset into the scanned text; position_text makes it readable.
struct JsonError {
  std::string message;
  std::size_t pos;
};

// A strict RFC 8259 reader that only checks the syntax and reports where it broke; values of
// interest are taken out by byte range.
class JsonScan {
 public:
  // The scanner keeps a view, so the text must outlive it.
  explicit JsonScan(std::string_view s) : s_(s) {}

  std::size_t pos() const { return i_; }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool at_end() const { return i_ >= s_.size(); }
  // Callers must rule out at_end() first.
  char peek() const { return s_[i_]; }

  // Scans one value; returns its kind letter: o a s n t f z (null).
  std::expected<char, JsonError> value(int depth = 0) {
    ws();
    if (at_end()) return fail("EOF while parsing a value");
    // The outermost value has depth 0 and each nesting adds one, so a value at depth 128 is still
    // read and one at 129 is refused. This bounds the recursion between value and object.
    if (depth > 128) return fail("recursion limit exceeded");
    char c = peek();
    if (c == '{') {
      // Nested objects are scanned without a callback, so a "command" inside an inner object is
      // never taken for the outer one.
      if (auto r = object(depth, nullptr); !r) return std::unexpected(r.error());
      return 'o';
    }
    if (c == '[') {
      ++i_;
      ws();
      if (!at_end() && peek() == ']') {
        ++i_;
        return 'a';
      }
      while (true) {
        if (auto r = value(depth + 1); !r) return r;
        ws();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ',') {
          ++i_;
          ws();
          // Looking past the comma here gives the more exact message; otherwise value() would meet
          // the bracket and say "expected value".
          if (!at_end() && peek() == ']') return fail("trailing comma");
          continue;
        }
        if (peek() == ']') {
          ++i_;
          return 'a';
        }
        return fail("expected `,` or `]`");
      }
    }
    if (c == '"') {
      if (auto r = string(); !r) return std::unexpected(r.error());
      return 's';
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (auto [word, kind] : {std::pair{"true", 't'}, std::pair{"false", 'f'}, std::pair{"null", 'z'}}) {
      std::string_view w = word;
      // Only the word itself is compared. In "truex" the scan stops at the "x", and the caller
      // refuses what follows.
      if (s_.substr(i_, w.size()) == w) {
        i_ += w.size();
        return kind;
      }
      if (c == w[0]) return fail("expected ident");
    }
    return fail("expected value");
  }

  using MemberFn = std::function<std::expected<void, JsonError>(const std::string& key, char kind, std::size_t begin,
                                                                std::size_t end)>;
  // The scan must stand on the opening brace. `on_member` may be empty, which means a syntax check
  // alone; an error it returns ends the scan. The range it gets covers the value without the white
  // space around it.
  std::expected<void, JsonError> object(int depth, const MemberFn& on_member) {
    ++i_;  // {
    ws();
    if (!at_end() && peek() == '}') {
      ++i_;
      return {};
    }
    while (true) {
      ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      std::size_t kb = i_;
      if (auto r = string(); !r) return std::unexpected(r.error());
      std::string key = nlohmann::json::parse(s_.substr(kb, i_ - kb)).get<std::string>();
      ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++i_;
      ws();
      std::size_t vb = i_;
      auto kind = value(depth + 1);
      if (!kind) return std::unexpected(kind.error());
      if (on_member) {
        if (auto r = on_member(key, *kind, vb, i_); !r) return r;
      }
      ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        ws();
        if (!at_end() && peek() == '}') return fail("trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return {};
      }
      return fail("expected `,` or `}`");
    }
  }

  // Expects the opening quote at the current position and ends just past the closing one. It moves
  // over the raw text without building the unescaped string.
  std::expected<void, JsonError> string() {
    ++i_;  // opening quote
    while (true) {
      if (at_end()) return fail_void("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return fail_void("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++i_;
        if (at_end()) return fail_void("EOF while parsing a string");
        char e = s_[i_];
        if (e == 'u') {
          // The position is on the "u" here, so the four digits lie at offsets 1 to 4. On a bad
          // digit the position moves onto it, so that the error points there.
          for (int k = 1; k <= 4; ++k) {
            if (i_ + k >= s_.size()) return fail_void("EOF while parsing a string");
            if (hex_value(s_[i_ + k]) < 0) {
              i_ += k;
              return fail_void("invalid escape");
            }
          }
          // Steps over the "u" and its four digits.
          i_ += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return fail_void("invalid escape");
        ++i_;
        continue;
      }
      ++i_;
    }
  }

  // Gives 'n' for an integer and 'd' as soon as there is a fraction or an exponent, so 1e2 counts
  // as floating point.
  std::expected<char, JsonError> number() {
    if (peek() == '-') ++i_;
    if (at_end()) return fail("EOF while parsing a value");
    // A leading zero stands alone: for "01" the scan ends after the zero and the caller refuses
    // the "1".
    if (peek() == '0') {
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return fail("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      if (at_end() || peek() < '0' || peek() > '9') return fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end() || peek() < '0' || peek() > '9') return fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    return is_float ? 'd' : 'n';
  }

  // The error takes the current position, so a caller that wants to point elsewhere moves i_
  // first.
  std::unexpected<JsonError> fail(std::string m) const { return std::unexpected(JsonError{std::move(m), i_}); }
  std::unexpected<JsonError> fail_void(std::string m) const { return fail(std::move(m)); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// "line L column C" of a byte offset: lines from 1, columns counting bytes from 1.
std::string position_text(std::string_view s, std::size_t pos) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < pos && i < s.size(); ++i) {
    if (s[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  // The loop counted the bytes before `pos`, so a real byte at `pos` adds one; the end of the text
  // adds nothing. In "{}x" both offset 2 and the end, offset 3, give column 3.
  if (pos < s.size()) ++col;
  return "line " + std::to_string(line) + " column " + std::to_string(col);
}

// `raw` is quoted for the two number kinds alone; the others have a fixed text.
std::string unexpected_kind(char kind, std::string_view raw) {
  switch (kind) {
    case 'n': return "integer `" + std::string(raw) + "`";
    case 'd': return "floating point `" + std::string(raw) + "`";
    case 't': return "boolean `true`";
    case 'f': return "boolean `false`";
    case 'z': return "null";
    case 'a': return "sequence";
    case 'o': return "map";
    default: return "string";
  }
}

// The offset of the first byte that neither begins nor continues valid UTF-8; npos when none.
// (The smallest valid window at an offset is one whole character.)
std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    // Tries windows of 1 to 4 bytes. A two-byte character fails at 1 and passes at 2; one cut off
    // by the end of the text passes at no length, and its first byte is the offset returned.
    for (std::size_t n = 1; n <= 4 && i + n <= s.size() && len == 0; ++n) {
      if (domain::is_valid_utf8(s.substr(i, n))) len = n;
    }
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<HotkeyBody, JsonBodyError> decode_hotkey_body(std::string_view body) {
  auto syntax = [&](const JsonError& e) {
    return std::unexpected(JsonBodyError{true, e.message + " at " + position_text(body, e.pos)});
  };
  auto data = [&](const std::string& m, std::size_t pos) {
    return std::unexpected(JsonBodyError{false, m + " at " + position_text(body, pos)});
  };
  // The syntax of the whole body comes first: malformed JSON is a 400 whatever its shape.
  // Bytes that aren't UTF-8 make it malformed too (the string reader below refuses them).
  if (auto bad = first_invalid_utf8(body); bad != std::string_view::npos) {
    return syntax(JsonError{"invalid unicode code point", bad});
  }
  JsonScan check(body);
  if (auto r = check.value(); !r) return syntax(r.error());
  // White space after the value is allowed; anything else there is an error.
  check.ws();
  if (!check.at_end()) return syntax(JsonError{"trailing characters", check.pos()});

  JsonScan scan(body);
  scan.ws();
  const std::size_t start = scan.pos();
  // The check above fails on an empty or blank body, so there is a byte at `start`.
  const char first = body[start];
  if (first == '{') {
    int count = 0;
    std::string command;
    std::optional<JsonBodyError> problem;
    auto r = scan.object(
        0, [&](const std::string& key, char kind, std::size_t b, std::size_t e) -> std::expected<void, JsonError> {
          // A misfit is kept in `problem` instead of being returned, since an error from this
          // callback would be reported as bad syntax. The first one stands, and later members are
          // passed over.
          if (key != "command" || problem) return {};
          if (++count > 1) {
            problem = JsonBodyError{false, "duplicate field `command` at " + position_text(body, b)};
            return {};
          }
          if (kind != 's') {
            // The range ends just past the value, so e - 1 is its last byte: {"command": 5} is
            // reported at column 13.
            problem = JsonBodyError{false, "command: invalid type: " + unexpected_kind(kind, body.substr(b, e - b)) +
                                               ", expected a string at " + position_text(body, e - 1)};
            return {};
          }
          command = nlohmann::json::parse(body.substr(b, e - b)).get<std::string>();
          return {};
        });
    if (!r) return syntax(r.error());
    if (problem) return std::unexpected(*problem);
    // The scan stands just past the closing brace, so one back is the brace itself: {} gives
    // column 2.
    if (count == 0) return data("missing field `command`", scan.pos() - 1);
    return HotkeyBody{command};
  }
  if (first == '[') {
    nlohmann::json arr = nlohmann::json::parse(body);
    if (arr.empty()) return data("invalid length 0, expected struct HotkeyBody with 1 element", scan.pos());
    // An array with more than one element is reported with the syntax flag set, at the body's last
    // byte.
    if (arr.size() > 1) return syntax(JsonError{"trailing characters", body.size() - 1});
    if (!arr[0].is_string()) {
      // The value is written out anew from the parsed form, so the message may spell a number
      // differently from the body: 1.50 appears as 1.5.
      std::string raw = arr[0].dump();
      // The integer test must come before the general number test, which holds for integers as
      // well. Strings were ruled out above, so what remains at the end is an object.
      char kind = arr[0].is_number_integer() ? 'n'
                  : arr[0].is_number()       ? 'd'
                  : arr[0].is_boolean()      ? (arr[0].get<bool>() ? 't' : 'f')
                  : arr[0].is_null()         ? 'z'
                  : arr[0].is_array()        ? 'a'
                                             : 'o';
      return data("command: invalid type: " + unexpected_kind(kind, raw) + ", expected a string", body.size() - 1);
    }
    return HotkeyBody{arr[0].get<std::string>()};
  }
  // A scalar where a record was expected.
  JsonScan one(body);
  // The same text passed the check above, so the scan succeeds again and its kind can be read
  // without a test.
  auto kind = one.value();
  std::string raw(body.substr(start, one.pos() - start));
  // A string is shown with its unescaped text, where unexpected_kind would give just the word
  // "string".
  if (*kind == 's') raw = "string \"" + nlohmann::json::parse(raw).get<std::string>() + "\"";
  std::string found = *kind == 's' ? raw : unexpected_kind(*kind, raw);
  return data("invalid type: " + found + ", expected struct HotkeyBody", one.pos() - 1);
}

}  // namespace kestrin::app
