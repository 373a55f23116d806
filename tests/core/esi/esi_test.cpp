/*
 * Drives the ESI client against a scripted fake server and checks which requests go out, how
 * failures are retried, how long it waits and what errors it gives. The shared fixture points the
 * "esi" endpoint at the fake and swaps the sleeper for one that records seconds, so a test
 * compares the recorded waits with the server's request log. The response cache, the contact, the
 * pending error-limit wait, the logger and the status line outlive a client. Tests therefore clear
 * the cache before they read a path again and expect a new request. The end of the file makes each
 * request of a paged read fail in turn.
 */
#include "core/esi/esi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/status.hpp"
#include "fakes/fake_server.hpp"
#include "support/raw_reply_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using test::FakeReply;
using test::FakeServer;

// Keeps what is logged as text, so that a test can search it for something that must not be there.
class CaptureLogger : public Logger {
 public:
  // Says yes to each level; a level turned down here might never reach the list, and a search of
  // it would prove less.
  bool enabled(LogLevel) const override { return true; }
  void log(const LogRecord& r) override {
    // Requests may log from several threads, and the list must not be changed by two at once.
    std::lock_guard lock(mutex);
    lines.push_back(std::string(r.target) + ": " + std::string(r.message));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The client id and callback are handed back as they are, so only the contact changes.
void set_contact(const std::string& contact) {
  auto c = config();
  apply_access_settings(c.client_id, contact, c.callback_url);
}

// A fake ESI, the sleeper seam recording every wait in seconds, and an empty cache.
class EsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_esi_response_cache();
    set_contact("pilot@example.org");
  }
  void TearDown() override { clear_esi_response_cache(); }

  // A function that returns a value can't use a fatal assertion. A failure is recorded, and the
  // test goes on with an empty client instead of reading a result that isn't there.
  EsiClient client(std::optional<TokenSource> source = std::nullopt) {
    auto c = new_esi_client(std::move(source));
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : EsiClient{};
  }
  // Gives a copy made under the lock, because a sleep may be recorded on another thread.
  std::vector<double> waits() {
    std::lock_guard lock(mutex_);
    return slept_;
  }

  // A read under a short deadline whose answer says the error budget is nearly spent, with
  // this reset: its wait is left to the next request (to "/second").
  void answer_nearly_spent(const std::string& reset) {
    // Five errors left is under the limit of ten at which the client holds back.
    fake.on("GET", "/first",
            FakeReply::json("[]").header("X-ESI-Error-Limit-Remain", "5").header("X-ESI-Error-Limit-Reset", reset));
    fake.on("GET", "/second", FakeReply::json("[2]"));
    auto hurried = client();
    // Two seconds are too few for the wait, so it isn't slept here but stays pending for whichever
    // client sends next. The empty list of waits confirms it.
    hurried.deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(2000));
    ASSERT_TRUE(esi_get(hurried, "/first"));
    EXPECT_TRUE(waits().empty());
  }

  FakeServer fake;
  // Takes its URL from the server, which therefore has to be declared above.
  test::ScopedEndpoints endpoints{{{"esi", fake.url()}}};
  std::mutex mutex_;
  std::vector<double> slept_;

 private:
  // Declared after the mutex and the list it writes to, so it is destroyed before them and can't
  // be called once they are gone. Milliseconds are kept as seconds: 2500 is recorded as 2.5.
  ScopedSleeper sleeper_{[this](std::chrono::milliseconds ms) {
    std::lock_guard lock(mutex_);
    slept_.push_back(static_cast<double>(ms.count()) / 1000.0);
  }};
};

