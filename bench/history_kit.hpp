#pragma once
// The stored history of a long-played home for the benchmarks: a wallet archive (transactions,
// journal, daily net worth, finished jobs), stored ganks in a gank-watch area with their
// attackers' affiliations cached, and a full PI scan result.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gankers/gank_settings.hpp"
#include "app/pi/pi_plan.hpp"
#include "domain/finance.hpp"

namespace kestrin::bench {

// The shape of a synthetic wallet archive: `rows` transactions and as many journal rows over
// `days` days up to `today`, for `pilots` pilots (ids from 90,000,000) trading `types` types,
// a net-worth row per pilot and day and 5,000 finished manufacturing jobs.
struct WalletShape {
  int rows = 500'000;
  int pilots = 20;
  int types = 2'000;
  int days = 730;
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

// The gank-watch settings whose area is the largest around the first 20 of 200 random
// high-security centres of the star map (`centres` gets all 200); nothing without a map.
std::optional<app::Cfg> busiest_gank_cfg(std::vector<std::string>* centres = nullptr);

// A full PI scan result: 40 finder rows, 3 plan systems of 10 planets, 5 pilots (ids from
// 90,000,000) with 6 colonies each, 4 chains per planet and 5 per planet type.
app::PiScanResult pi_scan_fixture();

// Puts the planetary commodity the fixture's chains sell (Mechanical Parts, 3689) into the
// configured universe.db and a year of pi_daily for the fixture's colonies into the user
// database. False when either can't be written.
bool store_pi_fixture_rows(double now);

}  // namespace kestrin::bench
