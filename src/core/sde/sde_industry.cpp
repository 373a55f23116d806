/*
 * Reads the industry members of the archive into rows and writes those rows to the database
 * tables. The core read takes a record source, so the same steps run over an open archive or over
 * members parsed in parallel. Rows that need no type data are built first, then the type
 * catalogue, then the dogma rows of the types found there; with an `early` callback the first two
 * groups are handed over as soon as they are done. Writing follows the same three groups, so each
 * batch can replace its own tables without touching the others.
 */
#include "core/sde/sde_industry.hpp"

#include <array>
#include <exception>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/sde/sde_blueprints.hpp"
#include "core/sde/sde_dogma.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_stations.hpp"

namespace kestrin::core {

// Records without an id or a name are skipped. When an id occurs twice, the later name replaces
// the earlier one.
CategoryNames build_category_names(const std::vector<nlohmann::json>& records) {
  CategoryNames names;
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    const std::string* name = sde_name(rec);
    if (!id || name == nullptr) continue;
    names[*id] = *name;
  }
  return names;
}

GroupMap build_groups(const std::vector<nlohmann::json>& records) {
  GroupMap groups;
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    const std::string* name = sde_name(rec);
    if (!id || name == nullptr) continue;
    // A group without categoryID is kept with category 0, so its name can still be found; a
    // repeated id takes the later record.
    groups[*id] = GroupInfo{*name, sde_integer_or_0(rec, "categoryID")};
  }
  return groups;
}

// Joins each type to its group, and through the group's category id to the category name, so both
// maps must be complete before this runs. Appends to type_info and pi_pins, and returns the ids of
// the published types in REPROCESS_CATEGORY, which build_reprocess takes as its selection.
TypeSet build_type_catalogue(const std::vector<nlohmann::json>& records, const GroupMap& groups,
                             const CategoryNames& categories, const PinMap& pins, IndustryRows& rows) {
  TypeSet reprocessing;
  for (const auto& rec : records) {
    auto id = sde_record_id(rec);
    const std::string* name = sde_name(rec);
    if (!id || name == nullptr) continue;
    // Comes before the published test, so an unpublished pin type still gets its pi_pins rows. A
    // type listed for two schematics gives two rows with the same id and name.
    if (auto p = pins.find(*id); p != pins.end()) {
      for (std::int64_t schematic : p->second) rows.pi_pins.push_back({schematic, *id, *name});
    }
    if (!sde_true_flag(rec, "published")) continue;

    TypeInfoRow t;
    t.id = *id;
    t.name = *name;
    t.group_id = sde_integer_or_0(rec, "groupID");
    // A type with an unknown group stays in the catalogue, with the default group name and
    // category of a fresh row, but can't enter the reprocessing set.
    if (auto g = groups.find(t.group_id); g != groups.end()) {
      t.group_name = g->second.name;
      t.category_id = g->second.category_id;
      if (t.category_id == REPROCESS_CATEGORY) reprocessing.insert(t.id);
    }
    if (auto c = categories.find(t.category_id); c != categories.end()) t.category_name = c->second;
    // Stays empty when the record has no metaGroupID, so absence remains distinct from group 0.
    t.meta_group = sde_integer(rec, "metaGroupID");
    t.portion = sde_integer_or_0(rec, "portionSize");
    // Keeps the portion at 1 or more: a size read as 0 is stored as 1, while 100 stays 100.
    if (t.portion < 1) t.portion = 1;
    t.volume = sde_number_or_0(rec, "volume");
    // Only the presence of a market group is stored, not which one it is.
    t.market = sde_integer(rec, "marketGroupID").has_value();
    rows.type_info.push_back(std::move(t));
  }
  return reprocessing;
}

