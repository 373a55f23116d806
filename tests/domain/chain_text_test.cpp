// The chain text: writing and reading links, the line errors, resolving systems, and which
// read links are worth saving.
#include <gtest/gtest.h>

#include "domain/chain_text.hpp"

namespace kestrin::domain {
namespace {

// Two systems are enough for these tests: Jita without a wormhole class and J123456 with class 3.
// A name or id beyond these two has to stay unresolved, which the error cases rely on.
StarMap names_map() {
  StarMap m;
  m.systems[30000142] = SolarSystem{30000142, "Jita", 0, 0, "", 0.9, std::nullopt};
  m.systems[31000005] = SolarSystem{31000005, "J123456", 0, 0, "", -1.0, 3};
  return m;
}

// The lambda keeps a reference to the map, not a copy, so the map has to outlive the resolver. The
// tests hold theirs in a local for that reason; a resolver stored from a temporary map would
// dangle.
SystemResolver resolver(const StarMap& m) {
  return [&m](std::string_view t) { return resolve_chain_system(m, t); };
}

// Writes one link, reads the text back and compares whole links, so a field that is lost or
// altered on the way shows up unless it is named in the expected value below.
TEST(ChainText, RoundTrip) {
  const StarMap m = names_map();
  WhLink l;
  l.a = 30000142;
  l.b = 31000005;
  l.sig_a = "ABC-123";
  l.code = "B274";
  l.first_seen = 1000.5;  // half to even: 1000
  l.last_seen = 2001.5;   // 2002
  l.life = 86400.0;
  l.eol_at = 3000.4;
  l.mass_reduced = true;
  l.kind = "wormhole";
  // The line break and the bar would both break up the one-line format, so each is written as a
  // space: " | " comes out as three spaces.
  l.note = "two\nlines | and a bar";
  // The character id has no place in the text and reads back as 0.
  l.character_id = 99;
  const std::string text = chain_to_text({l}, [&](std::int64_t id) { return chain_system_name(&m, id); });
  // The empty second signature is written as "-", the reduced mark as mass=reduced, and no line
  // end follows the last link.
  EXPECT_EQ(text,
            "Varnholt chain v1\nJita > J123456 | ABC-123 > - | B274 | first=1000 last=2002 life=86400 eol=3000 "
            "mass=reduced kind=wormhole | two lines   and a bar");
  const auto parsed = parse_chain_text(text, resolver(m));
  EXPECT_TRUE(parsed.errors.empty());
  ASSERT_EQ(parsed.links.size(), 1u);
  // Starts from the written link and changes just what the text can't carry exactly: the fractions
  // of the times, the separators in the note and the character id.
  WhLink want = l;
  want.first_seen = 1000;
  want.last_seen = 2002;
  want.eol_at = 3000;
  want.note = "two lines   and a bar";
  want.character_id = 0;
  EXPECT_EQ(parsed.links[0], want);
  // Without a map the name falls back to the id in decimal.
  EXPECT_EQ(chain_system_name(nullptr, 5), "5");
}

TEST(ChainText, SeparatorsInsideSignaturesAreWrittenSoTheLineReadsBack) {
  // A line that reads with a '|' and a " > " inside its signatures (the fuzzer's case): written
  // out, the link used to come back as "times missing" and was lost.
  const StarMap m = names_map();
  // The line names J123456 first, but its id is the larger one, so the ends are swapped and the
  // signatures with them: the text after the first " > " becomes sig_a and the "| XYZ-799" before
  // it sig_b.
  const auto read =
      parse_chain_text("J123456 > Jita | | XYZ-799 > K16 XYZ-789 > K162 | B274 | first=5 last=6", resolver(m));
  ASSERT_EQ(read.links.size(), 1u);
  EXPECT_EQ(read.links[0].sig_a, "K16 XYZ-789 > K162");
  EXPECT_EQ(read.links[0].sig_b, "| XYZ-799");
  auto name_of = [&](std::int64_t id) { return chain_system_name(&m, id); };
  const std::string text = chain_to_text(read.links, name_of);
  EXPECT_EQ(text,
            "Varnholt chain v1\nJita > J123456 | K16 XYZ-789   K162 >   XYZ-799 | B274 | first=5 last=6 life=0 eol=- "
            "mass=fresh kind=WORMHOLE | ");
  // The separators are now spaces, so the second reading finds the right fields. The blanks left
  // at the start of sig_b are trimmed, while those inside sig_a stay.
  const auto again = parse_chain_text(text, resolver(m));
  EXPECT_TRUE(again.errors.empty());
  ASSERT_EQ(again.links.size(), 1u);
  EXPECT_EQ(again.links[0].sig_a, "K16 XYZ-789   K162");
  EXPECT_EQ(again.links[0].sig_b, "XYZ-799");
}

TEST(ChainText, LinesAndErrors) {
  const StarMap m = names_map();
  // Written the other way round: the pair and its signatures are swapped back; Windows line
  // ends, blanks and the header count in the line numbers.
  const std::string text =
      "Varnholt chain v1\r\n\r\n"
      "j123456 > 30000142 | XYZ-999 > ABC-123 | - | first=10 last=20 life=100 mass=critical |\r\n"
      "Jita > Nowhere | - > - | - | first=1 last=2\r\n"
      "Jita > J123456 | - > - | -\r\n"
      "Jita J123456 | - > - | - | first=1 last=2\r\n"
      "Jita > J123456 | - > - | - | last=2 life=inf\r\n"
      "Jita > J123456 | - > - | - | first=1 last=inf\r\n"
      "Jita > J123456 | - > - | - | first=nan last=2\r\n"
      "Jita > J123456 | - > - | - | first=0x10 last=2\r\n"
      "Varnholt chain v2\r\n"
      "Jita > J123456 | - > - | - | first=1 last=2 life=inf eol=nan\r\n";
  // A bad line costs just itself: reading goes on after it, so the last line still gives a link
  // after eight errors.
  const auto parsed = parse_chain_text(text, resolver(m));
  EXPECT_EQ(parsed.errors, (std::vector<std::string>{
                               "Line 4: unknown system Jita or Nowhere.",
                               "Line 5: not a chain line.",
                               "Line 6: systems missing.",
                               "Line 7: times missing.",
                               "Line 8: times missing.",
                               "Line 9: times missing.",
                               "Line 10: times missing.",
                               "Line 11: not a chain line.",
                           }));
  ASSERT_EQ(parsed.links.size(), 2u);
  const WhLink& a = parsed.links[0];
  EXPECT_EQ(a.a, 30000142);
  EXPECT_EQ(a.b, 31000005);
  EXPECT_EQ(a.sig_a, "ABC-123");
  EXPECT_EQ(a.sig_b, "XYZ-999");
  // A "-" stands for an empty field, and a line without kind= gets "WORMHOLE".
  EXPECT_EQ(a.code, "");
  EXPECT_TRUE(a.mass_critical);
  EXPECT_EQ(a.kind, "WORMHOLE");
  EXPECT_EQ(a.life, 100.0);
  EXPECT_EQ(a.note, "");
  // Not finite: life falls back to 0 and eol stays unset, so the link is never immortal.
  EXPECT_EQ(parsed.links[1].life, 0.0);
  EXPECT_FALSE(parsed.links[1].eol_at);
}

// Names match in any letter case but only as a whole, so "Jit" finds nothing. A number, with or
// without a plus sign, counts only if the map holds that id.
TEST(ChainText, ResolvingSystems) {
  const StarMap m = names_map();
  EXPECT_EQ(resolve_chain_system(m, "JITA"), 30000142);
  EXPECT_EQ(resolve_chain_system(m, "+30000142"), 30000142);
  EXPECT_EQ(resolve_chain_system(m, "31000005"), 31000005);
  EXPECT_FALSE(resolve_chain_system(m, "12345"));
  EXPECT_FALSE(resolve_chain_system(m, "Jit"));
}

TEST(ChainText, WhatToImport) {
  WhLink fresh;
  fresh.a = 1;
  fresh.b = 2;
  fresh.first_seen = 1000;
  fresh.last_seen = 1500;
  fresh.life = 86400;
  // The changed a gives a pair that isn't stored, here and in eol_gone, so the stored link can't
  // be the reason they are dropped.
  WhLink expired = fresh;
  expired.a = 3;
  expired.life = 0;
  WhLink eol_gone = fresh;
  eol_gone.a = 4;
  // At the time 2000 used below, this mark is 2000 - (-13400) = 15400 seconds old, and the link is
  // left out although its life still runs.
  eol_gone.eol_at = 1000 - 14400;
  LinkMap stored;
  WhLink same = fresh;
  stored[{1, 2}] = same;
  // Equal last_seen: the stored link stays.
  EXPECT_TRUE(links_to_import({fresh, expired, eol_gone}, stored, 2000).empty());
  // One second later than the stored 1500 is enough to replace it.
  WhLink newer = fresh;
  newer.last_seen = 1501;
  EXPECT_EQ(links_to_import({newer, expired}, stored, 2000), (std::vector<WhLink>{newer}));
  EXPECT_EQ(links_to_import({fresh}, {}, 2000), (std::vector<WhLink>{fresh}));
}

}  // namespace
}  // namespace kestrin::domain
