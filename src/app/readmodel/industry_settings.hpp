#pragma once
// The user's industry settings and slot-plan limits, read from their preference keys with
// defaults and clamps member by member on every use; reading never fails.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::app {

struct IndustrySettings {
  std::int64_t home = 0;  // build station; 0 when not set
  std::int64_t buy_hub = 60008494;
  std::string facility = "npc";
  std::string me_rig = "none";
  std::string te_rig = "none";
  double per_jump = 1100000.0;
  double load_m3 = 18000.0;
  double collateral_cap = 1500000000.0;
  double own_per_m3 = 0.0;
  double share = 0.1;          // fraction
  double structure_tax = 0.0;  // fraction
  bool operator==(const IndustrySettings&) const = default;
};

struct SlotSettings {
  std::vector<std::string> skip;
  double bp_max = 50000000.0;
  double min_daily = 5.0;
  double min_margin = 0.1;  // fraction
  double ore_pct = 0.0;     // percent
  double away_hours = 24.0;
  bool operator==(const SlotSettings&) const = default;
};

// The "industry" preference as a complete record.
IndustrySettings load_industry_settings();
// The "industry_slots" preference as a complete record.
SlotSettings load_slot_settings();

// The rules applied to a stored value (any JSON; not an object gives all defaults).
IndustrySettings industry_settings_from(const nlohmann::json& value);
SlotSettings slot_settings_from(const nlohmann::json& value);

}  // namespace kestrin::app
