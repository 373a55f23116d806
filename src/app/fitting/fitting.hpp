#pragma once
// The fit calculator's data and work: the dogma tables read from universe.db (kept for the
// state of the file they were read from), a pasted fit computed for a pilot's skills or for all
// skills at V, and saved in-game fittings turned into EFT text.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/dogma_tables.hpp"
#include "domain/fitstats.hpp"

namespace kestrin::app {

inline constexpr std::string_view NO_FITTING_DATA =
    "The star map has no fitting data yet; it reloads by itself after this update.";

using DogmaLoad = std::expected<domain::DogmaTables, std::string>;

// Reads the five dogma tables of universe.db, opened read-only (a missing file stays missing):
// the database's error text when the file can't be opened or a statement fails, NO_FITTING_DATA
// when no effect could be read.
DogmaLoad load_dogma_tables(const std::filesystem::path& universe_db);
DogmaLoad load_dogma_tables();

// DOGMA_DATA: the load result for universe.db as it is now. One load per state of the file
// (concurrent first users wait for it); a changed or replaced file is read again, while a
// computation under way keeps the tables it got.
std::shared_ptr<const DogmaLoad> dogma_data();
// Forgets the kept result (the next user loads again).
void forget_dogma_data();

// A computed fit and whose skills it used.
struct FitReport {
  std::string pilot_name;
  domain::FitStats stats;
};

// The fit statistics of the pasted text for the pilot selector ("", "all5" or a character id):
// the tables' load error, the paste's error, "Unknown ship: {}", "Pick a pilot.", the pilot's
// ESI client error or "Couldn't read {}'s skills: {}".
std::expected<FitReport, std::string> calculate_fit(std::string_view eft_text, std::string_view pilot);

// A saved in-game fitting as EFT text; nothing when it can't be written or the tables are not loaded.
std::optional<std::string> fitting_to_eft(const nlohmann::json& fitting);

}  // namespace kestrin::app
