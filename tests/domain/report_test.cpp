/*
 * Checks how a log is stripped of private data before it goes into a report: tokens, e-mail
 * addresses and home folders each by their own function, then all together through redact_report.
 * That function also form-decodes the text and replaces pilots, private words and stored secrets
 * by the values it is given. The order of these steps shows in the results, so the whole-report
 * cases guard it.
 */
#include "domain/report.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

TEST(Report, TokenWords) {
  // Length isn't all that counts. Mixed upper case, lower case and digits are enough at 20
  // characters, while 31 equal letters stay. A "/" makes a long word look like a path, so it then
  // needs the mix too.
  struct Case {
    std::string word;
    bool redacted;
  } cases[] = {
      {std::string(64, 'a'), true},
      {std::string(31, 'a'), false},
      {"abcdefghij/klmnopqrstuvwxyzabcdefghijklmnopq", false},  // 45 with "/", no mix
      {"abcdefghij/KLMNOPqrstuvwxyz1234567890abcdefg", true},   // 45 with "/", mixed
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnop", true},     // 42, no "/"
      {"Abcdefghij123456789x", true},                           // 20 mixed
      {"Abcdefghij12345678x", false},                           // 19
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_token_word(c.word) == "[redacted]", c.redacted) << c.word;
  }
}

TEST(Report, Emails) {
  // An address needs a name before the "@" and a dot after it, so "x@y" and "@handle.com" stay.
  // Line breaks and double blanks come through unchanged.
  EXPECT_EQ(redact_emails("mail me@example.org now\n  x@y b@c.d"), "mail [email] now\n  x@y [email]");
  EXPECT_EQ(redact_emails("@handle.com a@b"), "@handle.com a@b");
}

TEST(Report, HomePaths) {
  // Drive letter and "Users" match in any case and with either slash; the rest of the path keeps
  // its own slashes.
  EXPECT_EQ(redact_home_paths(R"(open C:\Users\Ann\Documents\EVE failed)"),
            R"(open %USERPROFILE%\Documents\EVE failed)");
  EXPECT_EQ(redact_home_paths("d:/USERS/bob/x"), "%USERPROFILE%/x");
  EXPECT_EQ(redact_home_paths("file /home/ann/.local/share/Varnholt/logs"), "file ~/.local/share/Varnholt/logs");
  EXPECT_EQ(redact_home_paths("VARNHOLT_HOME=/root/x"), "VARNHOLT_HOME=~/x");
  // "/home/" counts only where a path starts, not in the middle of one.
  EXPECT_EQ(redact_home_paths("/usr/home/x"), "/usr/home/x");
}

TEST(Report, WholeReport) {
  std::string log =
      "2026-01-01 00:00:00Z INFO kestrin: login Ann+Bee (90000001) ok\n"
      "token " +
      std::string(64, 'f') +
      " for ann bee\n"
      "Ann Bee Junior joined; account MAIN and ma\n"
      "contact me@example.org; user ann; %41nn%20Bee\n";
  // The second name holds the first, so the longer must be replaced first, or "pilot1 Junior"
  // would remain. Its outer blanks are trimmed, and the numbers follow the list order.
  std::vector<std::pair<std::string, std::int64_t>> pilots = {{"Ann Bee", 90000001}, {" Ann Bee Junior ", 90000002}};
  // "ma" is too short to be replaced. "ann" must wait until the pilots are done, or "ann bee"
  // would turn into "[private] bee".
  auto out = redact_report(log, pilots, {"Main", "ma", "unset", "ann"});
  EXPECT_EQ(out,
            "2026-01-01 00:00:00Z INFO kestrin: login pilot1 (pilot1) ok\n"
            "token [redacted] for pilot1\n"
            "pilot2 joined; account [private] and ma\n"
            "contact [email] user [private]; pilot1\n");
}

TEST(Report, StoredTokensGoByTheirOwnValues) {
  // None of these looks like a token, so only their values can catch them: as they are, logged
  // percent-encoded, or with "+" read as a blank once the report is form-decoded.
  const std::vector<std::string> secrets = {"k3y9short", "ab+cd/ef", "xyz", ""};
  const std::pair<std::string, std::string> cases[] = {
      {"refresh k3y9short failed", "refresh [redacted] failed"},
      {"sent k3y9short%20and%20ab%2Bcd%2Fef", "sent [redacted] and [redacted]"},
      {"raw ab+cd/ef here", "raw [redacted] here"},
      {"a 3-byte value stays: xyz", "a 3-byte value stays: xyz"},
  };
  for (const auto& [log, want] : cases) EXPECT_EQ(redact_report(log, {}, {}, secrets), want) << log;
}

TEST(Report, ReplaceIgnoringCase) {
  EXPECT_EQ(replace_ignoring_case("ÆRØ and ærø", "ærø", "X"), "X and X");
  EXPECT_EQ(replace_ignoring_case("aAa", "a", "b"), "bbb");
  // "%zz" isn't hex and stays. "%+A" is read as a signed hex number, 10, and gives a newline; the
  // stray byte FF becomes the replacement character.
  EXPECT_EQ(form_decode_lossy("a+b%2Fc%zz%+A\xff"), "a b/c%zz\n\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestrin::domain
