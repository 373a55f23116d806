/*
 * Turns log records into dated UTC lines and appends them to app.log in the home folder.
 * format_log_line filters by level, stamps the current time and hands the text to append_log_line,
 * which also takes bare lines directly. The file is opened and closed for each line, so no
 * descriptor is shared between callers.
 */
#include "app/desktop/file_logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "domain/dates.hpp"
#include "platform/private_files.hpp"

namespace kestrin::app {

bool log_enabled(core::LogLevel level) {
  return level == core::LogLevel::Error || level == core::LogLevel::Warn || level == core::LogLevel::Info;
}

std::string format_log_text(core::LogLevel level, std::string_view target, std::string_view message, double unix_secs) {
  // Written as a negation so that NaN, too, becomes zero before the conversion to an integer.
  if (!(unix_secs > 0.0)) unix_secs = 0.0;
  auto whole = static_cast<long long>(std::trunc(unix_secs));
  // For 90061 seconds this gives day 1 and 3661 seconds of that day, shown as 01:01:01Z.
  long long days = whole / 86400;
  long long of_day = whole % 86400;
  auto date = domain::format_civil_date(domain::civil_from_days(days));
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lldZ", of_day / 3600, (of_day / 60) % 60, of_day % 60);
  std::string line;
  line.reserve(date.size() + 32 + target.size() + message.size());
  line += date;
  line += ' ';
  line += clock;
  line += ' ';
  line += core::log_level_name(level);
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  return line;
}

void format_log_line(const core::LogRecord& record) {
  if (!log_enabled(record.level)) return;
  append_log_line(format_log_text(record.level, record.target, record.message, core::now_unix_secs()));
}

void append_log_line(std::string_view text) {
  std::filesystem::path dir = core::config().home_dir / "logs";
  platform::make_private_dir(dir);
  auto file = dir / "app.log";
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // Logging gives up silently here: callers get no sign that the line was lost.
  if (fd < 0) return;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // One append per line, so lines of concurrent writers never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    // A write may take only part of the line, so the loop goes on from where it stopped; an error
    // drops the rest.
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void install_file_logger() { core::set_logger(std::make_shared<FileLogger>(), core::LogLevel::Info); }

}  // namespace kestrin::app
