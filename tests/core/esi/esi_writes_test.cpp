// Writes to ESI (requests that change something in the game): one that went out is never
// called unreachable and never sent again where a second copy would repeat the change; one
// that never went out says it was not sent.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/changes_under_way.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "support/child_process.hpp"
#include "support/raw_reply_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using test::FakeReply;

constexpr const char* WAYPOINT = "/ui/autopilot/waypoint";
constexpr const char* MAY_BE_MADE = "; the change may already be made: check in the game before pressing again";

class EsiWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_esi_response_cache();
    auto c = config();
    apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
  }
  void TearDown() override {
    clear_esi_response_cache();
    forget_esi_error_limit_wait();
  }
  EsiClient client() {
    auto c = new_esi_client(fixed_token_source("at"));
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : EsiClient{};
  }
  static FakeReply late(FakeReply reply, std::chrono::milliseconds delay) {
    reply.delay = delay;
    return reply;
  }

  test::FakeServer fake;
  test::ScopedEndpoints endpoints{{{"esi", fake.url()}}};
  ScopedSleeper no_sleep{[](std::chrono::milliseconds) {}};
};

TEST_F(EsiWrites, WhatBecameOfAWrite) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    std::vector<FakeReply> replies;
    std::optional<std::chrono::milliseconds> deadline;  // the page's budget, when under one
    std::chrono::milliseconds own_limit{ESI_TIMEOUT};
    std::string error;  // empty: the write succeeds
    int sends;
  };
  const auto busy = FakeReply::json(R"({"error":"busy"})", 503);
  const std::vector<Case> cases = {
      {"answered after the page's budget: its answer counts",
       "POST",
       WAYPOINT,
       {late(FakeReply::text("", 204), std::chrono::milliseconds(800))},
       std::chrono::milliseconds(300),
       ESI_TIMEOUT,
       "",
       1},
      {"no answer within its own limit: it may have been made, and isn't sent again",
       "POST",
       WAYPOINT,
       {late(FakeReply::text("", 204), std::chrono::seconds(5))},
       std::nullopt,
       std::chrono::milliseconds(500),
       std::string("ESI hasn't answered /ui/autopilot/waypoint within 0.5 s") + MAY_BE_MADE,
       1},
      {"a server error is the answer: a waypoint sent again would be a second one",
       "POST",
       WAYPOINT,
       {busy, FakeReply::text("", 204)},
       std::nullopt,
       ESI_TIMEOUT,
       R"(ESI 503 on /ui/autopilot/waypoint: {"error":"busy"})",
       1},
      {"a fleet invite likewise",
       "POST",
       "/fleets/5/members",
       {busy, FakeReply::text("", 204)},
       std::nullopt,
       ESI_TIMEOUT,
       R"(ESI 503 on /fleets/5/members: {"error":"busy"})",
       1},
      {"a contact's standing set again changes nothing: it is tried again",
       "PUT",
       "/characters/1/contacts",
       {busy, FakeReply::text("", 204)},
       std::nullopt,
       ESI_TIMEOUT,
       "",
       2},
      {"a look-up asked by POST is a read, tried again",
       "POST",
       "/universe/ids",
       {busy, FakeReply::json(R"({"inventory_types":[]})")},
       std::nullopt,
       ESI_TIMEOUT,
       "",
       2},
      {"turned away with a 429: nothing was made, so it is tried again",
       "POST",
       WAYPOINT,
       {FakeReply::json("{}", 429).header("Retry-After", "1"), FakeReply::text("", 204)},
       std::nullopt,
       ESI_TIMEOUT,
       "",
       2},
      {"a 429 whose wait outlasts the page: not sent",
       "POST",
       WAYPOINT,
       {FakeReply::json("{}", 429).header("Retry-After", "30"), FakeReply::text("", 204)},
       std::chrono::milliseconds(2000),
       ESI_TIMEOUT,
       "ESI asked the program to slow down for 30 s; /ui/autopilot/waypoint was not sent",
       1},
      {"an error limit ESI gives with a 420: not sent",
       "POST",
       WAYPOINT,
       {FakeReply::json(R"({"error":"error limited"})", 420)},
       std::nullopt,
       ESI_TIMEOUT,
       "ESI asked the program to slow down; /ui/autopilot/waypoint was not sent",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_esi_response_cache();
    fake.clear_log();
    fake.script(c.method, c.path, c.replies);
    auto cl = client();
    cl.http.timeout = c.own_limit;
    if (c.deadline) cl.deadline = std::make_shared<EsiDeadline>(*c.deadline);
    // The page's deadline is also the one installed on the thread, as the router does.
    PageDeadlineScope page(cl.deadline);
    const auto r = std::string_view(c.method) == "PUT" ? esi_put(cl, c.path, nlohmann::json::array({1}))
                                                       : esi_post(cl, c.path, nlohmann::json::object());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else if (r) {
      ADD_FAILURE() << "succeeded";
    } else {
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_FALSE(r.error().unreachable);
    }
    EXPECT_EQ(fake.count(c.method, c.path), c.sends);
  }
}

