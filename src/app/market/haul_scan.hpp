#pragma once
// The haul scan: the home region's busiest cached types priced at the other trade hubs
// (Fuzzwork), couriered home along the high-sec route, and the profitable ones kept in the
// HAUL_SCAN slot for the haul tab.
#include <expected>
#include <string>

#include "app/jobs/jobs.hpp"
#include "domain/haul.hpp"

namespace kestrin::app {

inline constexpr std::string_view HAUL_FIRST_STATUS = "Scanning the other hubs…";
// What follows Fuzzwork's failure when the home hub's prices couldn't be read.
inline constexpr const char* HAUL_TRY_AGAIN = ". Try again in a minute.";

// The progress text stays as the run last set it.
inline ScanSlot<domain::HaulScan> HAUL_SCAN{
    ScanEnding<domain::HaulScan>{SCAN_STOPPED, nullptr, nullptr, &domain::HaulScan::skipped}};

// Starts the scan on its own thread unless one is running; returns at once.
void start_haul_scan();
// The scan thread's body: run_haul_scan with its outcome stored in HAUL_SCAN.
void haul_scan_thread();
// One whole scan on the calling thread.
std::expected<domain::HaulScan, std::string> run_haul_scan();
// Replaces the slot's progress text.
void set_haul_status(const std::string& text);

}  // namespace kestrin::app
