// Counts that agree with their noun, and the notes of reads that never reached ESI folded into
// one per cause.
#include "domain/wording.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

TEST(Wording, CountsAgreeWithTheirNumber) {
  EXPECT_EQ(count_of(1, "pilot", "pilots"), "1 pilot");
  EXPECT_EQ(count_of(0, "pilot", "pilots"), "0 pilots");
  EXPECT_EQ(count_of(2, "group", "groups"), "2 groups");
  EXPECT_EQ(count_of(-1, "jump", "jumps"), "-1 jumps");
  EXPECT_EQ(count_of(12345, "item", "items"), "12,345 items");
  EXPECT_EQ(noun_for(1, "run", "runs"), "run");
}

TEST(Wording, UnreachableReadsOfOneCauseShowTheCauseOnce) {
  struct Case {
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      // One note of a cause stays as it is.
      {{"ESI unreachable on /a: could not connect"}, {"ESI unreachable on /a: could not connect"}},
      // Several: once, where the first stood, with the count; other notes keep their places.
      {{"Skill queue is empty.", "ESI unreachable on /a: could not connect", "ESI 403 on /b: forbidden",
        "ESI unreachable on /c: could not connect", "ESI unreachable on /d: no answer within 12 s"},
       {"Skill queue is empty.", "ESI unreachable on 2 reads: could not connect", "ESI 403 on /b: forbidden",
        "ESI unreachable on /d: no answer within 12 s"}},
      // The pilots they were for, each once, in order.
      {{"Ann: ESI unreachable on /1/wallet: could not connect", "Bo: ESI unreachable on /2/wallet: could not connect",
        "Ann: ESI unreachable on /1/orders: could not connect"},
       {"Ann, Bo: ESI unreachable on 3 reads: could not connect"}},
      // A cause that holds ": " itself is kept whole.
      {{"ESI unreachable on /a: could not connect: refused", "ESI unreachable on /b: could not connect: refused"},
       {"ESI unreachable on 2 reads: could not connect: refused"}},
      // Not of that form: left alone.
      {{"ESI unreachable on : x", "xESI unreachable on /a: y", "ESI unreachable on /a: y"},
       {"ESI unreachable on : x", "xESI unreachable on /a: y", "ESI unreachable on /a: y"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_unreachable_notes(c.in), c.out) << (c.in.empty() ? "" : c.in.front());
}

}  // namespace
}  // namespace kestrin::domain
