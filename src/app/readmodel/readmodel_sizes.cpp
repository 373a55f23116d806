/*
 * Looks up each type's name and volume in the universe database and, for ships, prefers ESI's
 * packaged volume when it can be read. Types without a usable row are left out, and a database
 * that can't be opened gives an empty result.
 */
#include "app/readmodel/readmodel_sizes.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/cache.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"

namespace kestrin::app {

ItemSizes item_sizes(const std::vector<std::int64_t>& type_ids) {
  ItemSizes out;
  auto db = core::open_universe_plain();
  if (!db) return out;
  const auto cache = core::open_static_cache();
  auto client = core::public_esi();  // without one, ships keep their static volume
  for (auto type_id : type_ids) {
    std::optional<domain::ItemSize> size;
    bool ship = false;
    (void)db->each(
        "SELECT name, category_name, volume FROM type_info WHERE id = ?1",
        [&](const core::Row& row) {
          // The first row with all three columns readable wins.
          if (size) return;
          auto name = row.text(0);
          auto category = row.text(1);
          auto volume = row.f64(2);
          if (!name || !category || !volume) return;
          size = domain::ItemSize{std::move(*name), *volume};
          ship = *category == "Ship";
        },
        type_id);
    if (!size) continue;
    if (ship && client) {
      if (auto record = core::cached_static_get(cache, *client, fmt::format("/universe/types/{}", type_id))) {
        if (record->is_object()) {
          // A missing or non-numeric member leaves the static volume in place.
          if (auto v = record->find("packaged_volume"); v != record->end() && v->is_number()) {
            size->volume_m3 = v->get<double>();
          }
        }
      }
    }
    // emplace keeps the first entry when an id is given twice.
    out.emplace(type_id, std::move(*size));
  }
  return out;
}

}  // namespace kestrin::app
