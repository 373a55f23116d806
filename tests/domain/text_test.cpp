// Joining texts and the Unicode lower-casing that search, pilot names and the report share.
#include "domain/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace kestrin::domain {
namespace {

TEST(Text, Join) {
  EXPECT_EQ(join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(join(std::vector<std::string>{"a"}, ", "), "a");
  EXPECT_EQ(join(std::vector<std::string>{"a", "", "c"}, ", "), "a, , c");
  EXPECT_EQ(join(std::array<std::string_view, 2>{"x", "y"}, "\n"), "x\ny");
}

TEST(Text, UnicodeUpperAndWhitespaceWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"jita iv", "JITA IV"},
      {"\xC3\xA6r\xC3\xB8 \xC3\xB7", "\xC3\x86R\xC3\x98 \xC3\xB7"},              // æ ø raised, ÷ kept
      {"\xC3\xBF\xC4\xB1\xC4\x81", "\xC5\xB8\xC4\xB1\xC4\x80"},                  // ÿ to Ÿ, ı kept, ā to Ā
      {"\xCF\x83\xCF\x82\xD1\x91\xD1\x8F", "\xCE\xA3\xCE\xA3\xD0\x81\xD0\xAF"},  // σ ς ё я
      {"a\xFF\x62\xE2\x82", "A\xFF\x42\xE2\x82"},                                // invalid bytes kept
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unicode_upper(in), want) << in;

  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_whitespace("  test \t  mission\n"), (Words{"test", "mission"}));
  EXPECT_EQ(split_unicode_whitespace("a\xE2\x80\x83"
                                     "b\xC2\xA0"),
            (Words{"a", "b"}));  // em space, no-break space
  EXPECT_EQ(split_unicode_whitespace(" \xE3\x80\x80 "), Words{});
  EXPECT_EQ(unicode_space_len("\xE2\x80\xA8x"), 3u);
  EXPECT_EQ(unicode_space_len("x "), 0u);
}

}  // namespace
}  // namespace kestrin::domain
