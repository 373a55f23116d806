// The page deadline installed on a thread: every request through the one HTTP client gets no
// more than the time it has left, helper threads of the page carry it, and the note names the
// services that gave up.
#include "core/esi/esi_deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/http.hpp"
#include "core/parallel.hpp"
#include "core/public_feeds.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using test::FakeReply;
using Clock = std::chrono::steady_clock;

FakeReply silent() {
  FakeReply r = FakeReply::json("{}");
  r.delay = std::chrono::minutes(10);
  return r;
}

HttpRequest get(const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(30);
  return req;
}

TEST(PageDeadline, ARequestGetsOnlyTheTimeLeftAndNoneOnceItPassed) {
  test::FakeServer fake;
  test::ScopedEndpoints endpoints(
      std::map<std::string, std::string>{{"fuzzwork", fake.url() + "/fuzzwork"}, {"wiki", fake.url() + "/wiki"}});
  fake.on("GET", "/fuzzwork/silent", silent());
  fake.on("GET", "/fuzzwork/ok", FakeReply::json("[]"));
  fake.on("GET", "/wiki/ok", FakeReply::json("[]"));
  auto deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(400));
  PageDeadlineScope page(deadline);
  EXPECT_EQ(current_page_deadline(), deadline);

  ASSERT_TRUE(http_send(get(fake.url() + "/fuzzwork/ok"))) << "in time, an answer is an answer";
  EXPECT_FALSE(deadline->passed());
  const auto started = Clock::now();
  auto cut = http_send(get(fake.url() + "/fuzzwork/silent"));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpError::Kind::Timeout);
  EXPECT_EQ(cut.error().message, "didn't answer within 0.4 s");
  // Past the deadline nothing is sent at all.
  const int before = fake.total();
  auto late = http_send(get(fake.url() + "/wiki/ok"));
  ASSERT_FALSE(late);
  EXPECT_EQ(fake.total(), before);
  EXPECT_TRUE(deadline->passed());
  EXPECT_EQ(deadline->given_up(), (std::vector<std::string>{"Fuzzwork", "the EVE University wiki"}));
  EXPECT_EQ(deadline_note(deadline.get()),
            "Fuzzwork and the EVE University wiki didn't answer within 0.4 s; this page shows what arrived in time. "
            "Reload to try again.");
}

