/*
 * Answers where tracked pilots are from the shared live state, and swaps in freshly loaded links.
 * The readers copy what they need under the mutex and do the slow work, such as reading the
 * character file or asking for the star map, before taking it or after releasing it. Until the
 * state exists they fall back to an empty answer or to stored data. The reload holds the load lock
 * from before the table is read until after the swap.
 */
#include "app/universe/chain_live.hpp"

#include <algorithm>

#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/chain_links.hpp"
#include "app/universe/star_map.hpp"
#include "core/clock.hpp"
#include "core/store.hpp"

namespace kestrin::app {

void reload_links(const std::filesystem::path& db_path) {
  {
    // This lock must be released before LIVE_LINKS_LOAD is taken: holding it would reverse the
    // lock order and could deadlock with a thread that already has the load lock.
    std::lock_guard lock(LIVE_CHAIN.mutex);
    if (!LIVE_CHAIN.state) return;
  }
  // The table is read without LIVE_CHAIN; no link is stored between this read and the swap.
  std::lock_guard load(LIVE_LINKS_LOAD);
  domain::LinkMap links = load_wh_links(db_path, core::now_unix_secs());
  std::lock_guard lock(LIVE_CHAIN.mutex);
  // Checked again because the mutex was free during the load and the state may have changed
  // meanwhile.
  if (!LIVE_CHAIN.state) return;
  LIVE_CHAIN.state->links = std::move(links);
  // Counted in the same locked step as the swap, so a reader holding the mutex can't see new links
  // with the old count.
  ++LIVE_CHAIN.reloads;
}

std::set<std::int64_t> tracked_locations() {
  std::set<std::int64_t> out;
  std::lock_guard lock(LIVE_CHAIN.mutex);
  if (!LIVE_CHAIN.state) return out;
  for (const auto& [id, pilot] : LIVE_CHAIN.state->pilots) {
    if (pilot.online) out.insert(id);
  }
  return out;
}

std::optional<std::int64_t> tracked_system_of(std::int64_t character_id) {
  std::lock_guard lock(LIVE_CHAIN.mutex);
  if (!LIVE_CHAIN.state) return std::nullopt;
  auto it = LIVE_CHAIN.state->pilots.find(character_id);
  if (it == LIVE_CHAIN.state->pilots.end()) return std::nullopt;
  const TrackedPilot& p = it->second;
  // A system id of 0 or below counts as no location.
  if (!p.online || !p.location || p.location->system_id <= 0) return std::nullopt;
  return p.location->system_id;
}

std::optional<std::int64_t> main_pilot_tracked_system() {
  // The store is read before the lock: readers of the live state never wait on the file.
  auto stored = core::stored_pilots();
  if (!stored) return std::nullopt;
  const core::PilotList& characters = **stored;
  // Stays empty when no characters are stored; the search then goes straight to the tracked
  // pilots.
  std::optional<std::int64_t> main_id;
  auto main = std::find_if(characters.begin(), characters.end(), [](const core::Character& c) { return c.main; });
  if (main != characters.end()) {
    main_id = main->character_id;
  } else if (!characters.empty()) {
    main_id = characters.front().character_id;
  }
  std::lock_guard lock(LIVE_CHAIN.mutex);
  if (!LIVE_CHAIN.state) return std::nullopt;
  const auto& pilots = LIVE_CHAIN.state->pilots;
  if (main_id) {
    if (auto it = pilots.find(*main_id);
        it != pilots.end() && it->second.location && it->second.location->system_id > 0) {
      return it->second.location->system_id;
    }
  }
  // Else the first pilot by id that has a location.
  for (const auto& [id, pilot] : pilots) {
    // Only pilots without a location are passed over. With pilot 10 unlocated, 20 at system 0 and
    // 30 at system 7, the answer is nothing, because pilot 20 decides.
    if (!pilot.location) continue;
    if (pilot.location->system_id > 0) return pilot.location->system_id;
    return std::nullopt;
  }
  return std::nullopt;
}

PilotLiveLabel pilot_live_label(const std::string& name) {
  PilotLiveLabel label;
  auto pilots = core::stored_pilots();
  if (!pilots) return label;
  const core::PilotList& characters = **pilots;
  auto c = std::find_if(characters.begin(), characters.end(), [&](const core::Character& x) { return x.name == name; });
  if (c == characters.end()) return label;

  // Plain copies of the ids, since the tracker may change the pilot's entry as soon as the mutex
  // is released.
  bool tracked = false;
  std::int64_t system_id = 0, ship_type_id = 0;
  {
    std::lock_guard lock(LIVE_CHAIN.mutex);
    if (LIVE_CHAIN.state) {
      auto it = LIVE_CHAIN.state->pilots.find(c->character_id);
      if (it != LIVE_CHAIN.state->pilots.end() && it->second.online && it->second.location) {
        tracked = true;
        system_id = it->second.location->system_id;
        ship_type_id = it->second.location->ship_type_id;
      }
    }
  }
  const std::optional<PilotStatus> cached = cached_pilot_status(c->character_id);
  // The star map is asked for only after LIVE_CHAIN is released.
  const StarMapPtr map = star_map();
  // Stays null for an untracked pilot, without a map, or for an id the map doesn't hold; the
  // cached summary's system is tried next.
  const SolarSystem* system = tracked && map ? system_by_id(*map, system_id) : nullptr;
  if (system) {
    label.system_name = system->name;
    label.security = system->security;
    label.located = true;
  } else if (cached && !cached->system.empty()) {
    label.system_name = cached->system;
    if (map) {
      // The cache gives a name while the map is keyed by id, hence the scan. Without a match the
      // name is still shown, but located stays false.
      for (const auto& [id, s] : map->systems) {
        if (s.name == cached->system) {
          label.security = s.security;
          label.located = true;
          break;
        }
      }
    }
  }
  // The ship falls back separately from the system, so a label can pair a live system with a
  // cached ship. For an untracked pilot the id is still 0 here.
  const auto ships = market_type_names({ship_type_id});
  if (auto it = ships.find(ship_type_id); it != ships.end()) {
    label.ship_name = it->second;
  } else if (cached) {
    label.ship_name = cached->ship;
  }
  // The login notice outranks the cached note.
  if (c->needs_relogin) {
    label.note = "log in again";
  } else if (cached) {
    label.note = cached->note;
  }
  return label;
}

}  // namespace kestrin::app
