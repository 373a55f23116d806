#pragma once
// Percent-encoding of texts placed in addresses and form bodies, and the decoding of form
// pieces (request bodies, queries, pasted reports).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

// What an encoder writes as it is: ASCII letters and digits, the marks named here, and a blank
// as "+" where blank_as_plus says so. Every other byte goes out as "%XX" (upper-case hex).
struct UrlKeep {
  std::string_view marks;
  bool blank_as_plus = false;
};

// The unreserved characters of a URI: letters, digits, "-", ".", "_" and "~"; a blank as %20.
inline constexpr UrlKeep URL_UNRESERVED{"-._~", false};
// The same and "/", for a text placed in a path or a link (the page templates' urlencode).
inline constexpr UrlKeep URL_PATH_TEXT{"-._~/", false};
// application/x-www-form-urlencoded as the HTTP client sends query parameters and SSO refresh
// bodies: letters, digits, "-", ".", "_" and "*"; a blank as "+".
inline constexpr UrlKeep FORM_URLENCODED{"-._*", true};
// Form values in the dashboard's own links: letters, digits, "-", "." and "_"; a blank as "+".
inline constexpr UrlKeep FORM_LINK_VALUE{"-._", true};

std::string percent_encode(std::string_view text, UrlKeep keep = URL_UNRESERVED);
// key=value pairs, each side percent-encoded, joined with "&" in the given order; no "?".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs, UrlKeep keep = URL_UNRESERVED);
// A form value for a dashboard link (FORM_LINK_VALUE).
std::string urlencode_form_value(std::string_view text);

// How "%+X" reads when X is a hexadecimal digit: as those three characters, or with the "+"
// taken as the sign of the number, as the byte X (the problem report's reading).
enum class EscapeSign { literal, allowed };

// One form piece (a key or a value): "+" as a blank, "%XX" with two hexadecimal digits (either
// case) as that byte, any other "%" as it is; then invalid UTF-8 as U+FFFD.
std::string form_decode(std::string_view text, EscapeSign sign = EscapeSign::literal);

}  // namespace kestrin::domain
