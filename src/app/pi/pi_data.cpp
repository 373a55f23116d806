// The planetary-industry view of the static data: recipes, type ids by name and volumes.
#include "app/pi/pi_data.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/sde/sde_sync.hpp"
#include "domain/text.hpp"

namespace kestrin::app {

// Turns rows of the static-data database into recipes, a name lookup and single volumes, skipping
// rows where a needed column is missing. Callers open the database with connect_universe, which
// gives an in-memory one without tables when the file is absent, so the later queries fail with an
// error. load_pi_recipes fills a map keyed by schematic id first, because its two further queries
// only add inputs and planet types to recipes already there.
std::expected<core::UniverseDb, std::string> connect_universe() {
  std::error_code ec;
  if (!std::filesystem::exists(core::universe_db_path(), ec))
    return core::Db::open(":memory:", core::DbOpenOptions{.wal = false});
  return core::open_universe_plain();
}

std::expected<std::vector<PiRecipe>, std::string> load_pi_recipes(core::UniverseDb& db) {
  std::map<std::int64_t, PiRecipe> by_id;
  auto read = db.each("SELECT id, name, cycle, output_id, output_qty FROM pi_schematics", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto name = row.text(1);
    auto cycle = row.i64(2);
    auto out = row.i64(3);
    auto qty = row.i64(4);
    if (!id || !name || !cycle || !out || !qty) return;
    PiRecipe r;
    r.id = *id;
    r.name = std::move(*name);
    r.cycle = static_cast<double>(*cycle);
    r.output_id = *out;
    r.output_qty = *qty;
    by_id.insert_or_assign(r.id, std::move(r));
  });
  // A failed query and a table without one usable row give the same message, so a database still
  // waiting for its data reads as not loaded.
  if (!read || by_id.empty()) return std::unexpected(core::static_data_without("PI schematics", PI_RECIPES_NOT_LOADED));

  auto inputs = db.each("SELECT schematic_id, type_id, qty FROM pi_inputs", [&](const core::Row& row) {
    auto s = row.i64(0);
    auto t = row.i64(1);
    auto q = row.i64(2);
    if (!s || !t || !q) return;
    if (auto it = by_id.find(*s); it != by_id.end()) it->second.inputs.emplace_back(*t, *q);
  });
  if (!inputs) return std::unexpected(inputs.error());

  auto pins = db.each("SELECT schematic_id, pin_name FROM pi_pins", [&](const core::Row& row) {
    auto s = row.i64(0);
    auto name = row.text(1);
    if (!s || !name) return;
    auto it = by_id.find(*s);
    if (it == by_id.end()) return;
    // The planet type is the pin name's first word: " Barren Launchpad" gives "Barren". A type
    // already listed is not added again, since several pins can share it.
    std::string_view rest = domain::trim_unicode(*name);
    std::size_t end = 0;
    while (end < rest.size() && domain::unicode_space_len(rest.substr(end)) == 0) ++end;
    std::string word(rest.substr(0, end));
    auto& types = it->second.planet_types;
    if (!word.empty() && std::find(types.begin(), types.end(), word) == types.end()) types.push_back(word);
  });
  if (!pins) return std::unexpected(pins.error());

  std::vector<PiRecipe> out;
  out.reserve(by_id.size());
  // Walking the map returns the recipes in ascending id order.
  for (auto& [id, r] : by_id) out.push_back(std::move(r));
  return out;
}

core::DbResult<std::map<std::string, std::int64_t>> type_ids_by_name(core::UniverseDb& db) {
  std::map<std::string, std::int64_t> ids;
  auto r = db.each("SELECT id, name FROM type_info", [&](const core::Row& row) {
    auto id = row.i64(0);
    auto name = row.text(1);
    // When two types share a name, the row read last wins.
    if (id && name) ids.insert_or_assign(std::move(*name), *id);
  });
  if (!r) return std::unexpected(r.error());
  return ids;
}

core::DbResult<std::optional<double>> type_volume(core::UniverseDb& db, std::int64_t type_id) {
  std::optional<double> volume;
  auto r = db.each(
      "SELECT volume FROM type_info WHERE id = ?1",
      [&](const core::Row& row) {
        // The first non-null volume stays; a null one leaves the result empty, as an unknown id
        // does.
        if (volume) return;
        if (auto v = row.f64(0)) volume = *v;
      },
      type_id);
  if (!r) return std::unexpected(r.error());
  return volume;
}

}  // namespace kestrin::app
