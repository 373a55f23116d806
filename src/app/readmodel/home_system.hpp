#pragma once
// The solar system the user builds in, which the LP, PI and gank features measure from: the
// build station set, else the home system of the last industry scan, else where the newest
// manufacturing job ran.
#include <cstdint>
#include <optional>

namespace kestrin::app {

// Records the home system of the industry scan that just finished (0: the scan found none).
// Called by the industry scan as it stores its result.
void note_scan_home_system(std::int64_t system_id);

// The build station's system, else the last scan's home system, else the system of the
// station where the newest manufacturing job ran; nothing when none of them tells.
std::optional<std::int64_t> industry_home_system();

}  // namespace kestrin::app
