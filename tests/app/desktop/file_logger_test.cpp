/*
 * Checks how a log line is worded and how lines reach logs/app.log under the configured home. The
 * wording is tested alone with fixed times; then core's log calls go through the installed logger
 * into the file, beside bare lines appended directly. The two tests that write share that one
 * file, so each removes the old one first.
 */
#include "app/desktop/file_logger.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/config.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {
using core::LogLevel;

TEST(FileLogger, LineFormat) {
  // 1999-12-31 23:59:59.999 UTC: seconds are truncated, not rounded.
  EXPECT_EQ(format_log_text(LogLevel::Info, "kestrin", "Varnholt listening on http://127.0.0.1:8770/", 946684799.999),
            "1999-12-31 23:59:59Z INFO kestrin: Varnholt listening on http://127.0.0.1:8770/");
  EXPECT_EQ(format_log_text(LogLevel::Warn, "kestrin_core::sde", "x", 0.0),
            "1970-01-01 00:00:00Z WARN kestrin_core::sde: x");
  // A time before the epoch is held at the epoch: -5.0 gives 00:00:00, not 23:59:55 of the day
  // before. An empty text still leaves the colon and the space.
  EXPECT_EQ(format_log_text(LogLevel::Error, "kestrin::live", "", -5.0), "1970-01-01 00:00:00Z ERROR kestrin::live: ");
  EXPECT_EQ(format_log_text(LogLevel::Info, "t", "m", 1787036709.5), "2026-08-18 07:05:09Z INFO t: m");
}

TEST(FileLogger, LevelsAndFile) {
  EXPECT_TRUE(log_enabled(LogLevel::Info));
  EXPECT_FALSE(log_enabled(LogLevel::Debug));
  EXPECT_FALSE(log_enabled(LogLevel::Trace));

  auto home = core::config().home_dir;
  auto log = home / "logs" / "app.log";
  std::error_code ec;
  // The folder goes as well as the file, so the logging code has to make it again before the read
  // below can find a line.
  std::filesystem::remove_all(home / "logs", ec);

  install_file_logger();
  core::log_debug("kestrin", "hidden {}", 1);
  EXPECT_FALSE(std::filesystem::exists(log)) << "a Debug record writes nothing";

  core::log_info("kestrin", "hello {}", 42);
  append_log_line("dashboard server thread stopped");
  auto text = test::read_file(log);
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(text.substr(0, nl).ends_with("Z INFO kestrin: hello 42")) << text;
  EXPECT_EQ(text.substr(nl + 1), "dashboard server thread stopped\n");
  // The logger is process-wide: left in place, it would still take the log calls of later tests in
  // this process.
  core::set_logger(nullptr, LogLevel::Error);
}

TEST(FileLogger, ConcurrentLinesStayWhole) {
  auto log = core::config().home_dir / "logs" / "app.log";
  std::error_code ec;
  std::filesystem::remove(log, ec);
  const std::string a(300, 'a'), b(300, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it; the rest can be references, as the threads are
    // joined before those go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) append_log_line(t % 2 ? a : b);
    });
  }
  for (auto& t : threads) t.join();
  auto text = test::read_file(log);
  std::size_t lines = 0, start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    auto line = text.substr(start, nl - start);
    EXPECT_TRUE(line == a || line == b);
    ++lines;
    start = nl + 1;
  }
  // 8 threads x 200 lines = 1600. A lost line lowers the count, a torn or mixed one fails the
  // comparison above.
  EXPECT_EQ(lines, 1600u);
}

}  // namespace
}  // namespace kestrin::app
