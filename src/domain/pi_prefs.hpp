#pragma once
// The planetary-industry settings as read from their stored JSON preference, with defaults.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::domain {

// Per-system overrides of the owner's tax (a fraction) and the per-head yield.
struct SystemTerms {
  std::optional<double> owner_tax;
  std::optional<double> per_head;
  bool operator==(const SystemTerms&) const = default;
};

struct PiSettings {
  std::vector<std::string> systems;
  std::map<std::string, SystemTerms> system_terms;  // keyed by the lower-cased system name
  std::map<std::int64_t, double> planet_tax;        // planet id -> owner's tax fraction
  double min_sec = 0.5;
  double per_head = 400.0;
  double per_head_low = 400.0;
  double per_head_null = 400.0;
  double owner_tax = 0.1;
  double visit_days = 7.0;
  std::uint32_t max_jumps = 15;
  bool operator==(const PiSettings&) const = default;
};

// The settings of a stored "pi" value; anything missing or mistyped gives its default.
PiSettings pi_settings_from_json(const nlohmann::json& pref);

}  // namespace kestrin::domain
