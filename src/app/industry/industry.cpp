/*
 * Starts and runs the industry scan through the shared scan slot, with seams that let a test
 * replace the scan body or watch the status lines. The detached start and industry_scan_thread use
 * the same body, so a replacement applies to both.
 */
#include "app/industry/industry.hpp"

#include <fmt/format.h>

#include <mutex>

#include "app/readmodel/home_system.hpp"

namespace kestrin::app {

std::string industry_scan_end_status(const IndustryScan* result) {
  return result != nullptr ? fmt::format("Finished in {:.0f}s.", result->elapsed_secs) : std::string();
}

void industry_scan_finish(IndustrySlot&, std::optional<IndustryScan>& result, std::string&) {
  // After a failed scan the home system's source stays as it was and no invention scan starts.
  if (!result) return;
  start_invention_scan();
  note_scan_home_system(result->home_system);
}

core::Seam<IndustryScanFn>& industry_scan_seam() {
  static core::Seam<IndustryScanFn> seam;
  return seam;
}

namespace {

std::expected<IndustryScan, std::string> industry_scan_body() {
  if (auto fake = industry_scan_seam().get()) return fake();
  return run_industry_scan();
}

}  // namespace

void start_industry_scan() { start_scan(INDUSTRY_SCAN, std::string(INDUSTRY_SCAN_FIRST_STATUS), industry_scan_body); }

core::Seam<std::function<void(const std::string&)>>& industry_status_seam() {
  static core::Seam<std::function<void(const std::string&)>> seam;
  return seam;
}

void set_industry_status(const std::string& text) {
  {
    // The lock ends with this block, before the watcher is called, so a watcher may lock the slot
    // itself without deadlock.
    std::lock_guard lock(INDUSTRY_SCAN.mutex);
    INDUSTRY_SCAN.status = text;
  }
  if (auto watch = industry_status_seam().get()) watch(text);
}

void industry_scan_thread() {
  auto worker = industry_scan_body;
  run_scan(INDUSTRY_SCAN, worker);
}

}  // namespace kestrin::app
