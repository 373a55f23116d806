/*
 * Reads the wallet tables of the user database into domain rows, has the finance, PLEX and trading
 * analyses work on them, and keeps the results until a table they were read from changes. A
 * finance view and the trading results of the 30 days before its day come from one reading, so the
 * trading screens usually find theirs already kept. The last sync's time and notes are settings,
 * laid over a copy of the kept view afterwards. Callers get either a copy of a result or the
 * shared, constant object itself; errors come back as text.
 */
#include "app/readmodel/readmodel_wallet.hpp"

#include <fmt/format.h>

#include <atomic>
#include <bit>
#include <thread>

#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "core/user_db_state.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {
namespace {

using core::DbResult;
using core::Row;

// The id as last sort key gives entries of the same date and character a repeatable order. A NULL
// party arrives as 0, so the row's integer fields need no empty state.
constexpr std::string_view JOURNAL_SQL =
    "SELECT date, character_id, ref_type, amount,\n"
    "COALESCE(first_party_id, 0), COALESCE(second_party_id, 0)\n"
    "FROM journal ORDER BY date, character_id, id";
constexpr std::string_view TRANSACTIONS_SQL =
    "SELECT date, character_id, type_id, quantity, unit_price, is_buy\n"
    "FROM transactions ORDER BY date, character_id, transaction_id";
// MIN over an empty table still yields one row, holding NULL, which is how an empty journal
// becomes "nothing" rather than an error.
constexpr std::string_view FIRST_JOURNAL_SQL = "SELECT MIN(date) FROM journal";
constexpr std::string_view PLEX_HISTORY_SQL =
    "SELECT date, average FROM market_history\n"
    "WHERE region_id = ?1 AND type_id = ?2 ORDER BY date";
constexpr std::string_view PLEX_TRADES_SQL =
    "SELECT date, type_id, quantity, unit_price, is_buy FROM transactions\n"
    "WHERE type_id = ?1 ORDER BY date";
// The newest row of each character, not the rows of the newest day. With rows for character 1 on
// 2024-05-01 and 2024-05-03 and for character 2 on 2024-05-01 alone, the result is 1 at 05-03 and
// 2 at 05-01.
constexpr std::string_view LATEST_WORTH_SQL =
    "SELECT n.character_id, n.wallet, n.assets, n.sell_orders, n.buy_escrow, n.date\n"
    "FROM networth n\n"
    "JOIN (SELECT character_id, MAX(date) d FROM networth GROUP BY character_id) m\n"
    "ON n.character_id = m.character_id AND n.date = m.d";
// The four parts are added in SQL, so a NULL in one of them makes the whole total NULL.
constexpr std::string_view DAILY_WORTH_SQL =
    "SELECT date, character_id, wallet + assets + sell_orders + buy_escrow\n"
    "FROM networth ORDER BY date, character_id";
// The fourth column is already the sum of both costs. Jobs without a product are filtered out here
// because the results are told apart by product type.
constexpr std::string_view MANUFACTURING_SQL =
    "SELECT product_type_id, end_date, units, cost + material_cost FROM industry_jobs\n"
    "WHERE activity = 1 AND status IN ('delivered', 'ready') AND product_type_id IS NOT NULL";

// Reads one column into a field; the first failure is kept and stops the row.
struct Reader {
  // Only a reference: a Reader must not outlive the callback that was given the row.
  const Row& row;
  std::optional<std::string> error;
  // The type of the field picks the accessor: 64-bit integers and doubles have their own, and
  // whatever else is passed is read as text. A boolean must therefore go through flag().
  template <class T>
  void operator()(int i, T& out) {
    // Later columns keep their defaults after a failure, so the error reported is that of the
    // first bad column and not a follow-up.
    if (error) return;
    DbResult<T> v;
    if constexpr (std::is_same_v<T, std::int64_t>) {
      v = row.i64(i);
    } else if constexpr (std::is_same_v<T, double>) {
      v = row.f64(i);
    } else {
      v = row.text(i);
    }
    if (v) {
      out = std::move(*v);
    } else {
      error = std::move(v.error());
    }
  }
  // Goes through an integer, where any value but 0 counts as true. After a failed read the field
  // is set to false, so the row is only usable once the error has been checked.
  void flag(int i, bool& out) {
    std::int64_t v = 0;
    (*this)(i, v);
    out = v != 0;
  }
  // Turns the kept error into the result a row callback returns.
  DbResult<void> done() const {
    if (error) return std::unexpected(*error);
    return {};
  }
};

// A setting that holds a text (a time), or nothing.
std::optional<std::string> text_setting(const std::filesystem::path& path, std::string_view key) {
  // A failed read, an absent setting and a value that isn't a string (a JSON null, for example)
  // all end as nothing, so callers can't tell them apart.
  auto value = core::shared_setting(path, key);
  if (!value || !*value || !(*value)->is_string()) return std::nullopt;
  return (*value)->get<std::string>();
}

// Softer than the other readers: a failure here gives an empty list instead of an error, so the
// finance view is still made when the jobs can't be read.
std::vector<domain::ManufacturingResult> manufacturing_results(core::UserDb& db) {
  std::vector<domain::ManufacturingResult> out;
  auto r = db.each(MANUFACTURING_SQL, [&](const Row& row) {
    domain::ManufacturingResult m;
    Reader read{row, {}};
    read(0, m.product_type_id);
    read(1, m.end_date);
    read(2, m.units);
    read(3, m.cost);
    if (!read.error) out.push_back(std::move(m));  // a row that doesn't convert is left out
  });
  // The query may fail after some rows were taken; a partial list would pass for the full one.
  if (!r) out.clear();
  return out;
}

}  // namespace

