// The last stage of the PI scan: k-space systems ranked for the pilots, the system finder, the
// planned systems planet by planet, who plants what, the colony templates; and the scan result.
#include "app/pi/pi_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "app/pi/pi_scan.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/user_db.hpp"
#include "domain/pi_assign.hpp"
#include "domain/pi_template.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

namespace {

// Ranks the k-space systems by what the pilots would earn there and turns the chosen ones into a
// plan. rank_and_plan reads the systems once and builds terms and a rank input for each. The
// ranking feeds the finder and, when the settings name no systems, the plan itself. The plan's
// systems then give the planets, the planets their chains, chains and pilot slots the assignments,
// and those the templates. Later steps find earlier results by index into the vectors of `result`,
// so neither the order of the steps nor that of the vectors may change.
constexpr std::size_t FINDER_TOP = 40;

struct PiPlanet {
  std::string type;
  std::int64_t id = 0;
  std::int64_t celestial_index = 0;
};

struct PiSystem {
  std::int64_t id = 0;
  std::string name;
  double security = 0;
  std::vector<PiPlanet> planets;
};

// The word is more than a label: rank_and_plan builds type names from it, such as "Lava Extractor
// Control Unit", to look up ids. A type id outside this list drops the planet from the scan.
std::optional<std::string_view> planet_type_word(std::int64_t type_id) {
  switch (type_id) {
    case 11: return "Temperate";
    case 12: return "Ice";
    case 13: return "Gas";
    case 2014: return "Oceanic";
    case 2015: return "Lava";
    case 2016: return "Barren";
    case 2017: return "Storm";
    case 2063: return "Plasma";
    default: return std::nullopt;
  }
}

// Groups joined rows into systems by comparing each row only with the last system added. That
// works because the query orders by system id; without that order one system could appear several
// times.
std::expected<std::vector<PiSystem>, std::string> read_pi_systems(core::UniverseDb& db) {
  std::vector<PiSystem> systems;
  auto read = db.each(
      "SELECT s.id, s.name, s.security, p.id, p.type_id, p.celestial_index FROM planets p JOIN systems s ON s.id = "
      "p.system_id WHERE s.id < 31000000 ORDER BY s.id, p.celestial_index",
      [&](const core::Row& row) {
        auto sid = row.i64(0);
        auto name = row.text(1);
        auto sec = row.f64(2);
        auto pid = row.i64(3);
        auto type = row.i64(4);
        auto index = row.i64(5);
        // This check and the one on the type come before a system is added, so each system in the
        // list has at least one planet of a known type.
        if (!sid || !name || !sec || !pid || !type || !index) return;
        auto word = planet_type_word(*type);
        if (!word) return;
        if (systems.empty() || systems.back().id != *sid) systems.push_back({*sid, std::move(*name), *sec, {}});
        systems.back().planets.push_back({std::string(*word), *pid, *index});
      });
  // A failed read and an empty table give the same error, so the caller can count on at least one
  // system.
  if (!read || systems.empty()) return std::unexpected(core::static_data_without("planets", PI_PLANETS_NOT_LOADED));
  return systems;
}

// The best net value a pilot makes on one plan planet, and its chains.
std::vector<PiChain> planet_chains_for(const PlanInputs& in, const CandidateTerms& terms, const PlanPlanet& planet,
                                       std::uint64_t level, std::uint8_t cce) {
  // The tax is the planet's own, not the one in `terms`, so a tax set for a single planet changes
  // that planet's chains alone.
  return domain::chains_for_planet(in.valued, terms, planet.owner_tax, level, planet.planet_type, cce, in.haul);
}

}  // namespace

