#pragma once
// The gank feed (job "gank-feed"): follows zKillboard's R2Z2 feed file by file, keeps the
// ganks of the watched area, the CONCORD kills and fights of the alert systems, starts the
// contacts writer after new ganks and toasts new gank and camp alerts.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace kestrin::app {

// Held for a whole run; only ever tried, so a second run returns at once.
inline std::mutex GANK_FEED_LOCK;

// When the feed last read its head or advanced (Unix seconds; 0 in a new process).
struct FeedCheckedAt {
  std::mutex mutex;
  double secs = 0.0;
};
inline FeedCheckedAt GANK_FEED_CHECKED_AT;

inline constexpr int FEED_MAX_FILES = 300;
inline constexpr std::chrono::milliseconds FEED_FILE_PAUSE{100};
inline constexpr std::size_t FEED_MAX_TOASTS = 3;

// The r2z2 endpoint followed by "/ephemeral".
std::string r2z2_base();

// One run; returns nothing and never throws.
void run_gank_feed();

}  // namespace kestrin::app
