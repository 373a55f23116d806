// The words of space: target labels, short tags, lower-case words, signature labels, node tags.
#include <gtest/gtest.h>

#include "domain/chain_labels.hpp"

namespace kestrin::domain {
namespace {

// Checks the helpers that turn wormhole targets and signatures into short display text. The
// helpers form a chain: wh_target_label turns a numeric class into a label, and class_short_tag
// and security_word take that label, not the number. Signature labels and node tags carry the same
// short tags, so a changed label wording shows up in several tests at once. leads_to fills in only
// the target, as the label depends on nothing else here.
WormholeType leads_to(std::optional<std::int32_t> target) {
  return WormholeType{"X000", 1, target, std::nullopt, std::nullopt, std::nullopt};
}

TEST(ChainLabels, TargetLabelsAndTheirShortForms) {
  struct Case {
    std::optional<std::int32_t> target;
    std::string label, tag, word;
  };
  const Case cases[] = {
      {std::nullopt, "unknown (exit side)", "", ""},
      {3, "C3", "C3", "C3"},
      {7, "High-sec", "HS", "high-sec"},
      {8, "Low-sec", "LS", "low-sec"},
      {11, "Null-sec", "NS", "null-sec"},
      {12, "Thera", "Thera", "Thera"},
      {13, "C13", "C13", "C13"},
      {18, "Drifter", "Drifter", "Drifter"},
      {23, "Abyssal", "Abyssal", "Abyssal"},
      {24, "class 24", "class 24", "class 24"},
      {25, "Pochven", "PO", "Pochven"},
      {0, "class 0", "class 0", "class 0"},
      {-2, "class -2", "class -2", "class -2"},
      {26, "class 26", "class 26", "class 26"},
  };
  // The label the code produced, not the expected one, goes into the two shortening calls. A wrong
  // label can therefore fail all three checks of a case. The unknown target must shorten to an
  // empty string, which lets the node tag drop it.
  for (const auto& c : cases) {
    const std::string label = wh_target_label(leads_to(c.target));
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(class_short_tag(label), c.tag) << label;
    EXPECT_EQ(security_word(label), c.word) << label;
  }
  // Only the short tag trims.
  EXPECT_EQ(class_short_tag("  Low-sec \t"), "LS");
  EXPECT_EQ(security_word("  Low-sec \t"), "  Low-sec \t");
  EXPECT_EQ(class_short_tag(""), "");
}

TEST(ChainLabels, SignatureLabels) {
  struct Case {
    std::string id, grp, code, target, want;
  };
  // The part of the id before the dash is the prefix, and an id without a dash is used whole. A
  // wormhole shows a dot and the target's short tag instead, so an unknown target leaves the bare
  // dot.
  const Case cases[] = {
      {"XYZ-987", "Cosmic Signature", "", "", "XYZ Cosmic Signature"},
      {"XYZ-987", "", "", "", "XYZ ?"},
      {"XYZ-987", "Data Site", "B274", "High-sec", ".HS"},  // a code makes it a wormhole
      {"ABC-123", "Wormhole", "", "unknown (exit side)", "."},
      {"ABC-123", "Wormhole", "O477", "C3", ".C3"},
      {"ABC-123", "Data Site", "", "", "ABC Data"},
      {"ABC-123", "Relic Site", "", "", "ABC Relic"},
      {"ABC-123", "Gas Site", "", "", "ABC Gas"},
      {"ABC-123", "Ore Site", "", "", "ABC Ore"},
      {"ABC-123", "Combat Site", "", "", "ABC Combat"},
      {"NODASH", "", "", "", "NODASH ?"},
  };
  for (const auto& c : cases) {
    Signature s;
    s.sig_id = c.id;
    s.grp = c.grp;
    s.code = c.code;
    EXPECT_EQ(signature_label(s, c.target), c.want) << c.id << " " << c.grp;
  }
  // At most 100 characters, cut between characters.
  Signature long_group;
  long_group.sig_id = "ABC-123";
  long_group.grp = std::string(60, 'x');
  for (int i = 0; i < 50; ++i) long_group.grp += "\xc3\xa9";  // é
  // The prefix "ABC " takes 4 characters and the x run 60, which leaves room for 36 of the 50
  // accented letters. Each of those is two bytes, so the result is 136 bytes long: the limit
  // counts characters, not bytes.
  const std::string label = signature_label(long_group, "");
  EXPECT_EQ(
      label, "ABC " + std::string(60, 'x') + [] {
        std::string e;
        for (int i = 0; i < 36; ++i) e += "\xc3\xa9";
        return e;
      }());
}

TEST(ChainLabels, NodeTags) {
  EXPECT_EQ(chain_node_tag(1, "C3", true, true), "*1 C3 EOL crit");
  EXPECT_EQ(chain_node_tag(2, "High-sec", false, false), "*2 HS");
  // Numbers below 1 are shown as 1, here 0 and in the next case -4.
  EXPECT_EQ(chain_node_tag(0, "Pochven", false, false), "*1 PO");
  EXPECT_EQ(chain_node_tag(-4, "unknown (exit side)", false, true), "*1 crit");
  EXPECT_EQ(chain_node_tag(12, "", true, false), "*12 EOL");
}

}  // namespace
}  // namespace kestrin::domain
