#pragma once
// The mining ledger in the user database: the store that records each check's growth as ticks,
// and the overview the mining screen shows from the ledger and the last 30 days of ticks.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domain/mining.hpp"

namespace kestrin::app {

// Stores the pilot's new totals and the check time, with one tick per total that grew since
// the previous check (none on the first check), all in one transaction. The ticks written.
std::expected<std::size_t, std::string> store_mining_ledger(const std::filesystem::path& user_db,
                                                            std::int64_t character_id,
                                                            const domain::MiningLedgerTotals& totals, double now);

// The mining screen's figures at this time, as one object: the same object while nothing they
// are made from changed (the ledger and ticks, the pilots, prices, names, the day, the ticks of
// the last week and the last sync's notes).
std::expected<std::shared_ptr<const domain::MiningSummary>, std::string> kept_mining_overview(
    const std::filesystem::path& user_db, const std::vector<domain::MiningPilot>& pilots, double now);
// The same figures as a copy.
std::expected<domain::MiningSummary, std::string> mining_overview(const std::filesystem::path& user_db,
                                                                  std::vector<domain::MiningPilot> pilots, double now);

}  // namespace kestrin::app
