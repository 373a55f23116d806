#include "app/chain/tracker.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/chain/signatures.hpp"
#include "app/universe/chain_links.hpp"
#include "app/universe/chain_live.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/chain_labels.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {

namespace {

using domain::TrackedLocation;

// Held for a whole pass (never LIVE_CHAIN's place): two passes never interleave.
std::mutex& TRACKER_PASS() {
  static std::mutex m;
  return m;
}

struct Move {
  TrackedLocation from;
  TrackedLocation to;
  std::string kind;
  bool makes_link = false;  // "wormhole" or "unconfirmed"
};

// One pilot's steps of a pass, worked on copies taken under LIVE_CHAIN and applied under it
// in one step.
struct PilotPass {
  std::int64_t id = 0;
  TrackedPilot pilot;
  std::optional<core::EsiClient> client;
  bool new_client = false;
  std::optional<double> online_checked;
  std::optional<double> ship_checked;
  std::optional<Move> move;
  std::vector<domain::Signature> departure_signatures;
  std::optional<domain::WhLink> link;  // the link the move refreshed or made, as stored
  std::uint64_t reloads_at_store = 0;  // LIVE_CHAIN.reloads when it was stored
};

bool has_scope(const core::Character& c, std::string_view scope) {
  return std::find(c.scopes.begin(), c.scopes.end(), scope) != c.scopes.end();
}

// Steps 2 to 9 of one pilot, on its copies; ESI is read here, without the lock. Returning
// early stops the pilot's steps, keeping what the steps before did.
void poll_pilot(PilotPass& p, const core::Character& c, double now, const StarMapPtr& map) {
  p.pilot.name = c.name;
  if (!p.client) {
    auto built = core::character_esi_live(c.character_id);
    if (!built) {
      p.pilot.error = std::move(built.error());  // no client without a saved contact
      return;
    }
    p.client = std::move(*built);
    p.new_client = true;
  }
  if (!p.online_checked || now - *p.online_checked >= ONLINE_CHECK_SECS) {
    auto online = core::esi_get(*p.client, fmt::format("/characters/{}/online", c.character_id));
    if (!online) {
      p.pilot.error = online.error().text();
      return;
    }
    const nlohmann::json& body = **online;
    auto it = body.is_object() ? body.find("online") : body.end();
    p.pilot.online = body.is_object() && it != body.end() && it->is_boolean() && it->get<bool>();
    p.online_checked = now;
  }
  if (!p.pilot.online) return;

  auto location = core::esi_get(*p.client, fmt::format("/characters/{}/location", c.character_id));
  if (!location) {
    p.pilot.error = location.error().text();
    return;
  }
  const nlohmann::json& where = **location;
  const std::int64_t system_id = domain::json_i64(where, "solar_system_id");
  if (system_id == 0) return;
  const bool docked = domain::json_i64(where, "station_id") > 0 || domain::json_i64(where, "structure_id") > 0;

  const std::optional<TrackedLocation> previous = p.pilot.location;
  const double ship_every = docked ? SHIP_CHECK_DOCKED_SECS : SHIP_CHECK_SPACE_SECS;
  const bool ship_due = !previous || previous->system_id != system_id || previous->docked != docked ||
                        now - p.ship_checked.value_or(0.0) >= ship_every;
  std::int64_t ship = previous ? previous->ship_type_id : 0;
  if (ship_due) {
    if (auto read = core::esi_get(*p.client, fmt::format("/characters/{}/ship", c.character_id))) {
      ship = domain::json_i64(**read, "ship_type_id");
      p.ship_checked = now;
    }
  }
  p.pilot.location = TrackedLocation{now, system_id, ship, docked};
  p.pilot.error.clear();

  if (!map || !previous || previous->system_id == system_id) return;
  auto kind = domain::classify_move(*previous, *p.pilot.location, *map);
  if (!kind) return;
  const bool makes_link = *kind == domain::MOVE_WORMHOLE || *kind == domain::MOVE_UNCONFIRMED;
  p.move = Move{*previous, *p.pilot.location, std::move(*kind), makes_link};
}

// The jumps row of a move; a failure is dropped (the pass goes on), with a line in the log.
void record_jump(const std::filesystem::path& db_path, const PilotPass& p) {
  auto db = core::open_user_db(db_path);
  core::DbResult<void> stored =
      db ? db->run("INSERT INTO jumps VALUES (?1,?2,?3,?4,?5,?6)", p.move->to.at, p.id, p.move->from.system_id,
                   p.move->to.system_id, p.move->kind, p.move->to.ship_type_id)
         : core::DbResult<void>(std::unexpected(db.error()));
  if (!stored) {
    core::log_warn("kestrin::live", "jump {} - {} not recorded: {}", p.move->from.system_id, p.move->to.system_id,
                   stored.error());
  }
}

// Fills the link's departure-side signature from the departure system's pasted signatures
// when that decides it.
void pick_departure_signature(domain::WhLink& link, const PilotPass& p, const domain::LinkMap& links,
                              const StarMapPtr& map) {
  const std::int64_t from = p.move->from.system_id;
  const domain::LinkKey key{link.a, link.b};
  std::set<std::string> taken;
  for (const auto& [other_key, other] : links) {
    if (other_key == key || (other.a != from && other.b != from)) continue;
    if (const std::string& sig = domain::side_signature(other, from); !sig.empty()) taken.insert(sig);
  }
  const SolarSystem* arrival = system_by_id(*map, p.move->to.system_id);
  const std::string arrival_label = arrival ? domain::system_class_label(*arrival) : std::string();
  auto picked = domain::pick_link_signature(p.departure_signatures, taken, arrival_label, map->wh_types);
  if (!picked) return;
  domain::set_side_signature(link, from, *picked);
  auto sig = std::find_if(p.departure_signatures.begin(), p.departure_signatures.end(),
                          [&](const domain::Signature& s) { return s.sig_id == *picked; });
  if (sig != p.departure_signatures.end() && !sig->code.empty()) domain::set_link_code(link, sig->code, map->wh_types);
}

// The link of a move, worked on `links` (the pass's copy of the live links) and stored. The
// pair's row is read again right before the update, inside one write transaction with the
// save, so a mark, code or signature that an action stored meanwhile is kept.
domain::WhLink store_link(domain::LinkMap& links, PilotPass& p, const std::filesystem::path& db_path,
                          const StarMapPtr& map) {
  std::lock_guard load(LIVE_LINKS_LOAD);
  {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    p.reloads_at_store = LIVE_CHAIN.reloads;
  }
  const Move& move = *p.move;
  const domain::LinkKey key{std::min(move.from.system_id, move.to.system_id),
                            std::max(move.from.system_id, move.to.system_id)};
  auto db = core::open_user_db(db_path);
  std::optional<core::Transaction> tx;
  if (db) {
    if (auto begun = core::Transaction::begin(*db, "BEGIN IMMEDIATE")) tx.emplace(std::move(*begun));
  }
  if (tx) {
    if (auto stored = read_wh_link(*db, key.first, key.second)) {
      if (*stored) {
        links.insert_or_assign(key, std::move(**stored));
      } else {
        links.erase(key);  // gone from the table: the move makes it anew
      }
    }
  }
  domain::WhLink link = domain::upsert_tracked_link(links, move.from, move.to, move.kind, p.id);
  if (domain::side_signature(link, move.from.system_id).empty()) pick_departure_signature(link, p, links, map);
  links.insert_or_assign(key, link);
  std::optional<std::string> unsaved;
  if (tx) {
    auto written = write_wh_link(*db, link);
    if (written) written = tx->commit();
    if (!written) unsaved = written.error();
  } else if (auto saved = save_wh_link(db_path, link); !saved) {
    unsaved = saved.error();
  }
  // The link lives on in memory for this session either way.
  if (unsaved) core::log_warn("kestrin::live", "link {} - {} not stored: {}", key.first, key.second, *unsaved);
  core::log_debug("kestrin::live", "{} link {} - {}", move.kind, move.from.system_id, move.to.system_id);
  return link;
}

}  // namespace

