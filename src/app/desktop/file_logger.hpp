#pragma once
// The desktop program's log file: logs/app.log under the home folder, one line per record.
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace kestrin::app {

bool log_enabled(core::LogLevel level);
// "YYYY-MM-DD HH:MM:SSZ LEVEL target: message" for the given Unix seconds (UTC).
std::string format_log_text(core::LogLevel level, std::string_view target, std::string_view message, double unix_secs);
// Formats the record with the current time and appends it; Debug and Trace are dropped.
void format_log_line(const core::LogRecord& record);
// Appends text and LF in one write, creating the folder and file as needed; never fails.
void append_log_line(std::string_view text);

class FileLogger final : public core::Logger {
 public:
  bool enabled(core::LogLevel level) const override { return log_enabled(level); }
  void log(const core::LogRecord& record) override { format_log_line(record); }
};

// Makes the file logger the process's logger, level Info.
void install_file_logger();

}  // namespace kestrin::app
