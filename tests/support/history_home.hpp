#pragma once
// The stored history of a long-played home, for the benchmarks and for the tests that walk such
// a home: a wallet archive (transactions, journal, daily net worth, finished jobs) and stored
// ganks in a gank-watch area with their attackers' affiliations and names cached.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gankers/gank_settings.hpp"
#include "domain/finance.hpp"

namespace kestrin::test {

// The shape of a synthetic wallet archive: `rows` transactions and as many journal rows over
// `days` days up to `today`, for `pilots` pilots (ids from `first_pilot`) trading `types` types
// (ids from 34), a net-worth row per pilot and day and `jobs` finished manufacturing jobs of the
// first pilot.
struct WalletShape {
  int rows = 500'000;
  int pilots = 20;
  int types = 2'000;
  int days = 730;
  int jobs = 5'000;
  std::int64_t first_pilot = 90'000'000;
  std::string today = "2026-03-31";
};

// The pilots of the archive, as the finance views take them.
std::vector<domain::FinancePilot> wallet_pilots(const WalletShape& shape);

// Writes the archive into the user database at `path` unless it already holds `rows` journal
// rows (kept from a run before); throws with the database's error.
void ensure_wallet_archive(const std::filesystem::path& path, const WalletShape& shape);

// Stores `count` ganks of 10 attackers each (killmail ids from `first_id`) in the area's
// systems, timed at random over the `days` days before now, into the configured user database
// in one transaction; their 20,000 pilots are a third each in alliances, player corporations
// and NPC corporations, and every pilot's affiliation goes into the affiliation cache and every
// name into the static cache. False when they can't be stored.
bool store_synthetic_ganks(const app::Area& area, std::int64_t first_id, std::int64_t count, double days,
                           std::uint64_t seed);

}  // namespace kestrin::test
