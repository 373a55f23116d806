/*
 * Sends form fields to the functions that save PI settings and checks three things: the reply, the
 * exact JSON left in the "pi" preference, and the number of finished scans. A successful save
 * starts one scan, a refused or failed one starts none. The forms share that single preference, so
 * each must leave the keys it doesn't own as they are.
 */
#include "app/pi/pi_forms.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/pi/pi_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"
#include "pi_test_kit.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

class PiForms : public test::PiFormTest {};

TEST_F(PiForms, SettingsChangeOnlyWhatParses) {
  // The old "system" key is expected to be gone after the save, while system_terms, which belongs
  // to another form, must survive.
  ASSERT_TRUE(save_pref("pi", json{{"system", "Old"},
                                   {"per_head", 300},
                                   {"max_jumps", 9},
                                   {"tax_pct", 4},
                                   {"system_terms", {{"Jita", {{"tax_pct", 2}}}}}}));
  // Three outcomes meet here. Infinity for the security limit is brought down to 1.0. The empty
  // field, "10.0" for a whole number and nan keep the stored values. The negative figure was never
  // stored and stays absent. Empty parts of the systems list are dropped.
  EXPECT_EQ(save_pi_settings({{"systems", " Jita, Amarr,,"},
                              {"min_sec", "inf"},
                              {"max_jumps", "10.0"},
                              {"per_head", ""},
                              {"per_head_low", "550"},
                              {"per_head_null", "-3"},
                              {"visit_days", "30"},
                              {"tax_pct", "nan"}}),
            std::string(PI_SETTINGS_SAVED));
  EXPECT_EQ(pref_json("pi"), (json{{"systems", {"Jita", "Amarr"}},
                                   {"min_sec", 1.0},
                                   {"per_head", 300},
                                   {"per_head_low", 550.0},
                                   {"visit_days", 30.0},
                                   {"max_jumps", 9},
                                   {"tax_pct", 4},
                                   {"system_terms", {{"Jita", {{"tax_pct", 2}}}}}}));
  EXPECT_EQ(finished_scans(), 1);

  // A form without the systems field empties the list, unlike the number fields. "+900" parses
  // despite its sign and is limited to 200.
  EXPECT_TRUE(save_pi_settings({{"max_jumps", "+900"}, {"per_head", "infinity"}, {"tax_pct", "0"}}));
  auto s = load_pi_settings();
  EXPECT_TRUE(s.systems.empty());
  EXPECT_EQ(s.max_jumps, 200u);
  // JSON has no infinity, so the value is written as null and reads back as the default of 400.
  EXPECT_EQ(s.per_head, 400.0);  // stored as null
  EXPECT_EQ(s.owner_tax, 0.0);
  // The first save stored 30 visit days as typed; the loaded settings give 14.
  EXPECT_EQ(s.visit_days, 14.0);
}

TEST_F(PiForms, SystemsButtons) {
  struct Case {
    json stored;
    FormPairs form;
    std::vector<std::string> systems;
    std::string reply;
  };
  // Names match without regard to case: adding "jita" makes no second entry, and removing "Amarr"
  // drops both other spellings. A missing or differently spelled mode acts as "set" and replaces
  // the list. The old "system" text and a preference that is no object are both accepted as a
  // start.
  const Case cases[] = {
      {json{{"systems", {"Jita", "Amarr"}}},
       {{"system", "jita"}, {"mode", "add"}},
       {"Jita", "Amarr"},
       "Added jita to your PI systems. Rescanning."},
      {json{{"system", "Jita, Amarr"}},
       {{"system", "Dodixie"}, {"mode", "add"}},
       {"Jita", "Amarr", "Dodixie"},
       "Added Dodixie to your PI systems. Rescanning."},
      {json{{"systems", {"Jita", "AMARR", "amarr"}}},
       {{"system", " Amarr "}, {"mode", "remove"}},
       {"Jita"},
       "Removed Amarr. Rescanning."},
      {json{{"systems", {"Jita"}}}, {{"system", "Amarr"}}, {"Amarr"}, "Planning in Amarr. Rescanning."},
      {json{{"systems", {"Jita"}}},
       {{"system", "Amarr"}, {"mode", "Add"}},
       {"Amarr"},
       "Planning in Amarr. Rescanning."},
      {json(7), {{"system", "Amarr"}, {"mode", "set"}}, {"Amarr"}, "Planning in Amarr. Rescanning."},
  };
  int expected_scans = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(save_pref("pi", c.stored));
    // The previous round's scan has to be over before the next edit, so that each edit's scan can
    // be counted on its own.
    ASSERT_TRUE(test::pi_scan_idle());
    EXPECT_EQ(edit_pi_systems(c.form), c.reply) << c.stored.dump();
    // The whole object is compared, which also proves that the old "system" key was dropped.
    EXPECT_EQ(pref_json("pi"), (json{{"systems", c.systems}})) << c.stored.dump();
    // The scan starts even when the edit left the list unchanged, as in the first case.
    EXPECT_EQ(finished_scans(), ++expected_scans);
  }
}

