// Fuzz target: the feature readers of ESI and wiki answers and of stored preferences that no
// other target reaches: LP store offers, the skills and standings answers, an assets page and
// hub aggregates of the industry inputs, the wiki's search lists, the dogma modifier lists,
// the PI, industry, fitting and missions preferences, the gank watch's settings form, the
// cached market histories of the hauling scan, and the small typed fields (jumps, the pilot
// selector, dates, cache and notice keys).
#include <cstddef>
#include <cstdint>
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
#include "app/industry/industry_settings.hpp"
#include "app/industry/industry_supply_tab.hpp"
#include "app/missions/agent_finder.hpp"
#include "app/missions/mission_wiki.hpp"
#include "app/missions/missions_page.hpp"
#include "app/web/forms.hpp"
#include "core/user_db.hpp"
#include "domain/asset_locations.hpp"
#include "domain/dates.hpp"
#include "domain/dogma_tables.hpp"
#include "domain/fitstats.hpp"
#include "domain/gank_form.hpp"
#include "domain/haul.hpp"
#include "domain/lp.hpp"
#include "domain/notices.hpp"
#include "domain/pi_assign.hpp"
#include "domain/pi_prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrin;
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
