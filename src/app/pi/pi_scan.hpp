#pragma once
// The PI scan: its slot, its start rule, its worker thread and the stages it runs in order.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/jobs/jobs.hpp"
#include "app/pi/pi_plan.hpp"
#include "core/seam.hpp"

namespace kestrin::app {

inline constexpr std::string_view PI_SCAN_STOPPED = "The PI scan stopped unexpectedly.";
inline constexpr std::string_view PI_SCAN_FIRST_STATUS = "Reading planets…";

// Empty: a finished scan leaves no status.
std::string pi_scan_end_status(const PiScanResult* result);
// Under the slot's lock once a scan has returned: a result's templates are written into the
// game's folder and the outcome recorded in it, before it is stored.
void pi_scan_finish(ScanSlot<PiScanResult>& slot, std::optional<PiScanResult>& result, std::string& error);

// Nothing that holds this lock calls set_pi_status or start_pi_scan.
inline ScanSlot<PiScanResult> PI_SCAN{
    ScanEnding<PiScanResult>{PI_SCAN_STOPPED, pi_scan_end_status, pi_scan_finish, &PiScanResult::notes}};

// Starts a scan on its own detached thread unless one is running; returns at once.
void start_pi_scan();
// Replaces the slot's status (safe from any thread).
void set_pi_status(const std::string& text);
// The scan thread's body: the scan, the templates, the outcome stored in PI_SCAN.
void pi_scan_thread();
// One whole scan on the calling thread.
std::expected<PiScanResult, std::string> run_pi_scan();

// Test seam: the scan body the thread runs instead of run_pi_scan.
using PiScanFn = std::function<std::expected<PiScanResult, std::string>()>;
core::Seam<PiScanFn>& pi_scan_seam();
using ScopedPiScan = core::ScopedSeam<&pi_scan_seam>;

}  // namespace kestrin::app
