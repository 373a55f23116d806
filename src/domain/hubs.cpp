/*
 * Answers lookups on the fixed hub table and works out what trading at a hub costs a pilot. One
 * linear search serves both the strict lookup and the one with a default, and the station list and
 * region map are rebuilt from the same table. The fee model reads skills and standings through
 * helpers that turn a missing entry into zero.
 */
#include "domain/hubs.hpp"

#include <algorithm>
#include <cmath>

#include "domain/text.hpp"

namespace kestrin::domain {

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// must not free it.
const TradeHub* find_hub_station(std::int64_t station_id) {
  for (const auto& hub : TRADE_HUBS) {
    if (hub.station_id == station_id) return &hub;
  }
  return nullptr;
}

TradeHub hub_by_station(std::int64_t station_id) {
  const TradeHub* hub = find_hub_station(station_id);
  return hub != nullptr ? *hub : TRADE_HUBS[0];
}

std::string station_short_name(std::string_view station_name) {
  std::string_view trimmed = trim_unicode(station_name);
  if (trimmed.empty()) return std::string(station_name);
  // The first piece ends where the rest begins with white space.
  for (std::size_t i = 1; i < trimmed.size(); ++i) {
    std::string_view tail = trimmed.substr(i);
    // Trimming shortens the tail only if it starts with white space, as the end was trimmed
    // already. "Jita IV" is cut at index 4, giving "Jita".
    if (trim_unicode(tail).size() != tail.size()) return std::string(trimmed.substr(0, i));
  }
  return std::string(trimmed);
}

std::vector<TradeHubStation> trade_hubs() {
  std::vector<TradeHubStation> out;
  out.reserve(TRADE_HUBS.size());
  for (const auto& hub : TRADE_HUBS) {
    out.push_back({station_short_name(hub.station_name), hub.station_id, hub.system_id, std::string(hub.station_name)});
  }
  return out;
}

std::unordered_map<std::int64_t, std::int64_t> hub_regions() {
  std::unordered_map<std::int64_t, std::int64_t> out;
  for (const auto& hub : TRADE_HUBS) out.emplace(hub.station_id, hub.region_id);
  return out;
}

namespace {

std::int32_t level_of(const SkillLevels& skills, std::string_view name) {
  auto it = skills.find(name);
  return it == skills.end() ? 0 : it->second;
}

double standing_of(const Standings& standings, std::int64_t id) {
  auto it = standings.find(id);
  return it == standings.end() ? 0.0 : it->second;
}

}  // namespace

FeeModel trade_fee_model(const SkillLevels& skills, const Standings& standings, const TradeHub& hub) {
  const double broker_relations = level_of(skills, "Broker Relations");
  const double accounting = level_of(skills, "Accounting");
  // Negative standings count as 0 and never raise the fee. Broker Relations 5 with both standings
  // at 5 gives 3.0 - 1.5 - 0.15 - 0.1 = 1.25.
  double broker = 3.0 - 0.3 * broker_relations - 0.03 * std::max(0.0, standing_of(standings, hub.faction_id)) -
                  0.02 * std::max(0.0, standing_of(standings, hub.corporation_id));
  if (std::isnan(broker) || broker < 0.0) broker = 0.0;
  FeeModel m;
  m.broker_pct = broker;
  m.sales_tax_pct = 7.5 * (1.0 - 0.11 * accounting);
  // Summed in 64 bits so that large levels cannot overflow before the clamp. Level 5 in all four
  // skills gives 5 + 20 + 40 + 80 + 160 = 305.
  std::int64_t slots = 5 + 4LL * level_of(skills, "Trade") + 8LL * level_of(skills, "Retail") +
                       16LL * level_of(skills, "Wholesale") + 32LL * level_of(skills, "Tycoon");
  m.order_slots = static_cast<std::int32_t>(std::clamp<std::int64_t>(slots, INT32_MIN, INT32_MAX));
  return m;
}

}  // namespace kestrin::domain
