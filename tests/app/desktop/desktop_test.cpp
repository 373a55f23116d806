#include "app/desktop/desktop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "fakes/fake_server.hpp"
#include "platform/single_instance.hpp"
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

// Runs desktop_main in a child process (it installs the process's logger and instance lock)
// and gives back its exit code; the log file starts empty.
class DesktopMain : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove(log_path(), ec);
  }
  static std::filesystem::path log_path() { return core::config().home_dir / "logs" / "app.log"; }
  static std::string log_text() {
    return std::filesystem::exists(log_path()) ? test::read_file(log_path()) : std::string("<no log>");
  }
  // Runs with a clock that only moves when the start-up sleeps.
  static int run(std::function<DesktopHooks()> make_hooks) {
    std::string out = test::run_in_child([&] {
      double now = 1'000'000.0;
      core::ScopedClock clock([&] { return now; });
      core::ScopedSleeper sleeper([&](std::chrono::milliseconds ms) { now += ms.count() / 1000.0; });
      return std::to_string(desktop_main(make_hooks()));
    });
    return std::stoi(out);
  }
  static void block_forever() {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
  }
  test::FakeServer server;
};

TEST_F(DesktopMain, StartUpFailuresEndWithCodeOneAndABareLogLine) {
  struct Case {
    std::function<ServeOutcome()> serve;
    std::string line;
  };
  server.on("GET", "/health", test::FakeReply::text("starting", 503));
  const int port = server.port();
  const Case cases[] = {
      {[] { return ServeOutcome(std::unexpected(std::string("Address already in use"))); },
       "dashboard server failed: Address already in use\n"},
      {[]() -> ServeOutcome { throw std::runtime_error("boom"); }, "dashboard server thread stopped\n"},
      {[] { return ServeOutcome(); }, "dashboard server exited before ready\n"},
      {[] {
         block_forever();
         return ServeOutcome();
       },
       "dashboard did not become ready within 15 seconds\n"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    std::filesystem::remove(log_path(), ec);
    bool window = false;
    int code = run([&] {
      DesktopHooks h;
      h.serve = c.serve;
      h.port = [port] { return port; };
      h.run_window = [&](const DesktopWindowPlan&) -> std::expected<int, std::string> {
        window = true;
        return 0;
      };
      return h;
    });
    EXPECT_EQ(code, 1) << c.line;
    EXPECT_EQ(log_text(), c.line);
    EXPECT_FALSE(window);
  }
  // The never-ready case probed until the 15 seconds ran out: 150 sleeps of 100 ms.
  EXPECT_GE(server.count("GET", "/health"), 140);
}

TEST_F(DesktopMain, ReadyServerGetsTheWindowAndASecondStartRaisesIt) {
  server.script("GET", "/health", {test::FakeReply::text("no", 503), test::FakeReply::text("ok")});
  const int port = server.port();
  const auto home = core::config().home_dir;
  std::string seen = test::run_in_child([&] {
    double now = 1'000'000.0;
    core::ScopedClock clock([&] { return now; });
    core::ScopedSleeper sleeper([&](std::chrono::milliseconds ms) { now += ms.count() / 1000.0; });
    test::ScopedEnv no_display("DISPLAY", std::nullopt);
    std::string report;
    DesktopHooks h;
    h.serve = [] {
      block_forever();
      return ServeOutcome();
    };
    h.port = [port] { return port; };
    h.session_token = [] { return std::string(64, 'f'); };
    h.start_previews = [&] { report += "previews;"; };
    h.run_window = [&](const DesktopWindowPlan& plan) -> std::expected<int, std::string> {
      report += plan.start_url + ";" + plan.webview_dir.string() + ";";
      std::mutex m;
      std::condition_variable cv;
      std::vector<std::string> events;
      set_main_window_proxy([&](std::string path) {
        std::lock_guard lock(m);
        events.push_back(path);
        cv.notify_all();
      });
      // A later start: ends with code 0 and raises this window.
      std::string second = test::run_in_child([] {
        auto claim = platform::claim_single_instance(core::config().home_dir);
        return std::string(claim && !claim->lock && claim->raise_sent ? "raised" : "not raised");
      });
      report += second + ";";
      {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return !events.empty(); });
      }
      post_to_main_window("/previews");
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= 2; });
      for (const auto& e : events) report += "[" + e + "]";
      return 0;
    };
    return std::to_string(desktop_main(h)) + ";" + report;
  });
  EXPECT_EQ(seen, "0;previews;http://127.0.0.1:" + std::to_string(port) + "/?k=" + std::string(64, 'f') + ";" +
                      (home / "webview").string() + ";raised;[][/previews]");
  EXPECT_EQ(server.count("GET", "/health"), 2);
  // The only log line: hotkeys are off without an X display.
  EXPECT_EQ(log_text(), log_text().substr(0, log_text().find('\n') + 1));
  EXPECT_NE(log_text().find("INFO kestrin: hotkeys: no X11 display"), std::string::npos) << log_text();
}

TEST_F(DesktopMain, SecondInstanceEndsWithZeroAndWritesNothing) {
  auto first = platform::claim_single_instance(core::config().home_dir);
  ASSERT_TRUE(first && first->lock);
  std::mutex m;
  std::condition_variable cv;
  bool raised = false;
  first->lock->set_raise_handler([&] {
    std::lock_guard lock(m);
    raised = true;
    cv.notify_all();
  });
  bool served = false;
  int code = run([&] {
    DesktopHooks h;
    h.serve = [&] {
      served = true;
      return ServeOutcome();
    };
    return h;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(served);
  EXPECT_EQ(log_text(), "<no log>");
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return raised; }));
}

TEST(DesktopProxy, NothingHappensWithoutAWindow) {
  set_main_window_proxy(nullptr);
  post_to_main_window("/previews");  // no window: dropped
  std::string got;
  set_main_window_proxy([&](std::string p) { got = p; });
  post_to_main_window("/previews/open?name=Ann%20Bee");
  EXPECT_EQ(got, "/previews/open?name=Ann%20Bee");
  set_main_window_proxy(nullptr);
}

}  // namespace
}  // namespace kestrin::app
