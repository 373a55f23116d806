/*
 * Turns the records of "types.jsonl" and "typeDogma.jsonl" into rows for market types and
 * wormholes. The market path takes one pass: read the member through its filter, then build the
 * rows. The wormhole path takes two, since the codes found among the types decide which dogma
 * records are kept, so build_wormhole_codes must run before sde_wormhole_dogma_fields and
 * build_wormholes. The builders check the records again themselves and keep no state between
 * calls, and a failed member read passes its error on.
 */
#include "core/sde/sde_types.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kestrin::core {
namespace {

constexpr std::int64_t WORMHOLE_GROUP = 988;
constexpr std::string_view WORMHOLE_PREFIX = "Wormhole ";

}  // namespace

const SdeMemberFilter& sde_market_type_fields() {
  static const SdeMemberFilter f{{"_key", "name", "published", "marketGroupID", "groupID", "volume"}, {"name"}};
  return f;
}

const SdeMemberFilter& sde_wormhole_type_fields() {
  static const SdeMemberFilter f{{"_key", "name", "groupID"}, {"name"}};
  return f;
}

std::vector<MarketTypeRow> build_market_types(const std::vector<nlohmann::json>& types) {
  std::vector<MarketTypeRow> rows;
  for (const auto& rec : types) {
    // The market group decides whether the type counts but isn't stored; a missing groupID or
    // volume leaves that value empty and keeps the row.
    if (!sde_true_flag(rec, "published") || !sde_integer(rec, "marketGroupID")) continue;
    const std::string* name = sde_name(rec);
    auto id = sde_record_id(rec);
    if (name == nullptr || !id) continue;
    rows.push_back(MarketTypeRow{*id, *name, sde_integer(rec, "groupID"), sde_number(rec, "volume")});
  }
  return rows;
}

std::expected<std::vector<MarketTypeRow>, std::string> read_sde_market_types(const SdeArchive& archive) {
  auto types = sde_jsonl_member(archive, "types.jsonl", sde_market_type_fields());
  if (!types) return std::unexpected(types.error());
  return build_market_types(*types);
}

WormholeCodes build_wormhole_codes(const std::vector<nlohmann::json>& types) {
  WormholeCodes codes;
  for (const auto& rec : types) {
    if (sde_integer(rec, "groupID") != WORMHOLE_GROUP) continue;
    const std::string* name = sde_name(rec);
    if (name == nullptr || !name->starts_with(WORMHOLE_PREFIX)) continue;
    // The prefix ends in a space, so "Wormhole K162" gives "K162", while the prefix alone gives an
    // empty code and is skipped below.
    std::string_view code = sde_trim(std::string_view(*name).substr(WORMHOLE_PREFIX.size()));
    auto id = sde_record_id(rec);
    if (code.empty() || !id) continue;
    codes[*id] = std::string(code);
  }
  return codes;
}

SdeMemberFilter sde_wormhole_dogma_fields(const WormholeCodes& codes) {
  // Only the dogma records of wormhole types are kept while the member is read.
  SdeMemberFilter f{{"_key", "dogmaAttributes"}, {}};
  // The filter holds `codes` by reference, so the map must outlive it and be filled before the
  // member is read.
  f.keep_id = [&codes](std::optional<std::int64_t> id) { return id && codes.contains(*id); };
  return f;
}

std::vector<WormholeTypeRow> build_wormholes(const WormholeCodes& codes, const std::vector<nlohmann::json>& dogma) {
  std::vector<WormholeTypeRow> rows;
  std::unordered_set<std::int64_t> seen;
  for (const auto& rec : dogma) {
    auto id = sde_record_id(rec);
    if (!id) continue;
    auto code = codes.find(*id);
    if (code == codes.end()) continue;
    std::unordered_map<std::int64_t, double> attrs;
    if (const auto* list = sde_field(rec, "dogmaAttributes"); list != nullptr && list->is_array()) {
      for (const auto& el : *list) {
        auto attr = sde_integer(el, "attributeID");
        auto value = sde_number(el, "value");
        // An attribute listed twice keeps its last value.
        if (attr && value) attrs[*attr] = *value;
      }
    }
    auto attr = [&](std::int64_t a) -> std::optional<double> {
      auto it = attrs.find(a);
      if (it == attrs.end()) return std::nullopt;
      return it->second;
    };
    // 1385 stands before 1384 because jump_mass precedes regen in WormholeTypeRow. An attribute
    // the record lacks stays empty instead of becoming 0.
    rows.push_back(WormholeTypeRow{code->second, *id, attr(1381), attr(1382), attr(1383), attr(1385), attr(1384)});
    seen.insert(*id);
  }

  // Types without a dogma record follow in ascending type id, so that of two such types with
  // one code the same one is stored on every import.
  std::vector<std::int64_t> unseen;
  for (const auto& [id, code] : codes) {
    if (!seen.contains(id)) unseen.push_back(id);
  }
  std::sort(unseen.begin(), unseen.end());
  for (auto id : unseen) rows.push_back(WormholeTypeRow{codes.at(id), id, {}, {}, {}, {}, {}});
  return rows;
}

std::expected<std::vector<WormholeTypeRow>, std::string> read_sde_wormholes(const SdeArchive& archive) {
  WormholeCodes codes;
  {
    // The inner scope frees the parsed types before the dogma member is read; `codes` owns copies
    // of what is needed from them.
    auto types = sde_jsonl_member(archive, "types.jsonl", sde_wormhole_type_fields());
    if (!types) return std::unexpected(types.error());
    codes = build_wormhole_codes(*types);
  }
  auto dogma = sde_jsonl_member(archive, "typeDogma.jsonl", sde_wormhole_dogma_fields(codes));
  if (!dogma) return std::unexpected(dogma.error());
  return build_wormholes(codes, *dogma);
}

}  // namespace kestrin::core