TEST_F(EsiTest, ContactRulesAndIdentifyingHeaders) {
  // "UNSET" counts as no contact even with blanks around it. A line break is refused because it
  // would end the User-Agent header and begin another one.
  struct Case {
    const char* contact;
    const char* want_error;  // nullptr: the client is made
  } cases[] = {
      {"  UNSET  ", "ESI: EVE_CONTACT is unset. Open /access and save a contact email or URL."},
      {"a@b.org\nX-Evil: 1",
       "ESI: EVE_CONTACT can't be sent as a User-Agent. Open /access and save a plain email or URL."},
      {"pilot@example.org", nullptr},
  };
  for (const auto& c : cases) {
    set_contact(c.contact);
    auto made = public_esi_client();
    if (c.want_error) {
      ASSERT_FALSE(made) << c.contact;
      EXPECT_EQ(made.error().text(), c.want_error);
      // The other way to get a client gives the same reason, as plain text.
      EXPECT_EQ(public_esi().error(), c.want_error);
    } else {
      EXPECT_TRUE(made) << c.contact;
    }
  }

  // The contact is sent as configured; "status" gets its leading "/".
  set_contact("pilot@example.org");
  fake.on("GET", "/status", FakeReply::json(R"({"players":1})"));
  auto r = esi_get(client(), "status");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((**r)["players"], 1);
  auto sent = fake.requests("GET", "/status");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("User-Agent"), "kestrin/0.6.8 (pilot@example.org)");
  EXPECT_EQ(sent[0].header("X-Compatibility-Date"), "2026-08-18");
  EXPECT_EQ(sent[0].header("Accept-Language"), "en");
  // This client has no token source, so no Authorization header is sent.
  EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(EsiTest, RetriesServerErrorsWithDoublingWaits) {
  // Three refusals and then an answer: the waits are 2^0, 2^1 and 2^2 seconds, and the fourth
  // attempt is the last one allowed.
  fake.script("GET", "/status",
              {FakeReply::json(R"({"error":"busy"})", 503), FakeReply::json(R"({"error":"busy"})", 503),
               FakeReply::json(R"({"error":"busy"})", 503), FakeReply::json(R"({"players":42})")});
  auto r = esi_get(client(), "/status");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((**r)["players"], 42);
  EXPECT_EQ(waits(), (std::vector<double>{1, 2, 4}));

  // The answer just read must not serve the next read of the same path.
  clear_esi_response_cache();
  fake.on("GET", "/status",
          FakeReply::json(R"({"error":"The datasource tranquility is temporarily unavailable"})", 503));
  // Four requests are already logged; the count below should see only the new ones.
  fake.clear_log();
  auto e = esi_get(client(), "/status", {{"datasource", "tranquility"}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().status, 503);
  // The error names the path without its query and quotes the service's own words.
  EXPECT_EQ(e.error().text(), "ESI 503 on /status: The datasource tranquility is temporarily unavailable");
  // One attempt and three retries, after which the last 503 is given back.
  EXPECT_EQ(fake.count("GET", "/status"), 4);
}

TEST_F(EsiTest, RetryAfterDecidesTheWait) {
  // A numeric Retry-After replaces the doubling wait, but never goes below one second: "0" gives 1
  // and "2.5" gives 2.5. A date isn't read as a number, so the first back-off of one second
  // applies.
  struct Case {
    const char* retry_after;
    double want;
  } cases[] = {
      {"0", 1.0},
      {"2.5", 2.5},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1.0},  // not a number: 2^0
      {"60", 60.0},                            // the longest wait slept
  };
  auto c = client();
  for (const auto& tc : cases) {
    clear_esi_response_cache();
    // One refusal and then a success, so each case adds exactly one wait. It also shows that a
    // write is sent again after a 429.
    fake.script("POST", "/ui/autopilot/waypoint",
                {FakeReply::json("{}", 429).header("Retry-After", tc.retry_after), FakeReply::text("", 204)});
    // The waits of all cases gather in one list, so each case counts from here.
    auto before = waits().size();
    auto r = esi_post(c, "/ui/autopilot/waypoint", nlohmann::json::object());
    ASSERT_TRUE(r) << r.error().text();
    auto w = waits();
    ASSERT_EQ(w.size(), before + 1) << tc.retry_after;
    EXPECT_DOUBLE_EQ(w.back(), tc.want) << tc.retry_after;
  }
}

TEST_F(EsiTest, WaitsBeyondFiveMinutesEndTheRequestInsteadOfSleeping) {
  // 300 s is the longest wait slept; 900, 1e300 and 899 are all beyond it. The wording tells which
  // rule asked: "before retrying" comes from the 429 itself, "before more requests" from a rate
  // limit with fewer than five requests left, here 2.
  struct Case {
    FakeReply reply;
    std::string want;  // the error; empty: the answer is kept
  } cases[] = {
      {FakeReply::json("{}", 429).header("Retry-After", "900"),
       "ESI 429 on /status: ESI asked to wait 900 s before retrying /status"},
      {FakeReply::json("{}", 429).header("Retry-After", "1e300"),
       "ESI 429 on /status: ESI asked to wait 1e+300 s before retrying /status"},
      {FakeReply::json("{}", 503).header("X-Ratelimit-Remaining", "2").header("Retry-After", "899"),
       "ESI 503 on /status: ESI asked to wait 899 s before more requests"},
      // A final answer stays the answer; the wait it asks for is left out.
      {FakeReply::json(R"({"players":3})").header("X-Ratelimit-Remaining", "0").header("Retry-After", "900"), ""},
  };
  for (const auto& c : cases) {
    clear_esi_response_cache();
    fake.clear_log();
    fake.on("GET", "/status", c.reply);
    auto before = waits().size();
    auto r = esi_get(client(), "/status");
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ((**r)["players"], 3);
    } else {
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(r.error().text(), c.want);
    }
    EXPECT_EQ(waits().size(), before) << "nothing is slept: " << c.want;
    // The single request shows that a wait that is too long ends the read, rather than being
    // skipped in favour of an immediate retry.
    EXPECT_EQ(fake.count("GET", "/status"), 1) << c.want;
  }
}

