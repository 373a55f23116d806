#include "app/gankers/gank_store.hpp"

#include <memory>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/log.hpp"
#include "core/simdjson_parser.hpp"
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

// The attackers text exactly as domain::attackers_text writes it, read without a JSON parser
// (no spaces, the keys in its order, integers without a leading zero or "-0" in the signed
// range); nothing for any other spelling, which the full reader then reads.
class OwnAttackersText {
 public:
  explicit OwnAttackersText(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<std::vector<Attacker>> read() {
    if (!literal("[")) return std::nullopt;
    std::vector<Attacker> out;
    out.reserve(static_cast<std::size_t>(end_ - p_) / 56);
    if (literal("]")) return p_ == end_ ? std::optional(std::move(out)) : std::nullopt;
    while (true) {
      Attacker a;
      if (!literal(R"({"character_id":)") || !integer(a.character_id) || !literal(R"(,"corporation_id":)") ||
          !integer(a.corporation_id) || !literal(R"(,"alliance_id":)") || !integer(a.alliance_id) || !literal("}")) {
        return std::nullopt;
      }
      out.push_back(a);
      if (literal(",")) continue;
      if (literal("]") && p_ == end_) return out;
      return std::nullopt;
    }
  }

 private:
  template <std::size_t N>
  bool literal(const char (&text)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, text, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool integer(std::int64_t& out) {
    const bool negative = p_ != end_ && *p_ == '-';
    const char* digit = p_ + (negative ? 1 : 0);
    if (digit == end_ || *digit < '0' || *digit > '9') return false;
    if (*digit == '0') {
      // A lone zero; "-0" and "01" are left to the full reader.
      if (negative || (digit + 1 != end_ && digit[1] >= '0' && digit[1] <= '9')) return false;
      out = 0;
      p_ = digit + 1;
      return true;
    }
    std::uint64_t magnitude = 0;
    int digits = 0;
    for (; digit != end_ && *digit >= '0' && *digit <= '9'; ++digit) {
      if (++digits > 19) return false;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*digit - '0');
    }
    // 19 digits fit in 64 unsigned bits; the signed range is up to 2^63 - 1 and down to -2^63.
    const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    p_ = digit;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

namespace {

// The state before anything was stored, shared.
const std::shared_ptr<const State>& no_state() {
  static const auto none = std::make_shared<const State>();
  return none;
}

}  // namespace

std::expected<std::shared_ptr<const State>, std::string> read_shared_gank_state() {
  auto stored = core::shared_setting(core::user_db_path(), GANK_STATE_KEY);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return no_state();
  // Read by every gankers page and by every alert poll: each thread keeps the state it read
  // last with the stored value it came from (it holds a list of contacts for every pilot).
  thread_local std::shared_ptr<const nlohmann::json> read_from;
  thread_local std::shared_ptr<const State> read;
  if (read_from == *stored && read) return read;
  auto state = domain::state_from_json(**stored);
  if (!state) {
    core::log_warn(LOG_TARGET, "stored gank watch state ignored: {}", state.error());
    return no_state();
  }
  read_from = *stored;
  read = std::make_shared<const State>(std::move(*state));
  return read;
}

std::expected<State, std::string> read_gank_state() {
  auto state = read_shared_gank_state();
  if (!state) return std::unexpected(state.error());
  return **state;
}

std::shared_ptr<const State> shared_gank_state() {
  auto state = read_shared_gank_state();
  return state ? *state : no_state();
}

State load_gank_state() { return *shared_gank_state(); }

std::expected<void, std::string> save_gank_state(const State& state) {
  try {
    auto stored = core::set_setting(core::user_db_path(), GANK_STATE_KEY, domain::state_to_json(state));
    if (!stored) return std::unexpected(stored.error());
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void store_gank_state(const State& state) {
  if (auto stored = save_gank_state(state); !stored) {
    core::log_warn(LOG_TARGET, "gank watch state not stored: {}", stored.error());
  }
}

bool is_sweep_error(const std::string& entry) {
  return entry.starts_with("zKillboard") || entry.starts_with("Saving ganks");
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
    inserted += static_cast<std::uint64_t>(db->changes());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return inserted;
}

namespace {

// A row of (killmail_id, time, system_id, value, attackers) whose system is one of `wanted`
// (sorted) as a Killmail: nothing for a row whose columns can't be read, of another system, or
// whose attackers text is no valid UTF-8; an attackers text that doesn't parse gives none.
std::optional<Killmail> kill_of_row(const core::Row& row, const std::vector<std::int64_t>& wanted,
                                    simdjson::dom::parser& parser) {
  auto id = row.i64(0);
  auto time = row.text(1);
  auto system = row.i64(2);
  auto value = row.f64(3);
  auto attackers = row.raw_text(4);
  if (!id || !time || !system || !value || !attackers) return std::nullopt;
  if (!std::binary_search(wanted.begin(), wanted.end(), *system)) return std::nullopt;
  Killmail k{*id, std::move(*time), *system, *value, {}};
  if (auto own = OwnAttackersText(*attackers).read()) {
    k.attackers = std::move(*own);
  } else if (domain::is_valid_utf8(*attackers)) {
    // A text that is no valid UTF-8 is no JSON: the kill stands with no attackers.
    if (auto list = attackers_from_text(*attackers, parser)) k.attackers = std::move(*list);
  }
  return k;
}

// The rows of load_recent_gank_kills; `failed` gets the first error met on the way, when given,
// and `seq` (when given) the version the last of all stored kills was added at, in the same
// snapshot.
std::vector<Killmail> collect_recent_gank_kills(const std::string& since, const std::set<std::int64_t>& systems,
                                                std::string* failed, std::int64_t* seq = nullptr) {
  auto note = [&](const std::string& error) {
    if (failed && failed->empty()) *failed = error.empty() ? "the database gave no reason" : error;
  };
  auto db = core::open_user_db(core::user_db_path());
  if (!db) {
    note(db.error());
    return {};
  }
  // One snapshot for the passes below.
  auto snapshot = core::Transaction::begin(*db);
  if (!snapshot) {
    note(snapshot.error());
    return {};
  }
  if (seq) {
    auto last = db->query_i64("SELECT COALESCE(MAX(seq), 0) FROM gank_kills_added");
    if (!last) {
      note(last.error());
      return {};
    }
    *seq = last->value_or(0);
  }
  // The window's killmail ids in the order of the result, from the time index alone.
  std::vector<std::int64_t> ids;
  auto listed = db->each(
      "SELECT killmail_id FROM gank_kills WHERE time >= ?1 ORDER BY time, killmail_id",
      [&](const core::Row& row) {
        if (auto id = row.i64(0)) ids.push_back(*id);
      },
      since);
  // A window of many rows holding much of the table is read in the table's own order (one pass
  // over it, not one look-up per row through the time index), each row put in its place by its
  // id. A few rows (the alert panel's hours) are looked up without counting the table.
  if (!listed) note(listed.error());
  bool whole_table = false;
  if (listed && ids.size() >= 2000) {
    const auto stored = db->query_i64("SELECT COUNT(*) FROM gank_kills");
    if (!stored) note(stored.error());
    whole_table = stored && *stored && ids.size() * 4 >= static_cast<std::uint64_t>(**stored);
  }
  std::vector<std::pair<std::int64_t, std::uint32_t>> place;
  if (whole_table) {
    place.reserve(ids.size());
    for (std::uint32_t at = 0; at < ids.size(); ++at) place.emplace_back(ids[at], at);
    std::sort(place.begin(), place.end());
  }
  std::vector<Killmail> slots(whole_table ? ids.size() : 0);
  std::vector<bool> filled(slots.size(), false);

  std::vector<Killmail> out;
  const std::vector<std::int64_t> wanted(systems.begin(), systems.end());
  core::SimdjsonParserLease lease;
  simdjson::dom::parser& parser = lease.parser();
  auto walked = db->each(
      whole_table ? "SELECT killmail_id, time, system_id, value, attackers FROM gank_kills NOT INDEXED WHERE time >= ?1"
                  : "SELECT killmail_id, time, system_id, value, attackers FROM gank_kills WHERE time >= ?1 "
                    "ORDER BY time, killmail_id",
      [&](const core::Row& row) {
        auto k = kill_of_row(row, wanted, parser);
        if (!k) return;
        if (!whole_table) {
          out.push_back(std::move(*k));
          return;
        }
        const std::int64_t id = k->killmail_id;
        auto at = std::lower_bound(place.begin(), place.end(), std::pair<std::int64_t, std::uint32_t>(id, 0));
        if (at == place.end() || at->first != id) return;
        slots[at->second] = std::move(*k);
        filled[at->second] = true;
      },
      since);
  if (!walked) {
    core::log_debug(LOG_TARGET, "gank kills read stopped: {}", walked.error());
    note(walked.error());
  }
  if (whole_table) {
    out.reserve(slots.size());
    for (std::size_t at = 0; at < slots.size(); ++at) {
      if (filled[at]) out.push_back(std::move(slots[at]));
    }
  }
  return out;
}

}  // namespace

std::vector<Killmail> load_recent_gank_kills(const std::string& since, const std::set<std::int64_t>& systems) {
  return collect_recent_gank_kills(since, systems, nullptr);
}

core::DbResult<std::vector<Killmail>> read_recent_gank_kills(const std::string& since,
                                                             const std::set<std::int64_t>& systems) {
  std::string failed;
  auto rows = collect_recent_gank_kills(since, systems, &failed);
  if (!failed.empty()) return std::unexpected(failed);
  return rows;
}

core::DbResult<StoredGankKills> read_gank_kills_with_seq(const std::string& since,
                                                         const std::set<std::int64_t>& systems) {
  std::string failed;
  StoredGankKills out;
  out.kills = collect_recent_gank_kills(since, systems, &failed, &out.seq);
  if (!failed.empty()) return std::unexpected(failed);
  return out;
}

namespace {

std::string reason_of(const std::string& error) { return error.empty() ? "the database gave no reason" : error; }

// The kills added at a version above `after` that are timed at or after since and lie in systems
// into out.kills, out.seq raised to the highest version seen, and the ids of the other kills
// added into `left` when it is given.
core::DbResult<void> read_added_kills(core::Db& db, std::int64_t after, const std::string& since,
                                      const std::set<std::int64_t>& systems, StoredGankKills& out,
                                      std::vector<std::int64_t>* left) {
  out.seq = std::max(out.seq, after);
  const std::vector<std::int64_t> wanted(systems.begin(), systems.end());
  core::SimdjsonParserLease lease;
  simdjson::dom::parser& parser = lease.parser();
  auto walked = db.each(
      "SELECT g.killmail_id, g.time, g.system_id, g.value, g.attackers, a.seq FROM gank_kills_added a\n"
      "JOIN gank_kills g ON g.killmail_id = a.killmail_id WHERE a.seq > ?1 ORDER BY a.seq",
      [&](const core::Row& row) {
        if (auto seq = row.i64(5)) out.seq = std::max(out.seq, *seq);
        auto k = kill_of_row(row, wanted, parser);
        if (k && k->time >= since) {
          out.kills.push_back(std::move(*k));
        } else if (auto id = row.i64(0); id && left) {
          left->push_back(*id);
        }
      },
      after);
  if (!walked) return std::unexpected(reason_of(walked.error()));
  return {};
}

}  // namespace

core::DbResult<StoredGankKills> read_gank_kills_added(std::int64_t after, const std::string& since,
                                                      const std::set<std::int64_t>& systems) {
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return std::unexpected(db.error());
  StoredGankKills out;
  if (auto read = read_added_kills(*db, after, since, systems, out, nullptr); !read) {
    return std::unexpected(read.error());
  }
  return out;
}

core::DbResult<GankKillChanges> read_gank_kill_changes(std::int64_t after, const std::string& since,
                                                       const std::set<std::int64_t>& systems) {
  auto db = core::open_user_db(core::user_db_path());
  if (!db) return std::unexpected(db.error());
  // One snapshot for both reads: an id missing from the window was deleted before the added
  // kills were read, not after.
  auto snapshot = core::Transaction::begin(*db);
  if (!snapshot) return std::unexpected(reason_of(snapshot.error()));
  GankKillChanges out;
  if (auto read = read_added_kills(*db, after, since, systems, out.added, &out.left); !read) {
    return std::unexpected(read.error());
  }
  // From the time index alone.
  auto listed = db->each(
      "SELECT killmail_id FROM gank_kills WHERE time >= ?1",
      [&](const core::Row& row) {
        if (auto id = row.i64(0)) out.window.push_back(*id);
      },
      since);
  if (!listed) return std::unexpected(reason_of(listed.error()));
  std::sort(out.window.begin(), out.window.end());
  return out;
}

const std::vector<std::string>& gank_kill_tables() {
  static const std::vector<std::string> tables{"gank_kills", "gank_kills_removed"};
  return tables;
}

bool kill_changes_follow(const core::UserDbState& was, const std::set<std::int64_t>& was_systems,
                         const std::string& was_cutoff, const core::UserDbState& now,
                         const std::set<std::int64_t>& systems, const std::string& cutoff) {
  return core::same_tables_of_one_file(now, was) && systems == was_systems && cutoff >= was_cutoff;
}

bool added_kills_follow(const core::UserDbState& was, const std::set<std::int64_t>& was_systems,
                        const std::string& was_cutoff, const core::UserDbState& now,
                        const std::set<std::int64_t>& systems, const std::string& cutoff) {
  const bool deleted_held = now.versions[1] != was.versions[1] && now.mark >= cutoff;
  return kill_changes_follow(was, was_systems, was_cutoff, now, systems, cutoff) && !deleted_held;
}

}  // namespace kestrin::app