DbResult<std::vector<domain::JournalRow>> journal_rows(core::UserDb& db) {
  std::vector<domain::JournalRow> rows;
  // The column numbers follow the order of the SELECT list, so a change to the query must be
  // repeated in these calls.
  auto r = db.each(JOURNAL_SQL, [&](const Row& row) -> DbResult<void> {
    domain::JournalRow j;
    Reader read{row, {}};
    read(0, j.date);
    read(1, j.character_id);
    read(2, j.ref_type);
    read(3, j.amount);
    read(4, j.first_party_id);
    read(5, j.second_party_id);
    // One row that doesn't convert fails the whole read: sums over a journal with silent gaps
    // would look right and be wrong.
    if (read.error) return read.done();
    rows.push_back(std::move(j));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return rows;
}

DbResult<std::vector<domain::TransactionRow>> transaction_rows(core::UserDb& db) {
  std::vector<domain::TransactionRow> rows;
  auto r = db.each(TRANSACTIONS_SQL, [&](const Row& row) -> DbResult<void> {
    domain::TransactionRow t;
    Reader read{row, {}};
    read(0, t.date);
    read(1, t.character_id);
    read(2, t.type_id);
    read(3, t.quantity);
    read(4, t.unit_price);
    // The column holds a number, hence flag() instead of the plain call.
    read.flag(5, t.is_buy);
    if (read.error) return read.done();
    rows.push_back(std::move(t));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return rows;
}

DbResult<std::optional<std::string>> first_journal_date(core::UserDb& db) { return db.query_text(FIRST_JOURNAL_SQL); }

namespace {

std::expected<std::optional<domain::PlexAdvice>, std::string> read_price_history_with_trades(
    const std::filesystem::path& user_db, double broker_pct, double sales_tax_pct) {
  auto db = core::open_user_db(user_db);
  if (!db) return std::unexpected(db.error());
  std::vector<domain::PriceHistoryPoint> history;
  // The region and the type after the callback fill ?1 and ?2 in that order.
  auto h = db->each(
      PLEX_HISTORY_SQL,
      [&](const Row& row) -> DbResult<void> {
        domain::PriceHistoryPoint p;
        Reader read{row, {}};
        read(0, p.date);
        read(1, p.average);
        if (read.error) return read.done();
        history.push_back(std::move(p));
        return {};
      },
      domain::PLEX_MARKET_REGION_ID, domain::PLEX_TYPE_ID);
  if (!h) return std::unexpected(h.error());
  std::vector<domain::PlexTradeRow> trades;
  // Same date order as the history. A failure in either query gives up the advice, so it isn't
  // computed from prices without the trades.
  auto t = db->each(
      PLEX_TRADES_SQL,
      [&](const Row& row) -> DbResult<void> {
        domain::PlexTradeRow p;
        Reader read{row, {}};
        read(0, p.date);
        read(1, p.type_id);
        read(2, p.quantity);
        read(3, p.unit_price);
        read.flag(4, p.is_buy);
        if (read.error) return read.done();
        trades.push_back(std::move(p));
        return {};
      },
      domain::PLEX_TYPE_ID);
  if (!t) return std::unexpected(t.error());
  return domain::plex_advice(std::move(history), broker_pct, sales_tax_pct, trades);
}

// A double's exact bits as text, for argument keys.
std::string key_of(double v) { return std::to_string(std::bit_cast<std::uint64_t>(v)); }

}  // namespace

std::expected<std::optional<domain::PlexAdvice>, std::string> price_history_with_trades(
    const std::filesystem::path& user_db, double broker_pct, double sales_tax_pct) {
  // Read from the price history and the transactions alone: a note or a setting stored meanwhile
  // leaves it, and the views waiting while one reads take its advice.
  static core::KeptPerUserDbState<std::optional<domain::PlexAdvice>> kept{{"market_history", "transactions"}};
  // Exact bits rather than rounded text, so two fees that differ in the last digit don't share
  // advice. The space keeps the two numbers apart: "12 3" and "1 23" would otherwise both be
  // "123".
  const std::string args = key_of(broker_pct) + " " + key_of(sales_tax_pct);
  auto advice = kept.get(user_db, args, [&](const std::optional<core::UserDbState>&) {
    return read_price_history_with_trades(user_db, broker_pct, sales_tax_pct);
  });
  if (!advice) return std::unexpected(std::move(advice.error()));
  // The first star opens the result, the second the shared object. The caller gets a copy of its
  // own, which may be an empty optional.
  return **advice;
}

std::vector<domain::FinancePilot> finance_pilots(const std::vector<PilotRow>& pilots) {
  std::vector<domain::FinancePilot> out;
  out.reserve(pilots.size());
  // The fields are filled by position, so this order must match the declaration of FinancePilot.
  // The order of the pilots is kept and later becomes part of the view's key.
  for (const auto& p : pilots) out.push_back({p.name, p.character_id, p.account, p.needs_relogin});
  return out;
}

namespace {

using TradeResults = std::map<std::int64_t, domain::TypeTradeResult>;

// Atomic because the reads it counts can run on several request threads at once.
std::atomic<std::uint64_t> ARCHIVE_READS{0};

// What the finance view and the trading results are read from: kept while none of these
// tables changed (a new setting, gank or jump leaves them).
const std::vector<std::string>& wallet_tables() {
  static const std::vector<std::string> tables{"journal", "transactions", "networth", "industry_jobs"};
  return tables;
}
// A static inside a function is built at the first call, and safely so when several threads make
// it together; wallet_tables() is then built in time whatever the order of the files.
core::KeptPerUserDbState<domain::FinanceSummary>& kept_summaries() {
  static core::KeptPerUserDbState<domain::FinanceSummary> kept{wallet_tables()};
  return kept;
}
// Filled from two sides: by kept_trade_results_since for a date asked for directly, and by
// overview_of as a by-product. Both must use the plain date as the key, or neither finds what the
// other stored.
core::KeptPerUserDbState<TradeResults>& kept_trade_results() {
  static core::KeptPerUserDbState<TradeResults> kept{wallet_tables()};
  return kept;
}

// The finance view, and from the same reading of the transactions and the same matching of
// their trades the trading results since `trades_since` into `trades`.
std::expected<domain::FinanceSummary, std::string> read_networth_overview(
    const std::filesystem::path& user_db, const std::vector<domain::FinancePilot>& pilots, const std::string& today,
    double broker_fee, std::string_view trades_since, TradeResults& trades) {
  // Counted before the database is opened, so a read that fails counts too.
  ++ARCHIVE_READS;
  auto db = core::open_user_db(user_db);
  if (!db) return std::unexpected(db.error());
  domain::FinanceInputs in;
  auto latest = db->each(LATEST_WORTH_SQL, [&](const Row& row) -> DbResult<void> {
    domain::NetWorthRow n;
    Reader read{row, {}};
    read(0, n.character_id);
    read(1, n.wallet);
    read(2, n.assets);
    read(3, n.sell_orders);
    read(4, n.buy_escrow);
    read(5, n.date);
    if (read.error) return read.done();
    // std::move alone moves nothing: the id is still readable as the map key before the assignment
    // takes the row.
    in.latest[n.character_id] = std::move(n);
    return {};
  });
  if (!latest) return std::unexpected(latest.error());
  auto daily = db->each(DAILY_WORTH_SQL, [&](const Row& row) -> DbResult<void> {
    domain::DailyNetWorthRow d;
    Reader read{row, {}};
    read(0, d.date);
    read(1, d.character_id);
    read(2, d.total);
    if (read.error) return read.done();
    in.daily.push_back(std::move(d));
    return {};
  });
  if (!daily) return std::unexpected(daily.error());
  // The two whole-table reads are the cost of this view: the journal is read on a connection
  // of its own at the same time as the transactions.
  DbResult<std::vector<domain::JournalRow>> journal = std::unexpected(std::string("The journal wasn't read."));
  DbResult<std::vector<domain::TransactionRow>> transactions;
  {
    // The inner block matters: the jthread joins at its closing brace, also when the read below
    // throws, so `journal` is not looked at or destroyed while the reader may still write it.
    std::jthread reader([&] {
      try {
        // An exception leaving a thread ends the process, so it is turned into an error here. For
        // one that isn't a std::exception the text that `journal` started with stays as the error.
        auto own = core::open_user_db(user_db);
        if (!own) {
          journal = std::unexpected(own.error());
          return;
        }
        journal = journal_rows(*own);
      } catch (const std::exception& e) {
        journal = std::unexpected(std::string(e.what()));
      } catch (...) {
      }
    });
    transactions = transaction_rows(*db);
  }
  // Looked at only after both reads have ended. When both failed, the journal's error is the one
  // reported.
  if (!journal) return std::unexpected(journal.error());
  if (!transactions) return std::unexpected(transactions.error());
  in.journal = std::move(*journal);
  in.transactions = std::move(*transactions);
  // Read for its errors; the analysis takes no first date.
  if (auto first = first_journal_date(*db); !first) return std::unexpected(first.error());

  // The value as of this reading; overview_of replaces it on its copy with the one stored at the
  // time of the view.
  in.synced_at = text_setting(user_db, "finance_synced_at");
  in.broker_fee = broker_fee;
  in.industry = manufacturing_results(*db);
  in.pilots = pilots;
  in.today = today;
  // Matched once, over all transactions and not just those since `trades_since`, and used by both
  // analyses below.
  const auto sales = domain::match_trades(in.transactions);
  trades = domain::trading_by_type(in.transactions, sales, trades_since);
  return domain::analyze_finances(in, sales);
}

}  // namespace

namespace {

// The pilots' part of the kept view's key (pages ask at every view with every pilot: appended,
// not formatted).
std::string pilots_key(const std::vector<domain::FinancePilot>& pilots) {
  // The lengths keep different lists from giving the same key. "Ann" with id 71 gives "3:Ann71"
  // and "Ann7" with id 1 gives "4:Ann71"; without the lengths both would read "Ann71". A pilot
  // Ann, id 7, on account main adds " 3:Ann7 4:main", with "!" at the end when a new login is
  // needed.
  std::string key;
  for (const auto& p : pilots) {
    key += ' ';
    key += std::to_string(p.name.size());
    key += ':';
    key += p.name;
    key += std::to_string(p.character_id);
    key += ' ';
    key += std::to_string(p.account.size());
    key += ':';
    key += p.account;
    if (p.needs_relogin) key += '!';
  }
  return key;
}

// A failed read counts as an absent setting. The pointer itself is also of use: overview_of
// compares it to see whether the setting changed.
std::shared_ptr<const nlohmann::json> setting_or_none(const std::filesystem::path& path, std::string_view key) {
  auto value = core::shared_setting(path, key);
  return value ? *value : nullptr;
}

std::optional<std::string> text_of(const std::shared_ptr<const nlohmann::json>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Works in two layers: the analysis, kept per state of the wallet tables, and a copy with the sync
// settings, kept per thread. `pilots_part` must be the pilots_key of the same `pilots`, since the
// key is all that tells views of different pilots apart.
std::expected<std::shared_ptr<const domain::FinanceSummary>, std::string> overview_of(
    const std::filesystem::path& user_db, const std::vector<domain::FinancePilot>& pilots, std::string_view pilots_part,
    const std::string& today) {
  // The fee may come from outside the database (the trading pilot's skills), so it is part of
  // the key rather than of the kept result.
  const double broker_fee = load_trader_fees(user_db).broker_pct / 100.0;
  // For 2024-05-01 the key starts "10:2024-05-01 ", followed by the bits of the fee and then the
  // pilots' part.
  std::string key = fmt::format("{}:{} {}", today.size(), today, key_of(broker_fee));
  key += pilots_part;
  // The trading screens ask for the trades of the 30 days before today: they come with the view.
  const std::string trades_since = domain::shift_date(today, -30);
  auto summary = kept_summaries().get(user_db, key, [&](const std::optional<core::UserDbState>& state) {
    TradeResults trades;
    auto view = read_networth_overview(user_db, pilots, today, broker_fee, trades_since, trades);
    // Trades of a failed view are dropped, and without a known database state there is nothing to
    // file them under. They are stored for the state this reading was started with.
    if (view && state) {
      kept_trade_results().keep(user_db, *state, trades_since, std::make_shared<const TradeResults>(std::move(trades)));
    }
    return view;
  });
  if (!summary) return std::unexpected(summary.error());
  // The time and the notes of the last sync are settings, read afresh: storing them leaves the
  // tables alone. The view with them is made again only when one of them, or the kept view,
  // is another object (each thread keeps its last).
  const auto synced = setting_or_none(user_db, "finance_synced_at");
  const auto nothing = setting_or_none(user_db, FINANCE_READ_NOTHING_KEY);
  const auto notes = setting_or_none(user_db, FINANCE_SYNC_NOTES_KEY);
  // The arguments after the function are what is compared with the thread's last call. `notes` is
  // there only as that sign of change; the notes themselves are read inside.
  return kept_per_thread(
      [&] {
        // A copy, because the kept summary is shared with other threads and constant.
        auto out = std::make_shared<domain::FinanceSummary>(**summary);
        out->synced_at = text_of(synced);
        out->read_nothing_at = text_of(nothing);
        auto kept = read_kept_sync_notes(user_db, FINANCE_SYNC_NOTES_KEY);
        out->sync_notes = std::move(kept.notes);
        out->sync_notes_at = kept.seen_at;
        return std::shared_ptr<const domain::FinanceSummary>(std::move(out));
      },
      *summary, synced, nothing, notes);
}

}  // namespace

std::expected<domain::FinanceSummary, std::string> networth_overview(const std::filesystem::path& user_db,
                                                                     const std::vector<domain::FinancePilot>& pilots,
                                                                     const std::string& today) {
  // The key is built at each call here, and the whole view is copied on return;
  // fleet_networth_overview avoids both for pages that are asked for often.
  auto view = overview_of(user_db, pilots, pilots_key(pilots), today);
  if (!view) return std::unexpected(view.error());
  return **view;
}

std::expected<std::shared_ptr<const domain::FinanceSummary>, std::string> fleet_networth_overview(
    const std::filesystem::path& user_db, const std::string& today) {
  // The pilots and their part of the key, made again when the store hands out another list.
  struct Taken {
    std::vector<domain::FinancePilot> pilots;
    std::string key;
  };
  const auto rows = shared_pilot_rows();
  const Taken& taken = kept_per_thread(
      [&] {
        Taken made{finance_pilots(*rows), {}};
        // Made from the converted pilots, so key and list can't drift apart when the store hands
        // out new rows.
        made.key = pilots_key(made.pilots);
        return made;
      },
      rows);
  return overview_of(user_db, taken.pilots, taken.key, today);
}

std::expected<std::map<std::int64_t, domain::TypeTradeResult>, std::string> trade_results(
    const std::filesystem::path& user_db, std::string_view since) {
  auto results = kept_trade_results_since(user_db, since);
  if (!results) return std::unexpected(results.error());
  // Copies the whole map; use kept_trade_results_since where the shared object will do.
  return **results;
}

std::expected<std::shared_ptr<const std::map<std::int64_t, domain::TypeTradeResult>>, std::string>
kept_trade_results_since(const std::filesystem::path& user_db, std::string_view since) {
  // The key is the date alone. After a view for 2024-05-31, a call with 2024-05-01 finds the
  // trades stored with it; another date reads the transactions by itself.
  auto results = kept_trade_results().get(
      user_db, std::string(since),
      [&](const std::optional<core::UserDbState>&) -> std::expected<TradeResults, std::string> {
        ++ARCHIVE_READS;
        auto db = core::open_user_db(user_db);
        if (!db) return std::unexpected(db.error());
        auto rows = transaction_rows(*db);
        if (!rows) return std::unexpected(rows.error());
        return domain::trading_by_type(*rows, since);
      });
  if (!results) return std::unexpected(results.error());
  return *results;
}

// A view and the trades stored with it count as one read.
std::uint64_t wallet_archive_reads() { return ARCHIVE_READS.load(); }

}  // namespace kestrin::app
