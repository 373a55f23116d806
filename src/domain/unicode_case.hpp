#pragma once
// Full Unicode lower-casing of UTF-8 text: every code point's lower-case mapping (U+0130 to
// "i" and a combining dot), and capital sigma to final sigma at the end of a word.
#include <string>
#include <string_view>

namespace kestrin::domain {

// The lower-cased text; bytes that are not valid UTF-8 are copied unchanged.
std::string to_lower_unicode(std::string_view text);

}  // namespace kestrin::domain
