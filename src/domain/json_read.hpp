#pragma once
// Readers of one member of a JSON record with fixed fallbacks; they never fail.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::domain {

// The member as a float (any number kind); 0.0 when absent or not a number.
double json_f64(const nlohmann::json& value, std::string_view name);
// The member as a signed 64-bit integer; 0 when absent, not an integer (3.0 included) or
// an unsigned value above the signed range.
std::int64_t json_i64(const nlohmann::json& value, std::string_view name);
// The value itself as a signed 64-bit integer: nothing for a float (3.0 included), any other
// kind, or an unsigned value above the signed range.
std::optional<std::int64_t> json_as_i64(const nlohmann::json& v);
// The member as a signed 64-bit integer (json_as_i64), or nothing when absent.
std::optional<std::int64_t> json_member_i64(const nlohmann::json& value, std::string_view name);
// A copy of the member's text; empty when absent or not a string.
std::string json_string(const nlohmann::json& value, std::string_view name);

}  // namespace kestrin::domain
