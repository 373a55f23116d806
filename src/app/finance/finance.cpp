/*
 * Copies pilots' wallets, net worth and mining ledgers and the PLEX price history from ESI into
 * the user database. finance_sync takes the stored pilots one by one: sync_pilot reads journal and
 * transactions, stores them together, then adds a net-worth row; the PLEX history follows once for
 * the run. mining_sync does the like for the ledgers under a lock of its own. A pilot's failure
 * becomes a line of text and the loop goes on, so one failed read doesn't stop the others. Both
 * runs keep those lines as sync notes and also return them.
 */
#include "app/finance/finance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "app/readmodel/pilot_list.hpp"
#include "app/readmodel/readmodel_mining.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/readmodel/readmodel_wallet.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/log.hpp"
#include "core/paged_reads.hpp"
#include "core/store.hpp"
#include "domain/dates.hpp"
#include "domain/finance_esi.hpp"
#include "domain/json_read.hpp"
#include "domain/mining.hpp"
#include "domain/plex.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

constexpr std::string_view NO_CHARACTER_FILE = "Couldn't open the character file.";

// A row whose key is already stored is left as it is, so reading the same entries again on the
// next run adds only the new ones. No columns are named, so the values must follow the table's
// column order.
constexpr std::string_view JOURNAL_INSERT = "INSERT OR IGNORE INTO journal VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";
constexpr std::string_view TRANSACTION_INSERT =
    "INSERT OR IGNORE INTO transactions VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";
// Here a row with a stored key is replaced, so the later snapshot wins. The same holds for the
// price history below, whose days can be read again with newer figures.
constexpr std::string_view NETWORTH_INSERT = "INSERT OR REPLACE INTO networth VALUES (?1,?2,?3,?4,?5,?6)";
constexpr std::string_view HISTORY_INSERT = "INSERT OR REPLACE INTO market_history VALUES (?1,?2,?3,?4,?5,?6,?7,?8)";

