// Full Unicode lower-casing, checked against the mappings of the Unicode database.
#include <gtest/gtest.h>

#include "domain/unicode_case.hpp"

namespace kestrin::domain {
namespace {

TEST(UnicodeLower, MappingsAndFinalSigma) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Rifter 125MM", "rifter 125mm"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                     // İ: i and a combining dot
      {"\xCE\x91\xCE\xA3 \xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x82 \xCF\x83\xCE\xB1"},  // ΑΣ ΣΑ
      {"A\xCE\xA3.", "a\xCF\x82."},                                                // a word ends at "."
      {"\xCE\xA3", "\xCF\x83"},                                                    // nothing cased before it
      {"A\xCE\xA3\xCC\x81\x42", "a\xCF\x83\xCC\x81\x62"},                          // a combining mark is skipped
      {"\xCE\xA3\xCE\x91\xCE\xA3'\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83'\xCF\x82"},  // ΣΑΣ'Σ
      {"\xC7\x85", "\xC7\x86"},                                                    // ǅ title case
      {"\xE2\x85\xAB\x41\x42", "\xE2\x85\xBB\x61\x62"},                            // Roman numeral twelve, then "AB"
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                            // full-width A
      {"\xFF\x41", "\xFF\x61"},                                                    // invalid bytes kept
  };
  for (auto [in, want] : cases) EXPECT_EQ(to_lower_unicode(in), want) << in;
}

}  // namespace
}  // namespace kestrin::domain