TEST_F(EsiTest, ADeadlineEndsRequestsAndWaitsThatWouldOutlastIt) {
  // An ESI that never answers in time: the request ends at the deadline, without a retry.
  fake.on("GET", "/silent", [] {
    auto r = FakeReply::json("{}");
    r.delay = std::chrono::seconds(60);
    return r;
  }());
  auto c = client();
  c.deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(300));
  // Real time is measured here, because the replaced sleeper doesn't shorten the wait for an
  // answer from the network.
  const auto start = std::chrono::steady_clock::now();
  auto r = esi_get(c, "/silent");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "ESI unreachable on /silent: didn't answer within 0.3 s");
  // Three seconds is far above the 0.3 s budget, to allow for a slow machine, and far below the 60
  // s of silence.
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(c.deadline->passed());
  EXPECT_LE(fake.count("GET", "/silent"), 1) << "not retried";
  // A read under a spent deadline doesn't start.
  c.deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(0));
  EXPECT_EQ(esi_get(c, "/status").error().text(), "ESI unreachable on /status: didn't answer within 0 s");
  EXPECT_EQ(fake.count("GET", "/status"), 0);

  // A back-off that would end after the deadline is not slept, and the read says what happened:
  // ESI refused the connection at once, it didn't keep silent for half a second.
  test::ScopedEndpoints closed({{"esi", test::closed_port_url()}});
  auto d = client();
  // The first back-off is one second, twice the time this deadline allows, so the read ends after
  // its first refusal.
  d.deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(500));
  EXPECT_EQ(esi_get(d, "/status").error().text(), "ESI unreachable on /status: refused the connection");
  EXPECT_TRUE(waits().empty());
  EXPECT_FALSE(client().deadline) << "clients have no deadline of their own";
}

TEST(EsiRateLimits, HeadersDecideTheWaits) {
  // An error budget under 10 asks for a wait of the reset plus one second: 30 gives 31. A negative
  // reset counts as 0 and gives 1. With no reset, or one that isn't a plain number such as " 30",
  // there is no wait. Under 5 remaining requests the wait is Retry-After, at least 1 s, or 15 s
  // without that header. Both rules can apply to one answer, the error budget first: 6 and then
  // 15. Header names match in either case.
  struct Case {
    HeaderList headers;
    std::vector<double> want;
    bool refused = false;  // a wait too long to sleep
  } cases[] = {
      {{{"x-ratelimit-remaining", "4"}}, {15}},
      {{{"x-ratelimit-remaining", "4"}, {"retry-after", "0.2"}}, {1}},
      {{{"x-ratelimit-remaining", "5"}}, {}},
      {{{"X-ESI-Error-Limit-Remain", "9"}, {"X-ESI-Error-Limit-Reset", "30"}}, {31}},
      {{{"x-esi-error-limit-remain", "10"}, {"x-esi-error-limit-reset", "30"}}, {}},
      {{{"x-esi-error-limit-remain", "3"}}, {}},
      {{{"x-esi-error-limit-remain", "3"}, {"x-esi-error-limit-reset", "-5"}}, {1}},
      {{{"x-esi-error-limit-remain", "3"}, {"x-esi-error-limit-reset", " 30"}}, {}},
      {{{"x-esi-error-limit-remain", "1"}, {"x-esi-error-limit-reset", "59"}}, {60}},
      // ESI's reset is up to a minute, so its wait is 61 s at most: a longer reset is read as 60.
      {{{"x-esi-error-limit-remain", "9"}, {"x-esi-error-limit-reset", "60"}}, {61}},
      {{{"x-esi-error-limit-remain", "1"}, {"x-esi-error-limit-reset", "299"}}, {61}},
      {{{"x-esi-error-limit-remain", "1"}, {"x-esi-error-limit-reset", "100000"}}, {61}},
      {{{"x-esi-error-limit-remain", "1"}, {"x-esi-error-limit-reset", "1e300"}}, {61}},
      // A rate-limit wait is ESI's Retry-After, slept up to five minutes.
      {{{"x-ratelimit-remaining", "0"}, {"retry-after", "299"}}, {299}},
      {{{"x-ratelimit-remaining", "0"}, {"retry-after", "1e9"}}, {}, true},
      {{{"x-esi-error-limit-remain", "0"}, {"x-esi-error-limit-reset", "5"}, {"x-ratelimit-remaining", "0"}}, {6, 15}},
  };
  for (const auto& c : cases) {
    // A new list for each row, as the comparison covers all the waits of one answer and their
    // order.
    std::vector<double> slept;
    ScopedSleeper sleeper([&](std::chrono::milliseconds ms) { slept.push_back(ms.count() / 1000.0); });
    // The headers are passed in directly, so no server or client takes part.
    auto r = obey_rate_limits(c.headers, "/status");
    EXPECT_EQ(slept, c.want) << c.headers.front().first << "=" << c.headers.front().second;
    EXPECT_EQ(!r, c.refused) << c.headers.front().first << "=" << c.headers.front().second;
    if (!r) {
      // Only one row is refused, so its text can be written out here.
      EXPECT_EQ(r.error().message, "ESI asked to wait 1e+09 s before more requests");
    }
    EXPECT_LE(esi_error_limit_wait(), 61.0);
    // The pending wait outlives the call; left in place, it would carry over into the next row.
    forget_esi_error_limit_wait();
  }
}

