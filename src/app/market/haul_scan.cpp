/*
 * Finds goods worth buying at another trade hub and couriering to the user's own. One run picks
 * candidates from cached price history, prices them at home, then prices the same ids at each
 * other hub that has a high-sec route. Prices, sizes and history are joined by type id, and the
 * domain layer decides which combinations become rows. Trouble at home ends the run with an error,
 * while trouble at a source hub only adds a line to the skipped list. Progress text goes through
 * the HAUL_SCAN slot, whose mutex isn't held across the fetches.
 */
#include "app/market/haul_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include "app/market/market.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_history.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_sizes.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// Larger first in the total order of floats.
bool greater_total(double a, double b) { return std::strong_order(a, b) == std::strong_ordering::greater; }

// What the last Flip finder scan of the hub came to: its histories are the ones hauling reads.
// A failure counts when it came after the kept result, or without one of this hub.
domain::FlipScanOutcome last_flip_scan(const domain::TradeHub& hub) {
  domain::FlipScanOutcome out;
  std::lock_guard lock(FLIP_SCAN.mutex);
  const auto& result = FLIP_SCAN.result;
  const bool here = result && result->hub.station_id == hub.station_id;
  // For a result of this hub fetched at 1000, an error at 1200 is reported and one at 900 is
  // ignored; a tie counts as a failure. Testing !here first matters, because result may be empty
  // and is dereferenced only when here is true.
  if (!FLIP_SCAN.error.empty() && (!here || FLIP_SCAN.error_at >= result->fetched_at)) {
    out.ran = true;
    out.error = FLIP_SCAN.error;
  } else if (here) {
    out.ran = true;
    out.type_count = result->type_count;
    out.candidate_count = result->candidate_count;
    out.deal_count = result->deals.size();
    out.notes = result->notes;
  }
  return out;
}

}  // namespace

void start_haul_scan() { start_scan(HAUL_SCAN, std::string(HAUL_FIRST_STATUS), run_haul_scan); }

void haul_scan_thread() {
  auto worker = run_haul_scan;
  run_scan(HAUL_SCAN, worker);
}

// Holds the mutex for one assignment only; the tab renderer takes the same mutex, so it can't read
// a half-written text.
void set_haul_status(const std::string& text) {
  std::lock_guard lock(HAUL_SCAN.mutex);
  HAUL_SCAN.status = text;
}

std::expected<domain::HaulScan, std::string> run_haul_scan() {
  const auto user_db = core::user_db_path();
  const auto home = load_market_hub(user_db);

  std::vector<domain::HistoryAverage> candidates;
  for (const auto& h : cached_history_averages(home)) {
    // Both tests also drop a NaN, since comparisons with it are false.
    if (h.avg_volume >= 5.0 && h.avg_price > 0.0) candidates.push_back(h);
  }
  if (candidates.empty()) return std::unexpected(domain::no_haul_history_text(home.name, last_flip_scan(home)));
  // Without the map no hub has a route: the scan says so rather than skipping every hub.
  if (!universe_present()) return std::unexpected(std::string(STAR_MAP_MISSING));
  // The key is daily turnover in ISK: 10 units at 5,000,000 (50 million) rank ahead of 1,000 units
  // at 20,000 (20 million). The sort has to come before the cut below, which keeps only the front
  // of the list.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return greater_total(a.avg_volume * a.avg_price, b.avg_volume * b.avg_price);
  });
  if (candidates.size() > domain::HAUL_MAX_CANDIDATES) candidates.resize(domain::HAUL_MAX_CANDIDATES);
  std::vector<std::int64_t> ids;
  ids.reserve(candidates.size());
  for (const auto& c : candidates) ids.push_back(c.type_id);

  set_haul_status(fmt::format(
      "Pricing {} at {}…", domain::count_of(static_cast<std::int64_t>(candidates.size()), "item", "items"), home.name));
  // Fetched once and reused for every source hub. Without it nothing has a selling price, so a
  // failure ends the run here.
  auto at_home = fetch_fuzzwork_aggregates(home.station_id, ids);
  if (!at_home) return std::unexpected(at_home.error() + HAUL_TRY_AGAIN);

  set_haul_status("Reading item sizes…");
  const auto sizes = item_sizes(ids);
  const auto fees = load_trader_fees(user_db);
  const auto settings = load_industry_settings();

  domain::HaulScan scan;
  scan.hub = home;
  scan.items_checked = candidates.size();
  for (const auto& source : domain::TRADE_HUBS) {
    if (source.station_id == home.station_id) continue;
    // The route is asked for in the direction the goods travel, from the source to home. No route
    // means this hub isn't priced at all, which saves a fetch.
    auto jumps = highsec_jumps(source.system_id, home.system_id);
    if (!jumps) {
      scan.skipped.push_back(fmt::format("{} (no high-sec route)", source.name));
      continue;
    }
    set_haul_status(fmt::format("Pricing at {}…", source.name));
    auto there = fetch_fuzzwork_aggregates(source.station_id, ids);
    if (!there) {
      scan.skipped.push_back(fmt::format("{} ({})", source.name, there.error()));
      continue;
    }
    // Jumps are capped at INT32_MAX before the cast, so a huge unsigned count can't turn negative.
    const domain::CourierTerms terms{settings.per_jump, settings.load_m3, settings.collateral_cap,
                                     static_cast<std::int32_t>(std::min<std::uint32_t>(*jumps, INT32_MAX))};
    for (const auto& h : candidates) {
      auto src = there->find(h.type_id);
      auto dst = at_home->find(h.type_id);
      auto size = sizes.find(h.type_id);
      // An item needs a source price, a home price and a size; lacking one, it is passed over for
      // this hub without a note.
      if (src == there->end() || dst == at_home->end() || size == sizes.end()) continue;
      domain::HaulCandidate c;
      c.name = size->second.name;
      c.type_id = h.type_id;
      c.volume_m3 = size->second.volume_m3;
      c.buy_price = aggregate_number(src->second, "/sell/percentile");
      c.available = aggregate_number(src->second, "/sell/volume");
      c.best_bid = aggregate_number(dst->second, "/buy/max");
      c.lowest_ask = aggregate_number(dst->second, "/sell/min");
      c.avg_price = h.avg_price;
      c.avg_volume = h.avg_volume;
      auto row =
          domain::evaluate_haul(c, fees.broker_pct, fees.sales_tax_pct, terms, settings.share, domain::HAUL_MIN_ROI);
      // No row drops the item for this hub only. Another hub may still give one, so a type can
      // appear several times in the result, once per source.
      if (!row) continue;
      row->from_hub = source;
      row->jumps = terms.jumps;
      scan.rows.push_back(std::move(*row));
    }
  }
  // The haul tab shows and totals rows from the front, so its "top" figures depend on this order.
  std::stable_sort(scan.rows.begin(), scan.rows.end(),
                   [](const auto& a, const auto& b) { return greater_total(a.profit, b.profit); });
  scan.scanned_at = core::now_unix_secs();
  return scan;
}

}  // namespace kestrin::app