namespace {

// The fields each member's builder reads: the rest of a record is dropped while it is parsed.
const SdeMemberFilter CATEGORY_FIELDS{{"_key", "name"}, {"name"}};
// These lists must cover whatever the matching builder looks up. A field read there but not named
// here is gone before the builder runs, and the lookup then behaves as if the record never had it.
const SdeMemberFilter GROUP_FIELDS{{"_key", "name", "categoryID"}, {"name"}};
const SdeMemberFilter SCHEMATIC_FIELDS{{"_key", "name", "cycleTime", "types", "pins"}, {"name"}};
const SdeMemberFilter TYPE_FIELDS{
    {"_key", "name", "published", "groupID", "metaGroupID", "portionSize", "volume", "marketGroupID"}, {"name"}};
const SdeMemberFilter BLUEPRINT_FIELDS{{"_key", "blueprintTypeID", "activities"}, {}};
const SdeMemberFilter ATTRIBUTE_FIELDS{{"_key", "name", "defaultValue", "stackable", "highIsGood"}, {}};
const SdeMemberFilter EFFECT_FIELDS{{"_key", "name", "effectCategoryID", "modifierInfo"}, {}};
// "typeDogma.jsonl" keeps these, of the records of the dogma set (sde_type_dogma_fields).
const SdeMemberFilter TYPE_DOGMA_FIELDS{{"_key", "dogmaAttributes", "dogmaEffects"}, {}};
const SdeMemberFilter TYPE_MATERIAL_FIELDS{{"_key", "materials"}, {}};
const SdeMemberFilter OPERATION_FIELDS{{"_key", "services", "operationName"}, {"operationName"}};
const SdeMemberFilter STATION_FIELDS{
    {"_key", "solarSystemID", "ownerID", "operationID", "reprocessingEfficiency", "reprocessingStationsTake"}, {}};

using Records = std::vector<nlohmann::json>;
using MemberResult = std::expected<SdeRecords, std::string>;

// Ties an archive member to its field filter. The filter is held by pointer, which works because
// the filters are constants of this file. read_sde_industry picks the entries of MEMBERS by
// position, such as 3 for "types.jsonl", so inserting or moving an entry means changing those
// indices too.
struct MemberRead {
  std::string_view name;
  const SdeMemberFilter* filter;
};

// Every member of the read, in step order.
const std::array<MemberRead, 11> MEMBERS = {{{"categories.jsonl", &CATEGORY_FIELDS},
                                             {"groups.jsonl", &GROUP_FIELDS},
                                             {"planetSchematics.jsonl", &SCHEMATIC_FIELDS},
                                             {"types.jsonl", &TYPE_FIELDS},
                                             {"blueprints.jsonl", &BLUEPRINT_FIELDS},
                                             {"dogmaAttributes.jsonl", &ATTRIBUTE_FIELDS},
                                             {"dogmaEffects.jsonl", &EFFECT_FIELDS},
                                             {"typeDogma.jsonl", &TYPE_DOGMA_FIELDS},
                                             {"typeMaterials.jsonl", &TYPE_MATERIAL_FIELDS},
                                             {"stationOperations.jsonl", &OPERATION_FIELDS},
                                             {"npcStations.jsonl", &STATION_FIELDS}}};

}  // namespace

std::vector<std::string_view> sde_industry_members() {
  std::vector<std::string_view> names;
  for (const auto& m : MEMBERS) names.push_back(m.name);
  return names;
}

// Returns null for a name that is not in MEMBERS, so a caller has to test the result before using
// it.
const SdeMemberFilter* sde_industry_fields(std::string_view member) {
  for (const auto& m : MEMBERS) {
    if (m.name == member) return m.filter;
  }
  return nullptr;
}

// Adds an id test to the plain field filter, so records outside `types` or without an id are
// rejected. The test holds a reference to `types`, not a copy: the set must outlive the returned
// filter.
SdeMemberFilter sde_type_dogma_fields(const TypeSet& types) {
  SdeMemberFilter f = TYPE_DOGMA_FIELDS;
  f.keep_id = [&types](std::optional<std::int64_t> id) { return id && types.contains(*id); };
  return f;
}

namespace {

// Moves the lists of `from` into the empty lists of `to`.
void merge_type_free_rows(IndustryRows& from, IndustryRows& to) {
  // These are the lists that write_sde_industry_tables marks as type_free. A new list in that
  // group needs a line here as well, or its rows are lost whenever the read runs without `early`.
  to.bp_activity = std::move(from.bp_activity);
  to.bp_materials = std::move(from.bp_materials);
  to.bp_skills = std::move(from.bp_skills);
  to.inv_activity = std::move(from.inv_activity);
  to.inv_materials = std::move(from.inv_materials);
  to.inv_skills = std::move(from.inv_skills);
  to.dogma_attrs = std::move(from.dogma_attrs);
  to.dogma_effects = std::move(from.dogma_effects);
  to.npc_stations = std::move(from.npc_stations);
  to.pi_schematics = std::move(from.pi_schematics);
  to.pi_inputs = std::move(from.pi_inputs);
}

}  // namespace