std::expected<void, std::string> rank_and_plan(core::UniverseDb& db, const PlanInputs& in, PiScanResult& result) {
  set_pi_status("Ranking systems…");
  std::vector<PilotCaps> caps;
  for (const auto& p : result.pilots) caps.push_back({p.cc_level, p.planet_slots, p.cce_level});
  // The best level among the pilots serves the figures that belong to no single pilot: the
  // finder's tax rate, chains_by_type and planet_chains. Assignments use each pilot's own level.
  const std::uint8_t best_cce = domain::best_cce_level(caps);

  // Stays empty without a home system, and then no system gets a jump count.
  domain::JumpMap home_jumps;
  if (in.home) {
    auto all = jumps_from_many({*in.home}, 200);
    if (auto it = all.find(*in.home); it != all.end()) home_jumps = std::move(it->second);
  }
  const auto hub = load_market_hub(core::user_db_path());
  const auto reach = highsec_reach(hub.system_id);

  auto systems = read_pi_systems(db);
  if (!systems) return std::unexpected(systems.error());

  std::map<std::int64_t, CandidateTerms> candidates;
  std::vector<domain::RankInput> inputs;
  inputs.reserve(systems->size());
  // Holds pointers into *systems, as `plan` does further down, so that vector must not grow or be
  // reordered from here on.
  std::unordered_map<std::int64_t, const PiSystem*> by_id;
  for (const auto& s : *systems) {
    by_id[s.id] = &s;
    candidates.emplace(s.id, domain::candidate_terms(in.settings, reach, in.survey, s.id, s.name, s.security));
    domain::RankInput r;
    for (const auto& p : s.planets) r.planet_types.push_back(p.type);
    // A negative count is treated like a missing entry. The check has to come before the cast,
    // which would turn -1 into a huge number of jumps.
    if (auto j = home_jumps.find(s.id); j != home_jumps.end() && j->second >= 0)
      r.jumps = static_cast<std::uint32_t>(j->second);
    r.system_id = s.id;
    r.security = s.security;
    inputs.push_back(std::move(r));
  }

  // A limit needs a home to count from, and max_jumps 0 means no limit.
  const bool limit = in.home.has_value() && in.settings.max_jumps > 0;
  const auto ranked =
      domain::rank_systems(inputs, in.settings.min_sec, limit, static_cast<std::int32_t>(in.settings.max_jumps), caps,
                           candidates, in.valued, in.haul);

  std::vector<std::string> wanted;
  for (const auto& n : in.settings.systems) wanted.push_back(domain::to_lower_ascii(n));
  std::vector<domain::RankInput> mine_inputs;
  std::set<std::int64_t> mine;
  for (std::size_t i = 0; i < systems->size(); ++i) {
    const auto& s = (*systems)[i];
    if (std::find(wanted.begin(), wanted.end(), domain::to_lower_ascii(s.name)) != wanted.end()) {
      // `inputs` was filled in the order of *systems, so index i is the same system in both.
      mine_inputs.push_back(inputs[i]);
      mine.insert(s.id);
    }
  }
  // The user's own systems are scored with the lowest security as the floor and no jump limit, so
  // they get a score even where the finder's filters would drop them.
  const auto mine_ranked = domain::rank_systems(mine_inputs, -1.0, false, 0, caps, candidates, in.valued, in.haul);

  // Takes at most FINDER_TOP rows: 500 ranked systems give 40, 12 give 12. The user's own systems
  // are then added if they aren't among them, so the finder can be longer than that.
  std::vector<domain::SystemScore> finder(ranked.begin(), ranked.begin() + std::min(ranked.size(), FINDER_TOP));
  for (const auto& row : mine_ranked)
    if (std::none_of(finder.begin(), finder.end(), [&](const auto& f) { return f.system_id == row.system_id; }))
      finder.push_back(row);
  // The added rows sit at the end, so the list is sorted again by total. Being stable, the sort
  // keeps equal totals in their earlier order.
  std::stable_sort(finder.begin(), finder.end(), [](const auto& a, const auto& b) { return a.total > b.total; });
  for (const auto& score : finder) {
    const PiSystem& s = *by_id.at(score.system_id);
    const CandidateTerms& t = candidates.at(score.system_id);
    FinderRow row;
    row.head_source = t.head_source;
    row.measured_extractors = t.measured_extractors;
    row.measured_days = t.measured_days;
    row.name = s.name;
    if (auto j = home_jumps.find(s.id); j != home_jumps.end() && j->second >= 0 && j->second <= 200)
      row.home_jumps = static_cast<std::uint32_t>(j->second);
    row.security = s.security;
    for (const auto& p : s.planets) ++row.planet_counts[p.type];
    row.value_per_day = score.total;
    row.colonies = score.pairs;
    row.tax_rate = domain::export_tax_rate(t.owner_tax, t.security, best_cce);
    row.per_head = t.per_head;
    row.hs_jumps = t.hs_jumps;
    row.extra_jumps = t.extra_jumps;
    row.mine = mine.contains(s.id);
    result.finder.push_back(std::move(row));
  }

  std::vector<const PiSystem*> plan;
  result.suggested = in.settings.systems.empty();
  if (result.suggested) {
    // If the filters left no system, the plan stays empty, the steps below run over empty lists
    // and the call still succeeds.
    if (!ranked.empty()) plan.push_back(by_id.at(ranked.front().system_id));
  } else {
    for (const auto& name : in.settings.systems) {
      auto it = std::find_if(systems->begin(), systems->end(), [&](const PiSystem& s) { return s.name == name; });
      if (it == systems->end()) {
        result.notes.push_back(fmt::format("No k-space system with planets called {}.", name));
        continue;
      }
      // A system named twice is planned once. Comparing pointers is enough, as they all point into
      // *systems.
      if (std::find(plan.begin(), plan.end(), &*it) == plan.end()) plan.push_back(&*it);
    }
  }

  std::vector<std::string> names;
  for (const PiSystem* s : plan) {
    auto c = candidates.find(s->id);
    if (c == candidates.end()) continue;
    if (!c->second.route_found)
      result.notes.push_back(fmt::format("No route from {} to {}: hauling isn't priced.", s->name, hub.name));
    // Taken before the two pushes below, so plan_systems[index] and plan_terms[index] describe the
    // same system. The planets keep this index to find their terms.
    const std::uint64_t index = result.plan_systems.size();
    result.plan_systems.emplace_back(s->name, s->security);
    result.plan_terms.push_back(c->second);
    names.push_back(s->name);
    for (const auto& p : s->planets) {
      PlanPlanet pp;
      pp.name = domain::planet_name(s->name, p.celestial_index);
      pp.planet_type = p.type;
      pp.planet_id = p.id;
      pp.system_index = index;
      auto own = in.settings.planet_tax.find(p.id);
      pp.own_tax = own != in.settings.planet_tax.end();
      // A tax set for this planet wins over that of its system: with 10 for the system and 5 for
      // the planet, owner_tax is 5 and own_tax is true.
      pp.owner_tax = pp.own_tax ? own->second : c->second.owner_tax;
      result.planets.push_back(std::move(pp));
    }
  }
  result.plan_name = fmt::format("{}", fmt::join(names, " + "));

  // Built only once result.planets is complete, because another push_back could move the planets
  // and leave these pointers dangling.
  std::unordered_map<std::int64_t, const PlanPlanet*> plan_planet;
  for (const auto& p : result.planets) plan_planet.emplace(p.planet_id, &p);
  for (auto& pilot : result.pilots)
    for (auto& colony : pilot.colonies)
      if (auto it = plan_planet.find(colony.planet_id); it != plan_planet.end()) colony.name = it->second->name;

  for (const auto& p : result.planets) {
    const CandidateTerms& t = result.plan_terms[p.system_index];
    std::pair<std::uint64_t, std::string> key{p.system_index, p.planet_type};
    // Three Barren planets in one system share a single entry here, worked out at the system's
    // tax, while planet_chains below gets one entry for each, at that planet's own tax.
    if (!result.chains_by_type.contains(key))
      result.chains_by_type.emplace(key, domain::chains_for_planet(in.valued, t, t.owner_tax, result.cc_level,
                                                                   p.planet_type, best_cce, in.haul));
    result.planet_chains[p.planet_id] = planet_chains_for(in, t, p, result.cc_level, best_cce);
  }

  // Pilots with command center level 0 are left out. Rows of `values` and `slots` follow this
  // list, not result.pilots: with levels 0, 5 and 4 it holds 1 and 2, so row 0 is pilot 1.
  std::vector<std::size_t> planters;
  for (std::size_t i = 0; i < result.pilots.size(); ++i)
    if (result.pilots[i].cc_level > 0) planters.push_back(i);
  std::vector<std::vector<double>> values(planters.size(), std::vector<double>(result.planets.size(), 0.0));
  std::vector<std::uint64_t> slots;
  for (std::size_t i = 0; i < planters.size(); ++i) {
    const PiPilot& pilot = result.pilots[planters[i]];
    slots.push_back(pilot.planet_slots);
    for (std::size_t k = 0; k < result.planets.size(); ++k) {
      const auto& p = result.planets[k];
      auto chains = planet_chains_for(in, result.plan_terms[p.system_index], p, pilot.cc_level, pilot.cce_level);
      // The first chain counts as the best one. A planet without chains keeps the value 0.
      if (!chains.empty()) values[i][k] = domain::chain_net_value(chains.front());
    }
  }
  for (const auto& [i, k] : domain::assign_planets(slots, values)) {
    const PiPilot& pilot = result.pilots[planters[i]];
    const auto& p = result.planets[k];
    // Worked out again because the first pass kept only the values, not the chains.
    auto chains = planet_chains_for(in, result.plan_terms[p.system_index], p, pilot.cc_level, pilot.cce_level);
    // Guards the front() below, which needs at least one chain.
    if (chains.empty()) continue;
    // planters[i] turns the row back into an index into result.pilots; k already is one into
    // result.planets.
    result.assignments.push_back({planters[i], k, std::move(chains.front())});
  }

  auto id_of = [&](const std::string& name) -> std::optional<std::int64_t> {
    auto it = in.ids_by_name.find(name);
    if (it == in.ids_by_name.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& a : result.assignments) {
    const PiPilot& pilot = result.pilots[a.pilot];
    const PlanPlanet& p = result.planets[a.planet];
    const std::string name = domain::template_name(p.name, p.planet_type, a.chain.name, pilot.cc_level);
    // The name is the key, so assignments that lead to the same name share one template.
    if (result.templates.contains(name)) continue;
    auto launchpad = id_of(p.planet_type + " Launchpad");
    auto ecu = id_of(p.planet_type + " Extractor Control Unit");
    auto basic = id_of(p.planet_type + " Basic Industry Facility");
    auto advanced = id_of(p.planet_type + " Advanced Industry Facility");
    auto type_id = domain::planet_type_from_name(p.planet_type);
    // These ids are required, and without one of them the assignment stays but gets no template.
    // The High-Tech plant is passed on as an optional, so its absence doesn't stop the template.
    if (!launchpad || !ecu || !basic || !advanced || !type_id) continue;
    domain::PinTypes pins{*launchpad, *ecu, *basic, *advanced, id_of(p.planet_type + " High-Tech Production Plant")};
    domain::ChainPlan plan;
    plan.extractors = a.chain.extractors;
    plan.factories = a.chain.factories;
    const std::string comment = domain::template_comment(name, pilot.cc_level, domain::heads_text(a.chain.extractors));
    result.templates.emplace(name, domain::colony_template_json(comment, *type_id, pilot.cc_level, pins, plan,
                                                                result.recipes, result.schematic_tiers));
  }
  return {};
}

}  // namespace kestrin::app
