/*
 * Turns parsed JSON records into the rows of the schematic, reprocessing and station tables,
 * without touching the database. Each builder skips records that have no id and appends to the
 * caller's IndustryRows, so running one twice doubles its rows. build_station_operations has to
 * run before build_npc_stations, which looks up each station's operation in its result.
 */
#include "core/sde/sde_stations.hpp"

#include "core/sde/sde_archive.hpp"

namespace kestrin::core {
namespace {

// Null stands for both a missing member and one that is not an array, so callers skip the loop and
// still keep the record.
const nlohmann::json* array_field(const nlohmann::json& value, std::string_view key) {
  const auto* v = sde_field(value, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

}  // namespace

void build_pi_schematics(const std::vector<nlohmann::json>& records, IndustryRows& rows, PinMap& pins) {
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    PiSchematicRow row;
    row.id = *id;
    if (const auto* types = array_field(rec, "types")) {
      for (const auto& t : *types) {
        std::int64_t type_id = sde_integer_or_0(t, "_key");
        std::int64_t qty = sde_integer_or_0(t, "quantity");
        // An entry not flagged as input is taken as the output. The row has room for one, so the
        // last such entry wins: two inputs and one output give two pi_inputs rows and one
        // schematic.
        if (sde_true_flag(t, "isInput")) {
          rows.pi_inputs.push_back({*id, type_id, qty});
        } else {
          row.output_id = type_id;
          row.output_qty = qty;
        }
      }
    }
    if (const std::string* name = sde_name(rec)) row.name = *name;
    row.cycle = sde_integer_or_0(rec, "cycleTime");
    rows.pi_schematics.push_back(std::move(row));
    if (const auto* list = array_field(rec, "pins")) {
      for (const auto& p : *list) {
        // Inverts the relation: the record lists its pins, while the map gives the schematics of
        // each pin, in record order.
        if (auto pin = sde_integer(&p)) pins[*pin].push_back(*id);
      }
    }
  }
}

void build_reprocess(const std::vector<nlohmann::json>& records, const TypeSet& reprocessing_set, IndustryRows& rows) {
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    // Materials are kept only for types in the caller's set.
    if (!id || !reprocessing_set.contains(*id)) continue;
    if (const auto* materials = array_field(rec, "materials")) {
      for (const auto& m : *materials) {
        rows.reprocess.push_back({*id, sde_integer_or_0(m, "materialTypeID"), sde_integer_or_0(m, "quantity")});
      }
    }
  }
}

StationOperations build_station_operations(const std::vector<nlohmann::json>& records) {
  StationOperations ops;
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    StationOperation op;
    if (const auto* services = array_field(rec, "services")) {
      for (const auto& s : *services) {
        if (auto service = sde_integer(&s)) op.services.insert(*service);
      }
    }
    op.name = sde_english_name(rec, "operationName").value_or(std::string());
    // A repeated id replaces the earlier operation.
    ops[*id] = std::move(op);
  }
  return ops;
}

void build_npc_stations(const std::vector<nlohmann::json>& records, const StationOperations& operations,
                        IndustryRows& rows) {
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    NpcStationRow row;
    row.id = *id;
    row.system_id = sde_integer_or_0(rec, "solarSystemID");
    row.owner_id = sde_integer_or_0(rec, "ownerID");
    // A station whose operation is unknown is still written, with the row's default name and
    // flags.
    if (auto op = operations.find(sde_integer_or_0(rec, "operationID")); op != operations.end()) {
      row.operation = op->second.name;
      row.factory = op->second.services.contains(FACTORY_SERVICE);
      row.lab = op->second.services.contains(LAB_SERVICE);
    }
    // 0.5 and 0.05 are used when the record gives no number.
    row.reprocess_eff = sde_number(rec, "reprocessingEfficiency").value_or(0.5);
    row.reprocess_take = sde_number(rec, "reprocessingStationsTake").value_or(0.05);
    rows.npc_stations.push_back(std::move(row));
  }
}

}  // namespace kestrin::core
