// The words of an outside service's failure: what each kind says, alone, for one read, and for
// the services a page gave up on.
#include "domain/failure_words.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

// Made in a function, not as an aggregate in the table: g++ 12 at -O3 takes the strings of such a
// table for uninitialised (-Wmaybe-uninitialized) and warnings are errors.
Failure failure(FailureKind kind, double seconds, long status, std::string detail = {}) {
  // The detail is taken by value and moved on, so a case can pass a literal or leave it out and
  // get an empty one.
  return Failure{kind, seconds, status, std::move(detail)};
}

// Which field of the failure reaches the words depends on its kind: the seconds for Silent and
// Held, the status for Status, the detail for those that carry one. Held is the one kind here
// whose read text says the request was not sent.
TEST(FailureWords, EachKindSaysWhatHappened) {
  // One failure with both of its wordings side by side, so a change to one kind shows what it does
  // to the general text and to the text for a read.
  struct Case {
    Failure failure;
    std::string text;  // failure_text("EVE-Scout", ...)
    std::string read;  // read_failure_text("ESI", "/x", ...)
  };
  // A status matters to an Unreadable answer's read text: with 200 it reads "ESI 200 on /x: ...",
  // with 0 there is no number to give and the sentence is worded without one. TooLarge, BrokeOff
  // and LeftUnread also carry 200 here, but their texts leave it out. Seconds print without
  // padding, 12 as "12 s" and 0.3 as "0.3 s".
  const Case cases[] = {
      {failure(FailureKind::Refused, 0, 0), "EVE-Scout refused the connection",
       "ESI unreachable on /x: refused the connection"},
      {failure(FailureKind::Silent, 12, 0), "EVE-Scout didn't answer within 12 s",
       "ESI unreachable on /x: didn't answer within 12 s"},
      {failure(FailureKind::Silent, 0.3, 0), "EVE-Scout didn't answer within 0.3 s",
       "ESI unreachable on /x: didn't answer within 0.3 s"},
      {failure(FailureKind::Held, 47, 0), "EVE-Scout asked the program to slow down for 47 s",
       "ESI asked the program to slow down for 47 s; /x was not sent"},
      {failure(FailureKind::TooLarge, 0, 200, "4 MiB"), "EVE-Scout sent an answer larger than 4 MiB, which was refused",
       "ESI's answer on /x was larger than 4 MiB and was refused"},
      {failure(FailureKind::Unreadable, 0, 200, "the answer is not JSON"),
       "EVE-Scout sent an answer that couldn't be read: the answer is not JSON",
       "ESI 200 on /x: the answer is not JSON"},
      {failure(FailureKind::Unreadable, 0, 0, "page 3 is not a list of orders"),
       "EVE-Scout sent an answer that couldn't be read: page 3 is not a list of orders",
       "ESI's answer on /x couldn't be read: page 3 is not a list of orders"},
      {failure(FailureKind::Status, 0, 503, "down"), "EVE-Scout answered 503: down", "ESI 503 on /x: down"},
      {failure(FailureKind::BrokeOff, 0, 200, "Failure when receiving data from the peer"),
       "EVE-Scout broke off its answer: Failure when receiving data from the peer",
       "ESI's answer on /x broke off: Failure when receiving data from the peer"},
      {failure(FailureKind::LeftUnread, 0, 200, "the answers being read at once would hold more than 256 MiB"),
       "EVE-Scout sent an answer that was left unread: the answers being read at once would hold more than 256 MiB",
       "ESI's answer on /x was left unread: the answers being read at once would hold more than 256 MiB"},
      {failure(FailureKind::Unresolved, 0, 0), "EVE-Scout couldn't be found (its address doesn't resolve)",
       "ESI unreachable on /x: couldn't be found (its address doesn't resolve)"},
      {failure(FailureKind::Other, 0, 0, "SSL connect error"), "EVE-Scout couldn't be reached: SSL connect error",
       "ESI unreachable on /x: couldn't be reached: SSL connect error"},
  };
  for (const auto& c : cases) {
    // Plain expectations, not assertions, so one wrong wording doesn't hide those after it.
    EXPECT_EQ(failure_text("EVE-Scout", c.failure), c.text);
    EXPECT_EQ(read_failure_text("ESI", "/x", c.failure), c.read);
  }
  // A service written in lower case starts a sentence upper case, and keeps its case after a colon.
  const Failure refused{FailureKind::Refused, 0, 0, {}};
  // Just the first letter changes; the rest of the service's name keeps its case.
  EXPECT_EQ(failure_text("the EVE University wiki", refused), "The EVE University wiki refused the connection");
  // The clause is for use inside a longer sentence, so the name stays as given.
  EXPECT_EQ(failure_clause("the update server", refused), "the update server refused the connection");
}

