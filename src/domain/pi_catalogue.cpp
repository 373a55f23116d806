// The planetary chain catalogue: every colony plan per (yield, command center level, planet
// type), its market value, the profitable chains of one planet and the ranking of systems.
#include "domain/pi_catalogue.hpp"

#include <algorithm>
#include <cmath>

#include "domain/pi_assign.hpp"

namespace kestrin::domain {

namespace {

// Prepares colony plans in bulk, then values them for single planets and whole systems. The build
// step files plans under yield, command center level and planet type, and later lookups use the
// same three values exactly, so a yield absent from the build finds nothing. The per-planet
// functions expect plans that already carry market values, and take off export tax and haulage.
// Ranking values each planting pilot on each planet, lets assign_planets share them out and adds
// up the pairs.
ChainValue value_of(const ValuedPlan& p) {
  return ChainValue{p.units_per_day, p.sells_for_per_day, p.volume_per_unit, p.price, p.tier};
}

// Jumps are clamped before the cast, since a count above INT32_MAX would turn negative and
// haul_cost treats negative jumps as none.
HaulTerms haul_for(const HaulRates& rates, const CandidateTerms& terms) {
  HaulTerms haul = rates;
  haul.jumps = static_cast<std::int32_t>(std::min<std::uint32_t>(terms.hs_jumps, INT32_MAX));
  return haul;
}

// Sorting comes first because std::unique drops only neighbouring duplicates.
template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

double chain_net_value(const PiChain& chain) {
  return chain.sells_for_per_day - chain.export_tax_per_day - chain.haul_per_day;
}

// Pilots with command center level 0 are passed over, as in rank_systems.
std::uint8_t best_cce_level(const std::vector<PilotCaps>& pilots) {
  std::uint8_t best = 0;
  for (const auto& p : pilots)
    if (p.cc_level > 0) best = std::max(best, p.cce_level);
  return best;
}

// Gathers the yields that lookups may ask for. Surveyed yields are rounded to whole numbers and
// kept if above 0, so 0.4 is dropped; those from the settings go in unrounded.
std::vector<double> catalogue_yields(const PiSettings& settings, const ExtractorSurvey& survey) {
  std::vector<double> yields = {settings.per_head, settings.per_head_low, settings.per_head_null};
  for (const auto& [name, terms] : settings.system_terms)
    if (terms.per_head) yields.push_back(*terms.per_head);
  for (const auto& [system, m] : survey) {
    const double r = std::round(m.per_head);
    if (r > 0) yields.push_back(r);
  }
  // NaN has no place in an ordering, so it must go before the sort and before yields become map
  // keys.
  std::erase_if(yields, [](double y) { return std::isnan(y); });
  sort_unique(yields);
  return yields;
}

std::uint64_t scan_cc_level(const std::vector<std::uint64_t>& pilot_levels) {
  if (pilot_levels.empty()) return 5;
  return *std::max_element(pilot_levels.begin(), pilot_levels.end());
}

// Levels 4, 0, 4 and 5 give 4 and 5. With no pilots the list is just 5, and with all pilots at 0
// it is just 0, so it is never empty.
std::vector<std::uint64_t> catalogue_levels(const std::vector<std::uint64_t>& pilot_levels) {
  std::vector<std::uint64_t> levels;
  for (auto l : pilot_levels)
    if (l != 0) levels.push_back(l);
  levels.push_back(scan_cc_level(pilot_levels));
  sort_unique(levels);
  return levels;
}

ChainCatalogueBuild build_chain_catalogue(const std::vector<PiRecipe>& recipes,
                                          const std::map<std::string, std::int64_t>& ids_by_name,
                                          const PiSettings& settings, const std::vector<std::uint64_t>& pilot_levels,
                                          const ExtractorSurvey& survey) {
  ChainCatalogueBuild out;
  out.yields = catalogue_yields(settings, survey);
  out.levels = catalogue_levels(pilot_levels);
  const RecipeIndex index = recipe_index(recipes);
  // Tiers have to be ready before the schematic tiers, which plan_chain needs to choose factory
  // kinds.
  out.tiers = commodity_tiers(p0_type_ids(ids_by_name), index);
  for (const auto& r : recipes) {
    auto it = out.tiers.find(r.output_id);
    out.schematic_tiers[r.id] = it == out.tiers.end() ? std::uint8_t{1} : it->second;
  }
  for (const auto& row : PLANET_RESOURCES) {
    // Only this planet's own raws count as at hand, so a product needing a raw from elsewhere is
    // not offered.
    std::set<std::int64_t> own;
    for (auto name : row.resources)
      if (auto it = ids_by_name.find(std::string(name)); it != ids_by_name.end()) own.insert(it->second);
    const std::string type(row.planet_type);
    for (auto product : makeable_on_planet(row.planet_type, own, index)) {
      auto tier = out.tiers.find(product);
      // Raws and tier 1 goods are left out of the catalogue.
      if (tier == out.tiers.end() || tier->second < 2) continue;
      for (auto level : out.levels)
        for (auto yield : out.yields) {
          auto plan = plan_chain(product, index, out.schematic_tiers, level, yield);
          if (!plan) continue;
          out.catalogue[{yield, level, type}].push_back({product, std::move(*plan)});
          out.products.insert(product);
        }
    }
  }
  return out;
}

// With both prices positive the lower one counts: hub 12 and average 10 give 10. An average that
// is NaN or not positive leaves a positive hub price to stand alone.
std::optional<double> plan_price(std::optional<double> hub, std::optional<double> average) {
  if (hub && average) {
    if (*average > 0) return std::min(*hub, *average);
    if (std::isnan(*average)) return *hub;
    if (*hub > 0) return *hub;
    return std::nullopt;
  }
  if (hub) return *hub > 0 ? hub : std::nullopt;
  if (average) return *average > 0 ? average : std::nullopt;
  return std::nullopt;
}

// Tax and haulage depend on the system, so they are worked out here for each stored plan instead
// of being kept in the catalogue.
std::vector<PiChain> chains_for_planet(const ValuedCatalogue& valued, const CandidateTerms& terms, double owner_tax,
                                       std::uint64_t cc_level, const std::string& planet_type, std::uint8_t cce_level,
                                       const HaulRates& rates) {
  std::vector<PiChain> chains;
  if (!terms.route_found) return chains;
  const HaulTerms haul = haul_for(rates, terms);
  const double rate = export_tax_rate(owner_tax, terms.security, cce_level);
  auto it = valued.find(CatalogueKey{terms.per_head, cc_level, planet_type});
  if (it == valued.end()) return chains;
  for (const auto& v : it->second) {
    PiChain c;
    c.name = v.name;
    c.extractors = v.plan.extractors;
    c.factories = v.plan.factories;
    c.rate = v.plan.rate;
    c.pg_used = v.plan.pg_used;
    c.cpu_used = v.plan.cpu_used;
    c.pg_cap = v.plan.pg_cap;
    c.cpu_cap = v.plan.cpu_cap;
    c.product_id = v.product_id;
    c.units_per_day = v.units_per_day;
    c.price = v.price;
    c.sold_per_day = v.sold_per_day;
    c.sells_for_per_day = v.sells_for_per_day;
    c.export_tax_per_day = export_tax(v.tier, v.units_per_day, rate);
    c.haul_per_day = haul_cost(value_of(v), haul);
    c.volume_per_unit = v.volume_per_unit;
    c.per_head = terms.per_head;
    c.tier = v.tier;
    // Keeps chains that earn more than they cost; a NaN in the sums fails the test, which also
    // keeps it out of the sort below.
    if (c.sells_for_per_day - c.export_tax_per_day > c.haul_per_day) chains.push_back(std::move(c));
  }
  std::stable_sort(chains.begin(), chains.end(),
                   [](const PiChain& a, const PiChain& b) { return chain_net_value(a) > chain_net_value(b); });
  return chains;
}

// Returns the best net value of one chain, or 0 when there is no route, no plan or no profit.
// assign_planets skips planets worth 0, so such a planet is not given to this pilot.
double pilot_planet_value(const CandidateTerms& terms, std::uint64_t cc_level, std::uint8_t cce_level,
                          const std::string& planet_type, const ValuedCatalogue& valued, const HaulRates& rates) {
  if (!terms.route_found) return 0;
  auto it = valued.find(CatalogueKey{terms.per_head, cc_level, planet_type});
  if (it == valued.end()) return 0;
  const HaulTerms haul = haul_for(rates, terms);
  const double rate = export_tax_rate(terms.owner_tax, terms.security, cce_level);
  double best = 0;
  for (const auto& v : it->second) {
    const double net = net_value(value_of(v), rate, haul);
    if (net > best) best = net;  // NaN never compares above
  }
  return best;
}

// Security just above zero shows as 0.1, where plain rounding would make 0.04 into 0.
double displayed_security(double security) {
  if (security > 0 && security < 0.05) return 0.1;
  return std::round(security * 10.0) / 10.0;
}

std::vector<SystemScore> rank_systems(const std::vector<RankInput>& systems, double min_sec, bool limit_jumps,
                                      std::int32_t max_jumps, const std::vector<PilotCaps>& pilots,
                                      const std::map<std::int64_t, CandidateTerms>& terms,
                                      const ValuedCatalogue& valued, const HaulRates& rates) {
  std::vector<const PilotCaps*> planters;
  for (const auto& p : pilots)
    if (p.cc_level != 0) planters.push_back(&p);
  // Built in the order of planters, so a pilot index from assign_planets fits counts, values and
  // planters alike.
  std::vector<std::uint64_t> counts;
  for (const auto* p : planters) counts.push_back(p->planet_slots);

  // Static, so the reference taken below stays valid for systems without terms.
  static const CandidateTerms NO_TERMS{};
  std::vector<SystemScore> scores;
  std::vector<std::vector<double>> values;
  for (const auto& s : systems) {
    if (displayed_security(s.security) < min_sec - 0.000000001) continue;
    // With the limit on, a system whose jump count is unknown is left out.
    if (limit_jumps && (!s.jumps || static_cast<std::int64_t>(*s.jumps) > max_jumps)) continue;
    if (planters.empty() || s.planet_types.empty()) continue;
    auto t = terms.find(s.system_id);
    const CandidateTerms& st = t == terms.end() ? NO_TERMS : t->second;
    values.assign(planters.size(), std::vector<double>(s.planet_types.size(), 0.0));
    for (std::size_t i = 0; i < planters.size(); ++i)
      for (std::size_t k = 0; k < s.planet_types.size(); ++k)
        values[i][k] =
            pilot_planet_value(st, planters[i]->cc_level, planters[i]->cce_level, s.planet_types[k], valued, rates);
    double total = 0;
    const auto pairs = assign_planets(counts, values);
    for (const auto& [pilot, planet] : pairs) total += values[pilot][planet];
    // Systems that earn nothing are dropped; the last field is the number of colonies placed.
    if (total > 0) scores.push_back({s.system_id, total, pairs.size()});
  }
  std::stable_sort(scores.begin(), scores.end(),
                   [](const SystemScore& a, const SystemScore& b) { return a.total > b.total; });
  return scores;
}

}  // namespace kestrin::domain
