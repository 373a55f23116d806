#pragma once
// The planetary chain catalogue: every colony plan per (yield, command center level, planet
// type), its market value, the profitable chains of one planet and the ranking of systems.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "domain/pi.hpp"
#include "domain/pi_prefs.hpp"
#include "domain/pi_survey.hpp"

namespace kestrin::domain {

// (yield per head, command center level, planet-type word); keys match by exact value.
using CatalogueKey = std::tuple<double, std::uint64_t, std::string>;

struct ProductPlan {
  std::int64_t product_id = 0;
  ChainPlan plan;
};
using ChainCatalogue = std::map<CatalogueKey, std::vector<ProductPlan>>;

struct ChainCatalogueBuild {
  std::vector<double> yields;
  std::vector<std::uint64_t> levels;
  SchematicTiers schematic_tiers;
  TierMap tiers;  // product tiers by type id
  ChainCatalogue catalogue;
  std::set<std::int64_t> products;  // every product with at least one plan
};

// A plan with its market value.
struct ValuedPlan {
  ChainPlan plan;
  std::int64_t product_id = 0;
  std::string name;
  double units_per_day = 0;
  double sells_for_per_day = 0;
  double volume_per_unit = 0;
  double price = 0;
  std::uint8_t tier = 0;
  double sold_per_day = 0;
};
using ValuedCatalogue = std::map<CatalogueKey, std::vector<ValuedPlan>>;

// One chain as run on one planet of one system.
struct PiChain {
  std::string name;
  std::vector<std::pair<std::int64_t, std::uint32_t>> extractors;
  std::vector<std::pair<std::int64_t, std::uint32_t>> factories;
  double rate = 0;
  double pg_used = 0;
  double cpu_used = 0;
  double pg_cap = 0;
  double cpu_cap = 0;
  std::int64_t product_id = 0;
  double units_per_day = 0;
  double price = 0;
  double sold_per_day = 0;
  double sells_for_per_day = 0;
  double export_tax_per_day = 0;
  double haul_per_day = 0;
  double volume_per_unit = 0;
  double per_head = 0;
  std::uint8_t tier = 0;
  bool operator==(const PiChain&) const = default;
};

double chain_net_value(const PiChain& chain);

// One pilot as the ranking sees it.
struct PilotCaps {
  std::uint64_t cc_level = 0;
  std::uint64_t planet_slots = 1;
  std::uint8_t cce_level = 0;
};

// The highest Customs Code Expertise among the pilots with a command center level; 0 without.
std::uint8_t best_cce_level(const std::vector<PilotCaps>& pilots);

// The yields to plan for: the settings' band figures and overrides and the rounded measured
// rates above 0, ascending, without duplicates.
std::vector<double> catalogue_yields(const PiSettings& settings, const ExtractorSurvey& survey);
// The levels to plan for: every pilot level above 0 and the scan level (the highest pilot level,
// 5 without pilots), ascending, without duplicates.
std::vector<std::uint64_t> catalogue_levels(const std::vector<std::uint64_t>& pilot_levels);
// The scan's command center level: the highest pilot level, 5 without pilots.
std::uint64_t scan_cc_level(const std::vector<std::uint64_t>& pilot_levels);

ChainCatalogueBuild build_chain_catalogue(const std::vector<PiRecipe>& recipes,
                                          const std::map<std::string, std::int64_t>& ids_by_name,
                                          const PiSettings& settings, const std::vector<std::uint64_t>& pilot_levels,
                                          const ExtractorSurvey& survey);

// The unit price of a product from the hub's lowest sell and the 30-day average, or nothing when
// the plan is to be dropped.
std::optional<double> plan_price(std::optional<double> hub, std::optional<double> average);

// The hauling terms of the industry settings (its jumps are set per system).
using HaulRates = HaulTerms;

// The profitable chains of one planet, best first (equal net values keep the catalogue's order).
std::vector<PiChain> chains_for_planet(const ValuedCatalogue& valued, const CandidateTerms& terms, double owner_tax,
                                       std::uint64_t cc_level, const std::string& planet_type, std::uint8_t cce_level,
                                       const HaulRates& rates);

// ISK a day a pilot makes on a planet of that type in that system (0 or more).
double pilot_planet_value(const CandidateTerms& terms, std::uint64_t cc_level, std::uint8_t cce_level,
                          const std::string& planet_type, const ValuedCatalogue& valued, const HaulRates& rates);

struct RankInput {
  std::vector<std::string> planet_types;
  std::optional<std::uint32_t> jumps;  // from the industry home
  std::int64_t system_id = 0;
  double security = 0;
};

struct SystemScore {
  std::int64_t system_id = 0;
  double total = 0;
  std::uint64_t pairs = 0;
  bool operator==(const SystemScore&) const = default;
};

// Security as the game shows it: 0.1 for anything above 0 and below 0.05, else one decimal.
double displayed_security(double security);

// The systems that pass the filters and score above 0, best first (ties keep the input order).
std::vector<SystemScore> rank_systems(const std::vector<RankInput>& systems, double min_sec, bool limit_jumps,
                                      std::int32_t max_jumps, const std::vector<PilotCaps>& pilots,
                                      const std::map<std::int64_t, CandidateTerms>& terms,
                                      const ValuedCatalogue& valued, const HaulRates& rates);

}  // namespace kestrin::domain