std::expected<IndustryRows, std::string> read_sde_industry(const SdeRecordSource& member,
                                                           const IndustryEarlyRows& early) {
  auto required = [&](const MemberRead& m) { return member(m.name, *m.filter); };
  // An optional member: unreadable counts as no records.
  const Records none;
  // Never returns null, so callers can dereference the result directly. The fallback pointer has a
  // deleter that does nothing, because `none` is a local; it must not be kept beyond this call.
  auto optional = [&](const MemberRead& m, const SdeMemberFilter& filter) -> SdeRecords {
    auto records = member(m.name, filter);
    if (records && *records) return *records;
    return SdeRecords(&none, [](const Records*) {});
  };

  // The rows that need no types come first, so that they can be stored while the types are
  // still being read; each list is filled by one step, so the order of the steps changes no
  // row, and an error is still the first in step order.
  IndustryRows type_free;
  PinMap pins;
  // Fills `pins` as well as the rows. build_type_catalogue needs that map to recognise pin types,
  // so this step has to stay ahead of it.
  build_pi_schematics(*optional(MEMBERS[2], *MEMBERS[2].filter), type_free, pins);
  std::optional<std::string> blueprints_error;
  std::optional<std::string> operations_error;
  std::optional<std::string> stations_error;
  // A failure here is held back instead of returned, since categories, groups and types come
  // earlier in the order of errors. If both blueprints and groups are unreadable, the caller gets
  // the groups error.
  if (auto blueprints = required(MEMBERS[4])) {
    build_blueprints(**blueprints, type_free);
  } else {
    blueprints_error = blueprints.error();
  }
  build_dogma_attrs(*optional(MEMBERS[5], *MEMBERS[5].filter), type_free);
  build_dogma_effects(*optional(MEMBERS[6], *MEMBERS[6].filter), type_free);
  {
    // Both members are requested before either is judged, so each error is known on its own.
    // Station rows need the operations map, hence they are built only when both reads succeeded.
    auto operations = required(MEMBERS[9]);
    auto stations = required(MEMBERS[10]);
    if (!operations) operations_error = operations.error();
    if (!stations) stations_error = stations.error();
    if (operations && stations) build_npc_stations(**stations, build_station_operations(**operations), type_free);
  }
  const bool type_free_done = !blueprints_error && !operations_error && !stations_error;
  // A held-back error means the read will fail in the end, so incomplete type-free rows are never
  // handed over.
  if (type_free_done && early) {
    early(std::move(type_free), IndustryTables::type_free);
    type_free = IndustryRows{};
  }

  IndustryRows rows;
  CategoryNames categories;
  GroupMap groups;
  TypeSet reprocessing;
  {
    auto records = required(MEMBERS[0]);
    if (!records) return std::unexpected(records.error());
    categories = build_category_names(**records);
  }
  {
    auto records = required(MEMBERS[1]);
    if (!records) return std::unexpected(records.error());
    groups = build_groups(**records);
  }
  {
    auto records = required(MEMBERS[3]);
    if (!records) return std::unexpected(records.error());
    reprocessing = build_type_catalogue(**records, groups, categories, pins, rows);
  }
  // Now that the members ahead of it have been read, the blueprints error takes its turn.
  if (blueprints_error) return std::unexpected(*blueprints_error);
  // The reprocessing rows come before the dogma rows: the dogma member is optional, so the
  // first error in step order is the same.
  {
    auto records = required(MEMBERS[8]);
    if (!records) return std::unexpected(records.error());
    build_reprocess(**records, reprocessing, rows);
  }
  // Has to be computed before type_info is moved into the catalogue below; afterwards the list
  // would be empty and no type would get dogma rows.
  const TypeSet dogma_set = dogma_type_set(rows.type_info);
  if (type_free_done && early) {
    // The type rows are stored while the dogma records are still being read.
    IndustryRows catalogue;
    // These three lists are the type_catalogue tables of the writer. They are moved out, and
    // `rows` is then reset so that it goes on to collect only type_attrs and type_effects.
    catalogue.type_info = std::move(rows.type_info);
    catalogue.reprocess = std::move(rows.reprocess);
    catalogue.pi_pins = std::move(rows.pi_pins);
    rows = IndustryRows{};
    early(std::move(catalogue), IndustryTables::type_catalogue);
  }
  // The set is used twice: in the filter, to drop records during the read, and in the builder, for
  // sources that ignore the filter.
  build_type_dogma(*optional(MEMBERS[7], sde_type_dogma_fields(dogma_set)), dogma_set, rows);
  if (operations_error) return std::unexpected(*operations_error);
  if (stations_error) return std::unexpected(*stations_error);
  // With `early` set, reaching this point means the type-free rows have already been handed over,
  // as the errors that prevent it have returned above.
  if (!early) merge_type_free_rows(type_free, rows);
  return rows;
}

