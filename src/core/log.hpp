/*
 * Carries a log call from its format string to the installed logger. The helpers named after a
 * level pass through log_at, which asks log_would_emit first, so a dropped record is never
 * formatted, though its arguments are still evaluated by the caller. log_message then hands the
 * finished text on as a LogRecord.
 */
#pragma once
// The process-wide logging facade: level, target, message. Without an installed logger
// (the command-line program) records are dropped.
#include <fmt/format.h>
#include <memory>
#include <string>
#include <string_view>

namespace kestrin::core {

// The numbers matter: the filter compares them, so they must rise from the gravest level to the
// most talkative.
enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view log_level_name(LogLevel level);

// Holds views only; a logger that keeps a record beyond the call must copy the texts.
struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  // A second filter, asked after the maximum level has let the record through. Like log, it runs
  // on the calling thread without the facade's lock, so a logger must do its own locking.
  virtual bool enabled(LogLevel level) const = 0;
  virtual void log(const LogRecord& record) = 0;
  virtual void flush() {}
};

// Installs the process's logger (once at start-up) with the maximum level to pass on.
void set_logger(std::shared_ptr<Logger> logger, LogLevel max_level);
// Takes the message as it stands, so braces in it are not read as format fields.
void log_message(LogLevel level, std::string_view target, std::string_view message);
bool log_would_emit(LogLevel level);

template <class... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!log_would_emit(level)) return;
  log_message(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::Debug, target, f, std::forward<Args>(args)...);
}

}  // namespace kestrin::core
