// Template calls, their parameters and the markup cleaner of the mission guides.
#include "domain/mission_wikitext.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::domain {
namespace {

using Params = std::vector<std::string>;

TEST(Wikitext, FindTemplates) {
  struct Case {
    std::string text;
    std::vector<TemplateCall> want;
  };
  const Case cases[] = {
      // other letter case, blanks around the name, the "template:" prefix
      {"a {{ npcTableRow |x}} b {{Template:NPCTableRow\n|y}}", {{2, 21, {"x"}}, {24, 51, {"y"}}}},
      // nested templates and links keep their bars; the parameters stay untrimmed
      {"{{NPCTableRow| {{sh|Tempest|Fleet}} |[[Angel Cartel|Angels]]|}}",
       {{0, 63, {" {{sh|Tempest|Fleet}} ", "[[Angel Cartel|Angels]]", ""}}}},
      // a longer name is another template; a call without parameters
      {"{{NPCTableRow2|x}}{{NPCTableRow}}", {{18, 33, {}}}},
      // a call of the same name nested inside is not reported
      {"{{NPCTableRow|a{{NPCTableRow|b}}}}{{NPCTableRow|c}}", {{0, 34, {"a{{NPCTableRow|b}}"}}, {34, 51, {"c"}}}},
      // never closed: the call and its last parameter run to the end
      {"x {{NPCTableRow|a|{{sh|b}}|c", {{2, 28, {"a", "{{sh|b}}", "c"}}}},
      // stray closing brackets at depth zero are plain text
      {"{{NPCTableRow|a]]|b}}", {{0, 21, {"a]]", "b"}}}},
      {"{{NPCTableRowx}} {{NPCTableRow", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_templates(c.text, "NPCTableRow"), c.want) << c.text;

  EXPECT_EQ(match_template_name("{{TEMPLATE:Foo", 2, "foo"), (std::pair<bool, std::size_t>{true, 14}));
  EXPECT_FALSE(match_template_name("{{Template: Foo", 2, "foo").first);
  EXPECT_FALSE(match_template_name("{{Fo", 2, "foo").first);
}

TEST(Wikitext, SplitTemplateParams) {
  auto p = split_template_params({" name = Blockade ", "a+b=c", "=x", " plain ", "Faction2=2", "Faction10=10",
                                  "faction=low", "Faction=up", "Note=first", "Note=", "Ship_size 2 = BS"});
  EXPECT_EQ(p.positional, (Params{"a+b=c", "=x", "plain"}));
  std::vector<std::pair<std::string, std::string>> named(p.named.begin(), p.named.end());
  EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{{"Faction", "up"},
                                                                     {"Faction10", "10"},
                                                                     {"Faction2", "2"},
                                                                     {"Note", ""},
                                                                     {"Ship_size 2", "BS"},
                                                                     {"faction", "low"},
                                                                     {"name", "Blockade"}}));
}

TEST(Wikitext, CleanWikiMarkupPasses) {
  const std::pair<std::string, std::string> cases[] = {
      // 1. inline item templates keep their first argument as written
      {"{{sh|Tempest}} and {{SHIP | Raven|x}} with {{item|Nanite Repair Paste}}",
       "Tempest and Raven with Nanite Repair Paste"},
      {"{{co|red|Warning}} {{color|#fff|white}}", "red #fff"},
      {"fly a {{sh|Drake", "fly a Drake"},
      {"{{sh|{{x}}}}", "{{sh|}}"},     // braces in the argument: only the innermost call goes
      {"{{shipyard|a}}{{sh}}b", "b"},  // a longer name, no argument
      // 2. other innermost templates go
      {"a{{Clear}}b {{Outer|{{inner}}}}c", "ab {{Outer|}}c"},  // one pass: innermost only
      {"{{a|{{b}}", "{{a|"},
      // 3. wiki links
      {"[[Angel Cartel]] [[Guristas|the Guristas]] [[a|b|c]] [[x|]] [[open", "Angel Cartel the Guristas c [[open"},
      // 4. external links
      {"[https://example.org  the site] [http://x.y] [//a.b c] [https://open", "the site c [https://open"},
      // 5. quotes
      {"'''bold''' ''it'' '''''both''''' don't", "'bold' it 'both' don't"},
      // 6. line-break tags, 7. tags
      {"a<br>b<BR/>c<Br />d", "a\nb\nc\nd"},
      {"<span style=\"x\">kept</span> 3 < 4", "kept 3 < 4"},
      // 8. only &nbsp; is decoded; 9. blank runs; 10. trimmed
      {"a&nbsp; &nbsp;b &amp; c", "a b &amp; c"},
      {" \t a \t\t b \n c  ", "a b \n c"},
      {"{{x}}[[]]<b></b>''", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_wiki_markup(in), want) << in;
}

// A megabyte of unclosed openings of every kind: each pass copies what it cannot close.
TEST(Wikitext, HostileMarkupKeepsUnclosedOpenings) {
  std::string hostile;
  while (hostile.size() < 1'000'000) hostile += "{{sh|a [[b <c ''d [http://e {{x|";
  const std::string out = clean_wiki_markup(hostile);
  EXPECT_TRUE(out.starts_with("{{sh|a [[b <c d [http://e {{x|{{sh|a")) << out.substr(0, 80);
  EXPECT_EQ(find_templates(hostile, "x").size(), 1u);
  EXPECT_EQ(find_templates(hostile, "sh").size(), 1u);
}

}  // namespace
}  // namespace kestrin::domain