// A number member, or nothing (a column that may be NULL).
std::optional<double> number_or_null(const json& v, std::string_view name) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(name);
  // A missing member, a null and a text all end as nothing, so the column holds NULL and not a 0
  // that would look like a real figure.
  if (it == v.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool json_flag(const json& v, std::string_view name) {
  if (!v.is_object()) return false;
  auto it = v.find(name);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// True only for an explicit false. A missing or non-boolean member gives false here and in
// json_flag alike, so this is not the opposite of that function.
bool is_false(const json& v, std::string_view name) {
  if (!v.is_object()) return false;
  auto it = v.find(name);
  return it != v.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

// Walks from the newest page back by asking for ids below the smallest one seen. A failed page
// fails the whole walk and drops what was collected, while reaching page_limit ends it normally
// with the pages read so far.
core::EsiResult<std::vector<json>> walk_transactions(const core::EsiClient& client, const std::string& path,
                                                     int page_limit) {
  std::vector<json> collected;
  std::unordered_set<std::int64_t> seen;
  core::QueryPairs query;
  core::PageSetCount count(core::esi_paged_read(path));
  for (int page = 0; page < page_limit; ++page) {
    auto body = core::esi_get(client, path, query);
    if (!body) return std::unexpected(body.error());
    const json& items = **body;
    if (!items.is_array()) break;
    auto fresh = domain::new_transactions_only(items, seen);
    // A page that brings nothing new ends the walk, which also stops it if the server keeps
    // answering with the same items.
    if (fresh.empty()) break;
    // Going over the item limit is an error and not a shortened list, so a caller can't take a
    // part for the whole.
    if (!count.add(fresh.size())) {
      return std::unexpected(core::esi_status_error(200, path, core::too_many_items_words(count.read())));
    }
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    for (auto& item : fresh) {
      // The dereference has no check of its own: it needs each item that new_transactions_only
      // lets through to have an integer transaction_id.
      const std::int64_t id = *domain::json_member_i64(item, "transaction_id");
      seen.insert(id);
      smallest = std::min(smallest, id);
      collected.push_back(std::move(item));
    }
    // A page below full size is the last one, judged by the raw item count and not by the fresh
    // ones. The second test keeps smallest - 1 from overflowing.
    if (items.size() < TRANSACTION_PAGE_SIZE || smallest == std::numeric_limits<std::int64_t>::min()) break;
    // With 500 as the smallest id so far, the next request carries from_id=499.
    query = {{"from_id", std::to_string(smallest - 1)}};
  }
  return collected;
}

namespace {

// Stores journal and transactions in one database transaction. A failed insert returns before the
// commit, so neither list is committed without the other.
core::DbResult<void> store_wallet(core::UserDb& db, std::int64_t character_id, const json& journal,
                                  const std::vector<json>& transactions) {
  auto tx = core::Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  if (journal.is_array()) {
    for (const auto& e : journal) {
      auto r = db.run(JOURNAL_INSERT, domain::json_i64(e, "id"), character_id, domain::json_string(e, "date"),
                      domain::json_string(e, "ref_type"), domain::json_f64(e, "amount"), number_or_null(e, "balance"),
                      domain::json_member_i64(e, "first_party_id"), domain::json_member_i64(e, "second_party_id"),
                      domain::json_string(e, "description"));
      if (!r) return r;
    }
  }
  for (const auto& t : transactions) {
    // Only entries marked as not personal are left out; one without the member is stored.
    if (is_false(t, "is_personal")) continue;
    auto r = db.run(TRANSACTION_INSERT, domain::json_i64(t, "transaction_id"), character_id,
                    domain::json_string(t, "date"), domain::json_i64(t, "type_id"), domain::json_i64(t, "quantity"),
                    domain::json_f64(t, "unit_price"), json_flag(t, "is_buy"),
                    domain::json_member_i64(t, "location_id"), domain::json_member_i64(t, "client_id"));
    if (!r) return r;
  }
  return tx->commit();
}

// The pilot's wallet, orders and assets as one net-worth row of today.
std::expected<void, std::string> snapshot_networth(core::UserDb& db, const core::EsiClient& client,
                                                   std::int64_t character_id) {
  // All three reads must succeed before a row is written, since a total that lacks the orders or
  // assets would look like a real fall in net worth.
  const std::string base = fmt::format("/characters/{}", character_id);
  auto wallet = core::esi_get(client, base + "/wallet");
  if (!wallet) return std::unexpected(wallet.error().text());
  auto orders = core::esi_get_all(client, base + "/orders");
  if (!orders) return std::unexpected(orders.error().text());
  auto assets = core::esi_get_all(client, base + "/assets");
  if (!assets) return std::unexpected(assets.error().text());

  std::vector<std::int64_t> ids = domain::asset_type_ids(**assets);
  // unique removes only equal neighbours, so the sort has to come first: 34, 35, 34 becomes 34,
  // 34, 35 and then 34, 35.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const PriceMap prices = ids.empty() ? PriceMap{} : unit_prices(ids);
  const auto [sell_orders, buy_escrow] = domain::orders_value(**orders);
  domain::NetWorthRow row;
  row.date = domain::unix_secs_to_date(core::now_unix_secs());
  row.character_id = character_id;
  row.wallet = (*wallet)->is_number() ? (*wallet)->get<double>() : 0.0;
  row.assets = domain::assets_value(**assets, prices);
  row.sell_orders = sell_orders;
  row.buy_escrow = buy_escrow;
  if (auto r = store_networth_row(db, row); !r) return std::unexpected(r.error());
  return {};
}

// The whole of one pilot's part of the run; a problem text or nothing.
std::optional<std::string> sync_pilot(const std::filesystem::path& path, const core::Character& pilot) {
  auto client = core::character_esi(pilot.character_id);
  if (!client) return client.error();
  const std::string base = fmt::format("/characters/{}", pilot.character_id);
  auto journal = core::esi_get_all(*client, base + "/wallet/journal");
  if (!journal) return journal.error().text();
  auto transactions = walk_transactions(*client, base + "/wallet/transactions", TRANSACTION_PAGE_LIMIT);
  if (!transactions) return transactions.error().text();

  // The database is opened only after both reads succeeded, so a failed request leaves it
  // untouched and no connection is held during those two reads.
  auto db = core::open_user_db(path);
  if (!db) return db.error();
  if (auto r = store_wallet(*db, pilot.character_id, **journal, *transactions); !r) return r.error();
  // The wallet rows are already committed here. A failed snapshot is reported as the pilot's
  // problem but doesn't undo them.
  if (auto r = snapshot_networth(*db, *client, pilot.character_id); !r) return r.error();
  return std::nullopt;
}

std::optional<std::string> sync_plex_history(const std::filesystem::path& path) {
  auto client = core::public_esi_client();
  if (!client) return client.error().text();
  auto body = core::esi_get(*client, fmt::format("/markets/{}/history", domain::PLEX_MARKET_REGION),
                            {{"type_id", std::to_string(domain::PLEX_TYPE_ID)}});
  if (!body) return body.error().text();
  // An answer of another shape stores nothing and isn't reported as a problem.
  if (!(*body)->is_array()) return std::nullopt;
  auto db = core::open_user_db(path);
  if (!db) return db.error();
  // One answer is stored whole or not at all.
  auto tx = core::Transaction::begin(*db);
  if (!tx) return tx.error();
  for (const auto& day : **body) {
    auto r = db->run(HISTORY_INSERT, domain::PLEX_MARKET_REGION, domain::PLEX_TYPE_ID, domain::json_string(day, "date"),
                     domain::json_f64(day, "average"), number_or_null(day, "highest"), number_or_null(day, "lowest"),
                     domain::json_i64(day, "volume"), domain::json_i64(day, "order_count"));
    if (!r) return r.error();
  }
  if (auto r = tx->commit(); !r) return r.error();
  return std::nullopt;
}

bool has_scope(const core::Character& c, std::string_view scope) {
  return std::find(c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
}

std::optional<std::string> sync_pilot_mining(const std::filesystem::path& path, const core::Character& pilot,
                                             double now) {
  auto client = core::character_esi(pilot.character_id);
  if (!client) return client.error();
  auto body = core::esi_get_all(*client, fmt::format("/characters/{}/mining", pilot.character_id));
  if (!body) return body.error().text();
  // Entries are summed before they are stored, so the store gets totals and not the single ledger
  // lines.
  auto totals = domain::sum_mining_ledger(domain::parse_mining_ledger(**body));
  if (auto r = store_mining_ledger(path, pilot.character_id, totals, now); !r) return r.error();
  return std::nullopt;
}

}  // namespace

core::DbResult<void> store_networth_row(core::UserDb& db, const domain::NetWorthRow& row) {
  return db.run(NETWORTH_INSERT, row.date, row.character_id, row.wallet, row.assets, row.sell_orders, row.buy_escrow);
}

namespace {

// The finance view of the dashboard and the finances screen (and with it the trading results
// of the order screens), worked out once now rather than by the first page after the sync.
void warm_wallet_views(const std::filesystem::path& path) {
  // The sync's data is already stored, so a failure here is only logged and doesn't become one of
  // the run's problems.
  try {
    (void)fleet_networth_overview(path, core::today_utc_date());
  } catch (const std::exception& e) {
    core::log_warn("kestrin", "finance view not worked out after the sync: {}", e.what());
  }
}

}  // namespace

std::vector<std::string> finance_sync() {
  const std::filesystem::path path = core::user_db_path();
  std::vector<std::string> problems;
  {
    // The lock covers the inner block only. It is released before the views are worked out, so
    // that work doesn't hold up another holder of the lock.
    std::lock_guard lock(FINANCE_SYNC_LOCK);
    auto stored = core::stored_pilots();
    if (!stored) return {std::string(NO_CHARACTER_FILE)};
    std::size_t read = 0;
    for (const auto& pilot : **stored) {
      if (pilot.needs_relogin) continue;
      if (auto problem = sync_pilot(path, pilot)) {
        problems.push_back(domain::pilot_line(pilot.name, *problem));
      } else {
        ++read;
      }
    }
    // With no pilot to read, the run did none of its work: it says why rather than nothing.
    if (auto none = domain::no_pilot_to_read((*stored)->size(), problems.size() + read, "wallet")) {
      problems.insert(problems.begin(), *none);
    }
    // This has to follow the count above, where problems plus read stands for the pilots tried:
    // with three stored, one needing a new login, one failed and one read, it is 1 + 1 = 2. A PLEX
    // note added earlier would count as a pilot.
    if (auto problem = sync_plex_history(path)) problems.push_back(fmt::format("{}{}", PLEX_HISTORY_NOTE, *problem));
    // The archive counts as synced only when a pilot's wallet was read; a run that read none
    // is kept as such, and the finances say so.
    const nlohmann::json now = domain::utc_stamp(core::now_unix_secs());
    // When nothing was read, the earlier stamp stays and the other key gets the time of this run;
    // a run that read a pilot sets that other key to null.
    if (read > 0) (void)core::set_setting(path, "finance_synced_at", now);
    (void)core::set_setting(path, FINANCE_READ_NOTHING_KEY, read > 0 ? nlohmann::json() : now);
    // Kept for the pages, whose figures of a pilot that couldn't be read show as unknown.
    (void)keep_sync_notes(path, FINANCE_SYNC_NOTES_KEY, problems);
  }
  warm_wallet_views(path);
  return problems;
}

std::vector<std::string> mining_sync() {
  std::lock_guard lock(MINING_SYNC_LOCK);
  auto stored = core::stored_pilots();
  if (!stored) return {std::string(NO_CHARACTER_FILE)};
  const std::filesystem::path path = core::user_db_path();
  const double now = core::now_unix_secs();
  std::vector<std::string> problems;
  std::size_t tried = 0;
  for (const auto& pilot : **stored) {
    // Pilots without the mining scope are passed over without a note and don't count as tried.
    if (pilot.needs_relogin || !has_scope(pilot, domain::MINING_SCOPE)) continue;
    ++tried;
    if (auto problem = sync_pilot_mining(path, pilot, now)) {
      problems.push_back(domain::pilot_line(pilot.name, *problem));
    }
  }
  // A failed pilot counts as tried as well, so a run in which each one failed lists those failures
  // and doesn't claim there was no pilot to read.
  if (auto none = domain::no_pilot_to_read((*stored)->size(), tried, "mining ledger")) problems.push_back(*none);
  // Kept for the mining screen, whose figures of a pilot never read show as unknown.
  (void)keep_sync_notes(path, MINING_SYNC_NOTES_KEY, problems);
  return problems;
}

}  // namespace kestrin::app
