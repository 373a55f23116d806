/*
 * Keeps the process's one logger and its level limit behind a mutex. log_message checks both
 * itself, even after log_would_emit has said yes, because the logger may be replaced between the
 * two calls.
 */
#include "core/log.hpp"

#include <mutex>

namespace kestrin::core {
namespace {
struct Facade {
  std::mutex mutex;
  std::shared_ptr<Logger> logger;
  LogLevel max_level = LogLevel::Error;
};
Facade& facade() {
  // Built at first use, so logging works even while other globals are being set up.
  static Facade f;
  return f;
}
}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "INFO";
}

void set_logger(std::shared_ptr<Logger> logger, LogLevel max_level) {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  f.logger = std::move(logger);
  f.max_level = max_level;
}

bool log_would_emit(LogLevel level) {
  auto& f = facade();
  std::lock_guard lock(f.mutex);
  // A higher number is more talkative: with a limit of Warn (2), Error (1) passes and Info (3)
  // doesn't.
  return f.logger && static_cast<int>(level) <= static_cast<int>(f.max_level);
}

void log_message(LogLevel level, std::string_view target, std::string_view message) {
  std::shared_ptr<Logger> logger;
  {
    auto& f = facade();
    std::lock_guard lock(f.mutex);
    if (!f.logger || static_cast<int>(level) > static_cast<int>(f.max_level)) return;
    // The copy keeps the logger alive if it is replaced meanwhile, and calling it outside the lock
    // lets a logger log something itself without a deadlock.
    logger = f.logger;
  }
  if (!logger->enabled(level)) return;
  try {
    logger->log(LogRecord{level, target, message});
  } catch (...) {
    // A logger never takes its caller down.
  }
}

}  // namespace kestrin::core
