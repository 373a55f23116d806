/*
 * Checks how the end of the application log is read and how it goes, with private details
 * replaced, into a problem report. The tail reader is tried on its own first, on small files and
 * on one of 100 MB; whole reports are then built directly and through the dashboard page. The
 * report tests share the configured characters file, the log and the process's status text, so the
 * fixture clears these between tests. Pilots and log have to be written before a report is
 * requested.
 */
#include "app/report/problem_report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/web/html.hpp"
#include "core/config.hpp"
#include "core/status.hpp"
#include "core/store.hpp"
#include "support/dashboard.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

namespace fs = std::filesystem;

std::string numbered_lines(int from, int to, const std::string& pad = "") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + pad + "\n";
  return out;
}

// The tail comes back without its last line feed, so that one is dropped here. The range must hold
// at least one line, since pop_back needs a character to remove.
std::string expected_tail(int from, int to, const std::string& pad = "") {
  std::string s = numbered_lines(from, to, pad);
  s.pop_back();
  return s;
}

TEST(LogTail, LastLinesOfSmallFiles) {
  test::TempDir dir{"tail"};
  const auto file = dir / "app.log";
  EXPECT_EQ(read_log_tail(file), std::nullopt);  // no file
  // An empty file gives no value, like a missing one, and so does text with a byte that UTF-8
  // never uses (0xFF). CRLF becomes LF and blank lines stay. Of 250 lines the last 200 are kept,
  // which start at 250 - 200 + 1 = 51.
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"", std::nullopt},
      {"one", "one"},
      {"a\r\nb\r\n", "a\nb"},
      {"a\n\nb", "a\n\nb"},
      {numbered_lines(1, 250), expected_tail(51, 250)},
      {"bad \xff byte\n", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_file(file, c.text);
    EXPECT_EQ(read_log_tail(file), c.want) << c.text.substr(0, 20);
  }
}

TEST(LogTail, ReadsOnlyTheEndOfALargeLog) {
  test::TempDir dir{"tail"};
  const auto file = dir / "app.log";
  // 100 MB whose last part holds lines: the holes read as zero bytes without a line feed.
  const std::string tail = "half a line\n" + numbered_lines(1, 300);
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size without writing the data, and pwrite then adds the text right behind
    // it. The zeros and "half a line" form one huge line, which lies before the last 200 (101 to
    // 300) and so must not appear.
    ASSERT_EQ(::ftruncate(fd, 100'000'000), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 100'000'000), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_log_tail(file), expected_tail(101, 300));
  // Reading the whole file would give the same text, so only the time can show that the start was
  // skipped.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

  // 200 lines that need more than the first MiB: the read grows until it holds them.
  const std::string pad(10'000, 'x');
  // A padded line takes about 10,008 bytes, so 200 of them need about 2 MB and one MiB holds only
  // 104. The run of "y" is a single line ahead of them.
  test::write_file(file, std::string(3'000'000, 'y') + "\n" + numbered_lines(1, 210, pad));
  EXPECT_EQ(read_log_tail(file), expected_tail(11, 210, pad));
}

struct ReportFixture : ::testing::Test {
  void SetUp() override {
    fs::remove(core::config().characters_path);
    // The tests open the log with plain file calls, which don't create a missing folder.
    fs::create_directories(app_log_path().parent_path());
    fs::remove(app_log_path());
  }
  void TearDown() override {
    fs::remove(core::config().characters_path);
    fs::remove(app_log_path());
    // The status text lives in memory, so removing the files would leave it for the next test's
    // report.
    core::set_status_text("");
  }
  void store_pilots() {
    core::CharacterStore s;
    s.path = core::config().characters_path;
    // "Ann Ex" is the start of "Ann Exeter": replacing the shorter name first would leave
    // "pilot1eter". Two pilots share an account and one needs a login, hence "3 on 2 accounts, 1
    // needs".
    for (auto [id, name, account, main, relogin] : {std::tuple{2117000001, "Ann Ex", "Alpha", true, false},
                                                    std::tuple{2117000002, "Ann Exeter", "Alpha", false, true},
                                                    std::tuple{2117000003, "Bo", "Zeta", false, false}}) {
      core::Character c;
      c.character_id = id;
      c.name = name;
      // Tokens without a token's look: 20 lower-case letters and digits, and one with "+" and "/".
      c.refresh_token = "rt" + std::to_string(id).substr(6) + "q7x9m2kd4p";
      // For Bo this is a+b/2117000003x. The log below holds it percent-encoded, so a search for
      // the stored text alone would miss it. His refresh token takes the last four digits of the
      // id: rt0003q7x9m2kd4p.
      c.access_token = "a+b/" + std::to_string(id) + "x";
      c.account = account;
      c.main = main;
      c.needs_relogin = relogin;
      core::upsert_character(s, c);
    }
    ASSERT_TRUE(core::save_characters(s));
  }
};

