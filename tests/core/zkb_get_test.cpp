// The gank watch's zKillboard GET: statuses, the one resend after a transport failure, bodies.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/http.hpp"
#include "core/public_feeds.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using test::FakeReply;

TEST(ZkbGet, StatusesAndBodies) {
  test::FakeServer zkb;
  zkb.on("GET", "/ephemeral/sequence.json", FakeReply::json(R"({"sequence": 7})"));
  zkb.on("GET", "/limited", FakeReply::json("{}", 429));
  zkb.on("GET", "/garbled", FakeReply::text("<html>"));
  std::vector<std::chrono::milliseconds> slept;
  // Stands in for the real sleep while in scope, so each pause lands in slept and the test can
  // show whether a resend was tried.
  ScopedSleeper sleeper([&](std::chrono::milliseconds ms) { slept.push_back(ms); });

  // zKillboard's rules ask every client to say how to reach its operator.
  apply_access_settings(config().client_id, "pilot@example.com", config().callback_url);
  // The result has two layers: the outer one is empty on failure, the inner one when there is
  // nothing to return. Both are checked before the double dereference below.
  auto ok = zkb_get(zkb.url() + "/ephemeral/sequence.json");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((**ok)["sequence"], 7);
  EXPECT_EQ(zkb.requests()[0].header("User-Agent"), "kestrin/0.6.8 (EVE desktop tool; pilot@example.com)");

  // No reply is set up for this path; that counts as a successful call with an empty inner value,
  // not as an error.
  auto missing = zkb_get(zkb.url() + "/ephemeral/00000042.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // An error status is an answer, so it is reported at once; the count of 1 below proves there was
  // no resend.
  EXPECT_EQ(zkb_get(zkb.url() + "/limited").error(), "zKillboard answered 429");
  EXPECT_EQ(zkb.count("GET", "/limited"), 1);
  EXPECT_FALSE(zkb_get(zkb.url() + "/garbled").has_value());
  EXPECT_TRUE(slept.empty());
}

TEST(ZkbGet, OneResendAfterATransportFailure) {
  test::FakeServer zkb;
  zkb.on("GET", "/a", FakeReply::json("[1]"));
  std::vector<std::chrono::milliseconds> slept;
  ScopedSleeper sleeper([&](std::chrono::milliseconds ms) { slept.push_back(ms); });
  {
    // Only the first attempt is refused, so the resend reaches the fake server.
    HttpFaultScope refuse(1, HttpFault::refused);
    auto served = zkb_get(zkb.url() + "/a");
    ASSERT_TRUE(served && *served);
    EXPECT_EQ(**served, nlohmann::json::array({1}));
  }
  EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{ZKB_RETRY_PAUSE}));

  slept.clear();
  auto closed = zkb_get(test::closed_port_url() + "/a");
  EXPECT_FALSE(closed.has_value());
  EXPECT_FALSE(closed.error().empty());
  // Nothing listens here, so both attempts fail; one pause means the resend isn't repeated.
  EXPECT_EQ(slept.size(), 1u);
}

}  // namespace
}  // namespace kestrin::core
