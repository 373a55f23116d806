/*
 * Works out what to do about each of the user's staples, the items they keep trading.
 * staples_status gathers what all rows share once: past trades, fees, the hub, the pilots' open
 * orders and recent marks. It then reads each item's order book and history and asks
 * domain::staple_advice for a row. A missing shared source such as the ESI client fails the whole
 * call, while an unreadable book or history only turns that item's row to unknown.
 * staple_due_notices reduces the same rows to those that are due.
 */
#include "app/market/market_staples.hpp"

#include <fmt/format.h>

#include <set>

#include "app/market/market.hpp"
#include "app/market/market_marks.hpp"
#include "app/market_data/market_readers.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_wallet.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/flip_marks.hpp"
#include "domain/order_status.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// `own_ids` covers sell orders and other stations too, while `units` counts only staple buy orders
// at the hub.
struct PilotBuys {
  domain::OrderIdSet own_ids;
  std::map<std::int64_t, std::int64_t> units;  // staple type -> units on buy orders at the hub
  std::vector<std::string> unread;             // "{pilot}: {why}" of the pilots whose orders couldn't be read
};

// Every pilot's open orders: all their ids, and the units of staple buy orders at the station.
// Pilots that can't be read are left out, and named in `unread`.
PilotBuys pilot_buys(const std::set<std::int64_t>& staples, std::int64_t station_id) {
  PilotBuys out;
  auto pilots = core::stored_pilots();
  if (!pilots) return out;
  for (const auto& pilot : **pilots) {
    if (pilot.needs_relogin) {
      out.unread.push_back(domain::pilot_line(pilot.name, LOGIN_EXPIRED));
      continue;
    }
    auto client = core::character_esi(pilot.character_id);
    if (!client) {
      out.unread.push_back(domain::pilot_line(pilot.name, client.error()));
      continue;
    }
    auto body = core::esi_get(*client, fmt::format("/characters/{}/orders", pilot.character_id));
    if (!body) {
      out.unread.push_back(domain::pilot_line(pilot.name, body.error().text()));
      continue;
    }
    if (!(*body)->is_array()) continue;
    for (const auto& order : **body) {
      const auto parsed = domain::parse_own_order(order);
      // Stored before the filter on the next line, because telling the user's own orders from
      // other traders' needs all of them.
      out.own_ids.insert(parsed.order_id);
      if (!parsed.is_buy_order || parsed.location_id != station_id || !staples.contains(parsed.type_id)) continue;
      std::int64_t remain = 0;
      if (order.is_object()) {
        if (auto v = order.find("volume_remain"); v != order.end() && v->is_number_integer()) {
          // An unsigned value above INT64_MAX would turn negative in the conversion, so it counts
          // as 0.
          remain = v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX ? 0 : v->get<std::int64_t>();
        }
      }
      // Adds up over pilots and orders: 400 left on one and 250 on another make 650. A negative
      // remainder adds nothing.
      out.units[parsed.type_id] += remain > 0 ? remain : 0;
    }
  }
  return out;
}

}  // namespace

std::string staple_trade_since() { return domain::unix_secs_to_date(core::now_unix_secs() - STAPLE_TRADE_DAYS_SECS); }

