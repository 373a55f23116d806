// What a kept problem's words tell of its cause: a pilot's login, missing static data, the reads
// a service failed; and when such a problem was seen, as the pages write it.
#include "domain/problem_ends.hpp"

#include <gtest/gtest.h>

#include "domain/dates.hpp"
#include "domain/failure_words.hpp"
#include "domain/wording.hpp"

namespace kestrin::domain {
namespace {

// The feed's name begins with the name zKillboard, so a text about the feed matches both. The
// longer name stands first here, and the cases below want a failure of the feed put down to the
// feed alone.
const std::vector<std::string> SERVICES = {
    "ESI", "EVE SSO", "Fuzzwork", "zKillboard's R2Z2 feed", "zKillboard", "EVE-Scout", "the EVE University wiki"};

// Most failure texts here are built by the wording functions instead of typed out, so a change of
// wording that failed_reads_told can't follow shows up as a failed case. Each read it finds is a
// service and a path, and an empty path blames the service as a whole.
TEST(ProblemEnds, FailedReadsAreReadBackFromTheWordsEveryFailureIsWrittenIn) {
  // The second value is a wait in seconds (12, 47), the third an HTTP status (503), the last the
  // detail text. What a kind doesn't use stays zero or empty.
  const Failure refused{FailureKind::Refused, 0, 0, {}};
  const Failure silent{FailureKind::Silent, 12, 0, {}};
  const Failure held{FailureKind::Held, 47, 0, {}};
  const Failure status{FailureKind::Status, 0, 503, "down"};
  const Failure large{FailureKind::TooLarge, 0, 0, "8 MiB"};
  const Failure unreadable{FailureKind::Unreadable, 0, 0, "not JSON"};
  const std::string journal = "/characters/1/wallet/journal";
  struct Case {
    std::string text;
    std::vector<FailedRead> reads;
  };
  // Texts come with and without a leading pilot name, so the service must be found wherever it
  // stands. In the killmail case zKillboard is only the label in front: ESI and its path are what
  // failed. A path alone proves nothing either, as the EVE_CONTACT text holds /access and yet
  // tells of no failed read.
  const Case cases[] = {
      // A service that wasn't there at all is blamed as a whole, whatever was read.
      {"Ann: " + read_failure_text("ESI", journal, refused), {{"ESI", ""}}},
      {read_failure_text("ESI", journal, {FailureKind::Unresolved, 0, 0, {}}), {{"ESI", ""}}},
      // Any other failure of a read names that read.
      {"Ann: " + read_failure_text("ESI", journal, silent), {{"ESI", journal}}},
      {read_failure_text("ESI", journal, held), {{"ESI", journal}}},
      {"Aria Vex jobs: " + read_failure_text("ESI", "/characters/1/industry/jobs", status),
       {{"ESI", "/characters/1/industry/jobs"}}},
      {read_failure_text("ESI", journal, large), {{"ESI", journal}}},
      {read_failure_text("ESI", journal, unreadable), {{"ESI", journal}}},
      // Notes folded from several reads name none of them.
      {fold_unreachable_notes({"Ann: " + read_failure_text("ESI", journal, refused),
                               "Bo: " + read_failure_text("ESI", "/characters/2/wallet/journal", refused)})
           .front(),
       {{"ESI", ""}}},
      {"ESI asked the program to slow down for up to 47 s; 3 reads were not sent", {{"ESI", ""}}},
      // Services without paths, one starting a sentence upper case.
      {"Couldn't read hub prices: " + failure_clause("Fuzzwork", status) + ". Try Rescan in a minute.",
       {{"Fuzzwork", ""}}},
      {failure_text("the EVE University wiki", silent), {{"the EVE University wiki", ""}}},
      {failure_text("zKillboard's R2Z2 feed", refused), {{"zKillboard's R2Z2 feed", ""}}},
      {"zKillboard: the listed kills' killmails can't be read from ESI: " +
           read_failure_text("ESI", "/killmails/9/x/", status),
       {{"ESI", "/killmails/9/x/"}}},
      // No failed read: other problems, a service named in passing, a login.
      {"Couldn't use Ann's login.", {}},
      {"ESI: EVE_CONTACT is unset. Open /access and save a contact email or URL.", {}},
      {"No Jita market history cached yet. Run the Flip finder scan first.", {}},
      {"Fees follow ESI's skills.", {}},
  };
  // Whole lists are compared, so a read reported in excess fails a case just as a missed one does.
  for (const auto& c : cases) EXPECT_EQ(failed_reads_told(c.text, SERVICES), c.reads) << c.text;
}

TEST(ProblemEnds, AGoodAnswerEndsAFailureOfItsReadOrOfItsWholeService) {
  const std::string journal = "/characters/1/wallet/journal";
  // Both texts name the journal path, but only this one is tied to it. A 503 shows that ESI was
  // there, so another path answering says nothing about this read; the refused connection below
  // ends with any answer from ESI.
  const std::string down = "Ann: ESI 503 on " + journal + ": down";
  const std::string refused = "Ann: ESI unreachable on " + journal + ": refused the connection";
  struct Case {
    std::string text;
    std::string service;
    std::string what;
    bool ends;
  };
  // Paths must be equal in full: neither a shorter one, a longer one nor character 12 in place of
  // 1 will do. Service names are matched as strictly, so an answer from zKillboard leaves the
  // failure of its R2Z2 feed standing, while a zKillboard failure that names no path ends with
  // whatever zKillboard answers.
  const Case cases[] = {
      {down, "ESI", journal, true},
      {down, "ESI", "/characters/1/wallet/journal/names", false},  // a longer path is another read
      {down, "ESI", "/characters/1/wallet", false},
      {down, "ESI", "/characters/12/wallet/journal", false},
      {down, "Fuzzwork", journal, false},
      {refused, "ESI", "/status", true},  // ESI answers again, whatever it was asked
      {refused, "zKillboard", "/status", false},
      {"zKillboard didn't answer within 12 s", "zKillboard", "/api/kills/", true},
      {"zKillboard's R2Z2 feed refused the connection", "zKillboard", "/api/kills/", false},
      {"Couldn't use Ann's login.", "ESI", journal, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_ends(c.text, c.service, c.what), c.ends) << c.text << " / " << c.service << " " << c.what;
  }
}

// Both questions are put to every text, so a row also shows that a login problem isn't taken for
// missing static data, or the reverse.
TEST(ProblemEnds, LoginsAndStaticDataAreToldByTheirWords) {
  struct Case {
    std::string text;
    bool ann_login;
    bool static_data;
  };
  // The pilot's name must match as a whole word. "Joanne" holds "ann" and "Anna's" begins with
  // "Ann", so a plain search for the name would blame the wrong pilot. The name isn't enough by
  // itself: "Ann LP: ESI 503" names her, but tells of a failed read.
  const Case cases[] = {
      {"Ann's login has expired or was revoked. Run `kestrin login`.", true, false},
      {"Ann: Login expired. Add the character again.", true, false},
      {"Couldn't use Ann's login.", true, false},
      {"Ann needs a new login.", true, false},
      {"Ann: allow contacts by logging in again on EVE access.", true, false},
      {"Joanne: Login expired. Add the character again.", false, false},  // another pilot
      {"Anna's login has expired or was revoked. Run `kestrin login`.", false, false},
      {"Ann LP: ESI 503 on /characters/1/loyalty/points: down", false, false},
      {"The star map isn't loaded yet (universe.db is missing).", false, true},
      {"The SDE hasn't loaded planets yet. It updates on start (status bar); try again in a few minutes.", false, true},
      {"Couldn't read the static data: no such table: blueprints", false, true},
      {"Fuzzwork answered 503", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tells_of_pilots_login(c.text, "Ann"), c.ann_login) << c.text;
    EXPECT_EQ(tells_of_missing_static_data(c.text), c.static_data) << c.text;
  }
}

TEST(ProblemEnds, WhenAProblemWasSeenIsWrittenAsTheDashboardWritesTimes) {
  // The time of day is 51659 s: 14 h take 50400, 20 min take 1200 and 59 s are left. The clock
  // drops those seconds, where rounding would give 14:21.
  const double seen = 1766931659.0;  // 2025-12-28T14:20:59Z
  EXPECT_EQ(utc_clock(seen), "14:20");
  // The second argument is the present moment. An hour later it is still the same UTC day and the
  // clock time is enough; a day later the date has to be added, or 14:20 would be read as today's.
  EXPECT_EQ(seen_at_words(seen, seen + 3600), "at 14:20");
  EXPECT_EQ(seen_at_words(seen, seen + 86400), "at 2025-12-28 14:20");
}

}  // namespace
}  // namespace kestrin::domain
