/*
 * Works out which LP store offers earn ISK for the points the pilots hold. A scan runs in one
 * direction: balances, then the stores of those corporations, then item data and hub prices, then
 * a rough ranking that decides which items get their sales history read, and last a second
 * valuation at capped prices that yields the rows. Corporations are read by parallel workers into
 * separate slots, and the rest runs in order on the scanning thread. Failures that spoil one pilot
 * or the price histories become warnings, while those that leave nothing to value end the scan
 * with a text. Progress text goes through the LP_SCAN slot under its mutex.
 */
#include "app/lp/lp_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/market_data/market_readers.hpp"
#include "app/market_data/sell_speeds.hpp"
#include "app/readmodel/home_system.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/html.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "core/workers.hpp"
#include "domain/industry.hpp"
#include "domain/json_read.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

// Empty whatever the result, so this scan adds no closing status text of its own.
std::string lp_scan_end_status(const LpScan*) { return {}; }

core::Seam<LpScanFn>& lp_scan_seam() {
  static core::Seam<LpScanFn> seam;
  return seam;
}

namespace {

// The seam is looked up on each run, so a replacement set between two scans takes effect on the
// next one. It replaces the whole scan, including its error results.
std::expected<LpScan, std::string> lp_scan_body() {
  if (auto fake = lp_scan_seam().get()) return fake();
  return run_lp_scan();
}

// What the scan needs of an item. The volume is the one packaged_ship_volume returns for the
// type's category and group, not the raw column.
struct TypeRow {
  std::string name;
  std::string category;
  double volume = 0;
};

bool has_scope(const core::Character& pilot, std::string_view scope) {
  return std::find(pilot.scopes.begin(), pilot.scopes.end(), scope) != pilot.scopes.end();
}

// Step 3: every positive balance of the pilots that can read their points.
void read_balances(const std::vector<core::Character>& pilots, LpScan& scan) {
  for (const auto& pilot : pilots) {
    // These pilots are passed over without a warning. If they are the only ones, the scan ends
    // with LP_NO_BALANCES, whose text mentions the missing scope.
    if (pilot.needs_relogin || !has_scope(pilot, LP_LOYALTY_SCOPE)) continue;
    set_lp_status(fmt::format("Reading {}'s LP…", pilot.name));
    auto client = core::character_esi(pilot.character_id);
    // One pilot's failure becomes a warning and the loop goes on, so the other pilots' balances
    // still count.
    if (!client) {
      scan.warnings.push_back(unusable_login_text(pilot.name, client.error()));
      continue;
    }
    auto body = core::esi_get(*client, fmt::format("/characters/{}/loyalty/points", pilot.character_id));
    if (!body) {
      scan.warnings.push_back(fmt::format("{} LP: {}", pilot.name, body.error().text()));
      continue;
    }
    if (!*body || !(*body)->is_array()) continue;
    for (const auto& element : **body) {
      auto points = domain::json_member_i64(element, "loyalty_points");
      // Keeps LpBalance's rule of at least 1 point. An element without a readable amount is
      // dropped too.
      if (!points || *points < 1) continue;
      scan.balances.push_back({pilot.name, domain::json_member_i64(element, "corporation_id").value_or(0), *points});
    }
  }
}

// Faction names by id. Any failure gives an empty map instead of an error, and the corporations
// then depend on agent_faction or end up under "Other".
std::unordered_map<std::int64_t, std::string> read_factions() {
  std::unordered_map<std::int64_t, std::string> factions;
  auto body = cached_lp_get("lp:factions", LP_FACTIONS_TTL_SECS, "/universe/factions");
  if (!body || !body->is_array()) return factions;
  for (const auto& element : *body) {
    auto id = domain::json_member_i64(element, "faction_id");
    auto name = element.is_object() ? element.find("name") : element.end();
    if (id && element.is_object() && name != element.end() && name->is_string())
      factions[*id] = name->get<std::string>();
  }
  return factions;
}

// Takes the faction from any one agent of the corporation that has one. Empty when the database
// can't be opened or no such agent exists.
std::string agent_faction(std::int64_t corporation_id) {
  auto db = core::open_universe_plain();
  if (!db) return {};
  auto name = db->query_text("SELECT faction_name FROM agents WHERE corp_id = ?1 AND faction_name != '' LIMIT 1",
                             corporation_id);
  return name && *name ? **name : std::string();
}

struct Station {
  std::int64_t id = 0;
  std::int64_t system_id = 0;
  std::string system_name;
};

// The corporation's stations in high security. The limit is 0.45 because security is shown rounded
// to one decimal, so 0.45 already counts as 0.5.
std::vector<Station> highsec_stations(std::int64_t corporation_id) {
  std::vector<Station> stations;
  auto db = core::open_universe_plain();
  if (!db) return stations;
  (void)db->each(
      "SELECT n.id, n.system_id, s.name FROM npc_stations n JOIN systems s ON s.id = n.system_id "
      "WHERE n.owner_id = ?1 AND s.security >= 0.45",
      [&](const core::Row& row) {
        auto id = row.i64(0);
        auto system = row.i64(1);
        auto name = row.text(2);
        if (id && system && name) stations.push_back({*id, *system, std::move(*name)});
      },
      corporation_id);
  return stations;
}

// Step 7's store: the first station with the smallest distance from home (0 for all without one).
std::optional<LpStore> nearest_store(std::int64_t corporation_id, bool has_home, const JumpMap& from_home,
                                     const domain::TradeHub& hub) {
  const auto stations = highsec_stations(corporation_id);
  if (stations.empty()) return std::nullopt;
  // Without a home every station is at distance 0, so the first one stays. With a home, a system
  // missing from the map gets the largest 32-bit value and loses to any station that was reached:
  // distances of 5, missing and 3 pick the third.
  auto distance = [&](const Station& s) -> std::int64_t {
    if (!has_home) return 0;
    auto it = from_home.find(s.system_id);
    return it != from_home.end() ? it->second : std::numeric_limits<std::int32_t>::max();
  };
  const Station* best = &stations.front();
  // The strict comparison keeps the earlier station on a tie.
  for (const auto& s : stations)
    if (distance(s) < distance(*best)) best = &s;
  // The label starts as the system's name, and name_stations later replaces it where it finds the
  // station's own. Both jump counts keep their defaults when no route is known.
  LpStore store;
  store.label = best->system_name;
  store.station_id = best->id;
  if (has_home) {
    if (auto it = from_home.find(best->system_id); it != from_home.end()) store.jumps_from_home = it->second;
  }
  if (auto jumps = highsec_jumps(best->system_id, hub.system_id)) store.jumps_to_hub = *jumps;
  return store;
}

// Item data by type id. An id with no complete row is left out of the map, and run_lp_scan relies
// on that absence to drop offers it can't describe.
std::unordered_map<std::int64_t, TypeRow> read_types(const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, TypeRow> types;
  auto db = core::open_universe_plain();
  if (!db) return types;
  for (auto id : ids) {
    (void)db->each(
        "SELECT name, category_name, group_name, volume FROM type_info WHERE id = ?1",
        [&](const core::Row& row) {
          auto name = row.text(0);
          auto category = row.text(1);
          auto group = row.text(2);
          auto volume = row.f64(3);
          if (!name || !category || !group || !volume) return;
          types[id] = {std::move(*name), *category, domain::packaged_ship_volume(*category, *group, *volume)};
        },
        id);
  }
  return types;
}

std::string system_name(std::int64_t system_id) {
  auto db = core::open_universe_plain();
  if (!db) return {};
  auto name = db->query_text("SELECT name FROM systems WHERE id = ?1", system_id);
  return name && *name ? **name : std::string();
}

// One worker's whole result. Workers fill these instead of the shared LpScan, which is then
// assembled on one thread.
struct CorporationRead {
  LpCorporation corporation;
  std::vector<LpOffer> offers;
  std::string offers_error;  // why its store's offers couldn't be read; empty when they were
};

// Step 7 for one corporation: its name and faction, its offers and its store.
CorporationRead read_corporation(std::int64_t corp_id, const std::unordered_map<std::int64_t, std::string>& factions,
                                 bool has_home, const JumpMap& from_home, const domain::TradeHub& hub) {
  CorporationRead read;
  LpCorporation& corp = read.corporation;
  // If this read fails, name and faction stay at their defaults and the error is not reported. A
  // 404 arrives as an empty array: it gives no name, but the faction is still looked up and falls
  // back to "Other".
  if (auto body = cached_lp_get(fmt::format("lp:corp:{}", corp_id), LP_CORP_TTL_SECS,
                                fmt::format("/corporations/{}", corp_id))) {
    if (auto name = body->is_object() ? body->find("name") : body->end();
        body->is_object() && name != body->end() && name->is_string()) {
      corp.name = name->get<std::string>();
    }
    // The static data's faction first; ESI's corporation answer carries a faction only as
    // "enlisted_faction_id" (factional warfare), an older one as "faction_id".
    corp.faction = agent_faction(corp_id);
    for (const char* key : {"faction_id", "enlisted_faction_id"}) {
      if (!corp.faction.empty()) break;
      if (auto faction_id = domain::json_member_i64(*body, key)) {
        // An id that isn't in the map leaves the faction empty, so the next key still gets its
        // turn.
        if (auto it = factions.find(*faction_id); it != factions.end()) corp.faction = it->second;
      }
    }
    if (corp.faction.empty()) corp.faction = "Other";
  }
  if (auto body = cached_lp_get(fmt::format("lpoffers:{}", corp_id), LP_OFFERS_TTL_SECS,
                                fmt::format("/loyalty/stores/{}/offers", corp_id));
      !body) {
    // Kept rather than returned, because the other stores may still have offers. A 404 is not an
    // error here: its empty array simply adds no offers.
    read.offers_error = std::move(body.error());
  } else if (body->is_array()) {
    for (const auto& element : *body) read.offers.push_back(domain::parse_lp_offer(element, corp_id));
  }
  corp.store = nearest_store(corp_id, has_home, from_home, hub);
  return read;
}

// Step 19: the stores' station names, where either look-up knows them.
void name_stations(LpScan& scan) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, corp] : scan.corporations)
    if (corp.store) ids.push_back(corp.store->station_id);
  if (ids.empty()) return;
  std::sort(ids.begin(), ids.end());
  // Two corporations can share a station. Duplicates must go, or the size comparison below would
  // report missing names when none are missing.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto names = market_type_names(ids);
  if (names.size() < ids.size()) {
    if (auto client = core::public_esi_client()) {
      // try_emplace leaves names already found in place, so the online look-up only fills gaps.
      for (auto& [id, name] : resolve_names(*client, ids)) names.try_emplace(id, std::move(name));
    }
  }
  for (auto& [id, corp] : scan.corporations) {
    if (!corp.store) continue;
    if (auto it = names.find(corp.store->station_id); it != names.end()) corp.store->label = it->second;
  }
}

}  // namespace

