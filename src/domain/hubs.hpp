#pragma once
// The five NPC trade hubs the system trades at, and the fee model of a pilot trading there.
// Fixed data: there is no sixth hub, and nothing here is read from the static data or ESI.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrin::domain {

// Type id -> unit price in ISK.
using PriceMap = std::unordered_map<std::int64_t, double>;

struct TradeHub {
  std::string_view name;         // "Jita"
  std::string_view region_name;  // "The Forge"
  std::int64_t station_id = 0;
  std::int64_t system_id = 0;
  std::int64_t region_id = 0;
  std::int64_t corporation_id = 0;  // owner of the station
  std::int64_t faction_id = 0;      // faction of that corporation
  std::string_view station_name;    // "Jita IV - Moon 4 - Caldari Navy Assembly Plant"
  bool operator==(const TradeHub&) const = default;
};

// In display and iteration order; the first row (Jita) is the default hub.
inline constexpr std::array<TradeHub, 5> TRADE_HUBS = {{
    {"Jita", "The Forge", 60003760, 30000142, 10000002, 1000035, 500001,
     "Jita IV - Moon 4 - Caldari Navy Assembly Plant"},
    {"Amarr", "Domain", 60008494, 30002187, 10000043, 1000086, 500003, "Amarr VIII (Oris) - Emperor Family Academy"},
    {"Dodixie", "Sinq Laison", 60011866, 30002659, 10000032, 1000120, 500004,
     "Dodixie IX - Moon 20 - Federation Navy Assembly Plant"},
    {"Rens", "Heimatar", 60004588, 30002510, 10000030, 1000049, 500002, "Rens VI - Moon 8 - Brutor Tribe Treasury"},
    {"Hek", "Metropolis", 60005686, 30002053, 10000042, 1000057, 500002,
     "Hek VIII - Moon 12 - Boundless Creation Factory"},
}};

// A hub as a station, with owned texts.
struct TradeHubStation {
  std::string short_name;  // first word of the station name
  std::int64_t station_id = 0;
  std::int64_t system_id = 0;
  std::string station_name;
  bool operator==(const TradeHubStation&) const = default;
};

// The hub of that station; any other id gives the Jita row.
TradeHub hub_by_station(std::int64_t station_id);
// The hub of that station, or nothing for a station that is not a hub.
const TradeHub* find_hub_station(std::int64_t station_id);
// The five hubs as stations, in table order.
std::vector<TradeHubStation> trade_hubs();
// Hub station id -> region id, built fresh on each call.
std::unordered_map<std::int64_t, std::int64_t> hub_regions();
// The first non-empty piece between Unicode white space; the whole text when there is none.
std::string station_short_name(std::string_view station_name);

// ---- Fees ----

// A pilot's trading costs at one hub.
struct FeeModel {
  double broker_pct = 0.0;
  double sales_tax_pct = 0.0;
  std::int32_t order_slots = 0;
  bool operator==(const FeeModel&) const = default;
};

// Skill name -> trained level; a missing name counts as level 0.
using SkillLevels = std::map<std::string, std::int32_t, std::less<>>;
// NPC entity id -> the pilot's standing toward it (-10 .. 10).
using Standings = std::unordered_map<std::int64_t, double>;

// The seven skill names asked for, in the order they are sent to the id lookup.
inline constexpr std::array<std::string_view, 7> TRADE_SKILL_NAMES = {
    "Trade", "Retail", "Wholesale", "Tycoon", "Accounting", "Broker Relations", "Advanced Broker Relations"};

FeeModel trade_fee_model(const SkillLevels& skills, const Standings& standings, const TradeHub& hub);

}  // namespace kestrin::domain
