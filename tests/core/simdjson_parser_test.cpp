/*
 * Measures how long a thread's parser buffers outlive a read. Each scenario runs on a thread of
 * its own, because the parser and its capacity belong to the calling thread and earlier reads
 * would change the numbers. A `SimdjsonParserLease` lends out the thread's parser; when it ends,
 * small buffers stay for the next read and big ones go. A lease inside another gets a different
 * parser, and `release_thread_simdjson_parser` frees the buffers of a parser that isn't lent.
 */
#include "core/simdjson_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kestrin::core {
namespace {

// An array of about `bytes` bytes of small integers.
std::string array_of(std::size_t bytes) {
  std::string text = "[";
  while (text.size() + 2 < bytes) text += "7,";
  // An array of n elements is 2n + 1 characters long, hence the (size - 1) / 2 in the tests.
  // Asking for 4096 bytes gives 4097 characters and 2048 elements.
  text += "7]";
  return text;
}

// What a fresh thread's parser holds while a read of `text` lasts and after it.
struct Held {
  std::size_t during = 0, after = 0;
  std::size_t elements = 0;
};
Held read_on_a_thread(const std::string& text) {
  Held held;
  std::thread([&] {
    {
      SimdjsonParserLease lease;
      simdjson::dom::array array;
      // A failed parse leaves `elements` at 0, which the caller's count check then reports.
      if (lease.parser().parse(text).get_array().get(array) == simdjson::SUCCESS) held.elements = array.size();
      held.during = thread_simdjson_parser_capacity();
    }
    // Taken after the lease has ended but still on this thread, whose capacity is the one wanted.
    held.after = thread_simdjson_parser_capacity();
  }).join();
  return held;
}

TEST(SimdjsonParserLease, KeepsSmallBuffersAndDropsBigOnesWhenTheLeaseEnds) {
  struct Case {
    std::size_t bytes;
    bool kept;
  } cases[] = {
      {64 * 1024, true},
      {SIMDJSON_KEPT_CAPACITY - 64, true},
      {SIMDJSON_KEPT_CAPACITY + 64, false},
      {6 * 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string text = array_of(c.bytes);
    const Held held = read_on_a_thread(text);
    EXPECT_EQ(held.elements, (text.size() - 1) / 2);
    EXPECT_GE(held.during, text.size());
    if (c.kept) {
      EXPECT_EQ(held.after, held.during);
    } else {
      EXPECT_EQ(held.after, 0u);
    }
  }
}

TEST(SimdjsonParserLease, AReadInsideAnotherLeavesTheOuterDocumentWhole) {
  std::thread([] {
    SimdjsonParserLease outer;
    simdjson::dom::element doc;
    // The text is a temporary, gone after this statement, so `doc` rests on the parser's own
    // buffers.
    ASSERT_EQ(outer.parser().parse(std::string(R"({"name":"outer"})")).get(doc), simdjson::SUCCESS);
    {
      SimdjsonParserLease inner;
      EXPECT_NE(&inner.parser(), &outer.parser());
      // Big enough to overwrite the outer document if both leases shared one parser.
      const std::string big = array_of(2 * SIMDJSON_KEPT_CAPACITY);
      simdjson::dom::element other;
      ASSERT_EQ(inner.parser().parse(big).get(other), simdjson::SUCCESS);
      EXPECT_TRUE(other.is_array());
    }
    std::string_view name;
    ASSERT_EQ(doc["name"].get(name), simdjson::SUCCESS);
    EXPECT_EQ(name, "outer");
    // The thread's own parser is still lent: an idle release leaves it be.
    release_thread_simdjson_parser();
    EXPECT_GT(thread_simdjson_parser_capacity(), 0u);
  }).join();
}

TEST(SimdjsonParserLease, TheIdleReleaseDropsEvenSmallBuffers) {
  std::thread([] {
    {
      SimdjsonParserLease lease;
      ASSERT_EQ(lease.parser().parse(array_of(4096)).error(), simdjson::SUCCESS);
    }
    // Shows that the ended lease left buffers behind, so the zero below is the release's doing.
    ASSERT_GT(thread_simdjson_parser_capacity(), 0u);
    release_thread_simdjson_parser();
    EXPECT_EQ(thread_simdjson_parser_capacity(), 0u);
    // And the thread reads on as before.
    SimdjsonParserLease lease;
    const std::string text = array_of(4096);
    simdjson::dom::array array;
    ASSERT_EQ(lease.parser().parse(text).get_array().get(array), simdjson::SUCCESS);
    EXPECT_EQ(array.size(), (text.size() - 1) / 2);
  }).join();
}

}  // namespace
}  // namespace kestrin::core
