#pragma once
// The live state of the chain map (LIVE_CHAIN): the pilots the location tracker follows and a
// copy of the live links, with the reads other features make of it: the online pilots, one
// pilot's system, the main pilot's system and the label of a client preview.
//
// The tracker is the only writer of the pilots. It reads ESI and the database without the lock
// and applies each pass in one step under it, so readers wait only for that step and always
// see whole passes. Lock order: LIVE_CHAIN before the star map's retry lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/esi/esi.hpp"
#include "domain/chain_model.hpp"
#include "domain/chain_moves.hpp"

namespace kestrin::app {

using domain::TrackedLocation;

// What the tracker knows of one pilot.
struct TrackedPilot {
  std::string name;
  std::string error;                        // the last failure of the pilot's polling, empty when none
  std::optional<TrackedLocation> location;  // absent until the first location read
  bool online = false;
  bool operator==(const TrackedPilot&) const = default;
};

struct LiveState {
  std::map<std::int64_t, core::EsiClient> clients;
  std::map<std::int64_t, double> online_checked;  // Unix seconds of the last online read
  std::map<std::int64_t, double> ship_checked;    // Unix seconds of the last ship read
  std::map<std::int64_t, TrackedPilot> pilots;
  domain::LinkMap links;
};

struct LiveChain {
  std::mutex mutex;
  std::optional<LiveState> state;  // none until the tracker's first pass
  std::uint64_t reloads = 0;       // counts reload_links swaps; changed under both locks
};
inline LiveChain LIVE_CHAIN;

// Held while reload_links reads wh_links (taking LIVE_CHAIN only for the swap) and while the
// tracker stores a link, so a pass knows whether a reload read the table after its write.
// Lock order: LIVE_LINKS_LOAD before LIVE_CHAIN.
inline std::mutex LIVE_LINKS_LOAD;

// Replaces the live links with a fresh load of wh_links; nothing without live state.
void reload_links(const std::filesystem::path& db_path);

// The ids of the pilots the tracker last saw online.
std::set<std::int64_t> tracked_locations();
// The system where the tracker last saw this pilot online, or nothing.
std::optional<std::int64_t> tracked_system_of(std::int64_t character_id);
// The main pilot's tracked system (the first listed character when none is main), whether
// online or not; else the system of the first tracked pilot by id that has a location.
std::optional<std::int64_t> main_pilot_tracked_system();

struct PilotLiveLabel {
  bool located = false;  // system_name is a system of the star map; security is its own
  double security = 0.0;
  std::string system_name;
  std::string ship_name;
  std::string note;  // "log in again", a skill-queue note or empty
  bool operator==(const PilotLiveLabel&) const = default;
};
// Where the stored character of exactly this name is and what it flies: the tracker's
// location first, the pilot summary cache after. Never fails.
PilotLiveLabel pilot_live_label(const std::string& name);

}  // namespace kestrin::app
