/*
 * Checks that one process at a time holds a folder's instance lock and that a later start makes
 * the holder raise itself. The test process claims the folder first, then a child playing the
 * "single-instance-start" role claims the same folder and reports as text how that went. Raise
 * requests reach the holder's handler, which counts them in a RaiseCounter that the test waits on.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace kestrin::platform {
namespace {

// Counts raise requests handled by the running instance.
struct RaiseCounter {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m while a handler may still be running.
  int raised = 0;
  void hit() {
    std::lock_guard lock(m);
    ++raised;
    cv.notify_all();
  }
  // Waits for a total since the counter was made, not for n more hits. The condition is tested
  // before sleeping, so a hit that came earlier isn't missed; after ten seconds the answer is
  // false.
  bool wait_for(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return raised >= n; });
  }
};

const test::ChildRoleEntry second_start_role{"single-instance-start", [](const nlohmann::json& a) {
                                               auto claim = claim_single_instance(a.at("folder").get<std::string>());
                                               if (!claim) return "error " + claim.error();
                                               // A claim can succeed without a lock: that is how a
                                               // later start learns that another instance holds the
                                               // folder.
                                               if (claim->lock) return std::string("first");
                                               return std::string(claim->raise_sent ? "second raised" : "second");
                                             }};

std::string second_start(const std::filesystem::path& folder) {
  return test::run_in_child("single-instance-start", {{"folder", folder.string()}});
}

TEST(SingleInstance, SecondStartRaisesTheRunningOne) {
  test::TempDir dir;
  auto first = claim_single_instance(dir.path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->lock);
  RaiseCounter counter;
  first->lock->set_raise_handler([&] { counter.hit(); });

  EXPECT_EQ(second_start(dir.path()), "second raised");
  EXPECT_TRUE(counter.wait_for(1));
  EXPECT_EQ(second_start(dir.path()), "second raised");
  // The count adds up over both starts, hence 2.
  EXPECT_TRUE(counter.wait_for(2));
}

TEST(SingleInstance, RequestBeforeTheWindowExistsIsAnsweredAndDropped) {
  test::TempDir dir;
  auto first = claim_single_instance(dir.path());
  ASSERT_TRUE(first && first->lock);
  // The second start is told its request went through although no handler is set yet.
  EXPECT_EQ(second_start(dir.path()), "second raised");
  // A handler set afterwards is not called for the earlier request.
  RaiseCounter counter;
  first->lock->set_raise_handler([&] { counter.hit(); });
  EXPECT_EQ(counter.raised, 0);
}

TEST(SingleInstance, EndedInstanceFreesTheLockAndItsSocket) {
  test::TempDir dir;
  {
    auto first = claim_single_instance(dir.path());
    ASSERT_TRUE(first && first->lock);
    EXPECT_TRUE(std::filesystem::exists(first->lock->socket_path()));
  }
  // A socket file left by a crashed instance doesn't stop the next one.
  test::write_file(dir / "varnholt.sock", "");
  auto again = claim_single_instance(dir.path());
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(again->lock);
  RaiseCounter counter;
  again->lock->set_raise_handler([&] { counter.hit(); });
  EXPECT_EQ(second_start(dir.path()), "second raised");
  EXPECT_TRUE(counter.wait_for(1));
}

TEST(SingleInstance, UnusableFolderIsAnError) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  // A regular file stands where the folder should be, so nothing can be opened beneath it.
  auto claim = claim_single_instance(dir / "file");
  ASSERT_FALSE(claim);
  // rfind from position 0 can match just at the start, so this tests the prefix.
  EXPECT_EQ(claim.error().rfind("open: ", 0), 0u) << claim.error();
}

TEST(SingleInstance, LongFolderPathStillWorks) {
  test::TempDir dir;
  // A Unix socket address on Linux has room for 108 bytes of path, and this folder's name alone
  // takes 120. The test doesn't create the folder, so the claim has to.
  auto deep = dir.path() / std::string(120, 'a');
  auto first = claim_single_instance(deep);
  ASSERT_TRUE(first && first->lock) << (first ? "" : first.error());
  RaiseCounter counter;
  first->lock->set_raise_handler([&] { counter.hit(); });
  EXPECT_EQ(second_start(deep), "second raised");
  EXPECT_TRUE(counter.wait_for(1));
}

}  // namespace
}  // namespace kestrin::platform
