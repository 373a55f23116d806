#include "app/gankers/gank_store.hpp"

#include <simdjson.h>
#include <sqlite3.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "core/log.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"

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

// One JSON integer at `at` as attackers_text writes it (no leading zero, no "-0"), within the
// signed range; false for anything else.
bool own_integer(std::string_view text, std::size_t& at, std::int64_t& out) {
  const std::size_t begin = at;
  std::size_t digits = at;
  if (digits < text.size() && text[digits] == '-') ++digits;
  if (digits >= text.size() || text[digits] < '0' || text[digits] > '9') return false;
  if (text[digits] == '0' &&
      (digits != begin || (digits + 1 < text.size() && text[digits + 1] >= '0' && text[digits + 1] <= '9'))) {
    return false;
  }
  const char* first = text.data() + begin;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), out);
  if (error != std::errc()) return false;
  at = static_cast<std::size_t>(end - text.data());
  return true;
}

bool own_literal(std::string_view text, std::size_t& at, std::string_view literal) {
  if (text.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// The attackers text exactly as domain::attackers_text writes it, read without a JSON parser;
// nothing for any other spelling, which the full reader then reads.
std::optional<std::vector<Attacker>> attackers_from_own_text(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<Attacker> out;
  out.reserve(text.size() / 56);
  std::size_t at = 1;
  const std::size_t end = text.size() - 1;
  while (at != end) {
    if (!out.empty() && !own_literal(text, at, ",")) return std::nullopt;
    Attacker a;
    if (!own_literal(text, at, R"({"character_id":)") || !own_integer(text, at, a.character_id) ||
        !own_literal(text, at, R"(,"corporation_id":)") || !own_integer(text, at, a.corporation_id) ||
        !own_literal(text, at, R"(,"alliance_id":)") || !own_integer(text, at, a.alliance_id) ||
        !own_literal(text, at, "}") || at > end) {
      return std::nullopt;
    }
    out.push_back(a);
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

std::uint64_t store_gank_kills(const std::vector<Killmail>& kills) {
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return 0;
  std::uint64_t inserted = 0;
  for (const auto& k : kills) {
    auto ran = db->run("INSERT OR IGNORE INTO gank_kills VALUES (?1, ?2, ?3, ?4, ?5)", k.killmail_id, k.time,
                       k.system_id, k.value, domain::attackers_text(k.attackers));
    if (ran) inserted += static_cast<std::uint64_t>(sqlite3_changes(db->raw()));
  }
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
        auto attackers = row.raw_text(4);
        if (!id || !time || !system || !value || !attackers) return;
        if (!systems.contains(*system)) return;
        Killmail k{*id, std::move(*time), *system, *value, {}};
        if (auto own = attackers_from_own_text(*attackers)) {
          k.attackers = std::move(*own);
        } else {
          // A text that is no valid UTF-8 can't be read at all: the row is left out.
          if (!domain::is_valid_utf8(*attackers)) return;
          if (auto list = attackers_from_text(*attackers, parser)) k.attackers = std::move(*list);
        }
        out.push_back(std::move(k));
      },
      since);
  if (!walked) core::log_debug(LOG_TARGET, "gank kills read stopped: {}", walked.error());
  return out;
}

}  // namespace kestrin::app