TEST_F(EsiTest, NoRequestGoesOutWhileTheErrorBudgetIsNearlySpent) {
  // The next request holds back until the reset instead of spending another error.
  answer_nearly_spent("30");
  // The wait began as 30 + 1 seconds and shrinks as time passes; the bound leaves about two
  // seconds for a slow run.
  EXPECT_GT(esi_error_limit_wait(), 29.0);

  // A page under its deadline gives up the read without sending it, and says ESI asked for
  // the wait: it did answer.
  auto page = client();
  page.deadline = std::make_shared<EsiDeadline>(std::chrono::milliseconds(2000));
  const auto held = esi_get(page, "/second");
  ASSERT_FALSE(held);
  // The seconds left depend on how fast the test runs, so the text is compared only up to their
  // first digit, as in 30 or 31.
  EXPECT_TRUE(held.error().text().starts_with("ESI asked the program to slow down for 3")) << held.error().text();
  EXPECT_TRUE(held.error().text().ends_with(" s; /second was not sent")) << held.error().text();
  // ESI has answered, so this must not count as a service that couldn't be reached.
  EXPECT_FALSE(held.error().unreachable);
  EXPECT_EQ(fake.count("GET", "/second"), 0);
  EXPECT_EQ(deadline_note(page.deadline.get()),
            "ESI asked the program to slow down; this page shows what arrived in time. Reload in a minute to try "
            "again.");

  // Without a deadline the wait is slept, shown in the status line, and then the request goes.
  std::string shown;
  {
    // Stands in for the fixture's sleeper inside this block. It reads the status line during the
    // sleep, the only time the text is there, and adds to the same list of waits.
    ScopedSleeper seen([&](std::chrono::milliseconds ms) {
      shown = status_text();
      std::lock_guard lock(mutex_);
      slept_.push_back(ms.count() / 1000.0);
    });
    auto r = esi_get(client(), "/second");
    ASSERT_TRUE(r) << r.error().text();
  }
  ASSERT_EQ(waits().size(), 1u);
  EXPECT_GT(waits()[0], 29.0);
  EXPECT_LE(waits()[0], 31.0);
  EXPECT_TRUE(shown.starts_with("Waiting for ESI (/second): ")) << shown;
  // Once the wait is over its text must be gone.
  EXPECT_NE(status_text(), shown);
  EXPECT_EQ(fake.count("GET", "/second"), 1);
  // The sleeper returned at once, so hardly any time has passed: the read that waited leaves no
  // wait behind for the next request.
  EXPECT_EQ(esi_error_limit_wait(), 0.0);
}

TEST_F(EsiTest, AResetBeyondESIsMinuteHoldsTheOtherRequestsAMinute) {
  // One answer says the budget resets in 100000 s; ESI's window is a minute, so every other
  // request waits 61 s at most and then goes, instead of none going until a restart.
  answer_nearly_spent("100000");
  EXPECT_GT(esi_error_limit_wait(), 59.0);
  EXPECT_LE(esi_error_limit_wait(), 61.0);
  auto r = esi_get(client(), "/second");
  ASSERT_TRUE(r) << r.error().text();
  // One sleep is enough. If the wait were still pending afterwards, the read would hold back
  // again.
  ASSERT_EQ(waits().size(), 1u);
  EXPECT_LE(waits()[0], 61.0);
  EXPECT_EQ(fake.count("GET", "/second"), 1);
  EXPECT_EQ(esi_error_limit_wait(), 0.0);
}

TEST_F(EsiTest, TheStatusLineShowsAWaitOnlyWhileOneLasts) {
  // Two reads wait at once; the first ends while the second still waits, then the second ends.
  fake.on("GET", "/a", FakeReply::json("[]").header("X-Ratelimit-Remaining", "0").header("Retry-After", "10.2"));
  fake.on("GET", "/b", FakeReply::json("[]").header("X-Ratelimit-Remaining", "0").header("Retry-After", "12"));
  // The text from before the waits, which has to come back when both are over.
  set_status_text("SDE ready (build 3)");
  std::mutex m;
  std::condition_variable cv;
  int sleeping = 0, returned = 0;
  std::vector<std::string> shown;
  std::string second_own, while_second_alone;
  {
    // Makes the two waits overlap in a fixed order. The first sleeper stays until the second has
    // begun, then its read finishes and raises "returned"; only then does the second look at the
    // status line, at a moment when it is the only one waiting.
    ScopedSleeper sleeper([&](std::chrono::milliseconds) {
      std::unique_lock lock(m);
      shown.push_back(status_text());
      // Counted under the lock, so exactly one of the two threads finds itself first.
      const bool first = ++sleeping == 1;
      cv.notify_all();
      if (first) {
        // Waiting gives up the lock, without which the second thread could never get in to count
        // itself.
        cv.wait(lock, [&] { return sleeping == 2; });
      } else {
        second_own = shown.back();
        cv.wait(lock, [&] { return returned == 1; });
        while_second_alone = status_text();
      }
    });
    auto read = [&](const char* path) {
      // The read has to finish before the lock is taken: its sleeper needs the same mutex, and
      // holding it here would block both.
      EXPECT_TRUE(esi_get(client(), path)) << path;
      std::lock_guard lock(m);
      ++returned;
      cv.notify_all();
    };
    // The second read starts once the first is asleep, so each wait's text is the newest when
    // its own sleep begins.
    std::thread a(read, "/a");
    {
      std::unique_lock lock(m);
      // Released by the first sleeper's count, which may come before or after this line; the
      // condition covers both.
      cv.wait(lock, [&] { return sleeping == 1; });
    }
    std::thread b(read, "/b");
    // The second sleeper goes on only after the first read has returned, so this join can't depend
    // on the second thread finishing.
    a.join();
    b.join();
  }
  ASSERT_EQ(shown.size(), 2u);
  // Whole seconds, rounded up.
  EXPECT_EQ(shown, (std::vector<std::string>{"Waiting for ESI (/a): 11 s\u2026", "Waiting for ESI (/b): 12 s\u2026"}));
  EXPECT_EQ(while_second_alone, second_own) << "the wait that lasts shows, not the one that ended";
  EXPECT_EQ(status_text(), "SDE ready (build 3)") << "no wait lasts, none is shown";
  // The status line is shared by the process and is left empty for the tests that follow.
  set_status_text("");
}

