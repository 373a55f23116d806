#pragma once
// The industry import: categories, groups and types (the type catalogue and pin names),
// blueprints, dogma, reprocessing, NPC stations and planetary schematics read from the static
// data archive into IndustryRows, and the writer that replaces their sixteen tables at once.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_industry_rows.hpp"
#include "core/sde/sde_schema.hpp"

namespace kestrin::core {

// The category whose types are reprocessed (ore and the like).
inline constexpr std::int64_t REPROCESS_CATEGORY = 25;

// "categories.jsonl": category id -> English name (a later id replaces).
CategoryNames build_category_names(const std::vector<nlohmann::json>& records);
// "groups.jsonl": group id -> (English name, categoryID or 0) (a later id replaces).
GroupMap build_groups(const std::vector<nlohmann::json>& records);

// "types.jsonl": appends the pi_pins rows of every named type that the pin map lists, and the
// type_info rows of the published named types; returns the reprocessing set.
TypeSet build_type_catalogue(const std::vector<nlohmann::json>& records, const GroupMap& groups,
                             const CategoryNames& categories, const PinMap& pins, IndustryRows& rows);

// The members of the industry read, in step order.
std::vector<std::string_view> sde_industry_members();
// The fields each member of the industry read keeps ("typeDogma.jsonl": see
// sde_type_dogma_fields); nullptr for a member it does not read.
const SdeMemberFilter* sde_industry_fields(std::string_view member);
// "typeDogma.jsonl": the members the dogma rows use, of the records of the given types only.
SdeMemberFilter sde_type_dogma_fields(const TypeSet& types);

// Which of the sixteen tables a write replaces: all of them; those whose rows need no
// "types.jsonl" (blueprint activities, materials and skills, invention, dogma attributes and
// effects, NPC stations, schematics and their inputs); or the others (type_bound), made of the
// type catalogue (type_info, reprocess, pi_pins) and the types' dogma (type_attrs,
// type_effects).
enum class IndustryTables { all, type_free, type_bound, type_catalogue, type_dogma };

// Hands out the records of one member for the industry read: filtered as `filter` keeps them
// or more loosely (more members or records kept), or the member reader's error text.
using SdeRecordSource =
    std::function<std::expected<SdeRecords, std::string>(std::string_view name, const SdeMemberFilter& filter)>;
// Takes rows of the industry read before it is done, with the tables they fill.
using IndustryEarlyRows = std::function<void(IndustryRows, IndustryTables)>;
// The industry read over the members `source` hands out, with the rules of the reads below.
// With `early` set, the rows that need no "types.jsonl" (IndustryTables::type_free) go to it
// as soon as they are built, then those of the type catalogue (type_catalogue) once the types
// and their materials are read, and the result holds only the types' dogma. Rows go early only
// while no error is known.
std::expected<IndustryRows, std::string> read_sde_industry(const SdeRecordSource& source,
                                                           const IndustryEarlyRows& early = nullptr);

// Reads the eleven members in order. Unreadable "planetSchematics.jsonl", "dogmaAttributes.jsonl",
// "dogmaEffects.jsonl" and "typeDogma.jsonl" count as empty; any other unreadable member ends
// the read with the member reader's text.
std::expected<IndustryRows, std::string> read_sde_industry(const SdeArchive& archive);
// The same read with the members parsed side by side, each over its own handle of the archive
// file at `archive_path` (the error of a failed open is the ZIP reader's text).
std::expected<IndustryRows, std::string> read_sde_industry(const std::filesystem::path& archive_path);

// Replaces the sixteen tables in one transaction begun with "BEGIN DEFERRED"; an error rolls
// back and the tables keep their previous rows.
std::expected<void, std::string> write_sde_industry(const std::filesystem::path& path, const IndustryRows& rows);

// The deletes and inserts of write_sde_industry on an open connection, inside a transaction
// the caller holds (the static data sync writes every group of tables in one transaction).
DbResult<void> write_sde_industry_tables(UniverseDb& db, const IndustryRows& rows,
                                         IndustryTables tables = IndustryTables::all);

}  // namespace kestrin::core