void run_tracker() {
  std::lock_guard pass_lock(TRACKER_PASS());
  const std::filesystem::path db_path = core::user_db_path();
  bool have_state = false;
  {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    have_state = LIVE_CHAIN.state.has_value();
  }
  if (!have_state) {
    std::lock_guard load(LIVE_LINKS_LOAD);
    domain::LinkMap links = load_wh_links(db_path, core::now_unix_secs());
    std::lock_guard lock(LIVE_CHAIN.mutex);
    if (!LIVE_CHAIN.state) LIVE_CHAIN.state.emplace().links = std::move(links);
  }

  auto stored = core::stored_pilots();
  if (!stored) return;
  const double now = core::now_unix_secs();
  const StarMapPtr map = star_map();
  std::vector<core::Character> characters;
  for (const auto& c : **stored) {
    if (c.needs_relogin || !has_scope(c, LOCATION_SCOPE) || !has_scope(c, ONLINE_SCOPE)) continue;
    characters.push_back(c);
  }

  // Copies of what the steps read, taken in one look at the live state.
  std::vector<PilotPass> passes(characters.size());
  domain::LinkMap links;
  {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    const LiveState& state = *LIVE_CHAIN.state;
    links = state.links;
    for (std::size_t i = 0; i < characters.size(); ++i) {
      PilotPass& p = passes[i];
      p.id = characters[i].character_id;
      if (auto it = state.pilots.find(p.id); it != state.pilots.end()) p.pilot = it->second;
      if (auto it = state.clients.find(p.id); it != state.clients.end()) p.client = it->second;
      if (auto it = state.online_checked.find(p.id); it != state.online_checked.end()) p.online_checked = it->second;
      if (auto it = state.ship_checked.find(p.id); it != state.ship_checked.end()) p.ship_checked = it->second;
    }
  }

  // ESI and the database, without the lock; the links on the copy, pilot after pilot.
  for (std::size_t i = 0; i < passes.size(); ++i) {
    PilotPass& p = passes[i];
    try {
      poll_pilot(p, characters[i], now, map);
      if (p.move) {
        record_jump(db_path, p);
        if (p.move->makes_link) {
          p.departure_signatures = load_signatures(db_path, p.move->from.system_id, now);
          p.link = store_link(links, p, db_path, map);
        }
      }
    } catch (...) {
      // The pilot's steps end here; what they did so far stays.
    }
  }

  // The whole pass in one step.
  std::lock_guard lock(LIVE_CHAIN.mutex);
  LiveState& state = *LIVE_CHAIN.state;
  for (PilotPass& p : passes) {
    try {
      state.pilots.insert_or_assign(p.id, p.pilot);
      if (p.new_client && p.client) state.clients.insert_or_assign(p.id, *p.client);
      if (p.online_checked) state.online_checked.insert_or_assign(p.id, *p.online_checked);
      if (p.ship_checked) state.ship_checked.insert_or_assign(p.id, *p.ship_checked);
      // A reload after the link was stored read it (or a later edit of it) from the table.
      if (p.link && LIVE_CHAIN.reloads == p.reloads_at_store) {
        state.links.insert_or_assign({p.link->a, p.link->b}, *p.link);
      }
    } catch (...) {
      // Only this pilot's steps end.
    }
  }
}

