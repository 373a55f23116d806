// Counts that agree with their noun, and the notes of reads that never reached ESI, or that
// ESI's hold kept back, folded into one per cause.
#include "domain/wording.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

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

TEST(Wording, DecimalsApartAreTheFewestThatTellNeighboursApart) {
  struct Case {
    std::vector<double> values;
    unsigned fewest, most, want;
  };
  const Case cases[] = {
      {{4.95, 5.12}, 0, 8, 1},               // 5.0 and 5.1
      {{5.0, 5.0, 6.0}, 0, 8, 0},            // equal neighbours need nothing
      {{4.8, 4.9, 5.0, 5.1, 5.2}, 0, 8, 1},  // an axis of cheap ticks
      {{5.001, 5.004}, 2, 8, 3},             // 5,001,000 and 5,004,000 in millions
      {{1.5, 2.5}, 2, 8, 2},                 // already apart: the fewest
      {{-0.001, 0.001}, 2, 8, 3},            // -0.00 and 0.00 read the same
      {{0.004, 0.006}, 0, 8, 3},             // 0.00 and 0.01 differ, but 0.004 isn't 0
      {{0.0, 0.5, 1.0}, 0, 8, 1},            // 0 itself may read as 0
      {{0.004, 5.0}, 0, 8, 0},               // apart already: the fewest, as before
      {{1.0, 1.0 + 1e-12}, 2, 8, 8},         // nothing up to eight tells them apart
      {{std::nan(""), 5.0, 5.0}, 0, 8, 0},   // a value that isn't a number is no neighbour
      {{}, 2, 8, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimals_apart(c.values, c.fewest, c.most), c.want) << ::testing::PrintToString(c.values);
  }
}

// Figures of a range or an axis: apart from their neighbours, and never further from their
// value than 2 % of the span shown.
TEST(Wording, DecimalsForASpanKeepEveryFigureNearItsValue) {
  struct Case {
    std::vector<double> values;
    double span;
    unsigned fewest, want;
  };
  const Case cases[] = {
      {{3.40, 4.60}, 1.2, 0, 1},            // Tritanium: "3" and "5" are apart, but 0.4 off
      {{3.40, 4.60}, 0.0, 0, 0},            // no span: apartness alone
      {{4.512, 4.518}, 0.006, 2, 3},        // millions: "4.51" and "4.52" are 0.002 off
      {{1.2345, 1.2512}, 0.0167, 2, 4},     // billions of net worth: three decimals are still 3 % off
      {{0, 0.5, 1.0, 1.5}, 1.5, 0, 1},      // ticks: 0.5 needs its decimal to stay apart
      {{900, 950, 1000, 1050}, 150, 0, 0},  // whole ticks of a wide axis need nothing
      {{999.998}, 0.004, 2, 3},             // a lone figure of its unit on a narrow axis
      {{std::nan(""), 5.0}, 1.0, 0, 0},     // a value that isn't a number is left out
      {{1.0, 1.0 + 1e-12}, 1e-12, 2, 8},    // nothing up to eight decimals: the most
      {{}, 1.0, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimals_for_span(c.values, c.span, c.fewest, 8), c.want)
        << ::testing::PrintToString(c.values) << " over " << c.span;
  }
}

