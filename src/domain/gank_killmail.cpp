/*
 * Classifies and decodes killmail records that are already parsed JSON. The killmail's own fields
 * come from the part that killmail_part picks, while labels and value come from "zkb" at the
 * record's top level. Lookups go through small helpers that answer null or 0 for a wrong shape, so
 * the readers can chain them without checking each level. is_gank decides first in both
 * select_gank_kills and fight_from_killmail, which keeps a kill from being both a gank and a
 * fight.
 */
#include "domain/gank_killmail.hpp"

#include <algorithm>

#include "domain/json_read.hpp"

namespace kestrin::domain {

namespace {

using json = nlohmann::json;

// The result is a reference into record, so it lives no longer than record does. An "esi" that is
// no object is ignored and the record itself is used.
const json& killmail_part(const json& record) {
  if (record.is_object()) {
    auto it = record.find("esi");
    if (it != record.end() && it->is_object()) return *it;
  }
  return record;
}

// The member as an integer (0 when absent or no fitting integer); 0 for a non-object too.
std::int64_t member_i64(const json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  return json_i64(obj, key);
}

// The pointer goes into obj. A JSON null that is present gives a pointer, not nullptr, so callers
// still check the type.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool has_label(const std::vector<std::string>& labels, const char* label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

std::vector<std::string> killmail_labels(const json& record) {
  std::vector<std::string> out;
  const json* zkb = member(record, "zkb");
  const json* labels = zkb ? member(*zkb, "labels") : nullptr;
  if (!labels || !labels->is_array()) return out;
  for (const auto& l : *labels) {
    if (l.is_string()) out.push_back(l.get<std::string>());
  }
  return out;
}

std::vector<Attacker> killmail_attackers(const json& attackers) {
  std::vector<Attacker> out;
  if (!attackers.is_array()) return out;
  for (const auto& a : attackers) {
    std::int64_t id = member_i64(a, "character_id");
    // Attackers without a positive character id are left out here, so a list can come back empty
    // although the record names attackers.
    if (id <= 0) continue;
    out.push_back({id, member_i64(a, "corporation_id"), member_i64(a, "alliance_id")});
  }
  return out;
}

std::optional<Killmail> decode_killmail(const json& record) {
  const json& part = killmail_part(record);
  std::int64_t id = member_i64(part, "killmail_id");
  const json* time = member(part, "killmail_time");
  if (!time || !time->is_string()) return std::nullopt;
  if (id == 0) return std::nullopt;
  Killmail k;
  k.killmail_id = id;
  k.time = time->get<std::string>();
  if (const json* a = member(part, "attackers"); a && a->is_array()) k.attackers = killmail_attackers(*a);
  const json* zkb = member(record, "zkb");
  const json* value = zkb ? member(*zkb, "totalValue") : nullptr;
  // Without a numeric totalValue the kill is still decoded, with its value left at 0.0.
  if (value && value->is_number()) k.value = value->get<double>();
  k.system_id = member_i64(part, "solar_system_id");
  return k;
}

bool is_gank(const json& record) {
  auto labels = killmail_labels(record);
  if (labels.empty()) return false;
  if (has_label(labels, "ganked")) return true;
  if (!has_label(labels, "loc:highsec")) return false;
  // Reads the raw attackers, because Attacker does not carry security_status. A status of exactly
  // -5.0 counts and -4.9 does not; an attacker without a numeric status is passed over.
  const json* attackers = member(killmail_part(record), "attackers");
  if (!attackers || !attackers->is_array()) return false;
  for (const auto& a : *attackers) {
    if (member_i64(a, "character_id") <= 0) continue;
    const json* sec = member(a, "security_status");
    if (sec && sec->is_number() && sec->get<double>() <= -5.0) return true;
  }
  return false;
}

std::optional<Fight> fight_from_killmail(const json& record) {
  if (!has_label(killmail_labels(record), "pvp")) return std::nullopt;
  if (is_gank(record)) return std::nullopt;
  auto k = decode_killmail(record);
  if (!k || k->attackers.empty()) return std::nullopt;
  Fight f{k->killmail_id, k->time, k->system_id, {}};
  for (const auto& a : k->attackers) f.attackers.push_back(a.character_id);
  return f;
}

std::optional<Concorded> concorded_from_killmail(const json& record) {
  const json& part = killmail_part(record);
  const json* attackers = member(part, "attackers");
  if (!attackers || !attackers->is_array() || attackers->empty()) return std::nullopt;
  bool concord = std::any_of(attackers->begin(), attackers->end(), [](const json& a) {
    const json* corp = member(a, "corporation_id");
    // json_as_i64 gives an optional, and an empty one compares unequal to the id, so a number that
    // does not fit is no match.
    return corp && corp->is_number_integer() && json_as_i64(*corp) == CONCORD_CORPORATION_ID;
  });
  if (!concord) return std::nullopt;
  const json* victim = member(part, "victim");
  if (!victim || !victim->is_object()) return std::nullopt;
  std::int64_t character = member_i64(*victim, "character_id");
  const json* id = member(part, "killmail_id");
  const json* time = member(part, "killmail_time");
  // The victim's character, the killmail id and the time are required; a missing system,
  // corporation or alliance is stored as 0 instead.
  if (character == 0 || !id || !id->is_number_integer() || json_as_i64(*id).value_or(0) == 0 || !time ||
      !time->is_string()) {
    return std::nullopt;
  }
  return Concorded{json_as_i64(*id).value_or(0),          time->get<std::string>(),
                   member_i64(part, "solar_system_id"),   character,
                   member_i64(*victim, "corporation_id"), member_i64(*victim, "alliance_id")};
}

bool gank_kill_selected(const Killmail& kill, const Area& area, const std::string& cutoff) {
  bool inside = area.systems.contains(kill.system_id) || area.alert_systems.contains(kill.system_id);
  // Compares text, which gives time order as long as both sides have the same YYYY-MM-DDTHH:MM:SSZ
  // form: "2024-05-02T00:00:00Z" sorts after "2024-05-01T23:59:59Z".
  return inside && kill.time >= cutoff;
}

std::vector<Killmail> select_gank_kills(const std::vector<json>& records, const Area& area, const std::string& cutoff) {
  std::vector<Killmail> out;
  for (const auto& r : records) {
    if (!is_gank(r)) continue;
    auto k = decode_killmail(r);
    if (k && gank_kill_selected(*k, area, cutoff)) out.push_back(std::move(*k));
  }
  return out;
}

}  // namespace kestrin::domain
