#pragma once
// Fleet invite: the user's boss of a fleet invites every other online pilot of the user, through
// ESI's fleet endpoint. The plan is domain/fleet_invite; the ESI calls are made around it here.
#include <cstdint>
#include <expected>
#include <string>

#include "app/web/reply.hpp"
#include "core/esi/esi.hpp"

namespace kestrin::app {

inline constexpr const char* FLEET_WRITE_SCOPE = "esi-fleets.write_fleet.v1";

// An authorised client for one pilot (its token fetched, and refreshed when due, once now).
std::expected<core::EsiClient, std::string> pilot_esi_client(std::int64_t character_id);

ActionOutcome invite_all_to_fleet();

}  // namespace kestrin::app