TEST_F(EsiTest, RateLimitWaitHappensBeforeTheBodyIsReturned) {
  fake.on("GET", "/markets/prices",
          FakeReply::json(R"([{"type_id": 34}, {"type_id": 35}])").header("X-Ratelimit-Remaining", "4"));
  auto r = esi_get(client(), "/markets/prices");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->get()->size(), 2u);
  // Four requests left and no Retry-After give the standard 15 s, once, and the successful answer
  // is still handed over whole.
  EXPECT_EQ(waits(), (std::vector<double>{15}));
}

TEST_F(EsiTest, TransportFailuresEndWithStatusZero) {
  // Takes the place of the fixture's endpoint for the rest of the test, so each attempt is
  // refused.
  test::ScopedEndpoints closed({{"esi", test::closed_port_url()}});
  auto r = esi_get(client(), "/status");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 0);
  EXPECT_EQ(r.error().path, "/status");
  EXPECT_FALSE(r.error().message.empty());
  // A read that never reached ESI says so, instead of a status ESI never sent.
  EXPECT_TRUE(r.error().unreachable);
  EXPECT_EQ(r.error().text(), "ESI unreachable on /status: refused the connection");
  // Four attempts have three waits between them; there is none after the last.
  EXPECT_EQ(waits(), (std::vector<double>{1, 2, 4}));
}

TEST_F(EsiTest, UnreadableBodyOfTheFinalAnswerIsNotRetried) {
  // Promises a 100-byte body and closes after five bytes.
  test::RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n[1,2,");
  test::ScopedEndpoints truncating({{"esi", server.url()}});
  auto r = esi_get(client(), "/markets/groups");
  ASSERT_FALSE(r);
  // The status line said 200, but a body cut short counts as no answer at all, hence 0.
  EXPECT_EQ(r.error().status, 0);
  EXPECT_EQ(r.error().path, "/markets/groups");
  // A single connection shows that the read wasn't tried again, unlike one whose connection is
  // refused.
  EXPECT_EQ(server.accepted.load(), 1);
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(esi_response_cache_size(), 0u);
}

TEST_F(EsiTest, BadAnswersGiveTheirResults) {
  auto c = client();
  const std::string html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
  fake.on("GET", "/html", FakeReply::text(html, 500).header("Content-Type", "text/html"));
  fake.on("GET", "/missing", FakeReply::json(R"({"error":"Type not found!"})", 404));
  // 0xff can't occur in UTF-8; the message must carry the replacement character U+FFFD (EF BF BD)
  // in its place, so that it stays valid text.
  fake.on("GET", "/bad-utf8", FakeReply::text("bad \xff byte", 400));
  fake.on("POST", "/empty", FakeReply::text("", 200));
  fake.on("POST", "/refused", FakeReply::json(R"({"error":"bad ids"})", 400));
  fake.on("POST", "/nothing", FakeReply::text("", 204));
  fake.on("PUT", "/put", FakeReply::json(R"({"ok":true})"));
  fake.on("DELETE", "/contacts", FakeReply::json(R"({"deleted":1})"));
  fake.on("DELETE", "/contacts-empty", FakeReply::text("", 200));
  fake.on("DELETE", "/contacts-gone", FakeReply::json(R"({"error":"gone"})", 404));

  // An error page is quoted without its markup.
  auto page = esi_get(c, "/html");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text(), "ESI 500 on /html: 500 Internal Server Error");

  EXPECT_EQ(esi_get(c, "/missing").error().text(), "ESI 404 on /missing: Type not found!");
  EXPECT_EQ(esi_get(c, "/bad-utf8").error().message, "bad \xEF\xBF\xBD byte");

  // An empty 200 is an error for this write, while the 204 further down is a success that simply
  // has no value.
  auto empty = esi_post(c, "/empty", nlohmann::json::array());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().status, 200);
  EXPECT_EQ(empty.error().path, "/empty");
  EXPECT_FALSE(empty.error().message.empty());

  // A write's error quotes the body as it came; a read's error, as above for "/missing", takes out
  // the text of its "error" member.
  EXPECT_EQ(esi_post(c, "/refused", nlohmann::json::array()).error().message, R"({"error":"bad ids"})");

  // The path gets its leading "/" here as well, or the fake would have no reply for it.
  auto nothing = esi_post(c, "nothing", nlohmann::json::object());
  ASSERT_TRUE(nothing) << nothing.error().text();
  EXPECT_FALSE(nothing->has_value());

  auto put = esi_put(c, "/put", nlohmann::json{{"a", 1}});
  ASSERT_TRUE(put && put->has_value());
  EXPECT_EQ((**put)["ok"], true);
  auto sent_put = fake.requests("PUT", "/put");
  ASSERT_EQ(sent_put.size(), 1u);
  EXPECT_EQ(sent_put[0].body, R"({"a":1})");
  EXPECT_EQ(sent_put[0].header("Content-Type"), "application/json");

  EXPECT_TRUE(esi_delete(c, "/contacts", {{"contact_ids", "1"}}));
  // A delete has no value to give back, so an empty 200 is accepted here.
  EXPECT_TRUE(esi_delete(c, "/contacts-empty"));
  EXPECT_EQ(esi_delete(c, "/contacts-gone").error().text(), R"(ESI 404 on /contacts-gone: {"error":"gone"})");
  EXPECT_EQ(fake.requests("DELETE", "/contacts")[0].query, "contact_ids=1");

  // Failed answers and writes leave nothing in the cache.
  EXPECT_EQ(esi_response_cache_size(), 0u);
}

