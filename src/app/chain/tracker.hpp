#pragma once
// The location tracker (job "tracker", every 5 seconds): for each logged-in pilot it reads
// from ESI whether the pilot is online, where it is and what it flies, keeps that in the live
// state, records every change of system in the table jumps and turns moves through wormholes
// into chain links. Also the readers of the jump log by link.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "domain/chain_model.hpp"

namespace kestrin::app {

inline constexpr const char* LOCATION_SCOPE = "esi-location.read_location.v1";
inline constexpr const char* ONLINE_SCOPE = "esi-location.read_online.v1";
inline constexpr double ONLINE_CHECK_SECS = 60.0;
inline constexpr double SHIP_CHECK_DOCKED_SECS = 15.0;
inline constexpr double SHIP_CHECK_SPACE_SECS = 60.0;

// One pass over every stored pilot. Failures end in a pilot's error text or are dropped; an
// exception ends only that pilot's steps.
void run_tracker();

// The ship types (above 0) of the wormhole and unconfirmed jumps through the link since its
// first_seen, one per jump; empty on any database failure.
std::vector<std::int64_t> ship_types_through_link(const std::filesystem::path& db_path, const domain::WhLink& link);

struct LinkShipTypes {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::vector<std::int64_t> ship_types;
  bool operator==(const LinkShipTypes&) const = default;
};
// ship_types_through_link for each link in order (the jump log read once, pilot by pilot);
// every id is also appended to `all_ids`, link by link.
std::vector<LinkShipTypes> link_ship_types(const std::filesystem::path& db_path,
                                           const std::vector<domain::WhLink>& links,
                                           std::vector<std::int64_t>& all_ids);

}  // namespace kestrin::app
