// Handing the pages of freed blocks back to the system, on the allocator the program runs on:
// the C library's malloc here, jemalloc (kestrin's) when the test is run with it preloaded.
#include "platform/heap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/sanitizers.hpp"
#include "support/test_env.hpp"

namespace kestrin::platform {
namespace {

using test::resident_bytes;

constexpr std::size_t BURST = 64 << 20;
constexpr std::size_t BLOCK = 3000;  // small blocks: held in the heap's own pages, not mapped one by one

TEST(Heap, RunsOnTheAllocatorItWasStartedWith) {
  const char* expected = std::getenv("KESTRIN_TEST_EXPECT_JEMALLOC");
  EXPECT_EQ(heap_is_jemalloc(), expected != nullptr && std::string(expected) == "1");
}

TEST(Heap, TheMemoryOfABurstGoesBackToTheSystemWhenReleased) {
  if (test::SANITIZER_HEAP) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory back";
  const std::size_t before = resident_bytes();
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t made = 0; made < BURST; made += BLOCK) {
    blocks.emplace_back(new char[BLOCK]);
    std::memset(blocks.back().get(), 1, BLOCK);
  }
  // A block allocated after the burst and still held keeps the heap from simply shrinking at
  // its end.
  auto fence = std::make_unique<char[]>(BLOCK);
  std::memset(fence.get(), 1, BLOCK);
  blocks.clear();
  const std::size_t freed = resident_bytes();
  ASSERT_GT(freed, before + BURST / 2) << "the allocator gave the freed pages back by itself: nothing to show";

  release_free_heap();
  EXPECT_LT(resident_bytes(), before + BURST / 4) << "before " << before << ", freed " << freed;
}

}  // namespace
}  // namespace kestrin::platform
