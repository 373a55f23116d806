#include "core/answer_trees.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/answer_json.hpp"
#include "core/http_failure.hpp"
#include "support/answer_bombs.hpp"
#include "support/esi_pages.hpp"

namespace kestrin::core {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t MiB = 1024 * 1024;

TEST(AnswerTrees, BombsReadAtOnceHoldNoMoreThanTheBudget) {
  // Eight threads read answers packed with values, each allowed 16 MiB of tree on its own (a
  // cap of 4 MiB): together they may hold no more than the process's 48 MiB, and the share each
  // takes without waiting. The wait is long enough for every read to have its turn.
  ScopedAnswerTreesLimits limits(AnswerTreesLimits{48 * MiB, 0, 30s});
  reset_answer_trees_peak();
  const std::string bomb = test::empty_objects(4 * MiB);
  constexpr int THREADS = 8, READS = 3;
  std::vector<std::string> results(THREADS * READS);
  {
    std::latch start(THREADS);
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < READS; ++i) {
          auto read = parse_answer_json(bomb, 4 * MiB, "Fuzzwork");
          results[t * READS + i] = read ? "read" : read.error();
        }
      });
    }
  }
  const auto use = answer_trees_use();
  EXPECT_EQ(use.held, 0u);
  EXPECT_LE(use.peak, 48 * MiB + THREADS * ANSWER_TREES_FREE_BYTES);
  EXPECT_GE(use.peak, 16 * MiB);
  for (const auto& r : results)
    EXPECT_EQ(r, "the answer from Fuzzwork holds too many values (more than 16 MiB once read)");
}

TEST(AnswerTrees, AReadPastTheBudgetFailsNamingItsServiceAndAnAnswerOfRealSizeNeverWaits) {
  // This thread holds the whole budget and reads again: the read waits its little while and
  // fails, rather than waiting on the thread's own share for good.
  ScopedAnswerTreesLimits limits(AnswerTreesLimits{16 * MiB, 0, 100ms});
  AnswerTreeHold held;
  ASSERT_TRUE(held.draw(16 * MiB));
  const std::string page = test::orders_page(1000);  // about 1.3 MiB of tree, 10 MiB set aside
  auto refused = parse_answer_json(page, 8 * MiB, "Fuzzwork");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the answer from Fuzzwork was left unread: the answers being read at once would hold more than 16 MiB");
  // Worded as the program's own bound, not as an answer the service got wrong.
  EXPECT_EQ(unreadable_answer_text("Fuzzwork", refused.error()),
            "Fuzzwork sent an answer that was left unread: the answers being read at once would hold more than 16 MiB");
  // A token's answer takes less than what each read may take without waiting.
  auto token = parse_answer_json(R"({"access_token":"a.b.c","expires_in":1199,"refresh_token":"r"})", MiB, "EVE SSO");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ((*token)["refresh_token"], "r");
  held.release();
  EXPECT_TRUE(parse_answer_json(page, 8 * MiB, "Fuzzwork"));
  EXPECT_EQ(answer_trees_use().held, 0u);
}

TEST(AnswerTrees, AWaitingReadGoesOnOnceAnotherLetsGo) {
  ScopedAnswerTreesLimits limits(AnswerTreesLimits{16 * MiB, 0, 30s});
  AnswerTreeHold other;
  ASSERT_TRUE(other.draw(16 * MiB));
  std::atomic<bool> let_go{false};
  std::jthread later([&] {
    std::this_thread::sleep_for(50ms);
    let_go = true;
    other.release();
  });
  auto read = parse_answer_json(test::orders_page(1000), 8 * MiB, "Fuzzwork");
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(let_go.load());
  EXPECT_EQ(read->size(), 1000u);
}

TEST(AnswerTrees, AReadUnderAPassedPageDeadlineDoesNotWait) {
  // A page with no time left gets its refusal at once, however long reads may otherwise wait.
  ScopedAnswerTreesLimits limits(AnswerTreesLimits{16 * MiB, 0, std::chrono::hours(1)});
  AnswerTreeHold held;
  ASSERT_TRUE(held.draw(16 * MiB));
  PageDeadlineScope page(std::make_shared<EsiDeadline>(0ms));
  auto read = parse_answer_json(test::orders_page(1000), 8 * MiB, "zKillboard");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            "the answer from zKillboard was left unread: the answers being read at once would hold more than 16 MiB");
}

}  // namespace
}  // namespace kestrin::core
