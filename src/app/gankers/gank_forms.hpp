#pragma once
// The gankers page's two settings actions: saving the settings form (then a sweep) and
// putting an id on the never list or taking it off (then the contacts writer).
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/seam.hpp"

namespace kestrin::app {

// Held across each action's read, change and save of "gank_watch", so two overlapping
// actions never lose one another's change.
inline std::mutex GANK_CFG_LOCK;

// Saves the form's settings; "Saved. Watching {} high-sec systems within {} jumps of {}." or
// the error (an area that can't be worked out, an unreadable or unwritable record) with
// nothing saved. After a save, starts the sweep on a detached thread.
std::expected<std::string, std::string> save_gank_watch_settings(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// Takes every occurrence of id off the never list and, when on, appends it once; after the
// save, starts the contacts writer on a detached thread.
std::expected<std::string, std::string> toggle_gank_never(std::int64_t id, bool on);

// How the actions start their detached thread (tests record the body instead).
using GankThreadStart = std::function<void(void (*body)())>;
core::Seam<GankThreadStart>& gank_thread_start_seam();
using ScopedGankThreadStart = core::ScopedSeam<&gank_thread_start_seam>;

}  // namespace kestrin::app