void start_lp_scan() { start_scan(LP_SCAN, std::string(LP_SCAN_FIRST_STATUS), lp_scan_body); }

void set_lp_status(const std::string& text) {
  std::lock_guard lock(LP_SCAN.mutex);
  LP_SCAN.status = text;
}

// Uses the same body as start_lp_scan, so a function set in the seam applies here too.
void lp_scan_thread() {
  auto worker = lp_scan_body;
  run_scan(LP_SCAN, worker);
}

// The order of steps matters: offers are filtered before ranking because ranks refer to them by
// index, and ranking comes before the sales histories because it chooses which ones are read. An
// early return discards everything gathered so far, warnings included, except where the warnings
// themselves are the error text.
std::expected<LpScan, std::string> run_lp_scan() {
  const double started = core::now_unix_secs();
  LpScan scan;
  scan.hub = load_market_hub(core::user_db_path());
  std::vector<core::Character> pilots;
  // If the character store can't be opened the list stays empty, and the scan ends as it does with
  // no pilots.
  if (auto store = core::open_characters()) pilots = core::list_characters(*store);
  for (const auto& pilot : pilots) {
    if (pilot.role == "trader") {
      scan.trader = pilot.name;
      break;
    }
  }

  if (pilots.empty()) return std::unexpected(*domain::no_pilot_to_read(0, 0, "LP balance"));
  read_balances(pilots, scan);
  if (scan.balances.empty()) {
    // With no balance, any warnings explain why better than the general text does. One pilot whose
    // read failed gives that failure, while pilots who simply hold no points give LP_NO_BALANCES.
    if (scan.warnings.empty()) return std::unexpected(std::string(LP_NO_BALANCES));
    return std::unexpected(domain::notes_text(scan.warnings));
  }

  // The stores, their distances and the offers' items all come from the static data.
  if (!universe_present()) return std::unexpected(std::string(STAR_MAP_MISSING));
  set_lp_status("Reading LP stores…");
  const auto factions = read_factions();
  const auto home = industry_home_system();
  // An empty map alone would mean that nothing is reachable, so whether there is a home is passed
  // on separately.
  const JumpMap from_home = home ? highsec_jumps_from(*home, LP_HOME_JUMP_LIMIT) : JumpMap{};

  // Every corporation stands alone, so they are read side by side; their offers join the list
  // in ascending corporation id, so equal ranks come out the same on every scan.
  std::set<std::int64_t> corp_ids;
  for (const auto& b : scan.balances) corp_ids.insert(b.corporation_id);
  const std::vector<std::int64_t> corp_list(corp_ids.begin(), corp_ids.end());
  // Sized before the workers start, so each writes only the slot of the index it claimed, with no
  // lock and no reallocation. The other inputs are only read while they run.
  std::vector<CorporationRead> reads(corp_list.size());
  core::WorkQueue queue(corp_list.size());
  core::run_scoped_workers(std::min(LP_CORPORATION_WORKERS, corp_list.size()), [&](std::size_t) {
    while (auto i = queue.claim())
      reads[*i] = read_corporation(corp_list[*i], factions, home.has_value(), from_home, scan.hub);
  });
  std::vector<LpOffer> offers;
  std::string offers_error;
  for (std::size_t i = 0; i < corp_list.size(); ++i) {
    // Only the first error in corporation order is kept, and it is used only if no store gave any
    // offer.
    if (offers_error.empty()) offers_error = reads[i].offers_error;
    offers.insert(offers.end(), std::make_move_iterator(reads[i].offers.begin()),
                  std::make_move_iterator(reads[i].offers.end()));
    scan.corporations[corp_list[i]] = std::move(reads[i].corporation);
  }

  // Distinct ids of received and handed-in items, in first-seen order. They are collected before
  // the filter below, so an empty list means the stores returned no offers at all, not that all
  // were filtered out.
  std::vector<std::int64_t> type_ids;
  {
    std::unordered_set<std::int64_t> seen;
    auto add = [&](std::int64_t id) {
      if (seen.insert(id).second) type_ids.push_back(id);
    };
    for (const auto& o : offers) {
      add(o.type_id);
      for (const auto& item : o.required_items) add(item.type_id);
    }
  }
  const auto types = read_types(type_ids);
  // Later steps depend on this filter: points are divided by lp_cost, and types.at throws for a
  // received type that has no data. It must stay ahead of the ranking, since erasing offers
  // afterwards would shift the indexes the ranks hold.
  std::erase_if(offers, [&](const LpOffer& o) {
    auto t = types.find(o.type_id);
    return o.lp_cost <= 0 || t == types.end() || t->second.category == "Blueprint";
  });

  // With no offer there is nothing to price: why there is none, not the price source.
  if (type_ids.empty()) {
    if (!offers_error.empty()) {
      return std::unexpected(fmt::format("Couldn't read the LP stores' offers: {} Try Rescan in a minute.",
                                         domain::with_full_stop(offers_error)));
    }
    return std::unexpected(std::string("The LP stores where your pilots hold points offer nothing."));
  }
  set_lp_status(fmt::format("Reading {} prices…", scan.hub.name));
  domain::LpPrices prices;
  auto aggregates = fetch_fuzzwork_aggregates(scan.hub.station_id, type_ids);
  if (!aggregates) {
    return std::unexpected(fmt::format("Couldn't read {} prices: {} Try Rescan in a minute.", scan.hub.name,
                                       domain::with_full_stop(aggregates.error())));
  }
  for (const auto& [id, record] : *aggregates) {
    const double asks = aggregate_number(record, "/sell/orderCount");
    const double ask = aggregate_number(record, "/sell/min");
    const double bid = aggregate_number(record, "/buy/max");
    // A price that isn't usable gets no entry rather than a zero, so a missing item can't pass for
    // a free one.
    if (asks > 0 && ask > 0) prices.list_price[id] = ask;
    if (bid > 0) prices.buy_price[id] = bid;
  }
  // Not a single ask among all these items is treated as a failed read, not as an empty market.
  if (prices.list_price.empty()) {
    return std::unexpected(
        fmt::format("Couldn't read {} prices from Fuzzwork. Try Rescan in a minute.", scan.hub.name));
  }
  const auto fees = load_trader_fees(core::user_db_path());
  const auto settings = load_industry_settings();
  // Handed-in items keep the hub's ask as their price. The cap applied further down touches
  // list_price only, so it lowers what a sale brings in and not what the hand-ins cost.
  prices.hand_in_price = prices.list_price;
  for (const auto& [id, t] : types) prices.volume[id] = t.volume;
  // Percentages become fractions. With a broker fee of 1.5 and a sales tax of 4.5, sell_fee is
  // 0.06 and buy_fee, which leaves the broker out, is 0.045.
  prices.sell_fee = (fees.broker_pct + fees.sales_tax_pct) / 100.0;
  prices.buy_fee = fees.sales_tax_pct / 100.0;
  scan.share = settings.share;
  scan.sell_fee = prices.sell_fee;

  std::vector<domain::LpRank> ranked;
  // First pass, at uncapped prices. Offers that yield no rank are dropped, and the index stored in
  // each rank leads back to its offer.
  for (std::size_t i = 0; i < offers.size(); ++i) {
    if (auto r = domain::lp_offer_isk_per_lp(offers[i], static_cast<std::int64_t>(i), prices, settings.per_jump,
                                             settings.load_m3, settings.collateral_cap, scan.corporations)) {
      ranked.push_back(*r);
    }
  }
  // Being stable, the sort leaves equal ranks in the order of the offers list, by ascending
  // corporation id.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const domain::LpRank& a, const domain::LpRank& b) { return a.isk_per_lp > b.isk_per_lp; });

  // Walks the ranks from the best down and takes each received type once, up to LP_SPEED_TYPES.
  // Repeats don't use up the limit: offers for types A, B and A again take two places.
  std::vector<std::int64_t> measured;
  {
    std::unordered_set<std::int64_t> seen;
    for (const auto& r : ranked) {
      if (measured.size() >= LP_SPEED_TYPES) break;
      auto id = offers[static_cast<std::size_t>(r.index)].type_id;
      if (seen.insert(id).second) measured.push_back(id);
    }
  }
  std::size_t unread_histories = 0;
  std::string no_client;
  const auto speeds = check_sell_speeds(measured, set_lp_status, &unread_histories, &no_client);
  if (auto note =
          unread_histories_note(unread_histories, "their asks aren't checked against their average", no_client)) {
    scan.warnings.push_back(std::move(*note));
  }

  // Sale prices for the second pass. The list is emptied and refilled for measured types only, so
  // a type beyond the limit has no list price here. The lower of ask and average counts, so one
  // overpriced ask can't inflate a profit: ask 120 with average 100 gives 100, and ask 90 with
  // average 100 gives 90. If only one of the two is known, it is used alone.
  domain::LpPrices capped = prices;
  capped.list_price.clear();
  for (auto id : measured) {
    auto ask = prices.list_price.find(id);
    auto speed = speeds.find(id);
    const bool has_avg = speed != speeds.end() && speed->second.avg_price > 0;
    if (ask != prices.list_price.end() && has_avg) {
      capped.list_price[id] = std::min(ask->second, speed->second.avg_price);
    } else if (ask != prices.list_price.end()) {
      capped.list_price[id] = ask->second;
    } else if (has_avg) {
      capped.list_price[id] = speed->second.avg_price;
    }
  }

  for (const auto& r : ranked) {
    const auto& offer = offers[static_cast<std::size_t>(r.index)];
    domain::CourierRate rate{settings.per_jump, settings.load_m3, settings.collateral_cap,
                             domain::lp_store_jumps(offer.corporation_id, scan.corporations)};
    auto value = domain::value_lp_offer(offer, capped, rate);
    // An offer stays if either way of selling makes a profit. Writing the tests as "not greater
    // than 0" also rejects a NaN.
    if (!value || (!(value->listing_profit() > 0) && !(value->instant_profit() > 0))) continue;
    LpRow row;
    row.offer = offer;
    const auto& type = types.at(offer.type_id);
    row.name = type.name;
    row.category = type.category;
    for (const auto& item : offer.required_items) {
      auto t = types.find(item.type_id);
      auto price = prices.list_price.find(item.type_id);
      row.hand_in.push_back({t != types.end() ? t->second.name : std::to_string(item.type_id), item.quantity,
                             price != prices.list_price.end() ? price->second : 0.0});
    }
    for (const auto& b : scan.balances) {
      // The division is whole: 2500 points at a cost of 1000 give 2 redemptions. A pilot with too
      // few points is still listed, with 0.
      if (b.corporation_id == offer.corporation_id) row.buyers.push_back({b.pilot, b.points, b.points / offer.lp_cost});
    }
    std::stable_sort(row.buyers.begin(), row.buyers.end(),
                     [](const LpBuyer& a, const LpBuyer& b) { return a.points > b.points; });
    row.value = *value;
    row.price_used = capped.list_price.at(offer.type_id);
    // Without a measured speed the daily volume stays 0, and the weekly redemptions are worked out
    // from that.
    if (auto speed = speeds.find(offer.type_id); speed != speeds.end()) row.daily_volume = speed->second.daily_volume;
    row.week_redemptions = domain::floor_redemptions(row.daily_volume, scan.share, 7, offer.quantity);
    scan.rows.push_back(std::move(row));
  }
  // The cap can change an offer's value, so the earlier order no longer holds and the rows are
  // sorted again. Ties keep their order from the first ranking.
  std::stable_sort(scan.rows.begin(), scan.rows.end(), [](const LpRow& a, const LpRow& b) {
    return a.value.listing_isk_per_lp(a.offer.lp_cost) > b.value.listing_isk_per_lp(b.offer.lp_cost);
  });

  scan.home_name = home ? system_name(*home) : std::string();
  if (scan.home_name.empty()) scan.home_name = "home";
  // Has to follow the filling of scan.corporations, whose stores it relabels.
  name_stations(scan);
  scan.scanned_at = core::now_unix_secs();
  scan.elapsed_secs = scan.scanned_at - started;
  return scan;
}

std::expected<nlohmann::json, std::string> cached_lp_get(std::string_view key, double ttl_secs, std::string_view path) {
  // Opened on each call, so the corporation workers don't share one handle.
  const auto cache = core::open_static_cache();
  // The first test is whether the cache could be read, the second whether it held an entry. Either
  // one failing leads on to the network.
  if (auto hit = core::ttl_get(cache, key); hit && *hit) return std::move(**hit);
  auto client = core::public_esi_client();
  if (!client) return std::unexpected(client.error().text());
  auto body = core::esi_get(*client, path);
  if (!body) {
    // A missing resource counts as an answer. Storing the empty array keeps later scans from
    // asking again until it expires, and callers read it as a body with nothing in it.
    if (body.error().status != 404) return std::unexpected(body.error().text());
    auto empty = nlohmann::json::array();
    (void)core::ttl_put(cache, key, empty, ttl_secs);
    return empty;
  }
  (void)core::ttl_put(cache, key, **body, ttl_secs);
  return **body;
}

}  // namespace kestrin::app
