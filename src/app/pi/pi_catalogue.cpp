// The chain catalogue of the PI scan priced at the user's market hub.
#include "app/pi/pi_catalogue.hpp"

#include <fmt/format.h>

#include <vector>

#include "app/market_data/market_readers.hpp"
#include "app/market_data/sell_speeds.hpp"
#include "app/pi/pi_data.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {

// A product without a usable sell offer gets no entry at all instead of a price of 0, so
// value_plans can tell "no hub price" from a number.
std::map<std::int64_t, double> hub_sell_prices(const AggregateMap& aggregates) {
  std::map<std::int64_t, double> prices;
  for (const auto& [id, record] : aggregates) {
    const double min = aggregate_number(record, "/sell/min");
    const double orders = aggregate_number(record, "/sell/orderCount");
    if (min > 0 && orders > 0) prices[id] = min;
  }
  return prices;
}

// Does its work from the arguments alone, with volume as the one call out. A plan without a price
// is dropped, while a missing name, tier or sales speed only leaves a default in the result.
ValuedChains value_plans(const domain::ChainCatalogueBuild& build, const std::map<std::int64_t, double>& hub_prices,
                         const std::map<std::int64_t, domain::SellSpeed>& speeds, double fees,
                         const std::map<std::int64_t, std::string>& type_names,
                         const std::function<double(std::int64_t)>& volume) {
  ValuedChains out;
  out.fees = fees;
  std::map<std::int64_t, double> volumes;
  for (const auto& [key, plans] : build.catalogue) {
    // Creates the key even if all its plans are dropped later, so a key can end with an empty
    // list.
    auto& list = out.valued[key];
    for (const auto& p : plans) {
      std::optional<double> hub;
      if (auto it = hub_prices.find(p.product_id); it != hub_prices.end()) hub = it->second;
      auto speed = speeds.find(p.product_id);
      std::optional<double> average;
      if (speed != speeds.end()) average = speed->second.avg_price;
      // Either input may be missing: the hub price when there is no sell offer, the average when
      // no sales speed was read.
      auto price = domain::plan_price(hub, average);
      if (!price) continue;
      ValuedPlan v;
      v.plan = p.plan;
      v.product_id = p.product_id;
      if (auto n = type_names.find(p.product_id); n != type_names.end()) v.name = n->second;
      v.units_per_day = p.plan.rate * 24.0;
      // The rate is per hour. At 5 units an hour, a price of 1000 and fees of 0.08, this gives 120
      // units and 120 × 1000 × 0.92 = 110400 a day.
      v.sells_for_per_day = *price * v.units_per_day * (1.0 - fees);
      // Several plans can make the same product, so its volume is kept after the first call.
      // Products without a price never get this far and cost no call.
      auto vol = volumes.find(p.product_id);
      if (vol == volumes.end()) vol = volumes.emplace(p.product_id, volume(p.product_id)).first;
      v.volume_per_unit = vol->second;
      v.price = *price;
      auto tier = build.tiers.find(p.product_id);
      v.tier = tier == build.tiers.end() ? std::uint8_t{2} : tier->second;
      v.sold_per_day = speed == speeds.end() ? 0.0 : speed->second.daily_volume;
      list.push_back(std::move(v));
    }
  }
  return out;
}

// Gathers the inputs and leaves the sums to value_plans. Failed price or history reads become
// notes, so the catalogue is still returned with what could be read.
ValuedChains value_chain_catalogue(const domain::ChainCatalogueBuild& build, core::UniverseDb& db,
                                   const std::map<std::int64_t, std::string>& type_names) {
  set_pi_status("Reading trade hub prices…");
  const std::vector<std::int64_t> products(build.products.begin(), build.products.end());
  const auto hub = load_market_hub(core::user_db_path());
  std::map<std::int64_t, double> prices;
  std::vector<std::string> notes;
  if (auto aggregates = fetch_fuzzwork_aggregates(hub.station_id, products)) {
    prices = hub_sell_prices(*aggregates);
  } else if (!products.empty()) {
    notes.push_back(
        fmt::format("Couldn't read {} prices: {}; chains without a price are left out.", hub.name, aggregates.error()));
  }
  std::size_t unread_histories = 0;
  std::string no_client;
  const auto speeds = check_sell_speeds(
      products, [](const std::string& text) { set_pi_status(text); }, &unread_histories, &no_client);
  // Must follow check_sell_speeds, which fills in both the count and the text used here.
  if (auto note = unread_histories_note(unread_histories, "they show no sales a day", no_client)) {
    notes.push_back(*note);
  }
  const auto fees = load_trader_fees(core::user_db_path());
  // The fees are stored as percentages and value_plans wants a fraction: 3 and 5 percent become
  // 0.08.
  auto valued = value_plans(build, prices, speeds, (fees.broker_pct + fees.sales_tax_pct) / 100.0, type_names,
                            [&](std::int64_t id) {
                              auto volume = type_volume(db, id);
                              // Both the read and the value inside it must be present; otherwise
                              // the volume counts as 0 and the plan is kept.
                              return volume && *volume ? **volume : 0.0;
                            });
  valued.notes = std::move(notes);
  return valued;
}

}  // namespace kestrin::app
