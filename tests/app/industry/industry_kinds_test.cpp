/*
 * Checks how build options are sorted into kinds and how the choice of hidden kinds travels
 * through the settings table. The filter bar is drawn from the stored list, its form posts back
 * which kinds were listed and which were ticked, and saving turns that into a new list. Tests that
 * touch the table go through a fixture that empties it first; the sorting test needs no database.
 */
#include "app/industry/industry_kinds.hpp"

#include <gtest/gtest.h>

#include "app/readmodel/prefs.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

BuildOption item(std::string category, std::string group = {}) {
  BuildOption b;
  b.category = std::move(category);
  b.group = std::move(group);
  return b;
}

class IndustryKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM settings");
  }
};

// A rig is a Module whose group starts with "Rig " including the space, so "Rigging" and a bare
// "Rig" stay Modules, and a Charge in "Rig Ammo" stays ammo. Categories match by exact case:
// "structure" falls to Other.
TEST(ItemKind, CategoryAndRigGroupRules) {
  struct Case {
    const char* category;
    const char* group;
    std::string_view kind;
  };
  const Case cases[] = {
      {"Module", "Rig Shield", "Rigs"},
      {"Module", "Rigging", "Modules"},
      {"Module", "Rig", "Modules"},
      {"Ship", "Frigate", "Ships"},
      {"Fighter", "", "Drones and fighters"},
      {"Structure Module", "", "Structures"},
      {"structure", "", "Other"},
      {"", "", "Other"},
      {"Charge", "Rig Ammo", "Ammo and charges"},
  };
  for (const auto& c : cases) EXPECT_EQ(item_kind(item(c.category, c.group)), c.kind) << c.category << "/" << c.group;
}

TEST_F(IndustryKindsTest, BarListsPresentKindsInFixedOrderWithCounts) {
  // Implants is hidden but no item is of that kind, so the bar must leave it out.
  ASSERT_TRUE(save_pref(HIDDEN_KINDS_KEY, json::array({"Rigs", "Implants"})));
  auto bar = render_kind_filter({item("Ship"), item("Module", "Rig Armor"), item("Ship")}, "build");
  EXPECT_EQ(
      bar,
      R"~(<form method="post" action="/industry/kinds" class="filterbar"><input type="hidden" name="tab" value="build"><span class="muted small">Show:</span> )~"
      R"~(<label title="1 items"><input type="hidden" name="all" value="Rigs"><input type="checkbox" name="show" value="Rigs" onchange="this.form.requestSubmit()"> Rigs</label>)~"
      R"~(<label title="2 items"><input type="hidden" name="all" value="Ships"><input type="checkbox" name="show" value="Ships" checked onchange="this.form.requestSubmit()"> Ships</label>)~"
      R"~(</form>)~");
  // Without items the form is still drawn, just with no boxes.
  EXPECT_EQ(
      render_kind_filter({}, "make"),
      R"~(<form method="post" action="/industry/kinds" class="filterbar"><input type="hidden" name="tab" value="make"><span class="muted small">Show:</span> </form>)~");
}

TEST_F(IndustryKindsTest, SaveStoresListedKindsNotTicked) {
  // What gets stored is the "all" values minus the "show" values: {Rigs, Ships} less {Rigs} leaves
  // Ships.
  ASSERT_TRUE(save_pref(HIDDEN_KINDS_KEY, json::array({"Rigs", "Implants"})));
  // Rigs ticked again; Implants no longer listed, so it drops out.
  EXPECT_EQ(save_hidden_kinds({{"tab", "build"}, {"all", "Rigs"}, {"show", "Rigs"}, {"all", "Ships"}}), "");
  EXPECT_EQ(pref_json(HIDDEN_KINDS_KEY), json::array({"Ships"}));
  EXPECT_EQ(load_hidden_kinds(), (std::set<std::string>{"Ships"}));

  // A stored value of the wrong shape hides nothing, while a list with stray elements keeps its
  // strings.
  ASSERT_TRUE(save_pref(HIDDEN_KINDS_KEY, json{{"Rigs", true}}));
  EXPECT_TRUE(load_hidden_kinds().empty());
  ASSERT_TRUE(save_pref(HIDDEN_KINDS_KEY, json::array({"Rigs", 3, nullptr})));
  EXPECT_EQ(load_hidden_kinds(), (std::set<std::string>{"Rigs"}));
}

}  // namespace
}  // namespace kestrin::app
