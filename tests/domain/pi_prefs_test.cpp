#include "domain/pi_prefs.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

using nlohmann::json;

TEST(PiSettingsFromJson, DefaultsForMissingOrMistyped) {
  const PiSettings d;
  EXPECT_EQ(pi_settings_from_json(json()), d);
  EXPECT_EQ(pi_settings_from_json(json::array({1})), d);
  EXPECT_EQ(pi_settings_from_json(json{{"min_sec", "x"}, {"per_head", nullptr}, {"systems", 3}}), d);
  EXPECT_TRUE(d.systems.empty());
  EXPECT_EQ(d.min_sec, 0.5);
  EXPECT_EQ(d.max_jumps, 15u);
  EXPECT_EQ(d.per_head, 400.0);
  EXPECT_EQ(d.per_head_low, 400.0);
  EXPECT_EQ(d.per_head_null, 400.0);
  EXPECT_EQ(d.owner_tax, 0.1);
  EXPECT_EQ(d.visit_days, 7.0);
}

TEST(PiSettingsFromJson, ClampsAndFallbacks) {
  struct Case {
    json pref;
    std::uint32_t max_jumps;
    double visit_days;
    double owner_tax;
    double min_sec;
  } cases[] = {
      {json{{"max_jumps", 10.0}}, 15, 7, 0.1, 0.5},  {json{{"max_jumps", 900}}, 200, 7, 0.1, 0.5},
      {json{{"max_jumps", -5}}, 0, 7, 0.1, 0.5},     {json{{"max_jumps", 18446744073709551615ull}}, 15, 7, 0.1, 0.5},
      {json{{"visit_days", 30}}, 15, 14, 0.1, 0.5},  {json{{"visit_days", 0}}, 15, 7, 0.1, 0.5},
      {json{{"visit_days", -2.5}}, 15, 7, 0.1, 0.5}, {json{{"tax_pct", 0}}, 15, 7, 0.0, 0.5},
      {json{{"tax_pct", -1}}, 15, 7, 0.1, 0.5},      {json{{"tax_pct", 4}, {"min_sec", 3}}, 15, 7, 0.04, 1.0},
      {json{{"min_sec", -7.5}}, 15, 7, 0.1, -1.0},
  };
  for (const auto& c : cases) {
    auto s = pi_settings_from_json(c.pref);
    EXPECT_EQ(s.max_jumps, c.max_jumps) << c.pref;
    EXPECT_EQ(s.visit_days, c.visit_days) << c.pref;
    EXPECT_DOUBLE_EQ(s.owner_tax, c.owner_tax) << c.pref;
    EXPECT_EQ(s.min_sec, c.min_sec) << c.pref;
  }
  auto heads = pi_settings_from_json(json{{"per_head", 300}});
  EXPECT_EQ(heads.per_head_low, 300.0);
  EXPECT_EQ(heads.per_head_null, 300.0);
  auto own = pi_settings_from_json(json{{"per_head", -1}, {"per_head_low", 50}});
  EXPECT_EQ(own.per_head, 400.0);
  EXPECT_EQ(own.per_head_low, 50.0);
  EXPECT_EQ(own.per_head_null, 400.0);
}

TEST(PiSettingsFromJson, SystemsTermsAndPlanetTax) {
  EXPECT_EQ(pi_settings_from_json(json{{"system", " Amarr, , Jita "}}).systems,
            (std::vector<std::string>{"Amarr", "Jita"}));
  // The list wins over the older text; non-strings and blanks drop, duplicates stay.
  auto s = pi_settings_from_json(
      json{{"systems", json::array({" Dodixie ", 5, "", "Dodixie"})},
           {"system", "Amarr"},
           {"system_terms",
            {{"JITA", {{"tax_pct", 5}}},
             {"jita", {{"per_head", 250}}},
             {"Émpty", 7},
             {"Rens", {{"tax_pct", -1}, {"per_head", 0}}}}},
           {"planet_tax", {{"+40000001", 2.5}, {"-3", 0}, {"x1", 4}, {"40000002", -1}, {"+-4", 1}, {"7", "3"}}}});
  EXPECT_EQ(s.systems, (std::vector<std::string>{"Dodixie", "Dodixie"}));
  EXPECT_EQ(s.system_terms,
            (std::map<std::string, SystemTerms>{{"jita", {std::nullopt, 250.0}},  // "jita" sorts after "JITA"
                                                {"émpty", {}},
                                                {"rens", {}}}));
  EXPECT_EQ(s.planet_tax, (std::map<std::int64_t, double>{{-3, 0.0}, {40000001, 0.025}}));
}

}  // namespace
}  // namespace kestrin::domain
