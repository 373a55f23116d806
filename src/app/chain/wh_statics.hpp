#pragma once
// The wormhole statics table built into the program (static/wh_statics.tsv), parsed on first
// use into WH_STATICS and kept for the process.
#include <cstdint>

#include "domain/chain_statics.hpp"

namespace kestrin::app {

using domain::WormholeStatics;

// The system's row, or nullptr when the table has none (known space, for one).
const WormholeStatics* wh_statics_of(std::int64_t system_id);

}  // namespace kestrin::app
