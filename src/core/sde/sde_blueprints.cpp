/*
 * Turns blueprint records into flat rows for the industry tables. Each record with a usable id is
 * walked once: its invention part fills the inv_* lists, then the stored activities fill the bp_*
 * lists, with the append helpers copying materials and skills for both. Rows are appended and
 * nothing in `rows` is cleared, so a second call with the same records would double them.
 */
#include "core/sde/sde_blueprints.hpp"

#include <array>
#include <string_view>

#include "core/sde/sde_archive.hpp"

namespace kestrin::core {
namespace {

constexpr std::array<std::string_view, 4> STORED_ACTIVITIES = {"manufacturing", "research_material", "research_time",
                                                               "copying"};

// The elements of an array member; nothing when the member is missing or no array.
const nlohmann::json* array_field(const nlohmann::json& value, std::string_view key) {
  const auto* v = sde_field(value, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

void append_materials(const nlohmann::json& activity, std::int64_t bp, std::vector<MaterialRow>& out) {
  if (const auto* list = array_field(activity, "materials")) {
    for (const auto& m : *list) out.push_back({bp, sde_integer_or_0(m, "typeID"), sde_integer_or_0(m, "quantity")});
  }
}

void append_skills(const nlohmann::json& activity, std::int64_t bp, std::vector<SkillRow>& out) {
  if (const auto* list = array_field(activity, "skills")) {
    for (const auto& s : *list) out.push_back({bp, sde_integer_or_0(s, "typeID"), sde_integer_or_0(s, "level")});
  }
}

}  // namespace

void build_blueprints(const std::vector<nlohmann::json>& records, IndustryRows& rows) {
  for (const auto& rec : records) {
    auto bp_id = sde_integer(rec, "blueprintTypeID");
    // A record without blueprintTypeID falls back to its own record id; with neither there is no
    // key for its rows, so it is skipped.
    if (!bp_id) bp_id = sde_record_id(rec);
    if (!bp_id) continue;
    const std::int64_t bp = *bp_id;
    const auto* activities = sde_field(rec, "activities");
    if (activities == nullptr || !activities->is_object()) continue;

    if (const auto* invention = sde_field(*activities, "invention")) {
      const std::int64_t time = sde_integer_or_0(*invention, "time");
      if (const auto* products = array_field(*invention, "products")) {
        // One row per product: an invention with two products gives two rows with the same time,
        // while its materials and skills are stored once for the blueprint.
        for (const auto& p : *products) {
          std::int64_t runs = sde_integer_or_0(p, "quantity");
          // A quantity of 0 or less becomes 1, so a stored row never has fewer than 1 run.
          if (runs < 1) runs = 1;
          rows.inv_activity.push_back(
              {bp, sde_integer_or_0(p, "typeID"), runs, sde_number_or_0(p, "probability"), time});
        }
      }
      append_materials(*invention, bp, rows.inv_materials);
      append_skills(*invention, bp, rows.inv_skills);
    }

    for (std::string_view name : STORED_ACTIVITIES) {
      const auto* activity = sde_field(*activities, name);
      if (activity == nullptr) continue;
      BpActivityRow row;
      row.bp_id = bp;
      row.activity = std::string(name);
      row.time = sde_integer_or_0(*activity, "time");
      // Only the first product is kept. The emptiness test matters because front() must not be
      // called on an empty array; without products the row keeps its default product fields.
      if (const auto* products = array_field(*activity, "products"); products != nullptr && !products->empty()) {
        const auto& first = products->front();
        row.product_id = sde_integer_or_0(first, "typeID");
        row.product_qty = sde_integer_or_0(first, "quantity");
      }
      rows.bp_activity.push_back(std::move(row));
      // The other activities store just their row; their materials and skills are left out.
      if (name == "manufacturing") {
        append_materials(*activity, bp, rows.bp_materials);
        append_skills(*activity, bp, rows.bp_skills);
      }
    }
  }
}

}  // namespace kestrin::core
