#pragma once
// The stored history of a long-played home for the benchmarks: the wallet archive and stored
// ganks of support/history_home, the busiest gank-watch area of the synthetic star map, and a
// full PI scan result with a year of colony readings.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gankers/gank_settings.hpp"
#include "app/pi/pi_plan.hpp"
#include "domain/finance.hpp"
#include "support/history_home.hpp"

namespace kestrin::bench {

// The wallet archive and the stored ganks of the history, as the tests that walk such a home
// write them.
using test::ensure_wallet_archive;
using test::store_synthetic_ganks;
using test::wallet_pilots;
using test::WalletShape;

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
