/*
 * Checks how stored planetary-industry preferences become settings, and how those settings become
 * the terms of one candidate system. Reading never fails: a missing or mistyped value takes its
 * default, and numbers out of range are clamped or replaced. Percentages turn into fractions on
 * the way in. The terms then combine the settings with measured yields and known routes, looked up
 * by system id, and with the user's own values, looked up by lower-case system name.
 */
#include "domain/pi_prefs.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

using nlohmann::json;

TEST(PiSettingsFromJson, DefaultsForMissingOrMistyped) {
  const PiSettings d;
  EXPECT_EQ(pi_settings_from_json(json()), d);
  EXPECT_EQ(pi_settings_from_json(json::array({1})), d);
  // One bad field doesn't spoil the others; each falls back by itself.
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

// Jumps are limited to 0 to 200, visits to at most 14 days and security to -1 to 1. A jump count
// written as 10.0 or too big for a signed 64-bit integer takes the default of 15 instead. Zero is
// a valid tax but not a valid visit interval, which returns to 7.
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
  // The low and null yields follow the general one unless set themselves. A negative general yield
  // is replaced by 400 first, and that 400 is what the null yield then inherits.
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
  // Names are lower-cased, accented letters included, so two spellings can meet on one key. The
  // later entry replaces the earlier one whole: the 5 % tax of "JITA" is lost, not merged.
  // Unusable values leave an entry with nothing set.
  EXPECT_EQ(s.system_terms,
            (std::map<std::string, SystemTerms>{{"jita", {std::nullopt, 250.0}},  // "jita" sorts after "JITA"
                                                {"émpty", {}},
                                                {"rens", {}}}));
  // A key must be a whole integer, with one sign at most, and the value a number not below 0. So
  // 2.5 is stored as 0.025 and an explicit 0 is kept, while the text "3" is dropped.
  EXPECT_EQ(s.planet_tax, (std::map<std::int64_t, double>{{-3, 0.0}, {40000001, 0.025}}));
}

}  // namespace
}  // namespace kestrin::domain

namespace kestrin::domain {
namespace {

TEST(CandidateTerms, BandsOverridesMeasurementsAndRoutes) {
  // The three yields differ so that a result shows which security band it came from.
  PiSettings s;
  s.per_head = 400;
  s.per_head_low = 300;
  s.per_head_null = 200;
  s.owner_tax = 0.1;
  s.system_terms["jita"] = {0.02, std::nullopt};
  s.system_terms["amarr"] = {std::nullopt, 999.0};
  std::unordered_map<std::int64_t, ReachJumps> reach{{1, {3, 2}}};
  // System 2 has a measured yield of 0, which must not count as a measurement.
  std::map<std::int64_t, MeasuredYield> measured{{1, {412.6, 4, 6.5}}, {2, {0, 3, 2}}};

  struct Case {
    std::int64_t id;
    const char* name;
    double security;
    HeadSource source;
    double per_head;
    double tax;
    bool users_tax;
  } cases[] = {
      {9, "X", 0.04, HeadSource::band, 300, 0.1, false},    {9, "X", 0.45, HeadSource::band, 400, 0.1, false},
      {9, "X", 0.0, HeadSource::band, 200, 0.1, false},     {9, "X", -0.3, HeadSource::band, 200, 0.1, false},
      {9, "X", 0.05, HeadSource::band, 300, 0.1, false},    {1, "X", 0.9, HeadSource::measured, 413, 0.1, false},
      {2, "X", 0.9, HeadSource::band, 400, 0.1, false},     {1, "JITA", 0.9, HeadSource::measured, 413, 0.02, true},
      {1, "Amarr", 0.9, HeadSource::user, 999, 0.1, false},
  };
  for (const auto& c : cases) {
    auto t = candidate_terms(s, reach, measured, c.id, c.name, c.security);
    EXPECT_EQ(t.head_source, c.source) << c.name << " " << c.security;
    EXPECT_EQ(t.per_head, c.per_head) << c.name << " " << c.security;
    EXPECT_EQ(t.owner_tax, c.tax) << c.name;
    EXPECT_EQ(t.tax_is_users, c.users_tax) << c.name;
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.security, c.security);
  }
  auto m = candidate_terms(s, reach, measured, 1, "X", 0.9);
  EXPECT_TRUE(m.route_found);
  EXPECT_EQ(m.hs_jumps, 3u);
  EXPECT_EQ(m.extra_jumps, 2u);
  EXPECT_EQ(m.measured_extractors, 4u);
  EXPECT_EQ(m.measured_days, 6.5);
  // Without a route the jump count is 0, so route_found must be read before the distance means
  // anything.
  auto far = candidate_terms(s, reach, measured, 9, "X", 0.9);
  EXPECT_FALSE(far.route_found);
  EXPECT_EQ(far.hs_jumps, 0u);
  EXPECT_EQ(far.measured_extractors, 0u);
}

}  // namespace
}  // namespace kestrin::domain
