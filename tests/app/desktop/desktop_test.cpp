/*
 * Checks the desktop start-up, from the single-instance lock through the server's health check to
 * the window and the messages sent to it. Because desktop_main changes state of the whole process,
 * each start runs in a child process under a role name. The role fills in DesktopHooks, runs
 * desktop_main and answers with a string that begins with the exit code. The parent meanwhile
 * plays the health endpoint or holds the instance lock, and afterwards compares the answer and the
 * log file, which both find in the same home folder.
 */
#include "app/desktop/desktop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "fakes/fake_server.hpp"
#include "platform/single_instance.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

TEST(Desktop, IsExternalUrl) {
  const std::pair<const char*, bool> cases[] = {
      {"https://www.eveonline.com/news", true},
      {"HTTP://Zkillboard.com", true},
      {"http://wiki.eveuniversity.org?x=1", true},
      {"https://evil.example#frag", true},
      {"http://localhost@evil.example/", true},
      {"http://127.0.0.1:8770/market", false},
      {"https://LOCALHOST/x", false},
      {"http://user:pw@127.0.0.1:8770/", false},
      {"http://me@localhost:8770", false},
      {"/market?tab=flips", false},
      {"mailto:someone@example.com", false},
      {"http://", false},
      {"http://:8770/x", false},
      {"", false},
      {"ftp://example.com", false},
  };
  for (const auto& [url, external] : cases) EXPECT_EQ(is_external_url(url), external) << url;
}

TEST(Desktop, StartUrl) { EXPECT_EQ(desktop_start_url(8771, "ab12"), "http://127.0.0.1:8771/?k=ab12"); }

void block_forever() {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  // The condition is never true, so even a spurious wake-up goes back to waiting. A thread in here
  // ends only with its process, one more reason to use child processes.
  cv.wait(lock, [] { return false; });
}

// desktop_main with a clock that only moves when the start-up sleeps; gives its exit code.
int desktop_main_on_a_still_clock(const DesktopHooks& hooks) {
  double now = 1'000'000.0;
  core::ScopedClock clock([&] { return now; });
  // Sleeping only moves the clock: a 100 ms pause adds 0.1 to now and returns at once, so a
  // time-out of 15 seconds passes without a real wait.
  core::ScopedSleeper sleeper([&](std::chrono::milliseconds ms) { now += ms.count() / 1000.0; });
  return desktop_main(hooks);
}

// The start-ups that fail, by the "serve" argument, against the health check at "port":
// answers the exit code and whether a window was opened.
const test::ChildRoleEntry failing_start{"desktop-failing-start", [](const nlohmann::json& a) {
                                           const std::string serve = a.at("serve").get<std::string>();
                                           const int port = a.at("port").get<int>();
                                           bool window = false;
                                           DesktopHooks h;
                                           // The name is captured by value, because in the "never
                                           // ready" case this call is still blocked when
                                           // desktop_main returns.
                                           h.serve = [serve]() -> ServeOutcome {
                                             if (serve == "in use")
                                               return std::unexpected(std::string("Address already in use"));
                                             if (serve == "throws") throw std::runtime_error("boom");
                                             if (serve == "never ready") block_forever();
                                             // Reached by "returns", the case where the server
                                             // stops without an error before it was ever ready.
                                             return ServeOutcome();
                                           };
                                           h.port = [port] { return port; };
                                           h.run_window =
                                               [&](const DesktopWindowPlan&) -> std::expected<int, std::string> {
                                             window = true;
                                             return 0;
                                           };
                                           const int code = desktop_main_on_a_still_clock(h);
                                           // The suffix appears only if the window hook ran, so a
                                           // plain "1" means that the start failed with no window.
                                           return std::to_string(code) + (window ? " window" : "");
                                         }};

