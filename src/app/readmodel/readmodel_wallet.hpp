#pragma once
// Reads of the wallet archive in the user database (journal, transactions, net worth, PLEX
// market history, finished manufacturing jobs) and the analyses that the finance, PLEX and
// trading screens show from them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/readmodel/pilot_list.hpp"
#include "core/user_db.hpp"
#include "domain/finance.hpp"
#include "domain/plex.hpp"

namespace kestrin::app {

// The setting that holds the time of the last finance sync when it read no pilot's wallet (null
// once a sync reads one); "finance_synced_at" holds the last that did.
inline constexpr std::string_view FINANCE_READ_NOTHING_KEY = "finance_read_nothing_at";

// Whole tables from an open connection, or the first error (no partial list).
core::DbResult<std::vector<domain::JournalRow>> journal_rows(core::UserDb& db);
core::DbResult<std::vector<domain::TransactionRow>> transaction_rows(core::UserDb& db);
// The earliest journal date as stored, nothing for an empty journal.
core::DbResult<std::optional<std::string>> first_journal_date(core::UserDb& db);

// The PLEX advice from the archived history and every pilot's PLEX trades (fees in percent);
// nothing with fewer than 30 days of history.
std::expected<std::optional<domain::PlexAdvice>, std::string> price_history_with_trades(
    const std::filesystem::path& user_db, double broker_pct, double sales_tax_pct);

// The pilots as the finance view takes them (name, character id, account, whether the login
// no longer works).
std::vector<domain::FinancePilot> finance_pilots(const std::vector<PilotRow>& pilots);

// The finance view of these pilots on this day ("YYYY-MM-DD"), with the last sync's notes. Kept
// while the wallet tables (journal, transactions, networth, industry_jobs) stay as they were:
// one caller reads them while others asking for the same view wait for it, and the same reading
// gives the trading results since 30 days before that day for trade_results.
std::expected<domain::FinanceSummary, std::string> networth_overview(const std::filesystem::path& user_db,
                                                                     const std::vector<domain::FinancePilot>& pilots,
                                                                     const std::string& today);

// The same view for every stored pilot (shared_pilot_rows), as one object: the same object
// while neither the wallet tables, the pilots, the fee nor the last sync's settings changed.
std::expected<std::shared_ptr<const domain::FinanceSummary>, std::string> fleet_networth_overview(
    const std::filesystem::path& user_db, const std::string& today);

// The per-type trading figures since the date ("YYYY-MM-DD"), kept in the same way.
std::expected<std::map<std::int64_t, domain::TypeTradeResult>, std::string> trade_results(
    const std::filesystem::path& user_db, std::string_view since);
// The same figures as the kept object itself, for pages that read them at every view (a
// long-played wallet trades thousands of types).
std::expected<std::shared_ptr<const std::map<std::int64_t, domain::TypeTradeResult>>, std::string>
kept_trade_results_since(const std::filesystem::path& user_db, std::string_view since);

// How often those two read the wallet archive from the database, for tests.
std::uint64_t wallet_archive_reads();

}  // namespace kestrin::app
