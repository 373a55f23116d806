// Fuzz target: the feature readers of ESI and wiki answers and of stored preferences that no
// other target reaches: LP store offers, the skills and standings answers, an assets page and
// hub aggregates of the industry inputs, the wiki's search lists, the dogma modifier lists,
// the PI, industry, fitting and missions preferences, the gank watch's settings form, the
// cached market histories of the hauling scan, a colony's planet details read as the PI survey
// and the daily record read them (the extractor survey, head rates, the colony's product), and
// the small typed fields (jumps, the pilot
// selector, dates, cache and notice keys).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/fitting/fitting_page.hpp"
#include "app/industry/industry_inputs.hpp"
#include "app/industry/industry_make_tab.hpp"
#include "app/industry/industry_supply_tab.hpp"
#include "app/missions/agent_finder.hpp"
#include "app/missions/mission_wiki.hpp"
#include "app/missions/missions_page.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/web/forms.hpp"
#include "core/user_db.hpp"
#include "domain/asset_locations.hpp"
#include "domain/dates.hpp"
#include "domain/dogma_tables.hpp"
#include "domain/fitstats.hpp"
#include "domain/gank_form.hpp"
#include "domain/haul.hpp"
#include "domain/json_read.hpp"
#include "domain/lp.hpp"
#include "domain/notices.hpp"
#include "domain/pi.hpp"
#include "domain/pi_assign.hpp"
#include "domain/pi_prefs.hpp"
#include "domain/pi_survey.hpp"

namespace {

using namespace kestrin;

// A planet details answer ({"pins": [...]}) as the extractor survey and the daily record read it.
void read_planet_details(const nlohmann::json& body) {
  auto pins = body.is_object() ? body.find("pins") : body.end();
  if (pins == body.end() || !pins->is_array()) return;
  std::vector<domain::ExtractorReading> readings;
  for (const auto& pin : *pins) {
    auto r = domain::extractor_reading(pin, 30000142);
    if (!r) continue;
    readings.push_back(*r);
    if (r->install && r->expiry) {
      const auto cycles = domain::program_cycles(static_cast<double>(*r->expiry - *r->install), r->cycle_time);
      (void)domain::head_rate(r->qty_per_cycle, r->cycle_time, cycles, r->heads);
    }
  }
  const auto [schematics, supply] = domain::colony_pins(body, "2026-12-27T00:00:00Z");
  (void)domain::survey_from_readings(readings);
  // Water from Aqueous Liquids, Mechanical Parts from Water and Reactive Metals.
  const domain::PiRecipe water{121, "Water", 1800, 3645, 20, {{2268, 3000}}, {"barren"}};
  const domain::PiRecipe parts{71, "Mechanical Parts", 3600, 3689, 5, {{3645, 40}, {2398, 40}}, {"barren"}};
  const std::map<std::int64_t, domain::PiRecipe> by_schematic{{121, water}, {71, parts}};
  const domain::RecipeIndex index{{3645, water}, {3689, parts}};
  const domain::TierMap tiers{{2268, 0}, {3645, 1}, {2398, 1}, {3689, 2}};
  (void)domain::colony_product(schematics, supply, by_schematic, index, tiers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Texts read as they come.
  (void)app::parse_jumps(text);
  (void)domain::parse_pilot_selector(text);
  (void)domain::parse_modifier_list(text);
  (void)domain::planet_type_from_name(text);
  (void)domain::parse_date(text);
  (void)domain::parse_iso_datetime(text);
  (void)domain::date_minus_days(text, 30);
  (void)domain::history_key_type(10000043, text);
  (void)domain::history_average_of(10000002, "history:34", text);
  (void)domain::notice_pilot_id(text);
  const auto pairs = app::parse_form_pairs(text);
  (void)domain::cfg_from_form(domain::Cfg{}, pairs, std::nullopt);
  (void)domain::cfg_from_form(domain::Cfg{}, pairs, std::vector<std::int64_t>{90000001, 90000002});
  std::vector<app::AssetRow> rows;
  (void)app::parse_asset_page(text, rows);
  if (!rows.empty()) (void)app::assets_by_location(rows);

  auto value = core::parse_json_value(text);
  if (!value) return 0;
  const nlohmann::json& v = *value;

  if (v.is_array()) {
    for (const auto& element : v) {
      const auto offer = domain::parse_lp_offer(element, 1000035);
      (void)domain::lp_offer_key(offer);
    }
  }
  (void)domain::skill_levels_from_esi(v);
  (void)app::standings_from_answer(v);
  (void)app::wiki_query_titles(v, "prefixsearch");
  (void)domain::parse_assets(v);
  read_planet_details(v);
  std::unordered_map<std::int64_t, nlohmann::json> aggregates;
  if (v.is_object()) {
    for (const auto& [key, aggregate] : v.items()) aggregates.emplace(static_cast<std::int64_t>(key.size()), aggregate);
  }
  (void)app::hub_prices_from(aggregates);

  (void)domain::pi_settings_from_json(v);
  (void)app::industry_settings_from(v);
  (void)app::slot_settings_from(v);
  (void)app::make_settings_from(v);
  (void)app::plan_from(v);
  (void)app::targets_from(v);
  (void)app::read_last_fit(v);
  (void)app::saved_level4_jumps(v);
  std::set<std::string> strings;
  domain::json_strings_into_set(v, strings);
  return 0;
}