TEST(Wording, UnreachableOrHeldReadsOfOneCauseShowTheCauseOnce) {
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
      // A full fleet's: the first ten, then how many more.
      {[] {
         std::vector<std::string> in;
         for (int i = 1; i <= 12; ++i) in.push_back(fmt::format("P{}: ESI unreachable on /{}/orders: refused", i, i));
         return in;
       }(),
       {"P1, P2, P3, P4, P5, P6, P7, P8, P9, P10 and 2 more: ESI unreachable on 12 reads: refused"}},
      // A cause that holds ": " itself is kept whole.
      {{"ESI unreachable on /a: could not connect: refused", "ESI unreachable on /b: could not connect: refused"},
       {"ESI unreachable on 2 reads: could not connect: refused"}},
      // Not of that form: left alone.
      {{"ESI unreachable on : x", "xESI unreachable on /a: y", "ESI unreachable on /a: y"},
       {"ESI unreachable on : x", "xESI unreachable on /a: y", "ESI unreachable on /a: y"}},
      // The reads that ESI's hold kept back: one note, with the longest wait, whatever each was told.
      {{"ESI asked the program to slow down for 47 s; /characters/1/skills was not sent"},
       {"ESI asked the program to slow down for 47 s; /characters/1/skills was not sent"}},
      {{"Ann: ESI asked the program to slow down for 46 s; /1/wallet was not sent", "ESI 403 on /b: forbidden",
        "Bo: ESI asked the program to slow down for 47 s; /2/wallet was not sent",
        "Ann: ESI unreachable on /1/orders: refused the connection",
        "Ann: ESI asked the program to slow down for 45.5 s; /1/orders was not sent"},
       {"Ann, Bo: ESI asked the program to slow down for up to 47 s; 3 reads were not sent", "ESI 403 on /b: forbidden",
        "Ann: ESI unreachable on /1/orders: refused the connection"}},
      {{"ESI asked the program to slow down for 61 s; /a was not sent",
        "ESI asked the program to slow down for 61 s; /b was not sent"},
       {"ESI asked the program to slow down for 61 s; 2 reads were not sent"}},
      // A wait after an answer, or before a retry, reached ESI: not folded; nor a wait that isn't one.
      {{"ESI 503 on /a: ESI asked to wait 900 s before more requests",
        "ESI 503 on /b: ESI asked to wait 900 s before more requests",
        "ESI 429 on /c: ESI asked to wait 900 s before retrying /c",
        "ESI 429 on /d: ESI asked to wait 900 s before retrying /d",
        "ESI asked the program to slow down for soon s; /e was not sent",
        "ESI asked the program to slow down for soon s; /f was not sent"},
       {"ESI 503 on /a: ESI asked to wait 900 s before more requests",
        "ESI 503 on /b: ESI asked to wait 900 s before more requests",
        "ESI 429 on /c: ESI asked to wait 900 s before retrying /c",
        "ESI 429 on /d: ESI asked to wait 900 s before retrying /d",
        "ESI asked the program to slow down for soon s; /e was not sent",
        "ESI asked the program to slow down for soon s; /f was not sent"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_unreachable_notes(c.in), c.out) << (c.in.empty() ? "" : c.in.front());
}

TEST(Wording, EachNoteAndEachCauseIsSaidOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> notes;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a note again", {"zKillboard: down", "Other", "zKillboard: down"}, {"zKillboard: down", "Other"}},
      {"one cause of several pilots, where the first stood",
       {"Ann: ESI 500", "Bo: refused", "Cy: ESI 500", "Ann: ESI 500", "Dee: ESI 500"},
       {"Ann, Cy, Dee: ESI 500", "Bo: refused"}},
      {"a note naming no one", {"The star map isn't loaded yet.", ": x"}, {"The star map isn't loaded yet.", ": x"}},
      {"logins that couldn't be used for one cause",
       {"Couldn't use Ann's login. ESI: EVE_CONTACT is unset.", "Ann: ESI: EVE_CONTACT is unset.",
        "Couldn't use Bo's login. ESI: EVE_CONTACT is unset.", "Couldn't use Cy's login.", "Couldn't use Dee's login.",
        "Couldn't use Eve's login. SSO down", "Couldn't use Ann's logins here"},
       {"Couldn't use the logins of Ann, Bo. ESI: EVE_CONTACT is unset.", "Ann: ESI: EVE_CONTACT is unset.",
        "Couldn't use the logins of Cy, Dee.", "Couldn't use Eve's login. SSO down", "Couldn't use Ann's logins here"}},
  };
  for (const auto& c : cases) EXPECT_EQ(notes_said_once(c.notes), c.said) << c.what;
  // A check of every pilot of a full home: one line, the first names in order, then how many
  // more (each pilot counted once).
  std::vector<std::string> notes;
  std::string names;
  for (int i = 1; i <= 3000; ++i) {
    const std::string name = "Pilot " + std::to_string(i);
    notes.push_back(name + ": EVE_CONTACT is unset.");
    notes.push_back(name + ": EVE_CONTACT is unset.");
    if (i <= static_cast<int>(NAMES_SAID)) names += (names.empty() ? "" : ", ") + name;
  }
  EXPECT_EQ(notes_said_once(notes), std::vector<std::string>{names + " and " + std::to_string(3000 - NAMES_SAID) +
                                                             " more: EVE_CONTACT is unset."});
  notes.resize(2 * NAMES_SAID);
  EXPECT_EQ(notes_said_once(notes), std::vector<std::string>{names + ": EVE_CONTACT is unset."});
}

TEST(Wording, APilotIsNamedOncePerLine) {
  struct Case {
    std::string pilot, text, line;
  };
  const Case cases[] = {
      {"Aria Vex", "EVE SSO failed for Aria Vex just now; retrying shortly.",
       "EVE SSO failed for Aria Vex just now; retrying shortly."},
      {"Aria Vex", "Aria Vex's login has expired or was revoked. Run `kestrin login`.",
       "Aria Vex's login has expired or was revoked. Run `kestrin login`."},
      {"Ann", "ESI 503 on /characters/1/wallet/journal: down", "Ann: ESI 503 on /characters/1/wallet/journal: down"},
      // A name inside another word is no naming of the pilot.
      {"Ann", "ESI 500 on /x: Annual maintenance", "Ann: ESI 500 on /x: Annual maintenance"},
      {"Bo <x>", "EVE SSO failed for Bo <x> just now; retrying shortly.",
       "EVE SSO failed for Bo <x> just now; retrying shortly."},
      {"", "ESI 500 on /x: down", "ESI 500 on /x: down"},
  };
  for (const auto& c : cases) EXPECT_EQ(pilot_line(c.pilot, c.text), c.line) << c.text;
  EXPECT_TRUE(names_pilot("Ann: ESI 503 on /x: down", "Ann"));
  EXPECT_FALSE(names_pilot("Anna: ESI 503 on /x: down", "Ann"));
}

}  // namespace
}  // namespace kestrin::domain
