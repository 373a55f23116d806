#pragma once
// Reprocessing yields, NPC stations with the services of their operations, and planetary
// schematics with the pins that run them.
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sde/sde_industry_rows.hpp"

namespace kestrin::core {

// The service ids that make a station a factory and a laboratory.
inline constexpr std::int64_t FACTORY_SERVICE = 14;
inline constexpr std::int64_t LAB_SERVICE = 15;

// "planetSchematics.jsonl" -> pi_schematics and pi_inputs; each schematic id is added to the
// pin map's list of every pin type it names.
void build_pi_schematics(const std::vector<nlohmann::json>& records, IndustryRows& rows, PinMap& pins);

// "typeMaterials.jsonl" -> reprocess, for the types in the reprocessing set only.
void build_reprocess(const std::vector<nlohmann::json>& records, const TypeSet& reprocessing_set, IndustryRows& rows);

// "stationOperations.jsonl" -> operation id to (name, services); a later id replaces.
StationOperations build_station_operations(const std::vector<nlohmann::json>& records);

// "npcStations.jsonl" -> npc_stations.
void build_npc_stations(const std::vector<nlohmann::json>& records, const StationOperations& operations,
                        IndustryRows& rows);

}  // namespace kestrin::core