TEST_F(EsiWrites, AWriteThatNeverWentOutSaysItWasNotSent) {
  // The page's time ran out before the write could go.
  auto spent = client();
  spent.deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(300));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  auto r = esi_post(spent, WAYPOINT, nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "/ui/autopilot/waypoint was not sent to ESI: the 0.3 s this request may wait had run out");
  EXPECT_EQ(r.error().cause_text(), "not sent to ESI: the 0.3 s this request may wait had run out");
  EXPECT_EQ(fake.count("POST", WAYPOINT), 0);

  // ESI refused the connection: nothing went out, and trying again can't repeat anything.
  {
    test::ScopedEndpoints closed({{"esi", test::closed_port_url()}});
    auto refused = esi_post(client(), WAYPOINT, nlohmann::json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "ESI unreachable on /ui/autopilot/waypoint: refused the connection, so it was "
              "not sent");
    EXPECT_EQ(refused.error().cause_text(), "ESI refused the connection, so it was not sent");
  }

  // ESI took the request and hung up without an answer: it is not sent a second time.
  test::RawReplyServer hang_up("");
  test::ScopedEndpoints hanging({{"esi", hang_up.url()}});
  auto lost = esi_post(client(), WAYPOINT, nlohmann::json::object());
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().text().starts_with("ESI hasn't answered /ui/autopilot/waypoint: ")) << lost.error().text();
  EXPECT_TRUE(lost.error().text().ends_with(MAY_BE_MADE)) << lost.error().text();
  EXPECT_FALSE(lost.error().unreachable);
  EXPECT_EQ(hang_up.accepted.load(), 1);
  // A read there is tried again as ever.
  EXPECT_FALSE(esi_get(client(), "/status"));
  EXPECT_EQ(hang_up.accepted.load(), 1 + 1 + static_cast<int>(ESI_MAX_RETRIES));
}

// A program about to end, with a waypoint sent under a page of 300 ms that ESI answers 1.5 s
// later: whether the end found every change finished, how long it waited, what the waypoint
// got, and what a write asked for once the end had begun got.
const test::ChildRoleEntry write_ender{
    "esi-write-end", [](const nlohmann::json& a) {
      test::ScopedEndpoints endpoints{{{"esi", a.at("esi").get<std::string>()}}};
      auto c = config();
      apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
      auto client = new_esi_client(fixed_token_source("at"));
      if (!client) return "no client: " + client.error().text();
      auto text = [](const EsiResult<std::optional<nlohmann::json>>& r) {
        return r ? std::string("sent") : r.error().text();
      };
      nlohmann::json out;
      std::string first;
      std::thread page([&] {
        PageDeadlineScope scope(std::make_shared<EsiDeadline>(std::chrono::milliseconds(300)));
        first = text(esi_post(*client, WAYPOINT, nlohmann::json::object()));
      });
      while (changes_under_way().esi_writes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto at = std::chrono::steady_clock::now();
      const ChangesUnderWay found = close_changes();
      out["found"] = found.esi_writes;
      out["finished"] = wait_for_changes(CHANGE_TIME_LIMIT);
      out["waited_ms"] =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count();
      page.join();
      out["first"] = first;
      out["later"] = text(esi_post(*client, WAYPOINT, nlohmann::json::object()));
      return out.dump();
    }};

// A program that ends waits for the answer to a write it sent, and sends no other.
TEST_F(EsiWrites, AProgramThatEndsWaitsForTheAnswerToItsWriteAndSendsNoOther) {
  fake.on("POST", WAYPOINT, late(FakeReply::text("", 204), std::chrono::milliseconds(1500)));
  test::ChildProcess child("esi-write-end", {{"esi", fake.url()}});
  const std::string answer = child.wait();
  const auto out = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(out.is_object()) << answer;
  EXPECT_EQ(out["found"], 1);
  EXPECT_EQ(out["finished"], true);
  EXPECT_GE(out["waited_ms"].get<int>(), 1000);
  EXPECT_EQ(out["first"], "sent");
  EXPECT_EQ(out["later"], "ESI: the program is closing, so /ui/autopilot/waypoint was not sent");
  EXPECT_EQ(fake.count("POST", WAYPOINT), 1);
}

}  // namespace
}  // namespace kestrin::core
