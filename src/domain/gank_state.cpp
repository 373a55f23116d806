/*
 * Converts the watch's State and attacker lists to and from JSON. Reading is all or nothing: the
 * small readers return nothing or false at the first value that does not fit, and state_from_json
 * turns that into an error and drops what it had filled in. Writing emits the keys that read_key
 * knows, with the value types it demands, so a written State can be read back. A new State field
 * therefore needs a branch in read_key and an entry in state_to_json.
 */
#include "domain/gank_state.hpp"

#include <fmt/format.h>

#include <string_view>

#include "domain/json_read.hpp"

namespace kestrin::domain {

namespace {

using json = nlohmann::json;

// An absent key and an unfit value both give nothing, which keeps them apart from a stored 0.
std::optional<std::int64_t> required_i64(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return json_as_i64(*it);
}

std::optional<std::string> required_text(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Concorded> concorded_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = required_i64(v, "killmail_id");
  auto time = required_text(v, "time");
  auto system = required_i64(v, "system_id");
  auto character = required_i64(v, "character_id");
  auto corp = required_i64(v, "corporation_id");
  auto alliance = required_i64(v, "alliance_id");
  // These test whether a value was read, not whether it is nonzero, so an alliance_id of 0 is
  // accepted while a missing one rejects the record.
  if (!id || !time || !system || !character || !corp || !alliance) return std::nullopt;
  return Concorded{*id, *time, *system, *character, *corp, *alliance};
}

std::optional<std::vector<std::int64_t>> int_array(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto n = json_as_i64(e);
    // One bad element rejects the whole array, so a list is not silently shortened.
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

std::optional<Fight> fight_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = required_i64(v, "killmail_id");
  auto time = required_text(v, "time");
  auto system = required_i64(v, "system_id");
  auto it = v.find("attackers");
  if (!id || !time || !system || it == v.end()) return std::nullopt;
  auto attackers = int_array(*it);
  if (!attackers) return std::nullopt;
  return Fight{*id, *time, *system, std::move(*attackers)};
}

// Appends to out as it goes, so after a false return out still holds the records before the bad
// one. The caller has to discard it, as state_from_json does with its State.
template <class T, class F>
bool read_records(const json& v, std::vector<T>& out, F&& read_one) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    auto r = read_one(e);
    if (!r) return false;
    out.push_back(std::move(*r));
  }
  return true;
}

bool read_text(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Reads one known key into state; false when its value has the wrong type. Unknown keys are
// accepted and left alone.
bool read_key(const std::string& key, const json& v, State& s) {
  if (key == "seq") {
    auto n = json_as_i64(v);
    if (!n) return false;
    s.seq = *n;
    return true;
  }
  if (key == "loading_done") {
    // nlohmann keeps signed and unsigned integers apart: parsed text gives 5 as unsigned, while a
    // value built from an int is signed. The first branch also keeps numbers above the signed
    // 64-bit maximum; the second takes 5 and refuses -1.
    if (v.is_number_unsigned()) {
      s.loading_done = v.get<std::uint64_t>();
      return true;
    }
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
      s.loading_done = static_cast<std::uint64_t>(v.get<std::int64_t>());
      return true;
    }
    return false;
  }
  if (key == "loaded") return read_text(v, s.loaded);
  if (key == "loading_key") return read_text(v, s.loading_key);
  if (key == "feed_at") return read_text(v, s.feed_at);
  if (key == "sweep_at") return read_text(v, s.sweep_at);
  if (key == "apply_at") return read_text(v, s.apply_at);
  if (key == "apply_missed_at") return read_text(v, s.apply_missed_at);
  if (key == "toasted") return read_text(v, s.toasted);
  if (key == "errors_at") return read_text(v, s.errors_at);
  if (key == "errors") {
    if (!v.is_array()) return false;
    for (const auto& e : v) {
      if (!e.is_string()) return false;
      s.errors.push_back(e.get<std::string>());
    }
    return true;
  }
  if (key == "applied") {
    if (!v.is_object()) return false;
    for (const auto& [pilot, ids] : v.items()) {
      auto list = int_array(ids);
      if (!list) return false;
      s.applied[pilot] = std::move(*list);
    }
    return true;
  }
  if (key == "concord") return read_records(v, s.concord, concorded_from_json);
  if (key == "fights") return read_records(v, s.fights, fight_from_json);
  // An unknown key passes, but since State has no place for it, it is gone once the state is
  // written back.
  return true;
}

}  // namespace

std::expected<State, std::string> state_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("the gank watch state is no JSON object");
  State s;
  // Items come in ascending key order, so with both "seq" and "errors" unfit the message names
  // "errors". An empty object runs no step and gives the default State.
  for (const auto& [key, v] : value.items()) {
    if (!read_key(key, v, s)) return std::unexpected(fmt::format("the gank watch state has an unfit \"{}\"", key));
  }
  return s;
}

json state_to_json(const State& s) {
  // Starts as an explicit array because a default json is null, and with no records it would stay
  // null, which read_records refuses. The same goes for fights, and for applied as an object.
  json concord = json::array();
  for (const auto& c : s.concord) {
    concord.push_back({{"killmail_id", c.killmail_id},
                       {"time", c.time},
                       {"system_id", c.system_id},
                       {"character_id", c.character_id},
                       {"corporation_id", c.corporation_id},
                       {"alliance_id", c.alliance_id}});
  }
  json fights = json::array();
  for (const auto& f : s.fights) {
    fights.push_back(
        {{"killmail_id", f.killmail_id}, {"time", f.time}, {"system_id", f.system_id}, {"attackers", f.attackers}});
  }
  json applied = json::object();
  for (const auto& [pilot, ids] : s.applied) applied[pilot] = ids;
  return json{{"seq", s.seq},
              {"loaded", s.loaded},
              {"loading_key", s.loading_key},
              {"loading_done", s.loading_done},
              {"applied", std::move(applied)},
              {"feed_at", s.feed_at},
              {"sweep_at", s.sweep_at},
              {"apply_at", s.apply_at},
              {"apply_missed_at", s.apply_missed_at},
              {"errors", s.errors},
              {"concord", std::move(concord)},
              {"fights", std::move(fights)},
              {"toasted", s.toasted},
              {"errors_at", s.errors_at}};
}

std::string attackers_text(const std::vector<Attacker>& attackers) {
  std::string out = "[";
  for (std::size_t i = 0; i < attackers.size(); ++i) {
    const auto& a = attackers[i];
    if (i) out += ',';
    // Written by hand to fix the key order, since nlohmann's sorted object would put alliance_id
    // first. The doubled braces print as single ones, and the values are integers, so nothing
    // needs escaping. One attacker 5 in corporation 7 gives
    // [{"character_id":5,"corporation_id":7,"alliance_id":0}].
    out += fmt::format(R"({{"character_id":{},"corporation_id":{},"alliance_id":{}}})", a.character_id,
                       a.corporation_id, a.alliance_id);
  }
  out += ']';
  return out;
}

std::optional<std::vector<Attacker>> attackers_from_json(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Attacker> out;
  out.reserve(value.size());
  for (const auto& e : value) {
    // Keys are looked up by name, so their order does not matter and extra ones are ignored.
    if (!e.is_object()) return std::nullopt;
    auto character = required_i64(e, "character_id");
    auto corp = required_i64(e, "corporation_id");
    auto alliance = required_i64(e, "alliance_id");
    if (!character || !corp || !alliance) return std::nullopt;
    out.push_back({*character, *corp, *alliance});
  }
  return out;
}

}  // namespace kestrin::domain
