#pragma once
// The planetary-industry settings as read from their stored JSON preference, with defaults.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/routes.hpp"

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

enum class HeadSource { user = 0, measured = 1, band = 2 };

// The terms of PI in one solar system.
struct CandidateTerms {
  HeadSource head_source = HeadSource::band;
  std::uint64_t measured_extractors = 0;
  double measured_days = 0;
  std::string name;
  bool route_found = false;
  std::uint32_t hs_jumps = 0;
  double security = 0;
  double owner_tax = 0;
  double per_head = 0;
  std::uint32_t extra_jumps = 0;
  bool tax_is_users = false;
  bool operator==(const CandidateTerms&) const = default;
};

// A measured yield: units per head an hour, extractors averaged, average program days.
struct MeasuredYield {
  double per_head = 0;
  std::uint64_t extractors = 0;
  double days = 0;
};

// The settings of a stored "pi" value; anything missing or mistyped gives its default.
PiSettings pi_settings_from_json(const nlohmann::json& pref);

// The owner's tax, yield and hub route of PI in one system: the user's per-system terms first,
// then a measurement of the user's own extractors, then the security band's default.
CandidateTerms candidate_terms(const PiSettings& settings, const std::unordered_map<std::int64_t, ReachJumps>& reach,
                               const std::map<std::int64_t, MeasuredYield>& measured, std::int64_t system_id,
                               const std::string& name, double security);

}  // namespace kestrin::domain
