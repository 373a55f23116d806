#pragma once
// The gank watch's settings under "gank_watch" and the watched area computed from them on
// every use (never cached).
#include <expected>
#include <string>

#include "domain/gank_area.hpp"

namespace kestrin::app {

using domain::Area;
using domain::Cfg;

inline constexpr const char* GANK_CFG_KEY = "gank_watch";

// The stored settings; the defaults when none, on a database error or when they don't fit.
Cfg load_gank_cfg();
// Stores all nine fields; the database error's text on failure.
std::expected<void, std::string> save_gank_cfg(const Cfg& cfg);
// The area of cfg on the star map, its centre defaulting to the industry home system.
std::expected<Area, std::string> gank_watch_area(const Cfg& cfg);

}  // namespace kestrin::app