TEST_F(EsiTest, WritesAreReadAsEsiDocumentsThem) {
  struct Case {
    const char* method;
    const char* path;
    FakeReply reply;
    // Three cases in one member: no value means an error is expected, "" means success without a
    // value, and other text is the JSON given back.
    std::optional<std::string> body;  // the value given back ("" for none)
    std::string error;                // or the error
  };
  // Whether a 204 is enough depends on the method and path. An add to the contacts and a name
  // lookup must bring data, so an empty answer is an error; a change of contacts, a fleet
  // invitation and an opened window have nothing to return.
  const Case cases[] = {
      // An add answers 201 with the ids it created.
      {"POST", "/characters/1/contacts", FakeReply::json("[90000001,90000002]", 201), "[90000001,90000002]", ""},
      {"POST", "/characters/1/contacts", FakeReply::text("", 204), std::nullopt,
       "ESI 204 on /characters/1/contacts: the answer is empty, not JSON"},
      {"POST", "/characters/1/contacts", FakeReply::json(R"([{"contact_id":90000001}])", 201), std::nullopt,
       R"(ESI 201 on /characters/1/contacts: the answer's "[0]" is an object, not an integer)"},
      {"PUT", "/characters/1/contacts", FakeReply::text("", 204), "", ""},
      {"POST", "/characters/affiliation", FakeReply::json(R"([{"character_id":1,"corporation_id":2}])"),
       R"([{"character_id":1,"corporation_id":2}])", ""},
      {"POST", "/universe/names", FakeReply::text("", 204), std::nullopt,
       "ESI 204 on /universe/names: the answer is empty, not JSON"},
      {"POST", "/fleets/5/members", FakeReply::text("", 204), "", ""},
      {"POST", "/ui/openwindow/marketdetails", FakeReply::text("", 204), "", ""},
  };
  auto c = client();
  for (const auto& tc : cases) {
    fake.on(tc.method, tc.path, tc.reply);
    const auto r = std::string_view(tc.method) == "PUT" ? esi_put(c, tc.path, nlohmann::json::array())
                                                        : esi_post(c, tc.path, nlohmann::json::array());
    if (tc.body) {
      ASSERT_TRUE(r) << tc.method << " " << tc.path << ": " << r.error().text();
      // Success without a value is written as "", so both kinds of success compare with one
      // string.
      EXPECT_EQ(r->has_value() ? (*r)->dump() : "", *tc.body) << tc.method << " " << tc.path;
    } else {
      ASSERT_FALSE(r) << tc.method << " " << tc.path;
      EXPECT_EQ(r.error().text(), tc.error);
    }
  }
  fake.on("DELETE", "/characters/1/contacts", FakeReply::text("", 204));
  EXPECT_TRUE(esi_delete(c, "/characters/1/contacts", {{"contact_ids", "90000001"}}));
}

