#pragma once
// Look-ups of market types, skills and names: by id and by name from universe.db, the type
// search by part of a name, the required skills of an ESI type record, and names of any id
// through universe.db, the static cache and ESI. universe.db failures give empty results.
//
// The market type look-ups answer from an index of the names read once per universe.db state
// (see readmodel_file_key.hpp) with exactly the answers of their SQL (the *_in_db functions),
// which answers instead when the file is missing, unreadable or in WAL mode, when a name is not
// plain UTF-8 as SQLite reads it, and for such queries.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/esi/esi.hpp"

namespace kestrin::app {

using TypeNameMap = std::unordered_map<std::int64_t, std::string>;

// Names of the ids found in market_types; never creates universe.db.
TypeNameMap market_type_names(const std::vector<std::int64_t>& ids);
// The same contract (the mining overview's caller).
TypeNameMap market_type_name(const std::vector<std::int64_t>& ids);
// (type id, group id or 0) of the type of that name, ASCII letter case ignored.
std::optional<std::pair<std::int64_t, std::int64_t>> market_type_by_name(std::string_view name);
// Types whose name holds the trimmed query ("%", "_" and "!" literally): the exact name first,
// then names starting with it, then the rest; shorter names first, then byte order.
std::vector<std::pair<std::int64_t, std::string>> search_market_types(std::string_view query, std::uint32_t limit);
// Whether the static data holds market items to search (universe.db is there, with items).
bool market_types_loaded();
// Why that search found nothing, as a sentence: the query is shorter than two characters, the
// star map isn't loaded yet, or no item's name holds it.
std::string no_market_type_found(std::string_view query);

// The same look-ups run as SQL on universe.db at each call.
TypeNameMap market_type_names_in_db(const std::vector<std::int64_t>& ids);
std::optional<std::pair<std::int64_t, std::int64_t>> market_type_by_name_in_db(std::string_view name);
std::vector<std::pair<std::int64_t, std::string>> search_market_types_in_db(std::string_view query,
                                                                            std::uint32_t limit);

// Whether the index answers for universe.db as it is now (reading it when needed).
bool market_type_index_serves();
// Forgets the kept index (the next look-up reads universe.db again).
void forget_market_type_index();

struct RequiredSkill {
  std::int64_t skill_id = 0;
  std::int32_t level = 0;
  bool operator==(const RequiredSkill&) const = default;
};
// The required skills of an ESI "/universe/types/{}" record, in attribute-pair order.
std::vector<RequiredSkill> required_skills(const nlohmann::json& type_record);

// The name lookup through the permanent name cache and ESI for ids universe.db doesn't know
// (resolve_names_cached of the static cache).
using CachedNameLookup = std::function<core::NameMap(const core::EsiClient&, const std::vector<std::int64_t>&)>;

// Market type names first, the other ids above 0 through `cached` (asked only when some are left).
TypeNameMap resolve_names(const core::EsiClient& client, const std::vector<std::int64_t>& ids,
                          const CachedNameLookup& cached);
// The same through the configured static cache.
TypeNameMap resolve_names(const core::EsiClient& client, const std::vector<std::int64_t>& ids);

// Whether fitting a sorts before fitting b: by the name of its "ship_type_id", then its "name".
bool ship_type_name_order(const TypeNameMap& names, const nlohmann::json& a, const nlohmann::json& b);

}  // namespace kestrin::app
