/*
 * Turns the archive's map and NPC records into row lists, and writes such lists over the matching
 * database tables. Both readers load their members first and return the first member error, so no
 * partial result gets out; then they build lookup maps by id and join them into rows. The map
 * reader hands wormhole classes down from region and constellation to system, and the agent reader
 * carries faction data through corporations to agents. The table writers clear their tables before
 * filling them, stop at the first error and rely on an enclosing transaction to undo the deletes;
 * write_sde_map opens that transaction itself.
 */
#include "core/sde/sde_map.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/sde/sde_schema.hpp"

namespace kestrin::core {
namespace {

using Records = std::vector<nlohmann::json>;

// Compared whole and case-sensitively with the faction record's name in read_sde_agents, so a
// faction spelled differently in the archive counts as not pirate.
constexpr std::array<std::string_view, 5> PIRATE_FACTIONS = {"Guristas", "Serpentis", "Angel Cartel", "Blood Raiders",
                                                             "Sansha's Nation"};

// A wormhole class is wormholeClassID by the integer rule, and not 0.
std::optional<std::int64_t> wormhole_class(const nlohmann::json& rec) {
  auto c = sde_integer(rec, "wormholeClassID");
  if (c && *c != 0) return c;
  return std::nullopt;
}

// The multiplier keeps the two ends from cancelling out: with a plain XOR, pairs with a == b would
// all hash to 0, and (1, 2) would meet (2, 1). The unsigned product may wrap, which is harmless in
// a hash.
struct PairHash {
  std::size_t operator()(const SdeGatePair& p) const noexcept {
    return std::hash<std::int64_t>()(p.a) ^ (std::hash<std::int64_t>()(p.b) * 0x9E3779B97F4A7C15ULL);
  }
};

// Compares the same two fields that PairHash mixes, as the set needs: equal pairs must have equal
// hashes.
struct PairEq {
  bool operator()(const SdeGatePair& x, const SdeGatePair& y) const noexcept { return x.a == y.a && x.b == y.b; }
};

}  // namespace

std::expected<SdeMap, std::string> read_sde_map(const SdeArchive& archive) {
  // A filter has to list the top-level fields the loops below read; one that is read but not
  // listed is dropped at parsing and would look absent from the record.
  static const SdeMemberFilter region_fields{{"_key", "name", "wormholeClassID"}, {"name"}};
  static const SdeMemberFilter constellation_fields{{"_key", "wormholeClassID"}, {}};
  static const SdeMemberFilter system_fields{
      {"_key", "name", "constellationID", "regionID", "securityStatus", "wormholeClassID"}, {"name"}};
  static const SdeMemberFilter stargate_fields{{"solarSystemID", "destination"}, {}};

  auto regions = sde_jsonl_member(archive, "mapRegions.jsonl", region_fields);
  if (!regions) return std::unexpected(regions.error());
  auto constellations = sde_jsonl_member(archive, "mapConstellations.jsonl", constellation_fields);
  if (!constellations) return std::unexpected(constellations.error());
  auto systems = sde_jsonl_member(archive, "mapSolarSystems.jsonl", system_fields);
  if (!systems) return std::unexpected(systems.error());
  auto stargates = sde_jsonl_member(archive, "mapStargates.jsonl", stargate_fields);
  if (!stargates) return std::unexpected(stargates.error());

  SdeMap map;
  // The value is itself optional, so a region that is known but has no class of its own has an
  // entry holding nullopt.
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> region_class;
  for (const auto& rec : *regions) {
    auto id = sde_record_id(rec);
    const std::string* name = sde_name(rec);
    // A region without an id or name gives neither a row nor a class, so its systems cannot
    // inherit from it.
    if (!id || name == nullptr) continue;
    map.regions.push_back(SdeRegion{*id, *name});
    region_class[*id] = wormhole_class(rec);
  }

  std::unordered_map<std::int64_t, std::optional<std::int64_t>> constellation_class;
  for (const auto& rec : *constellations) {
    // No name is needed here: constellations get no rows and serve only to pass a class on to
    // their systems.
    if (auto id = sde_record_id(rec)) constellation_class[*id] = wormhole_class(rec);
  }

  map.systems.reserve(systems->size());
  for (const auto& rec : *systems) {
    auto id = sde_record_id(rec);
    const std::string* name = sde_name(rec);
    if (!id || name == nullptr) continue;
    SdeSystem s;
    s.name = *name;
    s.id = *id;
    s.constellation_id = sde_integer_or_0(rec, "constellationID");
    s.region_id = sde_integer_or_0(rec, "regionID");
    s.security = sde_number_or_0(rec, "securityStatus");
    s.wh_class = wormhole_class(rec);
    // The nearest class wins: the system's own, then its constellation's, then its region's. With
    // constellation 5 and region 3 the system gets 5; if the constellation is unknown or has no
    // class, it gets 3; if the region has none either, wh_class stays empty.
    if (!s.wh_class) {
      auto c = constellation_class.find(s.constellation_id);
      if (c != constellation_class.end() && c->second) {
        s.wh_class = c->second;
      } else if (auto r = region_class.find(s.region_id); r != region_class.end()) {
        s.wh_class = r->second;
      }
    }
    map.systems.push_back(std::move(s));
  }

  // A link can be recorded by a gate at either end, so the set folds both records into one pair.
  std::unordered_set<SdeGatePair, PairHash, PairEq> pairs;
  for (const auto& rec : *stargates) {
    std::int64_t from = sde_integer_or_0(rec, "solarSystemID");
    std::int64_t to = 0;
    if (const auto* dest = sde_field(rec, "destination")) to = sde_integer_or_0(*dest, "solarSystemID");
    // 0 stands for a missing end, including a gate with no destination, and such a link is
    // dropped.
    if (from <= 0 || to <= 0) continue;
    // Putting the smaller id first makes direction irrelevant: gates 7 to 3 and 3 to 7 both become
    // (3, 7), and the second insert does nothing.
    pairs.insert(SdeGatePair{std::min(from, to), std::max(from, to)});
  }
  map.gates.assign(pairs.begin(), pairs.end());
  // The set has no defined order, so sorting is what makes the list ascending and repeatable.
  // Pairs compare by a, then b: (3, 7), (3, 9), (4, 5).
  std::sort(map.gates.begin(), map.gates.end());
  return map;
}

// The filter is a function-local static, so the returned reference stays valid for callers that
// load the station records themselves.
const SdeMemberFilter& sde_agent_station_fields() {
  static const SdeMemberFilter f{{"_key", "solarSystemID"}, {}};
  return f;
}

std::expected<std::vector<AgentRow>, std::string> read_sde_agents(const SdeArchive& archive) {
  auto stations = sde_jsonl_member(archive, "npcStations.jsonl", sde_agent_station_fields());
  if (!stations) return std::unexpected(stations.error());
  // The records are passed by reference and stay alive in this frame until the other overload
  // returns.
  return read_sde_agents(archive, *stations);
}

std::expected<std::vector<AgentRow>, std::string> read_sde_agents(const SdeArchive& archive,
                                                                  const std::vector<nlohmann::json>& stations) {
  static const SdeMemberFilter agent_type_fields{{"_key", "name"}, {"name"}};
  static const SdeMemberFilter division_fields{{"_key", "internalName"}, {}};
  static const SdeMemberFilter faction_fields{{"_key", "name"}, {"name"}};
  static const SdeMemberFilter corporation_fields{{"_key", "name", "factionID"}, {"name"}};
  static const SdeMemberFilter character_fields{{"_key", "name", "agent", "locationID", "corporationID"}, {"name"}};

  auto agent_types = sde_jsonl_member(archive, "agentTypes.jsonl", agent_type_fields);
  if (!agent_types) return std::unexpected(agent_types.error());
  auto divisions = sde_jsonl_member(archive, "npcCorporationDivisions.jsonl", division_fields);
  if (!divisions) return std::unexpected(divisions.error());
  auto factions = sde_jsonl_member(archive, "factions.jsonl", faction_fields);
  if (!factions) return std::unexpected(factions.error());
  auto corporations = sde_jsonl_member(archive, "npcCorporations.jsonl", corporation_fields);
  if (!corporations) return std::unexpected(corporations.error());
  auto characters = sde_jsonl_member(archive, "npcCharacters.jsonl", character_fields);
  if (!characters) return std::unexpected(characters.error());

  // This map also decides which agents are kept: a station without a positive system id is left
  // out, and the agents located there are then skipped.
  std::unordered_map<std::int64_t, std::int64_t> station_system;
  for (const auto& rec : stations) {
    auto id = sde_record_id(rec);
    std::int64_t system = sde_integer_or_0(rec, "solarSystemID");
    if (id && system > 0) station_system[*id] = system;
  }

  std::unordered_map<std::int64_t, std::string> type_names;
  for (const auto& rec : *agent_types) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    if (auto name = sde_english_name(rec, "name")) type_names[*id] = std::move(*name);
  }