TEST_F(EsiTest, SuccessesThatAreNotJsonAreErrors) {
  // Holds a style, a script, a line break and an entity. The quoted text drops the tags and the
  // contents of the first two, joins runs of blanks into one, and leaves "&amp;" as it is.
  const std::string page =
      "<html><head><title>Bad gateway</title><style>h1 {color: red}</style></head><body><h1>502</h1>"
      "<script>alert('x')</script><p>Try\r\n again &amp; again</p></body></html>";
  // Control characters come out as blanks, with runs joined and the ends trimmed, so a quoted
  // answer can't steer a terminal. Of 300 characters 200 are quoted, followed by an ellipsis. The
  // last body is one byte over the limit and is refused for its size, before its content matters.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {page, R"(ESI 200 on /status: the answer is not JSON: "Bad gateway 502 Try again &amp; again")"},
      {R"({"players":)", R"(ESI 200 on /status: the answer is not JSON: "{"players":")"},
      {"\x1b[2J\x1b]0;owned\x07 text\x7f", R"(ESI 200 on /status: the answer is not JSON: "[2J ]0;owned text")"},
      {std::string(300, 'x'), "ESI 200 on /status: the answer is not JSON: \"" + std::string(200, 'x') + "\u2026\""},
      {"", "ESI 200 on /status: the answer is empty, not JSON"},
      {std::string(ESI_MAX_BODY_BYTES + 1, ' '), "ESI's answer on /status was larger than 8 MiB and was refused"},
  };
  auto c = client();
  for (const auto& tc : cases) {
    // An ETag is what a cache could use to ask again; the check for an empty cache after the loop
    // shows that none of these answers was kept all the same.
    auto reply = FakeReply::text(tc.body).header("ETag", "\"1\"");
    // A type the fake doesn't compress, so the large body costs no time to send.
    if (tc.body.size() > ESI_MAX_BODY_BYTES) reply.content_type = "application/octet-stream";
    fake.on("GET", "/status", reply);
    fake.on("POST", "/universe/ids", reply);
    auto r = esi_get(c, "/status");
    ASSERT_FALSE(r) << tc.want;
    EXPECT_EQ(r.error().text(), tc.want);
    auto w = esi_post(c, "/universe/ids", nlohmann::json::array());
    ASSERT_FALSE(w) << tc.want;
    std::string want_post = tc.want;
    // The write must give the same words as the read, apart from the path; "/status" is 7
    // characters long.
    want_post.replace(want_post.find("/status"), 7, "/universe/ids");
    EXPECT_EQ(w.error().text(), want_post);
  }
  EXPECT_EQ(esi_response_cache_size(), 0u);

  // The largest real answers (whole-region order pages, 1-2 MB) are well inside the limit.
  nlohmann::json orders = nlohmann::json::array();
  for (int i = 0; i < 10'000; ++i)
    orders.push_back({{"order_id", 6'000'000'000 + i},
                      {"price", 4.5},
                      {"type_id", 34},
                      {"issued", "2030-03-17T17:46:40Z"},
                      {"range", "region"},
                      {"location_id", 60003760},
                      {"volume_remain", 1000}});
  const std::string big = orders.dump();
  // Makes sure the sample really is larger than a megabyte, or the read below would show little
  // about large answers.
  ASSERT_GT(big.size(), 1'000'000u);
  auto orders_reply = FakeReply::json(big);
  orders_reply.content_type = "application/octet-stream";  // not compressed by the fake: quicker
  fake.on("GET", "/markets/10000002/orders", orders_reply);
  auto read = esi_get(c, "/markets/10000002/orders");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ((*read)->size(), 10'000u);
}

TEST_F(EsiTest, BearerTokenPerAttemptAndNeverInTextsOrLogs) {
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.secret-access-token.sig";
  std::atomic<int> calls{0};
  // Called for each attempt rather than once for a client: the 502 and its retry make two calls,
  // so a token renewed in between would be picked up.
  TokenSource source([&] {
    ++calls;
    return token;
  });
  auto logger = std::make_shared<CaptureLogger>();
  // The most detailed level, so that the search covers as much of the log as possible.
  set_logger(logger, LogLevel::Trace);

  fake.script("GET", "/characters/90000001/wallet", {FakeReply::json("{}", 502), FakeReply::json("12.5")});
  auto r = esi_get(client(source), "/characters/90000001/wallet");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(calls.load(), 2);
  for (const auto& req : fake.requests("GET", "/characters/90000001/wallet")) {
    EXPECT_EQ(req.header("Authorization"), "Bearer " + token);
  }

  // A service that echoes the header back: the token still never shows.
  fake.handle("GET", "/echo", [](const test::LoggedRequest& req) {
    return FakeReply::json(R"({"error":"bad token )" + req.header("Authorization").value_or("") + R"("})", 401);
  });
  fake.handle("POST", "/echo", [](const test::LoggedRequest& req) {
    return FakeReply::text("not json " + req.header("Authorization").value_or(""), 200);
  });
  // Answers 503 each time, so the error comes from the last attempt after all the retries.
  fake.handle("GET", "/busy", [](const test::LoggedRequest& req) {
    return FakeReply::json(R"({"error":")" + req.header("Authorization").value_or("") + R"("})", 503);
  });
  // One text for each way to fail: an error member, a body that isn't JSON, retries used up, and a
  // connection refused.
  std::vector<std::string> texts;
  texts.push_back(esi_get(client(source), "/echo").error().text());
  texts.push_back(esi_post(client(source), "/echo", nlohmann::json::array()).error().text());
  texts.push_back(esi_get(client(source), "/busy").error().text());
  test::ScopedEndpoints closed({{"esi", test::closed_port_url()}});
  texts.push_back(esi_get(client(source), "/status").error().text());
  // Taken out before the lines are read below, where the mutex isn't held.
  set_logger(nullptr, LogLevel::Error);

  for (const auto& t : texts) EXPECT_EQ(t.find("secret-access-token"), std::string::npos) << t;
  // "Bearer " is still there, so the echoed message was quoted and only the token in it was
  // replaced.
  EXPECT_NE(texts[0].find("ESI 401 on /echo: bad token Bearer "), std::string::npos) << texts[0];
  // With no lines at all, the search after this would pass without having checked anything.
  EXPECT_FALSE(logger->lines.empty());
  for (const auto& line : logger->lines) EXPECT_EQ(line.find("secret-access-token"), std::string::npos) << line;
}

TEST_F(EsiTest, TokenThatCannotBeAHeaderIsLeftOut) {
  fake.on("GET", "/characters/1/location", FakeReply::json(R"({"error":"not authorized"})", 401));
  // The line break would start a second header. The token is dropped as a whole and the read still
  // goes out, so the 401 is the service's own answer.
  auto r = esi_get(client(fixed_token_source("abc\r\nX-Evil: 1")), "/characters/1/location");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 401);
  auto sent = fake.requests("GET", "/characters/1/location");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_FALSE(sent[0].header("X-Evil"));
  // A line break at the very end is enough to leave the header out.
  EXPECT_TRUE(bearer_headers(fixed_token_source("abc\n")).empty());
  EXPECT_EQ(bearer_headers(fixed_token_source("")), (HeaderList{{"Authorization", "Bearer "}}));
}

TEST(EsiClock, TodayUtc) {
  // The second time is a millisecond before midnight UTC: 1705276800 is the start of 2024-01-15,
  // so the fraction has to be cut off, not rounded up to the next day.
  struct Case {
    double now;
    const char* want;
  } cases[] = {
      {1705314600.75, "2024-01-15"},
      {1705276799.999, "2024-01-14"},
      {0.0, "1970-01-01"},
  };
  for (const auto& c : cases) {
    ScopedClock clock([&] { return c.now; });
    EXPECT_EQ(today_utc(), c.want);
    // Both functions must agree on the day, as both are asked under the same fixed clock.
    EXPECT_EQ(today_utc_date(), c.want);
  }
}

}  // namespace
}  // namespace kestrin::core

