#pragma once
// The industry jobs archive: every job the pilots' job lists show, kept in the user database's
// industry_jobs table with its install cost and, for manufacturing, its materials' cost when
// first seen.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/seam.hpp"

namespace kestrin::app {

// Held for a whole archive run; only ever tried, so a second run returns at once.
inline std::mutex INDUSTRY_SYNC_LOCK;

// The setting a run writes (the time, as utc_stamp) once a pilot's job list has answered: from
// then on the archive's figures rest on something read.
inline constexpr std::string_view INDUSTRY_JOBS_READ_KEY = "industry_jobs_read_at";

// One archive run over every usable pilot; the problems met (empty when all went well or
// another run holds the lock). They are kept for the ledger as well (INDUSTRY_SYNC_NOTES_KEY).
std::vector<std::string> sync_industry_jobs();

// Test seam: called once a run holds the lock, before it reads anything.
core::Seam<std::function<void()>>& industry_sync_seam();
using ScopedIndustrySync = core::ScopedSeam<&industry_sync_seam>;

}  // namespace kestrin::app