// A start while another instance runs: answers the exit code and whether it served.
const test::ChildRoleEntry second_start{"desktop-second-start", [](const nlohmann::json&) {
                                          // Set only if the server hook runs, which must not
                                          // happen while another process holds the lock.
                                          bool served = false;
                                          DesktopHooks h;
                                          h.serve = [&] {
                                            served = true;
                                            return ServeOutcome();
                                          };
                                          const int code = desktop_main_on_a_still_clock(h);
                                          return std::to_string(code) + (served ? " served" : "");
                                        }};

// A later start of the program while one runs: only claims the instance lock.
const test::ChildRoleEntry raising_start{"desktop-raising-start", [](const nlohmann::json&) {
                                           auto claim = platform::claim_single_instance(core::config().home_dir);
                                           // Raised means that the claim itself worked, gave no
                                           // lock because another instance has it, and passed on
                                           // the request to show the window.
                                           return std::string(
                                               claim && !claim->lock && claim->raise_sent ? "raised" : "not raised");
                                         }};

// A start that becomes ready at "port" and opens its window; the window starts the program a
// second time and waits for the raise, then posts a page. Answers the exit code and the report.
const test::ChildRoleEntry ready_start{
    "desktop-ready-start", [](const nlohmann::json& a) {
      const int port = a.at("port").get<int>();
      // Without a display the hotkeys stay off, which makes the log predictable: the parent
      // expects exactly that one line.
      test::ScopedEnv no_display("DISPLAY", std::nullopt);
      std::string report;
      DesktopHooks h;
      h.serve = [] {
        // The server must still be running when the health check succeeds; a return here would
        // count as an early exit.
        block_forever();
        return ServeOutcome();
      };
      h.port = [port] { return port; };
      h.session_token = [] { return std::string(64, 'f'); };
      // Written to the same report as the window's entries, so the order in the string shows that
      // previews start before the window opens.
      h.start_previews = [&] { report += "previews;"; };
      h.run_window = [&](const DesktopWindowPlan& plan) -> std::expected<int, std::string> {
        report += plan.start_url + ";" + plan.webview_dir.string() + ";";
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> events;
        // Collects the paths under the lock, since a raise caused by another process may arrive on
        // a different thread than the one waiting below.
        set_main_window_proxy([&](std::string path) {
          std::lock_guard lock(m);
          events.push_back(path);
          cv.notify_all();
        });
        // A later start: ends with code 0 and raises this window.
        report += test::run_in_child("desktop-raising-start") + ";";
        {
          // The inner block releases the mutex before the post that follows. The proxy takes the
          // same mutex and may run on the posting thread, so holding it there would deadlock.
          std::unique_lock lock(m);
          cv.wait_for(lock, std::chrono::seconds(10), [&] { return !events.empty(); });
        }
        post_to_main_window("/previews");
        std::unique_lock lock(m);
        // Two events are due: the raise, which comes as an empty path, and then the posted page.
        // They are reported as "[][/previews]".
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= 2; });
        for (const auto& e : events) report += "[" + e + "]";
        return 0;
      };
      // The joining operator takes report by reference and reads it only after desktop_main has
      // returned, so it holds all that the hooks wrote.
      return std::to_string(desktop_main_on_a_still_clock(h)) + ";" + report;
    }};

// desktop_main runs in a child process (it installs the process's logger and instance lock);
// the log file starts empty.
class DesktopMain : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // The error code overload does not throw, so a log that cannot be removed does not end the
    // test here.
    std::filesystem::remove(log_path(), ec);
  }
  static std::filesystem::path log_path() { return core::config().home_dir / "logs" / "app.log"; }
  static std::string log_text() {
    // A marker for a missing file, which tells "never created" from "created but empty".
    return std::filesystem::exists(log_path()) ? test::read_file(log_path()) : std::string("<no log>");
  }
  test::FakeServer server;
};

