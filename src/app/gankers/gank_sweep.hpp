#pragma once
// The gank sweep (job "gank-sweep", and after every settings save): backfills the watched
// area's ganks system by system from the zKillboard API, later re-checks its regions for the
// last three hours, deletes kills older than the window and runs the contacts writer.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/jobs/kept_problems.hpp"

namespace kestrin::app {

// Held for a whole run; only ever tried, so a second run returns at once.
inline std::mutex GANK_SWEEP_LOCK;

// (systems done, systems in all) while a backfill runs in this process.
struct SweepProgress {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> done_of;
};
inline SweepProgress GANK_SWEEP_PROGRESS;
std::optional<std::pair<std::uint64_t, std::uint64_t>> gank_sweep_progress();

inline constexpr int SWEEP_SYSTEM_PAGES = 10;
inline constexpr int SWEEP_REGION_PAGES = 5;
inline constexpr std::size_t SWEEP_FULL_PAGE = 200;
inline constexpr std::int64_t SWEEP_RECHECK_SECS = 10800;
inline constexpr std::chrono::milliseconds SWEEP_PAGE_PAUSE{1500};
inline constexpr std::chrono::milliseconds SWEEP_ERROR_PAUSE{6000};

// The zkb_api endpoint.
std::string zkb_api_base();

// One run; returns nothing and never throws.
void run_gank_sweep();
// Drops the kept errors of the gank watch (the sweep's and the contacts writer's) that `ends`
// holds for; whether any were dropped.
bool drop_gank_errors(const ProblemEnds& ends);
// Watches the reads the kept errors name, so that their next good answers end them.
void watch_gank_errors();
// Body of the detached thread a settings save starts.
void gank_sweep_thread();

}  // namespace kestrin::app
