#pragma once
// Percent-encoding of texts placed in addresses and form bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::domain {

// Every byte except A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper-case hex);
// a blank becomes %20.
std::string percent_encode(std::string_view text);
// key=value pairs, each side percent-encoded, joined with "&" in the given order; no "?".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kestrin::domain