namespace {

SdeRecords share(std::vector<nlohmann::json> records) {
  return std::make_shared<const std::vector<nlohmann::json>>(std::move(records));
}

}  // namespace

// Reads the members one after another from an archive the caller has opened. Each filter is passed
// on to the parser, so typeDogma records outside the dogma set are dropped while reading.
std::expected<IndustryRows, std::string> read_sde_industry(const SdeArchive& archive) {
  return read_sde_industry([&archive](std::string_view name, const SdeMemberFilter& filter) -> MemberResult {
    auto records = sde_jsonl_member(archive, name, filter);
    if (!records) return std::unexpected(records.error());
    return share(std::move(*records));
  });
}

std::expected<IndustryRows, std::string> read_sde_industry(const std::filesystem::path& archive_path) {
  // Each member is parsed on a thread of its own, over a handle of its own; the steps then run
  // in order on the parsed records, so the result and the error are those of the
  // one-member-at-a-time read.
  std::array<MemberResult, MEMBERS.size()> parsed;
  // A default MemberResult would count as a success holding a null pointer, so each slot starts as
  // an error until its parse has stored a result.
  parsed.fill(std::unexpected(std::string("not read")));
  std::array<std::exception_ptr, MEMBERS.size()> thrown;
  // Writes only to slot i of `parsed` and `thrown`, so the workers need no lock. An exception
  // leaving a thread function would end the program; it is therefore caught and kept for the
  // calling thread.
  auto parse = [&](std::size_t i) noexcept {
    try {
      auto archive = SdeArchive::open(archive_path);
      if (!archive) {
        parsed[i] = std::unexpected(archive.error());
        return;
      }
      auto records = sde_jsonl_member(*archive, MEMBERS[i].name, *MEMBERS[i].filter);
      if (records) {
        parsed[i] = share(std::move(*records));
      } else {
        parsed[i] = std::unexpected(records.error());
      }
    } catch (...) {
      thrown[i] = std::current_exception();  // raised again below, in the calling thread
    }
  };
  {
    // Declared inside the block so that the jthread destructors join at its end. Both arrays may
    // be read only after that, and they outlive the workers that refer to them.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
      try {
        workers.emplace_back(parse, i);
      } catch (const std::system_error&) {
        parse(i);  // no thread to be had: parse it here
      }
    }
  }  // joined
  // Exceptions go ahead of ordinary member errors. If several workers threw, the one earliest in
  // MEMBERS is raised and the others are dropped.
  for (const auto& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
  // Hands out the parsed results by name and ignores the filter, since parsing is over. typeDogma
  // was therefore parsed with all its ids, and build_type_dogma does the selection. The result is
  // moved out, so a member can be asked for only once; a second request would get a success with a
  // null pointer.
  return read_sde_industry([&parsed](std::string_view name, const SdeMemberFilter&) -> MemberResult {
    for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
      if (MEMBERS[i].name == name) return std::move(parsed[i]);
    }
    return std::unexpected(std::string(name) + ": not read");
  });
}