// The kind alone can't word a failed write; the fate decides. The same Silent kind reads "was not
// sent" when the write never started and "hasn't answered" plus the warning once it was sent.
TEST(FailureWords, AWriteSaysWhetherItMayHaveBeenMade) {
  // The text names the path for a reader who lacks it. The cause leaves it out, for use where the
  // write is already named.
  struct Case {
    Failure failure;
    WriteFate fate;
    std::string text;   // write_failure_text("ESI", "/w", ...)
    std::string cause;  // write_failure_cause("ESI", ...)
  };
  // The warning's wording comes from the constant, so these cases fix where it is added and not
  // how it is phrased.
  const std::string made = "; " + std::string(MAY_BE_MADE);
  // A sent write whose answer broke off gets the warning even with status 204, since the answer
  // never came whole. A complete 503 gets none.
  const Case cases[] = {
      {failure(FailureKind::Silent, 12, 0), WriteFate::NotStarted,
       "/w was not sent to ESI: the 12 s this request may wait had run out",
       "not sent to ESI: the 12 s this request may wait had run out"},
      {failure(FailureKind::Refused, 0, 0), WriteFate::NotSent,
       "ESI unreachable on /w: refused the connection, so it was not sent",
       "ESI refused the connection, so it was not sent"},
      {failure(FailureKind::Held, 47, 0), WriteFate::NotSent,
       "ESI asked the program to slow down for 47 s; /w was not sent",
       "ESI asked the program to slow down for 47 s, so it was not sent"},
      {failure(FailureKind::Silent, 30, 0), WriteFate::Sent, "ESI hasn't answered /w within 30 s" + made,
       "ESI hasn't answered within 30 s" + made},
      {failure(FailureKind::BrokeOff, 0, 204, "Failure when receiving data from the peer"), WriteFate::Sent,
       "ESI's answer on /w broke off: Failure when receiving data from the peer" + made,
       "ESI broke off its answer: Failure when receiving data from the peer" + made},
      {failure(FailureKind::Other, 0, 0, "Server returned nothing"), WriteFate::Sent,
       "ESI hasn't answered /w: Server returned nothing" + made, "ESI hasn't answered: Server returned nothing" + made},
      // An answer that came is the answer, whatever became of the write.
      {failure(FailureKind::Status, 0, 503, "busy"), WriteFate::Sent, "ESI 503 on /w: busy", "ESI answered 503: busy"},
  };
  for (const auto& c : cases) {
    // Both functions get the same failure and fate, so they can't disagree on whether the warning
    // applies.
    EXPECT_EQ(write_failure_text("ESI", "/w", c.failure, c.fate), c.text);
    EXPECT_EQ(write_failure_cause("ESI", c.failure, c.fate), c.cause);
  }
}

// Each pair is a service and its cause. An empty cause means it was still silent when the wait
// given as the second argument ended.
TEST(FailureWords, ServicesAPageGaveUpOnAreGroupedByCause) {
  EXPECT_EQ(services_failure_text({{"ESI", ""}}, 12), "ESI didn't answer within 12 s");
  // Three names are joined by a comma and a last "and", and the wiki keeps its lower case because
  // it doesn't open the sentence.
  EXPECT_EQ(services_failure_text({{"ESI", ""}, {"Fuzzwork", ""}, {"the EVE University wiki", ""}}, 12),
            "ESI, Fuzzwork and the EVE University wiki didn't answer within 12 s");
  // One that refused at once didn't keep silent for 12 s.
  EXPECT_EQ(services_failure_text({{"ESI", "refused the connection"}, {"Fuzzwork", ""}}, 12),
            "ESI refused the connection; Fuzzwork didn't answer within 12 s");
  // The two refusals are not neighbours in the list, yet they share one clause. Clauses follow the
  // first appearance of their cause, so the refusals come before ESI's silence, and the wiki, now
  // first, starts upper case.
  EXPECT_EQ(services_failure_text({{"the EVE University wiki", "refused the connection"},
                                   {"ESI", ""},
                                   {"EVE-Scout", "refused the connection"}},
                                  1),
            "The EVE University wiki and EVE-Scout refused the connection; ESI didn't answer within 1 s");
}

}  // namespace
}  // namespace kestrin::domain
