// The end on SIGINT, SIGTERM and SIGHUP that every program takes, in a child program: at once
// without a refresh under way, after it with one (unless Ctrl-C is pressed again), and not on a
// signal the program was started to ignore.
#include "core/token_ending.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/store.hpp"
#include "core/token.hpp"
#include "fakes/fake_server.hpp"
#include "support/child_process.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Takes the ending signals with standard error in the file given; with "refresh", starts a
// refresh of the pilot in the character file given that EVE SSO answers only after 20 s. Tells
// the parent when it is ready and then waits to be ended.
const test::ChildRoleEntry ending_child{"token-ending", [](const json& a) {
                                          if (!std::freopen(a.at("err").get<std::string>().c_str(), "w", stderr)) {
                                            return std::string("no stderr");
                                          }
                                          test::FakeServer sso;
                                          test::ScopedEndpoints endpoints{{{"sso", sso.url()}}};
                                          const test::SsoSigner key;
                                          key.publish(sso);
                                          const std::string token =
                                              key.sign(test::sso_claims(1, "Pilot", "", {"publicData"},
                                                                        now_unix_secs() + 1200, config().client_id));
                                          test::rotate_refresh_tokens(sso, "rt-old", token, std::chrono::seconds(20));
                                          if (auto taken = end_in_order_on_signals(); !taken) return taken.error();
                                          if (a.at("refresh").get<bool>()) {
                                            const fs::path path = a.at("path").get<std::string>();
                                            std::thread([path] { (void)access_token(1, path); }).detach();
                                            for (int i = 0; i < 500 && sso.count("POST", "/v2/oauth/token") < 1; ++i)
                                              ::usleep(10'000);
                                          }
                                          test::signal_parent();
                                          std::this_thread::sleep_for(std::chrono::seconds(60));
                                          return std::string("not ended");
                                        }};

struct Ending {
  test::TempDir dir{"token-ending"};
  fs::path err = dir / "stderr.txt";
  fs::path path = dir / "characters.json";

  Ending() {
    CharacterStore store;
    store.path = path;
    Character c;
    c.character_id = 1;
    c.name = "Pilot";
    c.refresh_token = "rt-old";
    c.access_token = "spent";
    c.expires_at = now_unix_secs() - 60;
    upsert_character(store, c);
    EXPECT_TRUE(save_characters(store));
  }
  json args(bool refresh) const { return {{"err", err.string()}, {"path", path.string()}, {"refresh", refresh}}; }
  // Whether the child still runs after a moment.
  static bool still_runs(const test::ChildProcess& child) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ::kill(child.pid(), 0) == 0 &&
           !test::read_file("/proc/" + std::to_string(child.pid()) + "/stat").contains(") Z ");
  }
};

TEST(TokenEnding, WithoutARefreshUnderWayTheSignalEndsTheProgramAtOnce) {
  Ending e;
  test::ChildProcess child("token-ending", e.args(false));
  ASSERT_TRUE(child.wait_signal());
  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait(), "child failed: killed by signal " + std::to_string(SIGTERM));
  EXPECT_EQ(test::read_file(e.err), "");
}

// The first Ctrl-C waits for the refresh and says so; a SIGTERM meanwhile (another `stop`)
// changes nothing; a second Ctrl-C ends the program at once, SSO's answer unsaved.
TEST(TokenEnding, ASecondCtrlCEndsTheProgramAtOnce) {
  Ending e;
  test::ChildProcess child("token-ending", e.args(true));
  ASSERT_TRUE(child.wait_signal());
  ::kill(child.pid(), SIGINT);
  EXPECT_TRUE(Ending::still_runs(child));
  EXPECT_EQ(test::read_file(e.err), std::string(FINISHING_REFRESH_NOTE) + "\n");
  ::kill(child.pid(), SIGTERM);
  EXPECT_TRUE(Ending::still_runs(child));
  const auto sent = std::chrono::steady_clock::now();
  ::kill(child.pid(), SIGINT);
  EXPECT_EQ(child.wait(), "child failed: killed by signal " + std::to_string(SIGINT));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  auto store = load_character_store(e.path);
  ASSERT_TRUE(store);
  EXPECT_EQ(find_character(*store, 1)->refresh_token, "rt-old");
}

// A program started to ignore SIGHUP (as `nohup` starts it) goes on ignoring it.
TEST(TokenEnding, ASignalIgnoredAtTheStartStaysIgnored) {
  Ending e;
  struct sigaction ignore {
  }, was{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &was), 0);
  test::ChildProcess child("token-ending", e.args(false));
  ::sigaction(SIGHUP, &was, nullptr);
  ASSERT_TRUE(child.wait_signal());
  ::kill(child.pid(), SIGHUP);
  EXPECT_TRUE(Ending::still_runs(child));
  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait(), "child failed: killed by signal " + std::to_string(SIGTERM));
}

}  // namespace
}  // namespace kestrin::core
