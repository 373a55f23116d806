// The contacts writer's plan: what is added, changed and removed for one pilot, the room of
// the contact list, batching by standing, reading contact lists, and the toast's picks.
#include <gtest/gtest.h>

#include "domain/gank_contacts.hpp"

namespace kestrin::domain {
namespace {

// The planner and the toast are tested with id and kills alone; the other fields keep their
// defaults.
Ganker row(std::int64_t id, std::uint64_t kills) {
  Ganker g;
  g.id = id;
  g.kills = kills;
  return g;
}

using Edits = std::vector<std::pair<std::int64_t, std::int32_t>>;

TEST(ContactPlan, AddsChangesRemovesAndLeavesUserContactsAlone) {
  struct Case {
    const char* what;
    std::vector<Ganker> rows;
    std::set<std::int64_t> applied;
    std::unordered_set<std::int64_t> others;
    std::unordered_map<std::int64_t, std::int32_t> owned;
    ContactPlan want;
  };
  // Inputs are the ranked gankers, the ids written earlier, the user's own contacts, and the
  // standings those earlier ids have in the game now. An id written earlier but absent from the
  // game is added again while listed. Once off the list it is removed all the same, as 4 is here
  // without a known standing. The last number in the plan counts gankers left off for lack of
  // room.
  const Case cases[] = {
      {"new rows: red from two kills, orange for one",
       {row(1, 2), row(2, 1)},
       {},
       {},
       {},
       {{{1, -10}, {2, -5}}, {}, {}, 0}},
      {"kills 1 -> 2: a change to -10", {row(1, 2)}, {1}, {}, {{1, -5}}, {{}, {{1, -10}}, {}, 0}},
      {"same standing: nothing", {row(1, 2)}, {1}, {}, {{1, -10}}, {}},
      {"owned but deleted in game: added again", {row(1, 1)}, {1}, {}, {}, {{{1, -5}}, {}, {}, 0}},
      {"off the list: removed, ascending", {row(2, 1)}, {9, 2, 4}, {}, {{2, -5}, {9, -10}}, {{}, {}, {4, 9}, 0}},
      {"a user contact with a ganker's id is passed over",
       {row(1, 3), row(2, 3)},
       {},
       {1},
       {},
       {{{2, -10}}, {}, {}, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_contact_changes(c.rows, c.applied, c.others, c.owned), c.want) << c.what;
  }
}

TEST(ContactPlan, RoomOfTheContactList) {
  std::unordered_set<std::int64_t> others;
  // Ids start far above the ganker ids, so the user's contacts take up room without matching a
  // row.
  for (std::int64_t id = 100'000; others.size() < 1000; ++id) others.insert(id);
  std::vector<Ganker> rows;
  for (std::int64_t id = 1; id <= 30; ++id) rows.push_back(row(id, 1));
  // An owned ganker cut off by the room is removed.
  auto plan = plan_contact_changes(rows, {30}, others, {{30, -5}});
  EXPECT_EQ(plan.add.size(), 24u);
  EXPECT_EQ(plan.add.back().first, 24);
  EXPECT_EQ(plan.left_off, 6u);
  EXPECT_EQ(plan.remove, std::vector<std::int64_t>{30});
  // A full list of the user's own leaves no room at all.
  for (std::int64_t id = 200'000; others.size() < 1030; ++id) others.insert(id);
  plan = plan_contact_changes(rows, {}, others, {});
  EXPECT_TRUE(plan.add.empty());
  EXPECT_EQ(plan.left_off, 30u);
}

TEST(ContactPlan, GroupsByStandingAscendingInListOrder) {
  const Edits edits = {{5, -5}, {1, -10}, {3, -5}, {2, -10}};
  // Groups run from the lowest standing up, but ids inside a group keep their input order, hence 5
  // before 3.
  const std::vector<std::pair<std::int32_t, std::vector<std::int64_t>>> want = {{-10, {1, 2}}, {-5, {5, 3}}};
  EXPECT_EQ(group_by_standing(edits), want);
  EXPECT_TRUE(group_by_standing({}).empty());
}

TEST(ContactLists, SplitAndFriendlyReads) {
  const auto list = nlohmann::json::parse(R"([
    {"contact_id": 1, "standing": -4.5}, {"contact_id": 2, "standing": 0.5}, {"contact_id": 3, "standing": "x"},
    {"contact_id": 4, "standing": 1e20}, {"contact_id": 5}, {"contact_id": 6.0, "standing": 10},
    {"contact_id": 0, "standing": 10}, {"standing": 5}, {"contact_id": 7, "standing": -10}, {"contact_id": 8, "standing": 0},
    "junk"])");
  const auto split = split_contacts(list, {1, 2, 3, 4, 5, 99});
  // Standings round to the nearest integer with halves away from zero: -4.5 gives -5 and 0.5 gives
  // 1. Text or a missing standing reads as 0, and 1e20 is held at the 32-bit maximum. Id 99 is not
  // in the list, so it gets no entry.
  const std::unordered_map<std::int64_t, std::int32_t> owned = {{1, -5}, {2, 1}, {3, 0}, {4, 2147483647}, {5, 0}};
  EXPECT_EQ(split.owned, owned);
  // Ids must be positive integers, so 6.0, 0 and the entry without an id are dropped here too.
  EXPECT_EQ(split.others, (std::unordered_set<std::int64_t>{7, 8}));
  EXPECT_TRUE(split_contacts(nlohmann::json::object(), {1}).owned.empty());
  // Friendly: positive standings only (0 and -10 are not), valid ids only.
  EXPECT_EQ(positive_contact_ids(list), (std::vector<std::int64_t>{2, 4}));
}

TEST(ContactTexts, MessageAndToast) {
  EXPECT_EQ(contacts_message(6, 0, 0, {}), "6 contacts added, 0 standings changed, 0 removed.");
  EXPECT_EQ(contacts_message(0, 0, 0, {"Ann: x", "Bo: y"}),
            "0 contacts added, 0 standings changed, 0 removed. Ann: x. Bo: y.");

  std::vector<Ganker> rows;
  std::set<std::int64_t> added;
  // Seven gankers with three kills are added, two more than the red picks can hold, so 6 and 7
  // drop out.
  for (std::int64_t id = 1; id <= 7; ++id) {
    rows.push_back(row(id, 3));
    added.insert(id);
  }
  rows.push_back(row(20, 1));
  rows.push_back(row(21, 1));  // not added this run
  added.insert(20);
  const auto picks = contacts_toast_picks(rows, added);
  EXPECT_EQ(picks.red, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(picks.orange, std::vector<std::int64_t>{20});
  // Picks without a known name are skipped, and a colour left with no names loses its whole
  // sentence.
  EXPECT_EQ(contacts_toast_text(picks, {{1, "A"}, {3, "C"}, {20, "T"}}), "Set red: A, C. Set orange: T");
  EXPECT_EQ(contacts_toast_text(picks, {{20, "T"}}), "Set orange: T");
  EXPECT_EQ(contacts_toast_text(picks, {}), "");
}

}  // namespace
}  // namespace kestrin::domain
