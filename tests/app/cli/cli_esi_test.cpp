// The ESI commands in this process: what they say on standard error while a request takes long.
#include "app/cli/cli_esi.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;

// A real fake server answers over HTTP here, while the commands run inside the test process and so
// share its global settings and response cache.
class CliEsiTest : public ::testing::Test {
 protected:
  // An answer cached by an earlier test would come back at once, with no wait to announce. The
  // contact is set because ESI commands refuse to run without one.
  void SetUp() override {
    core::clear_esi_response_cache();
    saved_ = core::config();
    core::apply_access_settings(saved_.client_id, "pilot@example.invalid", saved_.callback_url);
  }
  // The settings are global to the process, so the saved ones go back for whatever test runs next.
  void TearDown() override {
    core::apply_access_settings(saved_.client_id, saved_.contact, saved_.callback_url);
    core::clear_esi_response_cache();
  }

  // Notices after 50 ms, collected here.
  WaitNotices notices() {
    // The callback holds this and may run on another thread, hence the lock. The returned notices
    // must not outlive the fixture.
    return WaitNotices{std::chrono::milliseconds(50), [this](const std::string& line) {
                         std::lock_guard lock(mutex_);
                         said_.push_back(line);
                       }};
  }
  std::vector<std::string> said() {
    std::lock_guard lock(mutex_);
    return said_;
  }

  core::Config saved_;
  test::FakeServer esi;
  // Declared after esi because it is built from esi.url(); members are destroyed in reverse, so
  // the redirection ends before the server does.
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};

 private:
  std::mutex mutex_;
  std::vector<std::string> said_;
};

TEST_F(CliEsiTest, ASlowAnswerIsAnnouncedOnce) {
  auto slow = FakeReply::json(R"({"players":7,"server_version":"1"})");
  // 400 ms is eight times the 50 ms threshold, so a notice repeated at each interval would show up
  // as extra lines.
  slow.delay = std::chrono::milliseconds(400);
  esi.on("GET", "/status", slow);
  esi.on("GET", "/fast", FakeReply::json("1"));
  // Each page waits 200 ms, long enough to earn a notice of its own if notices were counted per
  // request.
  esi.handle("GET", "/paged", [](const test::LoggedRequest& r) {
    auto page = FakeReply::json("[" + r.param("page").value_or("1") + "]").header("X-Pages", "3");
    page.delay = std::chrono::milliseconds(200);
    return page;
  });

  auto status = status_command(notices());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, "Tranquility: 7 players online, server version 1");
  EXPECT_EQ(said(), (std::vector<std::string>{"Waiting for ESI (/status)\u2026"}));

  // Three slow pages: still one line for the command.
  auto paged = get_command({"public", "paged", {}, false}, notices());
  EXPECT_TRUE(paged.ok) << paged.text;
  // One line from status and one from this command make 2; a line per page would make 4.
  EXPECT_EQ(said().size(), 2u);
  // The path was typed without its leading slash; the notice shows it with one.
  EXPECT_EQ(said().back(), "Waiting for ESI (/paged)\u2026");

  auto fast = get_command({"public", "/fast", {}, true}, notices());
  EXPECT_EQ(fast.text, "1");
  EXPECT_EQ(said().size(), 2u) << "a quick answer says nothing";
}

}  // namespace
}  // namespace kestrin::app