  std::unordered_map<std::int64_t, std::string> division_names;
  for (const auto& rec : *divisions) {
    auto id = sde_record_id(rec);
    const auto* internal = sde_field(rec, "internalName");
    // The is_string test must come before get, which throws on a JSON value of another type.
    if (id && internal != nullptr && internal->is_string()) division_names[*id] = internal->get<std::string>();
  }

  struct Faction {
    std::string name;
    bool pirate = false;
  };
  // Filled before the corporations, which copy the pirate flag from it.
  std::unordered_map<std::int64_t, Faction> faction_info;
  for (const auto& rec : *factions) {
    auto id = sde_record_id(rec);
    const std::string* name = sde_name(rec);
    if (!id || name == nullptr) continue;
    bool pirate = std::find(PIRATE_FACTIONS.begin(), PIRATE_FACTIONS.end(), *name) != PIRATE_FACTIONS.end();
    faction_info[*id] = Faction{*name, pirate};
  }

  struct Corporation {
    std::string name;
    std::int64_t faction_id = 0;
    bool pirate = false;
  };
  std::unordered_map<std::int64_t, Corporation> corporation_info;
  for (const auto& rec : *corporations) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    Corporation c;
    // A corporation without a name is kept with an empty one, so its agents still get their
    // faction and pirate flag.
    if (const std::string* name = sde_name(rec)) c.name = *name;
    c.faction_id = sde_integer_or_0(rec, "factionID");
    auto f = faction_info.find(c.faction_id);
    // The end test comes first because the faction may be missing or unnamed; the corporation then
    // counts as not pirate but keeps its faction_id.
    c.pirate = f != faction_info.end() && f->second.pirate;
    corporation_info[*id] = std::move(c);
  }

  std::vector<AgentRow> rows;
  for (const auto& rec : *characters) {
    const auto* agent = sde_field(rec, "agent");
    auto id = sde_record_id(rec);
    const std::string* name = sde_name(rec);
    // Only characters with an "agent" member are agents; the others in this member are passed
    // over.
    if (agent == nullptr || !id || name == nullptr) continue;
    std::int64_t station = sde_integer_or_0(rec, "locationID");
    auto at = station_system.find(station);
    if (at == station_system.end()) continue;

    AgentRow row;
    row.id = *id;
    row.name = *name;
    row.station_id = station;
    row.system_id = at->second;
    row.corp_id = sde_integer_or_0(rec, "corporationID");
    // The lookups from here on are optional: an id that finds nothing leaves the row's default, an
    // empty string or 0, and the agent is still written.
    if (auto c = corporation_info.find(row.corp_id); c != corporation_info.end()) {
      row.corp_name = c->second.name;
      row.faction_id = c->second.faction_id;
      row.pirate = c->second.pirate ? 1 : 0;
    }
    // Looks up the faction_id just copied from the corporation, so it has to follow that block.
    if (auto f = faction_info.find(row.faction_id); f != faction_info.end()) row.faction_name = f->second.name;
    row.level = sde_integer_or_0(*agent, "level");
    if (auto t = type_names.find(sde_integer_or_0(*agent, "agentTypeID")); t != type_names.end()) {
      row.agent_type = t->second;
    }
    if (auto d = division_names.find(sde_integer_or_0(*agent, "divisionID")); d != division_names.end()) {
      row.division = d->second;
    }
    // The flag is accepted as a true flag or as a nonzero integer: true and 2 both store 1, while
    // 0 or a missing member stores 0.
    bool locator = sde_true_flag(*agent, "isLocator") || sde_integer(*agent, "isLocator").value_or(0) != 0;
    row.locator = locator ? 1 : 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

DbResult<void> write_sde_star_map_tables(UniverseDb& db, const SdeMap& map) {
  // All three tables are emptied before the first insert, so a later failure leaves them empty
  // unless the caller rolls back.
  for (const char* sql : {"DELETE FROM regions", "DELETE FROM systems", "DELETE FROM gates"}) {
    if (auto r = db.exec(sql); !r) return r;
  }
  DbResult<void> r = insert_all(db, "INSERT INTO regions VALUES (?1, ?2)", map.regions,
                                [](Stmt& st, const SdeRegion& x) { return run_prepared(st, x.id, x.name); });
  if (r) {
    r = insert_all(db, "INSERT INTO systems VALUES (?1, ?2, ?3, ?4, ?5, ?6)", map.systems,
                   [](Stmt& st, const SdeSystem& x) {
                     // The INSERT names no columns, so the arguments must follow the table's
                     // column order, which puts id before name, unlike SdeSystem.
                     return run_prepared(st, x.id, x.name, x.constellation_id, x.region_id, x.security, x.wh_class);
                   });
  }
  if (r) {
    r = insert_all(db, "INSERT INTO gates VALUES (?1, ?2)", map.gates,
                   [](Stmt& st, const SdeGatePair& x) { return run_prepared(st, x.a, x.b); });
  }
  return r;
}

DbResult<void> write_sde_wormhole_types_table(UniverseDb& db, const std::vector<WormholeTypeRow>& wormholes) {
  if (auto r = db.exec("DELETE FROM wh_types"); !r) return r;
  // With OR REPLACE, a row that repeats a unique key replaces the earlier one, so the last in the
  // list wins instead of the write failing.
  return insert_all(db, "INSERT OR REPLACE INTO wh_types VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", wormholes,
                    [](Stmt& st, const WormholeTypeRow& x) {
                      return run_prepared(st, x.code, x.type_id, x.target_class, x.lifetime_min, x.total_mass,
                                          x.jump_mass, x.regen);
                    });
}

DbResult<void> write_sde_market_types_table(UniverseDb& db, const std::vector<MarketTypeRow>& market_types) {
  if (auto r = db.exec("DELETE FROM market_types"); !r) return r;
  return insert_all(db, "INSERT OR REPLACE INTO market_types VALUES (?1, ?2, ?3, ?4)", market_types,
                    [](Stmt& st, const MarketTypeRow& x) {
                      return run_prepared(st, x.id, x.name, x.group_id, x.volume);
                    });
}

DbResult<void> write_sde_agents_table(UniverseDb& db, const std::vector<AgentRow>& agents) {
  if (auto r = db.exec("DELETE FROM agents"); !r) return r;
  // A plain INSERT, unlike the two writers above: a row that breaks a unique key ends the write
  // with an error.
  return insert_all(db, "INSERT INTO agents VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)", agents,
                    [](Stmt& st, const AgentRow& x) {
                      return run_prepared(st, x.id, x.name, x.level, x.agent_type, x.division, x.locator, x.corp_id,
                                          x.corp_name, x.faction_id, x.faction_name, x.pirate, x.station_id,
                                          x.system_id);
                    });
}

// No delete comes first, so only the 'build' and 'schema' keys change and other meta rows stay.
// The build number is stored as decimal text, 42 as "42".
DbResult<void> write_sde_build_meta(UniverseDb& db, std::int64_t build) {
  if (auto r = db.run("INSERT OR REPLACE INTO meta VALUES ('build', ?1)", std::to_string(build)); !r) return r;
  return db.run("INSERT OR REPLACE INTO meta VALUES ('schema', ?1)", std::string(UNIVERSE_SCHEMA_TEXT));
}

DbResult<void> write_sde_map_tables(UniverseDb& db, std::int64_t build, const SdeMap& map,
                                    const std::vector<WormholeTypeRow>& wormholes,
                                    const std::vector<MarketTypeRow>& market_types,
                                    const std::vector<AgentRow>& agents) {
  DbResult<void> r = write_sde_star_map_tables(db, map);
  if (r) r = write_sde_wormhole_types_table(db, wormholes);
  if (r) r = write_sde_market_types_table(db, market_types);
  if (r) r = write_sde_agents_table(db, agents);
  // The meta rows come last, so the new build is recorded only once the tables before it have been
  // written.
  if (r) r = write_sde_build_meta(db, build);
  return r;
}

std::expected<void, std::string> write_sde_map(const std::filesystem::path& path, std::int64_t build, const SdeMap& map,
                                               const std::vector<WormholeTypeRow>& wormholes,
                                               const std::vector<MarketTypeRow>& market_types,
                                               const std::vector<AgentRow>& agents) {
  auto db = open_universe_db(path);
  if (!db) return std::unexpected(db.error());
  // A deferred transaction takes no write lock until the first delete, so a database locked by
  // another writer shows up as an error there, not here. Declared after db, tx is destroyed first,
  // while the connection is still open.
  auto tx = Transaction::begin(*db, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(tx.error());
  if (auto r = write_sde_map_tables(*db, build, map, wormholes, market_types, agents); !r) {
    // Leaving without a commit makes the transaction roll back, which brings the deleted rows
    // back.
    return std::unexpected(r.error());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return {};
}

}  // namespace kestrin::core