namespace {

// Shared by bp_materials, inv_materials and reprocess, which have the same three values per row;
// `sql` names the table.
DbResult<void> insert_materials(UniverseDb& db, std::string_view sql, const std::vector<MaterialRow>& list) {
  return insert_all(db, sql, list,
                    [](Stmt& st, const MaterialRow& x) { return run_prepared(st, x.owner_id, x.material_id, x.qty); });
}

DbResult<void> insert_skills(UniverseDb& db, std::string_view sql, const std::vector<SkillRow>& list) {
  return insert_all(db, sql, list,
                    [](Stmt& st, const SkillRow& x) { return run_prepared(st, x.bp_id, x.skill_id, x.level); });
}

}  // namespace

// Replaces the contents of the chosen tables with `rows`. The chosen tables are emptied even when
// their lists are empty, so `tables` must name only groups that `rows` really holds: passing all
// with the dogma-only result of an early read would clear the other tables. No transaction is
// opened here; a caller that wants the deletes and inserts to take effect together has to hold
// one, as write_sde_industry does.
DbResult<void> write_sde_industry_tables(UniverseDb& db, const IndustryRows& rows, IndustryTables tables) {
  using Insert = std::function<DbResult<void>()>;
  // One entry per table. The insert closures refer to `db` and `rows` of this call and are run
  // before it returns.
  struct Table {
    std::string_view name;
    IndustryTables group;  // type_free, type_catalogue or type_dogma
    Insert insert;
  };
  const std::array<Table, 16> all = {{
      {"type_info", IndustryTables::type_catalogue,
       [&] {
         // The statements name no columns, so values are matched by position: the order of the
         // run_prepared arguments must follow the column order of the table. OR REPLACE lets a
         // later row take the place of an earlier one with the same unique key.
         return insert_all(db, "INSERT OR REPLACE INTO type_info VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                           rows.type_info, [](Stmt& st, const TypeInfoRow& x) {
                             return run_prepared(st, x.id, x.name, x.group_id, x.group_name, x.category_id,
                                                 x.category_name, x.meta_group, x.portion, x.volume, x.market);
                           });
       }},
      {"bp_activity", IndustryTables::type_free,
       [&] {
         return insert_all(db, "INSERT OR REPLACE INTO bp_activity VALUES (?1, ?2, ?3, ?4, ?5)", rows.bp_activity,
                           [](Stmt& st, const BpActivityRow& x) {
                             return run_prepared(st, x.bp_id, x.activity, x.time, x.product_id, x.product_qty);
                           });
       }},
      {"bp_materials", IndustryTables::type_free,
       [&] { return insert_materials(db, "INSERT INTO bp_materials VALUES (?1, ?2, ?3)", rows.bp_materials); }},
      {"bp_skills", IndustryTables::type_free,
       [&] { return insert_skills(db, "INSERT INTO bp_skills VALUES (?1, ?2, ?3)", rows.bp_skills); }},
      {"inv_activity", IndustryTables::type_free,
       [&] {
         return insert_all(db, "INSERT OR REPLACE INTO inv_activity VALUES (?1, ?2, ?3, ?4, ?5)", rows.inv_activity,
                           [](Stmt& st, const InvActivityRow& x) {
                             return run_prepared(st, x.bp_id, x.product_bp, x.runs, x.probability, x.time);
                           });
       }},
      {"inv_materials", IndustryTables::type_free,
       [&] { return insert_materials(db, "INSERT INTO inv_materials VALUES (?1, ?2, ?3)", rows.inv_materials); }},
      {"inv_skills", IndustryTables::type_free,
       [&] { return insert_skills(db, "INSERT INTO inv_skills VALUES (?1, ?2, ?3)", rows.inv_skills); }},
      {"dogma_attrs", IndustryTables::type_free,
       [&] {
         return insert_all(db, "INSERT OR REPLACE INTO dogma_attrs VALUES (?1, ?2, ?3, ?4, ?5)", rows.dogma_attrs,
                           [](Stmt& st, const DogmaAttrRow& x) {
                             return run_prepared(st, x.id, x.name, x.default_value, x.stackable, x.high_is_good);
                           });
       }},
      {"dogma_effects", IndustryTables::type_free,
       [&] {
         return insert_all(db, "INSERT OR REPLACE INTO dogma_effects VALUES (?1, ?2, ?3, ?4)", rows.dogma_effects,
                           [](Stmt& st, const DogmaEffectRow& x) {
                             return run_prepared(st, x.id, x.name, x.category, x.modifiers);
                           });
       }},
      {"type_attrs", IndustryTables::type_dogma,
       [&] {
         return insert_all(db, "INSERT OR REPLACE INTO type_attrs VALUES (?1, ?2, ?3)", rows.type_attrs,
                           [](Stmt& st, const TypeAttrRow& x) {
                             return run_prepared(st, x.type_id, x.attr_id, x.value);
                           });
       }},
      {"type_effects", IndustryTables::type_dogma,
       [&] {
         return insert_all(db, "INSERT OR REPLACE INTO type_effects VALUES (?1, ?2, ?3)", rows.type_effects,
                           [](Stmt& st, const TypeEffectRow& x) {
                             return run_prepared(st, x.type_id, x.effect_id, x.is_default);
                           });
       }},
      {"reprocess", IndustryTables::type_catalogue,
       [&] { return insert_materials(db, "INSERT INTO reprocess VALUES (?1, ?2, ?3)", rows.reprocess); }},
      {"npc_stations", IndustryTables::type_free,
       [&] {
         return insert_all(db, "INSERT OR REPLACE INTO npc_stations VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                           rows.npc_stations, [](Stmt& st, const NpcStationRow& x) {
                             return run_prepared(st, x.id, x.system_id, x.owner_id, x.operation, x.reprocess_eff,
                                                 x.reprocess_take, x.factory, x.lab);
                           });
       }},
      {"pi_schematics", IndustryTables::type_free,
       [&] {
         return insert_all(db, "INSERT OR REPLACE INTO pi_schematics VALUES (?1, ?2, ?3, ?4, ?5)", rows.pi_schematics,
                           [](Stmt& st, const PiSchematicRow& x) {
                             return run_prepared(st, x.id, x.name, x.cycle, x.output_id, x.output_qty);
                           });
       }},
      {"pi_inputs", IndustryTables::type_free,
       [&] {
         return insert_all(db, "INSERT INTO pi_inputs VALUES (?1, ?2, ?3)", rows.pi_inputs,
                           [](Stmt& st, const PiInputRow& x) {
                             return run_prepared(st, x.schematic_id, x.type_id, x.qty);
                           });
       }},
      {"pi_pins", IndustryTables::type_catalogue,
       [&] {
         return insert_all(db, "INSERT INTO pi_pins VALUES (?1, ?2, ?3)", rows.pi_pins,
                           [](Stmt& st, const PiPinRow& x) {
                             return run_prepared(st, x.schematic_id, x.pin_id, x.pin_name);
                           });
       }},
  }};
  // type_bound covers both groups that depend on types. For example, type_catalogue selects
  // type_info, reprocess and pi_pins, while type_bound adds type_attrs and type_effects to these.
  auto chosen = [tables](const Table& t) {
    if (tables == IndustryTables::all) return true;
    if (tables == IndustryTables::type_bound) return t.group != IndustryTables::type_free;
    return t.group == tables;
  };
  // All chosen tables are emptied before the first insert. The name is joined into the text
  // because SQL can't bind a table name as a parameter; it comes from the fixed list above.
  for (const auto& t : all) {
    if (!chosen(t)) continue;
    if (auto r = db.exec("DELETE FROM " + std::string(t.name)); !r) return r;
  }
  for (const auto& t : all) {
    if (!chosen(t)) continue;
    if (auto r = t.insert(); !r) return r;
  }
  return {};
}

// Writes the rows in a single transaction, and commit is reached only when every table was filled.
// `tx` is declared after `db` and so is destroyed first, while the connection is still open. With
// BEGIN DEFERRED, SQLite takes the write lock at the first DELETE and not at the start, so a busy
// database can show up as an error of the table writes.
std::expected<void, std::string> write_sde_industry(const std::filesystem::path& path, const IndustryRows& rows) {
  auto db = open_universe_db(path);
  if (!db) return std::unexpected(db.error());
  auto tx = Transaction::begin(*db, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(tx.error());
  if (auto r = write_sde_industry_tables(*db, rows); !r) return std::unexpected(r.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return {};
}

}  // namespace kestrin::core