std::vector<std::int64_t> ship_types_through_link(const std::filesystem::path& db_path, const domain::WhLink& link) {
  std::vector<std::int64_t> out;
  auto db = core::open_user_db(db_path);
  if (!db) return out;
  auto r = db->each(
      "SELECT ship_type_id FROM jumps WHERE ts >= ?1 AND kind IN (?2, ?3) AND ((from_id = ?4 AND to_id = ?5) OR "
      "(from_id = ?5 AND to_id = ?4))",
      [&](const core::Row& row) {
        if (auto id = row.i64(0); id && *id > 0) out.push_back(*id);
      },
      link.first_seen, domain::MOVE_WORMHOLE, domain::MOVE_UNCONFIRMED, link.a, link.b);
  if (!r) return {};
  return out;
}

std::vector<LinkShipTypes> link_ship_types(const std::filesystem::path& db_path,
                                           const std::vector<domain::WhLink>& links,
                                           std::vector<std::int64_t>& all_ids) {
  std::vector<LinkShipTypes> out;
  out.reserve(links.size());
  for (const auto& link : links) out.push_back({link.a, link.b, {}});
  if (links.empty()) return out;
  // The jump log is read once, pilot by pilot through its (character_id, ts) index from the
  // oldest link's start, rather than scanned once per link.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> by_pair;
  double since = links.front().first_seen;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto& l = links[i];
    by_pair[{std::min(l.a, l.b), std::max(l.a, l.b)}].push_back(i);
    since = std::min(since, l.first_seen);
  }
  std::vector<std::vector<std::int64_t>> found(links.size());
  // Read on every view of the chain page, so on a connection for reading only.
  auto read = core::read_user_db(db_path, [&](core::Db& db) -> core::DbResult<void> {
    std::optional<std::int64_t> after;
    while (true) {
      auto next = after ? db.query_i64("SELECT MIN(character_id) FROM jumps WHERE character_id > ?1", *after)
                        : db.query_i64("SELECT MIN(character_id) FROM jumps");
      if (!next) return std::unexpected(next.error());
      if (!*next) return {};
      after = **next;
      auto r = db.each(
          "SELECT ts, from_id, to_id, ship_type_id FROM jumps WHERE character_id = ?1 AND ts >= ?2 AND kind IN (?3, "
          "?4)",
          [&](const core::Row& row) {
            auto ts = row.f64(0);
            auto from = row.i64(1);
            auto to = row.i64(2);
            auto ship = row.i64(3);
            if (!ts || !from || !to || !ship || *ship <= 0) return;
            auto it = by_pair.find({std::min(*from, *to), std::max(*from, *to)});
            if (it == by_pair.end()) return;
            for (std::size_t i : it->second) {
              if (*ts >= links[i].first_seen) found[i].push_back(*ship);
            }
          },
          *after, since, domain::MOVE_WORMHOLE, domain::MOVE_UNCONFIRMED);
      if (!r) return r;
    }
  });
  if (!read) return out;
  for (std::size_t i = 0; i < links.size(); ++i) {
    out[i].ship_types = std::move(found[i]);
    all_ids.insert(all_ids.end(), out[i].ship_types.begin(), out[i].ship_types.end());
  }
  return out;
}

}  // namespace kestrin::app
