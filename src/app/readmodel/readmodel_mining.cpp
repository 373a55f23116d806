#include "app/readmodel/readmodel_mining.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "core/user_db.hpp"
#include "core/user_db_state.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {
namespace {

using core::DbResult;
using core::Row;

constexpr std::string_view STORED_LEDGER_SQL =
    "SELECT date, type_id, solar_system_id, quantity FROM mining_ledger\n"
    "WHERE character_id = ?1";
constexpr std::string_view PREVIOUS_CHECK_SQL = "SELECT checked_at FROM mining_checks WHERE character_id = ?1";
constexpr std::string_view TICK_SQL = "INSERT INTO mining_ticks VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view UPSERT_SQL =
    "INSERT INTO mining_ledger VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT (character_id, date, type_id, solar_system_id)\n"
    "DO UPDATE SET quantity = excluded.quantity";
constexpr std::string_view CHECK_SQL = "INSERT OR REPLACE INTO mining_checks VALUES (?1, ?2)";

constexpr std::string_view LEDGER_SQL = "SELECT character_id, date, type_id, quantity FROM mining_ledger";
constexpr std::string_view TICKS_SQL =
    "SELECT ts, character_id, type_id, quantity, span FROM mining_ticks WHERE ts >= ?1";
constexpr std::string_view FIRST_CHECK_SQL = "SELECT min(checked_at) FROM mining_checks";
constexpr std::string_view CHECKED_SQL = "SELECT character_id FROM mining_checks";

constexpr double THIRTY_DAYS = 2'592'000.0;

template <class T>
DbResult<void> take(DbResult<T> v, T& out) {
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

}  // namespace

std::expected<std::size_t, std::string> store_mining_ledger(const std::filesystem::path& user_db,
                                                            std::int64_t character_id,
                                                            const domain::MiningLedgerTotals& totals, double now) {
  auto db = core::open_user_db(user_db);
  if (!db) return std::unexpected(db.error());
  // The write lock comes first, so a second program storing the same pilot waits and then
  // compares against what this one stored: one growth is never recorded twice.
  auto tx = core::Transaction::begin(*db, "BEGIN IMMEDIATE");
  if (!tx) return std::unexpected(tx.error());

  domain::MiningLedgerTotals stored;
  auto read = db->each(
      STORED_LEDGER_SQL,
      [&](const Row& row) -> DbResult<void> {
        domain::MiningKey key;
        std::int64_t quantity = 0;
        if (auto r = take(row.text(0), key.date); !r) return r;
        if (auto r = take(row.i64(1), key.type_id); !r) return r;
        if (auto r = take(row.i64(2), key.solar_system_id); !r) return r;
        if (auto r = take(row.i64(3), quantity); !r) return r;
        stored[std::move(key)] = quantity;
        return {};
      },
      character_id);
  if (!read) return std::unexpected(read.error());

  std::optional<double> checked_at;
  auto check = db->each(
      PREVIOUS_CHECK_SQL,
      [&](const Row& row) -> DbResult<void> {
        double v = 0;
        if (auto r = take(row.f64(0), v); !r) return r;
        checked_at = v;
        return {};
      },
      character_id);
  if (!check) return std::unexpected(check.error());

  std::vector<domain::MiningIncrease> increases;
  double span = 0;
  if (checked_at) {
    span = now - *checked_at;
    increases = domain::mining_ledger_increases(stored, totals);
  }
  for (const auto& inc : increases) {
    if (auto r = db->run(TICK_SQL, now, character_id, inc.type_id, inc.solar_system_id, inc.increase, span); !r) {
      return std::unexpected(r.error());
    }
  }
  for (const auto& [key, quantity] : totals) {
    if (auto r = db->run(UPSERT_SQL, character_id, key.date, key.type_id, key.solar_system_id, quantity); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = db->run(CHECK_SQL, character_id, now); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return increases.size();
}

namespace {

// What the overview reads from the database: the whole ledger and the ticks since `since`.
struct MiningReads {
  std::vector<domain::MiningLedgerRow> ledger;
  std::vector<domain::MiningTick> ticks;
  std::unordered_set<std::int64_t> checked;  // pilots whose ledger was ever read
};

std::expected<MiningReads, std::string> read_mining(const std::filesystem::path& user_db, double since) {
  auto db = core::open_user_db(user_db);
  if (!db) return std::unexpected(db.error());
  MiningReads out;
  auto l = db->each(LEDGER_SQL, [&](const Row& row) -> DbResult<void> {
    domain::MiningLedgerRow r;
    if (auto e = take(row.i64(0), r.character_id); !e) return e;
    if (auto e = take(row.text(1), r.date); !e) return e;
    if (auto e = take(row.i64(2), r.type_id); !e) return e;
    if (auto e = take(row.i64(3), r.quantity); !e) return e;
    out.ledger.push_back(std::move(r));
    return {};
  });
  if (!l) return std::unexpected(l.error());
  auto t = db->each(
      TICKS_SQL,
      [&](const Row& row) -> DbResult<void> {
        domain::MiningTick k;
        if (auto e = take(row.f64(0), k.ts); !e) return e;
        if (auto e = take(row.i64(1), k.character_id); !e) return e;
        if (auto e = take(row.i64(2), k.type_id); !e) return e;
        if (auto e = take(row.i64(3), k.quantity); !e) return e;
        if (auto e = take(row.f64(4), k.span); !e) return e;
        out.ticks.push_back(k);
        return {};
      },
      since);
  if (!t) return std::unexpected(t.error());
  // Read for its errors; the summary takes no first check time.
  auto first = db->each(FIRST_CHECK_SQL, [](const Row& row) -> DbResult<void> {
    auto v = row.opt_f64(0);
    if (!v) return std::unexpected(v.error());
    return {};
  });
  if (!first) return std::unexpected(first.error());
  auto checked = db->each(CHECKED_SQL, [&](const Row& row) -> DbResult<void> {
    std::int64_t id = 0;
    if (auto e = take(row.i64(0), id); !e) return e;
    out.checked.insert(id);
    return {};
  });
  if (!checked) return std::unexpected(checked.error());
  return out;
}

}  // namespace

std::expected<std::shared_ptr<const domain::MiningSummary>, std::string> kept_mining_overview(
    const std::filesystem::path& user_db, const std::vector<domain::MiningPilot>& pilots, double now) {
  // Kept while the mining tables are unchanged (another table's commit leaves them), one read
  // per day of the window's start: its ticks from the start of that day serve the day's views.
  static core::KeptPerUserDbState<MiningReads> kept{{"mining_ledger", "mining_ticks", "mining_checks"}};
  const double window_start = now - THIRTY_DAYS;
  const double since = std::floor(window_start / 86'400.0) * 86'400.0;
  auto got = kept.get(user_db, std::to_string(std::llround(since)),
                      [&](const std::optional<core::UserDbState>&) { return read_mining(user_db, since); });
  if (!got) return std::unexpected(std::move(got.error()));
  const std::shared_ptr<const MiningReads> reads = std::move(*got);
  const std::vector<domain::MiningLedgerRow>& ledger = reads->ledger;
  // The ticks the window's own read gives, in the order it gives them.
  std::vector<domain::MiningTick> ticks;
  ticks.reserve(reads->ticks.size());
  for (const auto& k : reads->ticks) {
    if (k.ts >= window_start) ticks.push_back(k);
  }
  // The summary reads the time only through the ticks of the last week: as the ticks at or
  // after any time are a part of those at or after an earlier one, their count tells them.
  const double week_ago = now - 604'800.0;
  const auto this_week = static_cast<std::size_t>(
      std::count_if(ticks.begin(), ticks.end(), [&](const domain::MiningTick& k) { return k.ts >= week_ago; }));

  std::vector<std::int64_t> ids;
  for (const auto& r : ledger) ids.push_back(r.type_id);
  for (const auto& k : ticks) ids.push_back(k.type_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string prices_unread;
  const PriceMap prices = ids.empty() ? PriceMap{} : unit_buy_prices(ids, &prices_unread);
  const TypeNameMap names = ids.empty() ? TypeNameMap{} : market_type_name(ids);
  const std::string today = domain::unix_secs_to_date(now);
  auto notes_setting = core::shared_setting(user_db, MINING_SYNC_NOTES_KEY);
  const std::shared_ptr<const nlohmann::json> notes_now = notes_setting ? *notes_setting : nullptr;

  // The summary of the same reads, pilots, prices, names, day, week and notes is the last one
  // made (each thread keeps its last): with a full fleet, making it was the page's main cost.
  return kept_per_thread(
      [&] {
        std::vector<domain::MiningPilot> checked = pilots;
        for (auto& p : checked) p.checked = p.checked || reads->checked.contains(p.character_id);
        auto summary = std::make_shared<domain::MiningSummary>(
            domain::mining_summary(ledger, ticks, checked, prices, names, today, now));
        // The notes are a setting, read afresh: storing them leaves the tables alone.
        auto notes = read_kept_sync_notes(user_db, MINING_SYNC_NOTES_KEY);
        summary->sync_notes = std::move(notes.notes);
        summary->sync_notes_at = notes.seen_at;
        summary->unpriced = static_cast<std::size_t>(
            std::count_if(ids.begin(), ids.end(), [&](std::int64_t id) { return !prices.contains(id); }));
        if (summary->unpriced > 0) summary->prices_unread = prices_unread;
        return std::shared_ptr<const domain::MiningSummary>(std::move(summary));
      },
      reads, ticks.size(), this_week, today, notes_now, pilots, prices, prices_unread, names);
}

std::expected<domain::MiningSummary, std::string> mining_overview(const std::filesystem::path& user_db,
                                                                  std::vector<domain::MiningPilot> pilots, double now) {
  auto summary = kept_mining_overview(user_db, pilots, now);
  if (!summary) return std::unexpected(summary.error());
  return **summary;
}

}  // namespace kestrin::app
