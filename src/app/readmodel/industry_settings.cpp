/*
 * Turns stored JSON into complete records. Each reader starts from a default-built record and
 * replaces members one at a time, so a member of the wrong kind costs only its own default and
 * leaves the others as stored. The load functions parse the preference again on each call and keep
 * nothing between calls.
 */
#include "app/readmodel/industry_settings.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/readmodel/prefs.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {
namespace {

// The member as a number (any JSON number kind); nothing for other kinds or when absent.
std::optional<double> number_member(const nlohmann::json& value, std::string_view name) {
  auto it = value.find(name);
  if (it == value.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string text_member(const nlohmann::json& value, std::string_view name, std::string fallback) {
  auto it = value.find(name);
  // Empty text counts as missing, so a cleared field goes back to the fallback.
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return fallback;
  return it->get<std::string>();
}

// A number of at least 0, else the fallback.
double non_negative(const nlohmann::json& value, std::string_view name, double fallback) {
  auto n = number_member(value, name);
  // Zero is a valid choice and is kept; only a negative, absent or non-numeric value gives the
  // fallback.
  return n && *n >= 0.0 ? *n : fallback;
}

}  // namespace

IndustrySettings industry_settings_from(const nlohmann::json& value) {
  IndustrySettings s;
  if (!value.is_object()) return s;
  // Not range-checked here, so a negative id passes through; users must test for above 0, as
  // industry_home_system does.
  s.home = domain::json_member_i64(value, "home").value_or(0);
  if (auto hub = domain::json_member_i64(value, "buy_hub"); hub && *hub > 0) s.buy_hub = *hub;
  s.facility = text_member(value, "facility", s.facility);
  s.me_rig = text_member(value, "me_rig", s.me_rig);
  s.te_rig = text_member(value, "te_rig", s.te_rig);
  s.per_jump = non_negative(value, "per_jump", s.per_jump);
  // Two different rules meet here: -5 keeps the default 18000, while 0 or 0.4 is accepted and
  // raised to 1.
  if (auto n = number_member(value, "load_m3"); n && *n >= 0.0) s.load_m3 = std::max(1.0, *n);
  if (auto n = number_member(value, "collateral_cap"); n && *n >= 0.0) s.collateral_cap = std::max(1.0, *n);
  s.own_per_m3 = non_negative(value, "own_per_m3", 0.0);
  // Stored as a percentage, kept as a fraction: 10 becomes 0.1, 0 becomes 0.001 and 250 becomes
  // 1.0.
  if (auto n = number_member(value, "share_pct"); n && *n >= 0.0) s.share = std::clamp(*n / 100.0, 0.001, 1.0);
  if (auto n = number_member(value, "structure_tax_pct"); n && *n >= 0.0)
    s.structure_tax = std::clamp(*n / 100.0, 0.0, 0.5);
  return s;
}

SlotSettings slot_settings_from(const nlohmann::json& value) {
  SlotSettings s;
  if (!value.is_object()) return s;
  if (auto it = value.find("skip"); it != value.end() && it->is_array()) {
    for (const auto& name : *it) {
      // Entries that aren't strings are dropped; order and duplicates stay.
      if (name.is_string()) s.skip.push_back(name.get<std::string>());
    }
  }
  s.bp_max = non_negative(value, "bp_max", s.bp_max);
  s.min_daily = non_negative(value, "min_daily", s.min_daily);
  if (auto n = number_member(value, "min_margin_pct"); n && *n >= 0.0) s.min_margin = std::min(*n, 100.0) / 100.0;
  // Stays a percentage, unlike min_margin above, where 15 becomes 0.15.
  if (auto n = number_member(value, "ore_pct"); n && *n >= 0.0) s.ore_pct = std::min(*n, 100.0);
  // The clamp runs after the fallback: -5 gives the default 24, 0 gives 1 and 1000 gives 720.
  s.away_hours = std::clamp(non_negative(value, "away_hours", s.away_hours), 1.0, 720.0);
  return s;
}

IndustrySettings load_industry_settings() { return industry_settings_from(pref_json("industry")); }

SlotSettings load_slot_settings() { return slot_settings_from(pref_json("industry_slots")); }

}  // namespace kestrin::app
