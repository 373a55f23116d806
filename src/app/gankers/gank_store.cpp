#include "app/gankers/gank_store.hpp"

#include <simdjson.h>
#include <sqlite3.h>

#include <array>
#include <optional>
#include <string_view>

#include "core/log.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {

namespace {
constexpr const char* LOG_TARGET = "kestrin::gankers";

// The attackers text of a row as domain::attackers_from_json reads it (an array of objects
// whose three keys are integers in the signed range; a key written twice counts with its last
// value), through simdjson: the stored rows are read on every ganker list.
std::optional<std::vector<Attacker>> attackers_from_text(std::string_view text, simdjson::dom::parser& parser) {
  simdjson::dom::element doc;
  if (parser.parse(text.data(), text.size()).get(doc) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::array list;
  if (doc.get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
  std::vector<Attacker> out;
  out.reserve(list.size());
  for (auto e : list) {
    simdjson::dom::object object;
    if (e.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::array<std::optional<std::int64_t>, 3> keys;
    for (auto field : object) {
      int slot = field.key == "character_id"     ? 0
                 : field.key == "corporation_id" ? 1
                 : field.key == "alliance_id"    ? 2
                                                 : -1;
      if (slot < 0) continue;
      if (field.value.type() != simdjson::dom::element_type::INT64) return std::nullopt;
      keys[static_cast<std::size_t>(slot)] = field.value.get_int64().value_unsafe();
    }
    if (!keys[0] || !keys[1] || !keys[2]) return std::nullopt;
    out.push_back({*keys[0], *keys[1], *keys[2]});
  }
  return out;
}

}  // namespace

std::expected<State, std::string> read_gank_state() {
  auto stored = core::get_setting(core::user_db_path(), GANK_STATE_KEY);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return State{};
  auto state = domain::state_from_json(**stored);
  if (!state) {
    core::log_warn(LOG_TARGET, "stored gank watch state ignored: {}", state.error());
    return State{};
  }
  return std::move(*state);
}

State load_gank_state() {
  auto state = read_gank_state();
  if (!state) return State{};
  return std::move(*state);
}

void store_gank_state(const State& state) {
  try {
    auto stored = core::set_setting(core::user_db_path(), GANK_STATE_KEY, domain::state_to_json(state));
    if (!stored) core::log_warn(LOG_TARGET, "gank watch state not stored: {}", stored.error());
  } catch (const std::exception& e) {
    core::log_warn(LOG_TARGET, "gank watch state not stored: {}", e.what());
  }
}

core::DbResult<std::uint64_t> store_gank_kills(const std::vector<Killmail>& kills) {
  if (kills.empty()) return 0;
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return std::unexpected(db.error());
  auto tx = core::Transaction::begin(*db);
  if (!tx) return std::unexpected(tx.error());
  std::uint64_t inserted = 0;
  for (const auto& k : kills) {
    auto ran = db->run("INSERT OR IGNORE INTO gank_kills VALUES (?1, ?2, ?3, ?4, ?5)", k.killmail_id, k.time,
                       k.system_id, k.value, domain::attackers_text(k.attackers));
    if (!ran) return std::unexpected(ran.error());
    inserted += static_cast<std::uint64_t>(sqlite3_changes(db->raw()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return inserted;
}

std::vector<Killmail> load_recent_gank_kills(const std::string& since, const std::set<std::int64_t>& systems) {
  std::vector<Killmail> out;
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return out;
  simdjson::dom::parser parser;
  auto walked = db->each(
      "SELECT killmail_id, time, system_id, value, attackers FROM gank_kills WHERE time >= ?1",
      [&](const core::Row& row) {
        auto id = row.i64(0);
        auto time = row.text(1);
        auto system = row.i64(2);
        auto value = row.f64(3);
        auto attackers = row.text(4);
        if (!id || !time || !system || !value || !attackers) return;
        if (!systems.contains(*system)) return;
        Killmail k{*id, std::move(*time), *system, *value, {}};
        if (auto list = attackers_from_text(*attackers, parser)) k.attackers = std::move(*list);
        out.push_back(std::move(k));
      },
      since);
  if (!walked) core::log_debug(LOG_TARGET, "gank kills read stopped: {}", walked.error());
  return out;
}

}  // namespace kestrin::app