namespace kestrin::core {
namespace {

// Every request of a three-page read fails in turn in each way a transfer can fail: the read
// ends with all pages or with an error that says why, never with a part of the pages.
TEST_F(EsiTest, FaultWalkOverAPagedRead) {
  // Each page holds one order numbered like the page, so a missing, doubled or misplaced page
  // shows in the joined list. A request without a page number is the first page.
  fake.handle("GET", "/markets/10000002/orders", [](const test::LoggedRequest& req) {
    std::string page = req.param("page").value_or("1");
    return FakeReply::json("[{\"order_id\": " + page + "}]").header("X-Pages", "3");
  });
  const auto whole = nlohmann::json::parse(R"([{"order_id": 1}, {"order_id": 2}, {"order_id": 3}])");
  const std::vector<std::pair<HttpFault, const char*>> faults{{HttpFault::refused, "refused"},
                                                              {HttpFault::reset, "reset"},
                                                              {HttpFault::timeout, "timeout"},
                                                              {HttpFault::truncated, "truncated"},
                                                              {HttpFault::invalid_json, "invalid JSON"}};
  int delivered = 0;
  for (const auto& [fault, name] : faults) {
    // "n" is the request that fails. It grows until the read is over before the fault is reached;
    // 50 only keeps the loop from running on.
    for (int n = 1; n < 50; ++n) {
      SCOPED_TRACE(fmt::format("request #{} fails: {}", n, name));
      // Pages kept from the round before would need no request, and the count to the failing one
      // would shift.
      clear_esi_response_cache();
      HttpFaultScope scope(n, fault);
      auto all = esi_get_all(client(), "/markets/10000002/orders");
      // The read made fewer than n requests, so nothing failed and it has to succeed; this kind of
      // fault is then done.
      if (!scope.fired()) {
        ASSERT_TRUE(all) << all.error().text();
        break;
      }
      ++delivered;
      // Both ends are allowed, as a retry may have made up for the fault. What isn't allowed is a
      // success with fewer than three pages or with pages out of order.
      if (all) {
        EXPECT_EQ(**all, whole);
      } else {
        EXPECT_FALSE(all.error().text().empty());
        // Position 0 means the path begins with this text; what follows, such as a page number, is
        // left open.
        EXPECT_EQ(all.error().path.find("/markets/10000002/orders"), 0u) << all.error().path;
      }
    }
  }
  // Five kinds of fault on at least three page requests make 15. Fewer would mean that some faults
  // never struck and the walk proved less than it claims.
  EXPECT_GE(delivered, 15);
}

}  // namespace
}  // namespace kestrin::core
