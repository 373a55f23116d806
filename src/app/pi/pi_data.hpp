#pragma once
// The planetary-industry view of the static data: recipes, type ids by name and volumes.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sde/sde_schema.hpp"
#include "domain/pi.hpp"

namespace kestrin::app {

using domain::PiRecipe;

inline constexpr std::string_view PI_RECIPES_NOT_LOADED =
    "The SDE hasn't loaded PI recipes yet. It updates on start (status bar); try again in a few minutes.";

// Opens universe.db; a missing file is never created here but reads as an empty database.
std::expected<core::UniverseDb, std::string> connect_universe();
std::expected<std::vector<PiRecipe>, std::string> load_pi_recipes(core::UniverseDb& db);
// Item name (exact text) -> type id; the database's error when the table can't be read.
core::DbResult<std::map<std::string, std::int64_t>> type_ids_by_name(core::UniverseDb& db);
// The volume of one type in m³, or nothing for an unknown type; the error of a failed read.
core::DbResult<std::optional<double>> type_volume(core::UniverseDb& db, std::int64_t type_id);

}  // namespace kestrin::app
