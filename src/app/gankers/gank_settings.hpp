#pragma once
// The gank watch's settings under "gank_watch" and the watched area computed from them on
// every use (never cached).
#include <expected>
#include <memory>
#include <string>

#include "domain/gank_area.hpp"

namespace kestrin::app {

using domain::Area;
using domain::Cfg;

inline constexpr const char* GANK_CFG_KEY = "gank_watch";

// The stored settings: the defaults when none is stored or when it doesn't fit; a database
// error is an error, so a writer never saves defaults over a record it could not read.
std::expected<Cfg, std::string> read_gank_cfg();
// read_gank_cfg with a database error giving the defaults too; for readers.
Cfg load_gank_cfg();
// Stores all nine fields; the database error's text on failure.
std::expected<void, std::string> save_gank_cfg(const Cfg& cfg);
// The area of cfg on the star map, its centre defaulting to the industry home system.
std::expected<Area, std::string> gank_watch_area(const Cfg& cfg);
// The same, shared: the last one worked out is kept for the same map, settings and home.
std::shared_ptr<const std::expected<Area, std::string>> kept_gank_watch_area(const Cfg& cfg);

}  // namespace kestrin::app
