#include "domain/json_read.hpp"

#include <limits>

namespace kestrin::domain {
namespace {
const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}
}  // namespace

double json_f64(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr) return 0.0;
  if (m->is_number_unsigned()) return static_cast<double>(m->get<std::uint64_t>());
  if (m->is_number_integer()) return static_cast<double>(m->get<std::int64_t>());
  if (m->is_number_float()) return m->get<double>();
  return 0.0;
}

std::optional<std::int64_t> json_as_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t json_i64(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  return m == nullptr ? 0 : json_as_i64(*m).value_or(0);
}

std::optional<std::int64_t> json_member_i64(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr) return std::nullopt;
  return json_as_i64(*m);
}

std::string json_string(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr || !m->is_string()) return {};
  return m->get<std::string>();
}

}  // namespace kestrin::domain
