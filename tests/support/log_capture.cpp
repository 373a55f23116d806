/*
 * Installs a logger that turns each record into a line of text and keeps the lines in memory until
 * the capture ends.
 */
#include "support/log_capture.hpp"

namespace kestrin::test {

struct ScopedLogCapture::Sink final : core::Logger {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  bool enabled(core::LogLevel) const override { return true; }
  void log(const core::LogRecord& r) override {
    // Records may come from several threads, and `lines()` may read meanwhile.
    std::lock_guard lock(mutex);
    lines.push_back(std::string(core::log_level_name(r.level)) + " " + std::string(r.target) + ": " +
                    std::string(r.message));
  }
};

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<Sink>()) {
  core::set_logger(sink_, core::LogLevel::Trace);
}

// Leaves no logger set instead of the previous one, so captures must not be nested.
ScopedLogCapture::~ScopedLogCapture() { core::set_logger(nullptr, core::LogLevel::Info); }

std::vector<std::string> ScopedLogCapture::lines() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->lines;
}

}  // namespace kestrin::test