TEST_F(DesktopMain, StartUpFailuresEndWithCodeOneAndABareLogLine) {
  struct Case {
    std::string serve;
    std::string line;
  };
  // The endpoint answers but is never ready, so none of the cases can get as far as a window.
  server.on("GET", "/health", test::FakeReply::text("starting", 503));
  const int port = server.port();
  const Case cases[] = {
      {"in use", "dashboard server failed: Address already in use\n"},
      {"throws", "dashboard server thread stopped\n"},
      {"returns", "dashboard server exited before ready\n"},
      {"never ready", "dashboard did not become ready within 15 seconds\n"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each case compares the whole log with one line, so the line of the case before has to go
    // first.
    std::filesystem::remove(log_path(), ec);
    const std::string seen = test::run_in_child("desktop-failing-start", {{"serve", c.serve}, {"port", port}});
    const bool window = seen.ends_with(" window");
    // Without a suffix find gives npos and substr returns the whole string, so "1" and "1 window"
    // both yield "1"; the window is judged separately.
    EXPECT_EQ(seen.substr(0, seen.find(' ')), "1") << c.line << seen;
    EXPECT_EQ(log_text(), c.line);
    EXPECT_FALSE(window);
  }
  // The never-ready case probed until the 15 seconds ran out: 150 sleeps of 100 ms.
  EXPECT_GE(server.count("GET", "/health"), 140);
}

TEST_F(DesktopMain, ReadyServerGetsTheWindowAndASecondStartRaisesIt) {
  // The first probe is refused and the second accepted, so the start-up must try again after a
  // 503; the count of 2 below also shows that probing then stops.
  server.script("GET", "/health", {test::FakeReply::text("no", 503), test::FakeReply::text("ok")});
  const int port = server.port();
  const auto home = core::config().home_dir;
  std::string seen = test::run_in_child("desktop-ready-start", {{"port", port}});
  // Read from the left: exit code, previews started, start URL with the token, web view folder,
  // the later start's answer and the two events.
  EXPECT_EQ(seen, "0;previews;http://127.0.0.1:" + std::to_string(port) + "/?k=" + std::string(64, 'f') + ";" +
                      (home / "webview").string() + ";raised;[][/previews]");
  EXPECT_EQ(server.count("GET", "/health"), 2);
  // The only log line: hotkeys are off without an X display.
  EXPECT_EQ(log_text(), log_text().substr(0, log_text().find('\n') + 1));
  EXPECT_NE(log_text().find("INFO kestrin: hotkeys: no X11 display"), std::string::npos) << log_text();
}

TEST_F(DesktopMain, SecondInstanceEndsWithZeroAndWritesNothing) {
  // The parent plays the running instance. It keeps the lock for the whole test, and the child
  // meets it through the same home folder.
  auto first = platform::claim_single_instance(core::config().home_dir);
  ASSERT_TRUE(first && first->lock);
  std::mutex m;
  std::condition_variable cv;
  bool raised = false;
  first->lock->set_raise_handler([&] {
    // The handler may run on another thread than the test, so the flag is changed under the mutex
    // that the final wait uses.
    std::lock_guard lock(m);
    raised = true;
    cv.notify_all();
  });
  const std::string seen = test::run_in_child("desktop-second-start");
  const bool served = seen.ends_with(" served");
  EXPECT_EQ(seen.substr(0, seen.find(' ')), "0") << seen;
  EXPECT_FALSE(served);
  // SetUp removed any old log, so the marker shows that the second start did not even create the
  // file.
  EXPECT_EQ(log_text(), "<no log>");
  std::unique_lock lock(m);
  // The condition is checked before waiting, so a raise that came while the child was still
  // running counts as well.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return raised; }));
}

TEST(DesktopProxy, NothingHappensWithoutAWindow) {
  set_main_window_proxy(nullptr);
  post_to_main_window("/previews");  // no window: dropped
  std::string got;
  set_main_window_proxy([&](std::string p) { got = p; });
  post_to_main_window("/previews/open?name=Ann%20Bee");
  // Read straight after the post without any waiting: the proxy is called before
  // post_to_main_window returns and gets the path with its escapes untouched.
  EXPECT_EQ(got, "/previews/open?name=Ann%20Bee");
  // The proxy refers to the local string got, so it must be taken away before the test ends.
  set_main_window_proxy(nullptr);
}

}  // namespace
}  // namespace kestrin::app