TEST(PageDeadline, TheNoteSaysWhenESIAskedForAWaitThatOutlastedIt) {
  const EsiDeadline asked(std::chrono::milliseconds(12'000));
  asked.mark_asked_to_wait();
  EXPECT_TRUE(asked.passed());
  EXPECT_EQ(deadline_note(&asked),
            "ESI asked the program to slow down; this page shows what arrived in time. Reload in a minute to try "
            "again.");
  const EsiDeadline both(std::chrono::milliseconds(12'000));
  both.mark_passed("Fuzzwork");
  both.mark_asked_to_wait();
  EXPECT_EQ(deadline_note(&both),
            "Fuzzwork didn't answer within 12 s; ESI asked the program to slow down; this page shows what arrived in "
            "time. Reload in a minute to try again.");
}

// A service that refused the connection at once is not said to have kept silent for the whole
// budget: ESI's reads that ran out of time between its refusals say it refused, and so does the
// page's note, beside the service that did keep silent.
TEST(PageDeadline, AServiceThatRefusedTheConnectionIsSaidToHaveRefusedIt) {
  test::FakeServer fake;
  fake.on("GET", "/fuzzwork/silent", silent());
  test::ScopedEndpoints endpoints(
      std::map<std::string, std::string>{{"esi", test::closed_port_url()}, {"fuzzwork", fake.url() + "/fuzzwork"}});
  const Config saved = config();
  apply_access_settings(saved.client_id, "pilot@example.org", saved.callback_url);
  std::vector<std::chrono::milliseconds> slept;
  ScopedSleeper no_waits([&](std::chrono::milliseconds ms) { slept.push_back(ms); });
  auto deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(1500));
  {
    PageDeadlineScope page(deadline);
    auto client = public_esi_client();
    ASSERT_TRUE(client) << client.error().text();
    // Refused: the page doesn't wait out back-offs for a service that isn't there.
    auto read = esi_get(*client, "/status");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "ESI unreachable on /status: refused the connection");
    EXPECT_EQ(read.error().cause_text(), "ESI refused the connection");
    EXPECT_TRUE(slept.empty());
    EXPECT_FALSE(http_send(get(fake.url() + "/fuzzwork/silent")));
  }
  apply_access_settings(saved.client_id, saved.contact, saved.callback_url);
  // ESI's read was no part of the time the page ran out of.
  EXPECT_EQ(deadline_note(deadline.get()),
            "Fuzzwork didn't answer within 1.5 s; this page shows what arrived in time. Reload to try again.");
}

// A full fleet's page reads ESI once a pilot: once ESI refused a page's connection, the pages'
// reads fail at once with that cause for half a minute, or until ESI answers a read (a job's,
// which keeps trying with its back-offs).
TEST(PageDeadline, AnEsiThatRefusedIsNotAskedByPagesForHalfAMinuteOrUntilItAnswers) {
  test::FakeServer fake;
  fake.on("GET", "/status", FakeReply::json(R"({"players": 1})"));
  fake.on("GET", "/markets/prices", FakeReply::json("[]"));
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{{"esi", fake.url()}});
  const Config saved = config();
  apply_access_settings(saved.client_id, "pilot@example.org", saved.callback_url);
  double now = 1'000'000.0;
  ScopedClock clock([&] { return now; });
  std::vector<std::chrono::milliseconds> slept;
  ScopedSleeper waits([&](std::chrono::milliseconds ms) { slept.push_back(ms); });
  auto client = public_esi_client();
  ASSERT_TRUE(client) << client.error().text();
  auto page_read = [&](const std::string& path) {
    PageDeadlineScope page(std::make_shared<EsiDeadline>(std::chrono::milliseconds(12'000)));
    return esi_get(*client, path);
  };
  {
    HttpFaultScope refused(1, HttpFault::refused);
    auto read = page_read("/status");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "ESI unreachable on /status: refused the connection");
  }
  now += 29;
  auto again = page_read("/markets/prices");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "ESI unreachable on /markets/prices: refused the connection");
  EXPECT_TRUE(again.error().unreachable);
  EXPECT_EQ(fake.count("GET", "/markets/prices"), 0) << "not sent";
  now += 1;
  EXPECT_TRUE(page_read("/markets/prices")) << "asked again after half a minute";

  {
    HttpFaultScope refused(1, HttpFault::refused);
    EXPECT_FALSE(page_read("/status"));
  }
  // A job's read has no deadline: it goes out, and ESI's answer is the pages' news too.
  EXPECT_TRUE(esi_get(*client, "/status"));
  EXPECT_TRUE(slept.empty());
  clear_esi_response_cache();
  EXPECT_TRUE(page_read("/status"));
  EXPECT_EQ(fake.count("GET", "/status"), 2);  // the job's and the page's; the refused ones never came
  apply_access_settings(saved.client_id, saved.contact, saved.callback_url);
}

TEST(PageDeadline, HelperThreadsOfThePageCarryItAndOthersDont) {
  test::FakeServer fake;
  fake.on("GET", "/silent", silent());
  auto deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(300));
  {
    PageDeadlineScope page(deadline);
    std::vector<char> cut(4, 0);  // one byte each: the threads write side by side
    const auto started = Clock::now();
    run_side_by_side(4, 4, [&](std::size_t i) {
      auto r = http_send(get(fake.url() + "/silent"));
      cut[i] = !r && r.error().kind == HttpError::Kind::Timeout;
    });
    // Cut at 0.3 s each, not the silence's ten minutes (a loaded sanitizer run needs the room).
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(cut, std::vector<char>(4, 1));
    // A thread of its own (a scan, a sync that goes on) has no deadline.
    EsiDeadlinePtr seen = deadline;
    std::thread([&] { seen = current_page_deadline(); }).join();
    EXPECT_EQ(seen, nullptr);
  }
  EXPECT_EQ(current_page_deadline(), nullptr) << "the scope puts back what it found";
  EXPECT_EQ(deadline_note(nullptr), "");
}

TEST(PageDeadline, ZkillboardDoesntWaitToSendAgainPastIt) {
  std::vector<std::chrono::milliseconds> slept;
  ScopedSleeper sleeper([&](std::chrono::milliseconds ms) { slept.push_back(ms); });
  PageDeadlineScope page(std::make_shared<EsiDeadline>(std::chrono::milliseconds(500)));
  EXPECT_FALSE(zkb_get(test::closed_port_url() + "/a").has_value());
  EXPECT_TRUE(slept.empty()) << "no 2 s pause with half a second left";
}

}  // namespace
}  // namespace kestrin::core
