#pragma once
// The gank watch's records: stored ganks with their player attackers, and the persisted
// State with its CONCORD kills and fights, read strictly from JSON and written back sorted.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::domain {

struct Attacker {
  std::int64_t character_id = 0;
  std::int64_t corporation_id = 0;  // 0 when absent
  std::int64_t alliance_id = 0;     // 0 when none
  bool operator==(const Attacker&) const = default;
};

// One gank, and one row of gank_kills.
struct Killmail {
  std::int64_t killmail_id = 0;
  std::string time;  // YYYY-MM-DDTHH:MM:SSZ as the record has it
  std::int64_t system_id = 0;
  double value = 0.0;
  std::vector<Attacker> attackers;
  bool operator==(const Killmail&) const = default;
};

// CONCORD's kill of a ganker, kept for its victim.
struct Concorded {
  std::int64_t killmail_id = 0;
  std::string time;
  std::int64_t system_id = 0;
  std::int64_t character_id = 0;
  std::int64_t corporation_id = 0;
  std::int64_t alliance_id = 0;
  bool operator==(const Concorded&) const = default;
};

// A player-versus-player kill that is no gank.
struct Fight {
  std::int64_t killmail_id = 0;
  std::string time;
  std::int64_t system_id = 0;
  std::vector<std::int64_t> attackers;  // character ids, in the record's order
  bool operator==(const Fight&) const = default;
};

struct State {
  std::int64_t seq = 0;
  std::string loaded;
  std::string loading_key;
  std::uint64_t loading_done = 0;
  std::map<std::string, std::vector<std::int64_t>> applied;
  std::string feed_at;
  std::string sweep_at;
  std::string apply_at;  // the last contacts run that synced a pilot's contacts
  // The last contacts run, when it synced no pilot's contacts (its errors say why); empty once
  // a run syncs one.
  std::string apply_missed_at;
  std::vector<std::string> errors;
  std::vector<Concorded> concord;
  std::vector<Fight> fights;
  std::string toasted;
  std::string errors_at;
  bool operator==(const State&) const = default;
};

// A stored value read as State: an object whose known keys all have their exact types (a
// float, a text where a number belongs or null is an error); missing keys take the defaults,
// unknown keys are skipped. The error names the first key that did not fit.
std::expected<State, std::string> state_from_json(const nlohmann::json& value);
// The object form of State; nlohmann's object is a sorted map, so the keys come out in
// ascending byte order.
nlohmann::json state_to_json(const State& state);

// Compact JSON text of attackers with the keys character_id, corporation_id, alliance_id in
// that order; "[]" for none.
std::string attackers_text(const std::vector<Attacker>& attackers);
// An array of attacker objects, each with all three keys as integers; nothing otherwise.
std::optional<std::vector<Attacker>> attackers_from_json(const nlohmann::json& value);

}  // namespace kestrin::domain