TEST_F(PiForms, RefusalsAndFailedSavesStartNoScan) {
  ASSERT_TRUE(save_pref("pi", json{{"systems", {"Jita"}}}));
  // Blank and missing names are refused before the preference is touched.
  EXPECT_EQ(edit_pi_systems({{"system", "  "}, {"mode", "add"}}), std::unexpected(std::string(PI_PICK_A_SYSTEM)));
  EXPECT_EQ(edit_pi_systems({{"mode", "set"}}), std::unexpected(std::string(PI_PICK_A_SYSTEM)));
  EXPECT_EQ(pref_json("pi"), (json{{"systems", {"Jita"}}}));

  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db);
  // Written with plain SQL, because the broken text has to get past the code that writes valid
  // JSON.
  ASSERT_TRUE(db->exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('pi', '{broken')"));
  // Each save must read the stored object first and give up if it can't be parsed. Treating it as
  // empty would overwrite the pilot's other settings.
  EXPECT_FALSE(save_pi_settings({{"systems", "Amarr"}}));
  EXPECT_FALSE(save_pi_system_terms({{"ov_name", "Amarr"}, {"ov_tax", "5"}}));
  EXPECT_FALSE(save_pi_planet_taxes({{"pt_id", "1"}, {"pt_tax", "5"}}));
  EXPECT_FALSE(edit_pi_systems({{"system", "Amarr"}}));
  EXPECT_FALSE(read_pref_strict(core::user_db_path(), "pi"));  // still the unreadable text
  EXPECT_EQ(finished_scans(), 0);
}

TEST_F(PiForms, PerSystemTermsReplaceTheTable) {
  ASSERT_TRUE(save_pref("pi", json{{"system_terms", {{"Gone", {{"tax_pct", 1}}}, {"Jita", {{"per_head", 300}}}}},
                                   {"min_sec", 0.2}}));
  // Fields repeat and are grouped by the name before them. The table is replaced whole: Gone isn't
  // in the form and Jita has no terms, so both vanish. The second Hek row replaces the first
  // completely, so its refused tax of -1 doesn't bring back the earlier 1. A row without a name is
  // skipped.
  EXPECT_EQ(save_pi_system_terms({{"ov_name", "Jita"},
                                  {"ov_tax", ""},
                                  {"ov_head", ""},
                                  {"ov_name", "Amarr"},
                                  {"ov_tax", "7.5"},
                                  {"ov_head", "0"},
                                  {"ov_name", "Hek"},
                                  {"ov_tax", "1"},
                                  {"ov_head", "250"},
                                  {"ov_name", "Hek"},
                                  {"ov_tax", "-1"},
                                  {"ov_head", "260"},
                                  {"ov_name", ""},
                                  {"ov_tax", "3"},
                                  {"ov_name", "Rens"},
                                  {"ov_tax", "2"},
                                  {"ov_name", "Rens"},  // a later empty row of a name doesn't erase it
                                  {"ov_tax", ""}}),
            std::string(PI_TERMS_SAVED));
  EXPECT_EQ(pref_json("pi"),
            (json{{"system_terms",
                   {{"Amarr", {{"tax_pct", 7.5}}}, {"Hek", {{"per_head", 260.0}}}, {"Rens", {{"tax_pct", 2.0}}}}},
                  {"min_sec", 0.2}}));
  EXPECT_EQ(finished_scans(), 1);
}

TEST_F(PiForms, PlanetTaxesKeepOtherPlanets) {
  ASSERT_TRUE(save_pref("pi", json{{"planet_tax", {{"40000001", 5}, {"40000002", 6}, {"+123", 1}, {"0123", 2}}}}));
  // Unlike the system terms, planets that the form doesn't mention keep their tax. An empty field
  // removes that planet's entry, and an id that is no number is skipped. "+123" and "0123" are the
  // same planet as 123, so one entry under the plain number replaces both.
  EXPECT_EQ(save_pi_planet_taxes({{"pt_id", "40000001"},
                                  {"pt_tax", ""},
                                  {"pt_id", "moon"},
                                  {"pt_tax", "9"},
                                  {"pt_id", "+123"},
                                  {"pt_tax", "2.5"},
                                  {"pt_id", "123"},  // a later empty row of a planet doesn't erase it
                                  {"pt_tax", ""},
                                  {"pt_id", "77"}}),
            std::string(PI_TAXES_SAVED));
  EXPECT_EQ(pref_json("pi"), (json{{"planet_tax", {{"40000002", 6}, {"123", 2.5}}}}));
  // Stored taxes are percentages, loaded ones are fractions: 2.5 becomes 0.025.
  EXPECT_EQ(load_pi_settings().planet_tax, (std::map<std::int64_t, double>{{123, 0.025}, {40000002, 0.06}}));
  EXPECT_EQ(finished_scans(), 1);
}

}  // namespace
}  // namespace kestrin::app