// `unread` is written only once the pilots' orders have been read; with no staples, or when the
// trades can't be read, the caller's vector stays as it was.
std::expected<std::vector<domain::StapleRow>, std::string> staples_status(std::vector<std::string>* unread) {
  const auto entries = sorted_object_entries(pref_json(STAPLES_PREF));
  // Returns before any request to ESI when the user has no staples.
  if (entries.empty()) return std::vector<domain::StapleRow>{};

  const auto user_db = core::user_db_path();
  auto kept_traded = kept_trade_results_since(user_db, staple_trade_since());
  if (!kept_traded) return std::unexpected(kept_traded.error());
  const auto& traded = *kept_traded;
  const auto fees = load_trader_fees(user_db);
  const auto hub = load_market_hub(user_db);

  std::set<std::int64_t> staple_ids;
  for (const auto& e : entries) staple_ids.insert(e.first);
  const auto buys = pilot_buys(staple_ids, hub.station_id);
  if (unread != nullptr) *unread = buys.unread;
  // Buy orders the user has marked as placed, to cover the time until ESI lists them.
  const auto placed = recent_mark_keys(domain::FLIPS_PLACED, domain::PLACED_KEPT_SECS);

  auto client = core::public_esi_client();
  if (!client) return std::unexpected(with_cause(STAPLES_NO_ESI, client.error().message));
  const auto cache = core::open_static_cache();

  std::vector<domain::StapleRow> rows;
  rows.reserve(entries.size());
  for (const auto& [type_id, name] : entries) {
    domain::StapleInputs in;
    in.type_id = type_id;
    in.name = name;
    // Advice drawn from a book or a history that couldn't be read would be no advice.
    auto unknown = [&](std::string why) {
      domain::StapleRow row;
      row.type_id = type_id;
      row.name = name;
      row.status = std::string(domain::STAPLE_UNKNOWN);
      row.why = std::move(why);
      rows.push_back(std::move(row));
    };
    auto book = cached_type_book(cache, *client, hub.region_id, type_id);
    if (!book) {
      unknown("Couldn't read the order book: " + book.error().text());
      continue;
    }
    in.book = domain::collect_market_orders(*book);
    // The marks are read again for each staple, so one made while this loop waits on ESI still
    // counts for the items after it.
    in.leave_out = domain::flag_repriced_orders(in.book, buys.own_ids, recent_flip_marks());
    std::string history_unread;
    auto history = region_type_history(cache, *client, hub.region_id, type_id, nullptr, &history_unread);
    // An empty history without a reason goes on to the advice; only a failed read stops here.
    if (!history_unread.empty()) {
      unknown("Couldn't read the market history: " + history_unread);
      continue;
    }
    in.speed = domain::sell_speed_stats(history, SELL_SPEED_WINDOW_DAYS, core::today_utc());
    if (auto t = traded->find(type_id); t != traded->end()) in.traded = t->second;
    in.broker_pct = fees.broker_pct;
    in.sales_tax_pct = fees.sales_tax_pct;
    auto units = buys.units.find(type_id);
    in.units_on_order = units != buys.units.end() ? units->second : 0;
    // The mark matters only while ESI shows nothing on order. With 0 units and a fresh mark the
    // advice is worked out as if 1 unit were on order; with 500 units listed the mark is ignored
    // and 500 is used.
    const bool just_placed = in.units_on_order == 0 && placed.contains(std::to_string(type_id));
    if (just_placed) in.units_on_order = 1;
    in.days = 3.0;
    in.share = 0.5;
    in.station_id = hub.station_id;
    auto row = domain::staple_advice(in);
    // Replaces the advice's own words, which would rest on the made-up single unit.
    if (just_placed) {
      row.status = "buying";
      row.why = std::string(STAPLE_JUST_PLACED);
    }
    // Due only as far as the orders that were read go: one may be up already.
    if (row.status == "due" && !buys.unread.empty()) {
      // Only "due" is withdrawn, as it would have the user buy again; other statuses stand even if
      // a pilot's orders are missing. One unread pilot is enough, since the order could be theirs.
      unknown(std::string(STAPLE_ORDERS_UNREAD));
      continue;
    }
    rows.push_back(std::move(row));
  }
  domain::sort_staple_rows(rows);
  return rows;
}

// Keyed by type, as in "staple:34", with title and text as the value. No notices come out when the
// status can't be worked out. The list of unread pilots isn't needed here, because no row stays
// "due" while one is unread.
std::map<std::string, std::pair<std::string, std::string>> staple_due_notices() {
  std::map<std::string, std::pair<std::string, std::string>> out;
  auto rows = staples_status();
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (row.status != "due") continue;
    out[fmt::format("staple:{}", row.type_id)] = {fmt::format("Staple due: {}", row.name), row.why};
  }
  return out;
}

}  // namespace kestrin::app
