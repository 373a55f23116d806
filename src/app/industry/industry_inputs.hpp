#pragma once
// What the industry costing reads from outside: every pilot's skills, standings, blueprints,
// assets, jobs, hub sell orders and courier contracts; the manufacturing blueprints of the
// static data; the lowest sells at a hub station; public ESI answers kept for an hour.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sde/sde_schema.hpp"
#include "domain/industry.hpp"

namespace kestrin::app {

using domain::Blueprint;
using domain::CourierContract;
using domain::IndustryPilot;
using domain::IndustryPilotReads;
using domain::OwnedBlueprint;
using domain::PilotJob;

// Nested containers are followed at most this many steps up to the place they sit in.
inline constexpr int ASSET_PARENT_STEPS = 9;

inline constexpr std::string_view ADJUSTED_PRICES_KEY = "industry:adjusted";
inline constexpr std::string_view COST_INDICES_KEY = "industry:systems";
inline constexpr double INDUSTRY_ESI_TTL_SECS = 3600.0;

// Every stored pilot, in list order, with what each read gave and what went wrong. Never
// fails; sets the industry scan's status before each pilot.
IndustryPilotReads read_industry_pilots();

// One element of a pilot's assets answer (integer fields that are not integers read 0).
struct AssetRow {
  std::int64_t item_id = 0;
  std::int64_t location_id = 0;
  std::int64_t type_id = 0;
  std::int64_t quantity = 0;
};
enum class AssetPage { List, NotList, NotJson, TooMany };
// Appends the elements of one page of the assets answer; nothing is added when the text is not
// a JSON array, or holds more elements than the rows of an answer of ESI may cost (TooMany).
AssetPage parse_asset_page(std::string_view text, std::vector<AssetRow>& out);
// One pilot's assets summed by the location each item ultimately sits in (ships and
// containers with contents are not counted themselves).
domain::LocationAssets assets_by_location(const std::vector<AssetRow>& assets);

using BlueprintMap = std::unordered_map<std::int64_t, Blueprint>;
// The manufacturing blueprints with at least one material; the database's message when a
// statement can't be prepared.
std::expected<BlueprintMap, std::string> load_blueprints(core::UniverseDb& universe);

// Type id -> lowest sell price at the station (only types with sell orders and a price above 0).
using HubPrices = std::unordered_map<std::int64_t, double>;
// What happened when a request failed (fetch_fuzzwork_aggregates's words).
std::expected<HubPrices, std::string> parse_hub_prices(std::int64_t station_id,
                                                       const std::vector<std::int64_t>& type_ids);
// "Couldn't read hub prices: {cause}. Try Rescan in a minute.", the words of a scan that ends
// for want of hub prices (cause as fetch_fuzzwork_aggregates says it; without one, Fuzzwork
// answered without the prices).
std::string hub_prices_failure_text(std::string_view cause = {});
// The rules above applied to aggregate records.
HubPrices hub_prices_from(const std::unordered_map<std::int64_t, nlohmann::json>& aggregates);

// The public answer of the path, from the static cache while it lives, else fetched and kept
// for ttl_seconds; nothing when it can't be had (and nothing is kept).
std::optional<nlohmann::json> cached_esi_json(std::string_view key, double ttl_seconds, std::string_view path);

// The adjusted price of every type in a /markets/prices answer (0 where it gives none).
std::unordered_map<std::int64_t, double> adjusted_prices_of(const std::optional<nlohmann::json>& answer);
// The home system's cost index of the activity ("manufacturing", "invention") in an
// /industry/systems answer: the first entry of the first element of that system whose
// activity matches and that has a numeric index; nothing when there is none.
std::optional<double> cost_index_of(const std::optional<nlohmann::json>& answer, std::int64_t home_system,
                                    std::string_view activity);

}  // namespace kestrin::app
