#pragma once
// The two wallet syncs: the finance sync archives each pilot's journal, transactions and a
// daily net-worth row, and PLEX market history; the mining sync records each pilot's mining
// ledger and its growth. Each run holds its own lock; a second caller waits for the first.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/esi/esi.hpp"
#include "core/user_db.hpp"
#include "domain/finance.hpp"

namespace kestrin::app {

inline std::mutex FINANCE_SYNC_LOCK;
inline std::mutex MINING_SYNC_LOCK;

// What the finance sync's note of the PLEX history starts with ("PLEX history: {why}").
inline constexpr std::string_view PLEX_HISTORY_NOTE = "PLEX history: ";
// Transactions pages asked for one pilot in one run, at the most.
inline constexpr int TRANSACTION_PAGE_LIMIT = 1000;
// A transactions page this long may have older items behind it.
inline constexpr std::size_t TRANSACTION_PAGE_SIZE = 2500;

// One complete finance sync; one text per problem, in the order met (empty when all worked).
std::vector<std::string> finance_sync();
// One mining ledger sync of every pilot with the mining scope; the problems as above.
std::vector<std::string> mining_sync();

// The transactions ESI still has at `path`, newest first: pages by from_id until a page adds
// nothing new, holds fewer than TRANSACTION_PAGE_SIZE items, or `page_limit` pages were read.
// More new items than the read's bound (core/paged_reads) are refused, and none are kept.
core::EsiResult<std::vector<nlohmann::json>> walk_transactions(const core::EsiClient& client, const std::string& path,
                                                               int page_limit);

// Writes (or replaces) the pilot's net-worth row of that day.
core::DbResult<void> store_networth_row(core::UserDb& db, const domain::NetWorthRow& row);

}  // namespace kestrin::app
