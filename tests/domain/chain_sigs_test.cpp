// The probe-scanner paste and its merge with the stored signatures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "domain/chain_sigs.hpp"

namespace kestrin::domain {
namespace {

// Checks how pasted probe-scanner text becomes signatures and how these update the stored ones.
// Tab-separated lines are parsed first, with other lines ignored, and the result is merged by
// signature id into a sorted list plus the signatures that have gone. The typed wormhole code is
// normalised separately. sig fills in a whole Signature so that the tests can compare complete
// values, with code, note and the missing flag empty unless given.
Signature sig(std::string id, std::string grp, std::string name, double signal, std::string code = "",
              std::string note = "", bool missing = false) {
  return Signature{std::move(id), std::move(grp), std::move(name), signal, std::move(code), std::move(note), missing};
}

TEST(ProbePaste, LineCases) {
  struct Case {
    std::string what, line;
    std::optional<Signature> want;
  };
  // A line needs at least four columns, the exact kind in the second and an id of three capitals,
  // a dash and three digits. A bad signal never rejects a line but reads as 0: that covers nan,
  // the overflowing 1e999 and the space left before the percent sign in "12,5 %". Trimming
  // includes the no-break space, written here as the bytes c2 a0.
  const Case cases[] = {
      {"six columns", "ABC-123\tCosmic Signature\tWormhole\tUnstable Wormhole\t100.0%\t4.2 AU",
       sig("ABC-123", "Wormhole", "Unstable Wormhole", 100.0)},
      {"decimal comma", "ABC-123\tCosmic Signature\tGas Site\tx\t12,5%", sig("ABC-123", "Gas Site", "x", 12.5)},
      {"space before %", "ABC-123\tCosmic Signature\t\t\t12,5 %", sig("ABC-123", "", "", 0.0)},
      {"four columns", "ABC-123\tCosmic Signature\tData Site\tRuins", sig("ABC-123", "Data Site", "Ruins", 0.0)},
      {"columns trimmed", " ABC-123 \t Cosmic Signature\t\xc2\xa0Relic Site\t n \t 7%% ",
       sig("ABC-123", "Relic Site", "n", 7.0)},
      {"not a number", "ABC-123\tCosmic Signature\t\t\tnan%", sig("ABC-123", "", "", 0.0)},
      {"no finite number", "ABC-123\tCosmic Signature\t\t\t1e999%", sig("ABC-123", "", "", 0.0)},
      {"empty signal", "ABC-123\tCosmic Signature\t\t\t", sig("ABC-123", "", "", 0.0)},
      {"another kind", "ABC-123\tCosmic Anomaly\tCombat Site\tx\t100%", std::nullopt},
      {"kind in lower case", "ABC-123\tcosmic signature\t\t\t1%", std::nullopt},
      {"lower-case id", "abc-123\tCosmic Signature\t\t\t1%", std::nullopt},
      {"two letters", "AB-1234\tCosmic Signature\t\t\t1%", std::nullopt},
      {"two digits", "ABC-12\tCosmic Signature\t\t\t1%", std::nullopt},
      {"three columns", "ABC-123\tCosmic Signature\tWormhole", std::nullopt},
      {"header", "ID\tScan Group\tGroup\tType\tSignal Strength\tDistance", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_probe_paste(c.line);
    // An empty want means that the line must be ignored altogether, so there is no first element
    // to compare.
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0], *c.want) << c.what;
  }
}

TEST(ProbePaste, WholePastes) {
  const std::string lf =
      "ABC-123\tCosmic Signature\t\t\t0,0%\t12 AU\n"
      "\n"
      "XYZ-987\tCosmic Signature\tData Site\tRuins\t45.5%\n"
      "ABC-123\tCosmic Signature\tWormhole\tUnstable Wormhole\t88%\n";
  std::string crlf;
  // Turns each line feed into a carriage return and line feed, so the same paste is tried with
  // both line endings and must give the same result.
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // ABC-123 occurs twice in the paste. The later row with 88% supplies the values, but the entry
  // keeps the place of the first row, ahead of XYZ-987.
  const std::vector<Signature> want = {sig("ABC-123", "Wormhole", "Unstable Wormhole", 88.0),
                                       sig("XYZ-987", "Data Site", "Ruins", 45.5)};
  EXPECT_EQ(parse_probe_paste(lf), want);
  EXPECT_EQ(parse_probe_paste(crlf), want);
  EXPECT_TRUE(parse_probe_paste("").empty());
  EXPECT_TRUE(parse_probe_paste("Probe scanner\n\nnothing here\r\n").empty());
}

TEST(ProbePaste, Merge) {
  const std::vector<Signature> stored = {sig("ABC-123", "Wormhole", "Unstable Wormhole", 60.0, "O477", "mine", true),
                                         sig("DEF-456", "Gas Site", "Cloud", 30.0, "", "", true),
                                         sig("AAA-001", "", "", 5.0)};
  // The pasted ABC-123 is weaker and has no group or name, so it must not wipe out what is already
  // known. AAA-001 is the opposite case, where the paste brings the better data.
  const std::vector<Signature> pasted = {sig("XYZ-987", "Data Site", "Ruins", 45.5), sig("ABC-123", "", "", 12.0),
                                         sig("AAA-001", "Relic Site", "Crypt", 50.0)};
  const auto m = merge_signatures(stored, pasted);
  // The result is sorted by id, not in paste order. ABC-123 keeps its signal of 60 over the pasted
  // 12 along with its code and note, but loses the missing flag because it was seen again.
  EXPECT_EQ(m.merged, (std::vector<Signature>{sig("AAA-001", "Relic Site", "Crypt", 50.0),
                                              sig("ABC-123", "Wormhole", "Unstable Wormhole", 60.0, "O477", "mine"),
                                              sig("XYZ-987", "Data Site", "Ruins", 45.5)}));
  // DEF-456 is not in the paste, so it leaves the merged list and is reported here exactly as it
  // was stored.
  EXPECT_EQ(m.gone, (std::vector<Signature>{stored[1]}));

  const auto fresh = merge_signatures({}, pasted);
  EXPECT_EQ(fresh.merged.front().sig_id, "AAA-001");
  EXPECT_EQ(fresh.merged.size(), 3u);
  EXPECT_TRUE(fresh.gone.empty());

  // A stored signal that is not a number loses.
  const auto nan = merge_signatures({sig("ABC-123", "", "", std::nan(""))}, {sig("ABC-123", "", "", 3.0)});
  // Comparisons with NaN are false, so a plain maximum could keep the stored value, depending on
  // the order of its arguments.
  EXPECT_EQ(nan.merged[0].signal, 3.0);
}

TEST(WormholeCode, Cases) {
  // A code is one ASCII letter and three digits, returned in capitals after trimming. A leading
  // "Wormhole" is removed in any case, with or without a space after it, but no other word is. The
  // last input is split into two literals because a hex escape takes in all the hex digits that
  // follow, so 274 would otherwise become part of it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"b274", "B274"},
      {" B274 ", "B274"},
      {"Wormhole B274", "B274"},
      {"WORMHOLEB274", "B274"},
      {"\tk162\n", "K162"},
      {"B2745", ""},
      {"274", ""},
      {"BB74", ""},
      {"K16", ""},
      {"HOLE274", ""},
      {"   ", ""},
      {"Wormhole", ""},
      {"WORMHOLE  ", ""},
      {"Wormhole BB74", ""},
      {"Hole B274", ""},
      {"\xc3\x9f"
       "274",
       ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_wormhole_code(in), want) << in;
}

}  // namespace
}  // namespace kestrin::domain
