#pragma once
// The Thera & Turnur panel of the chain page: for the industry home and every tracked online
// pilot, the nearest known-space exits of EVE-Scout's public connections within 40 jumps.
#include <string>
#include <vector>

#include "domain/chain_scout.hpp"

namespace kestrin::app {

std::string render_evescout_panel();
std::string render_connection_rows(const std::vector<domain::ScoutRow>& rows);

}  // namespace kestrin::app
