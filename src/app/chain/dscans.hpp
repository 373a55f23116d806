#pragma once
// The D-scans stored per system in the table dscans (the newest 5 of a system, none older than
// 3 days at the time of a save) and the D-scan panel of the chain page.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/db.hpp"

namespace kestrin::app {

// Stores the paste for the system and trims the table; the answer text either way.
std::string save_dscan(const std::filesystem::path& db_path, std::int64_t system_id, const std::string& text,
                       double now);
std::string save_dscan(std::int64_t system_id, const std::string& text);

// The panel with every stored scan of the system, newest first; `universe` classifies the rows
// (nothing: none is classified).
std::string render_dscan_panel(const std::filesystem::path& db_path, std::int64_t system_id, core::Db* universe,
                               double now);
std::string render_dscan_panel(std::int64_t system_id, core::Db* universe, double now);

}  // namespace kestrin::app
