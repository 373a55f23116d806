#pragma once
// The read model's names for the universe.db file states of core/universe_file_key.
#include "core/universe_file_key.hpp"

namespace kestrin::app {

using core::file_clock_now_ns;
using core::FileClock;
using core::KeptPerUniverseFile;
using core::read_universe_file_key;
using core::universe_file_key_settled;
using core::UniverseFileCache;
using core::UniverseFileKey;

}  // namespace kestrin::app
