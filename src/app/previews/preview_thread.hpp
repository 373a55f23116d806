#pragma once
// The desktop program's two preview threads: "previews" owns every preview window (live
// thumbnails of the running game clients, their frames and labels, mouse, hotkeys and the
// dashboard's commands); "preview-labels" recomputes the pilot order and the label texts.
#include <atomic>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>

#include "app/previews/previews.hpp"

namespace kestrin::app {

// Starts both threads once per process (detached; they run until the process ends).
void start_previews();

// The body of "previews" on the named display ("" for $DISPLAY) until stop is requested.
// Returns at once (PREVIEW_THREAD_ID staying 0) when the display can't be used.
void run_previews_thread(const std::string& display, std::stop_token stop);
// The body of "preview-labels": a pass every 2 seconds until stop is requested.
void run_preview_labels(std::stop_token stop);

// Live images are repainted at most this often, and only when they changed (or, when the X
// server can't tell, this often).
inline constexpr int PREVIEW_FRAME_MS = 66;
// Frames that painted something so far (for the benchmark).
inline std::atomic<std::uint64_t> PREVIEW_FRAMES{0};
// Times each tile (by label) was painted so far (for the tests).
inline Guarded<std::map<std::string, std::uint64_t>> PREVIEW_TILE_PAINTS;

}  // namespace kestrin::app
