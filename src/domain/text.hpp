#pragma once
// Small text helpers shared by every layer.
#include <string>
#include <string_view>

namespace kestrin::domain {

bool is_valid_utf8(std::string_view s);
// Trims Unicode-agnostic ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace kestrin::domain