TEST_F(ReportFixture, WithoutALog) {
  const std::string report = build_problem_report();
  EXPECT_TRUE(
      report.starts_with("Varnholt problem report\nVersion: 0.6.8\nESI compatibility date: 2026-08-18\nSystem: "))
      << report;
  EXPECT_NE(report.find("\nStar map build: not loaded\n"), std::string::npos);
  EXPECT_NE(report.find("\nCharacters: 0 on 0 accounts, 0 need a new login\n"), std::string::npos);
  EXPECT_TRUE(report.ends_with("\n--- last 200 log lines (names, ids, emails, and tokens removed) ---\n(no log yet)\n"))
      << report;
}

TEST_F(ReportFixture, PageRedactsTheLog) {
  store_pilots();
  core::set_status_text("Static data up to date");
  const std::string token(64, 'a');
  test::ScopedEnv user("USER", "marta");
  test::write_file(
      app_log_path(),
      "2026-12-21 07:00:00Z INFO kestrin::login: token " + token +
          " for Ann Exeter (2117000002)\n"
          "2026-12-21 07:00:01Z INFO kestrin: mail ops@example.com, Ann Ex 2117000001 on alpha\n"
          "2026-12-21 07:00:02Z WARN kestrin: could not read /home/marta/.config/x and C:\\Users\\Marta\\y\n"
          "2026-12-21 07:00:03Z WARN kestrin::store: refresh rt0003q7x9m2kd4p refused; sent a%2Bb%2F2117000003x\n");
  test::TestDashboard dash;
  auto r = dash.send("GET", "/report", {dash.cookie()});
  ASSERT_EQ(r.status, 200);
  // The report panel (the shell around it lists the pilots in its strip).
  const auto panel_at = r.body.find("<section class=\"panel\"><header><h2>Problem report</h2>");
  ASSERT_NE(panel_at, std::string::npos);
  EXPECT_NE(r.body.find("<title>Problem report — Varnholt</title>"), std::string::npos);
  const std::string page = r.body.substr(panel_at, r.body.find("</section>", panel_at) - panel_at);
  EXPECT_NE(page.find("Characters: 3 on 2 accounts, 1 needs a new login"), std::string::npos);
  EXPECT_NE(page.find("Status: Static data up to date"), std::string::npos);
  EXPECT_NE(page.find("INFO kestrin::login: token [redacted] for pilot2 (pilot2)\n"), std::string::npos) << page;
  // The account is stored as "Alpha" but logged as "alpha", so letter case must not matter. The
  // comma after the address goes with it.
  EXPECT_NE(page.find("INFO kestrin: mail [email] pilot1 pilot1 on [private]\n"), std::string::npos) << page;
  EXPECT_NE(page.find("could not read ~/.config/x and %USERPROFILE%\\y"), std::string::npos) << page;
  EXPECT_NE(page.find("WARN kestrin::store: refresh [redacted] refused; sent [redacted]\n"), std::string::npos) << page;
  for (std::string secret : {token, std::string("example.com"), std::string("Exeter"), std::string("2117000001"),
                             std::string("marta"), std::string("Marta"), std::string("q7x9m2kd4p")}) {
    EXPECT_EQ(page.find(secret), std::string::npos) << secret;
  }
  // The copy button carries the same (escaped) report as the text.
  const auto copy = page.find("data-copy=\"");
  const auto pre = page.find("<pre class=\"report\">");
  ASSERT_NE(copy, std::string::npos);
  ASSERT_NE(pre, std::string::npos);
  // 11 is the length of the attribute's opening text and 20, below, that of the pre tag. The value
  // ends at the next double quote, so quotes inside the report must be escaped.
  const std::string copied = page.substr(copy + 11, page.find('"', copy + 11) - copy - 11);
  EXPECT_EQ(page.substr(pre + 20, copied.size()), copied);
}

TEST_F(ReportFixture, HundredMegabyteLogStaysFast) {
  std::string tail;
  for (int i = 1; i <= 250; ++i) tail += "2026-12-21 07:00:00Z INFO kestrin: line " + std::to_string(i) + "\n";
  {
    int fd = ::open(app_log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 100'000'000), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 100'000'000), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string report = build_problem_report();
  // Here the limit covers the whole build, redaction included, not just the reading.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  const std::string heading = "--- last 200 log lines (names, ids, emails, and tokens removed) ---\n";
  const auto at = report.find(heading);
  ASSERT_NE(at, std::string::npos);
  const std::string shown = report.substr(at + heading.size());
  EXPECT_TRUE(shown.starts_with("2026-12-21 07:00:00Z INFO kestrin: line 51\n")) << shown.substr(0, 80);
  EXPECT_TRUE(shown.ends_with("INFO kestrin: line 250\n"));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 200);
}

}  // namespace
}  // namespace kestrin::app
