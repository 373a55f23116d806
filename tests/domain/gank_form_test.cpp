// The settings form read into the gank watch's settings: parsing, clamps, kept values, and the
// choice of pilots against the stored ones.
#include "domain/gank_form.hpp"

#include <gtest/gtest.h>

namespace kestrin::domain {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Feeds lists of form pairs to cfg_from_form together with stored settings, and compares the whole
// result. The settings here are the stored side: each number differs from the limits it is clamped
// to, so a kept value can be told from a clamped one. The first test covers the single fields and
// the second the pilot list, which depends on the pilots in the store as well as on the ticks.
Cfg stored_cfg() {
  Cfg cfg;
  cfg.enabled = true;
  cfg.center = "Alpha";
  cfg.jumps = 45;  // out of range as stored: any save pulls it in
  cfg.days = 30;
  cfg.min_group = 4;
  cfg.alert_jumps = 3;
  cfg.alert_hours = 5;
  cfg.never = {77};
  return cfg;
}

TEST(GankForm, FieldsParseClampOrKeepTheStoredValue) {
  struct Case {
    Pairs pairs;
    Cfg want;
  };
  // Builds the expected settings from what a save with no fields gives: jumps pulled from 45 to
  // 30, and centre and enabled cleared because a missing field counts as empty or off. Each case
  // then states only its own difference. The never list is not touched by the form and stays {77}.
  auto with = [](auto change) {
    Cfg c = stored_cfg();
    c.jumps = 30;
    c.center.clear();
    c.enabled = false;
    change(c);
    return c;
  };
  // Numbers that parse are clamped, and text that does not parse keeps the stored value. So days
  // -5 becomes 1, but min_group -1 keeps 4, because a minus sign is not accepted there. Of
  // repeated names the first pair counts: "on" before "1" leaves enabled off, since only "1" turns
  // it on.
  const std::vector<std::pair<const char*, Case>> cases = {
      {"nothing sent", {{}, with([](Cfg&) {})}},
      {"centre trimmed, enabled 1", {{{"center", " Bravo "}, {"enabled", "1"}}, with([](Cfg& c) {
                                       c.center = "Bravo";
                                       c.enabled = true;
                                     })}},
      {"enabled on / true / 1 blank", {{{"enabled", "on"}, {"enabled", "1"}}, with([](Cfg&) {})}},
      {"enabled true", {{{"enabled", "true"}}, with([](Cfg&) {})}},
      {"jumps letters keeps clamped", {{{"jumps", "ten"}}, with([](Cfg&) {})}},
      {"jumps blanks", {{{"jumps", " 12 "}}, with([](Cfg& c) { c.jumps = 12; })}},
      {"jumps first pair wins", {{{"jumps", "4"}, {"jumps", "9"}}, with([](Cfg& c) { c.jumps = 4; })}},
      {"jumps -3 and +7", {{{"jumps", "-3"}, {"alert_jumps", "+7"}}, with([](Cfg& c) {
                             c.jumps = 0;
                             c.alert_jumps = 7;
                           })}},
      {"days 0", {{{"days", "0"}}, with([](Cfg& c) { c.days = 1; })}},
      {"days -5", {{{"days", "-5"}}, with([](Cfg& c) { c.days = 1; })}},
      {"days 1000", {{{"days", "1000"}}, with([](Cfg& c) { c.days = 365; })}},
      {"days too big for 64 bits", {{{"days", "99999999999999999999"}}, with([](Cfg&) {})}},
      {"min_group 0", {{{"min_group", "0"}}, with([](Cfg& c) { c.min_group = 1; })}},
      {"min_group -1 keeps", {{{"min_group", "-1"}}, with([](Cfg&) {})}},
      {"min_group 99", {{{"min_group", "99"}}, with([](Cfg& c) { c.min_group = 50; })}},
      {"alert_jumps 0 turns off", {{{"alert_jumps", "0"}}, with([](Cfg& c) { c.alert_jumps = 0; })}},
      {"alert_jumps 11", {{{"alert_jumps", "11"}}, with([](Cfg& c) { c.alert_jumps = 10; })}},
      {"alert_hours 48", {{{"alert_hours", "48"}}, with([](Cfg& c) { c.alert_hours = 24; })}},
      {"alert_hours 1.5 keeps", {{{"alert_hours", "1.5"}}, with([](Cfg&) {})}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    // One pilot is stored and none is ticked, so characters stays empty in each expected result.
    EXPECT_EQ(cfg_from_form(stored_cfg(), c.pairs, std::vector<std::int64_t>{1}), c.want);
  }
}

TEST(GankForm, PilotsChosenAgainstTheStoredPilots) {
  const std::vector<std::int64_t> stored = {1, 2, 3};
  struct Case {
    const char* name;
    Pairs ticks;
    std::optional<std::vector<std::int64_t>> stored;
    std::vector<std::int64_t> want;
  };
  // Ticking the whole store gives an empty list, the same as ticking nothing. That collapse must
  // compare distinct stored ids, not the number of ticks: 1, 1, 2 is three ticks against three
  // stored pilots, yet the result is {1, 2}. Without a store no tick can be checked, so the list
  // is empty.
  const std::vector<Case> cases = {
      {"every pilot ticked", {{"char", "3"}, {"char", "1"}, {"char", "2"}}, stored, {}},
      {"all but one, in form order", {{"char", "3"}, {"char", "1"}}, stored, {3, 1}},
      {"a duplicate never fills the list", {{"char", "1"}, {"char", "1"}, {"char", "2"}}, stored, {1, 2}},
      {"a stale id never fills the list", {{"char", "1"}, {"char", "2"}, {"char", "99"}}, stored, {1, 2}},
      {"values are not trimmed", {{"char", " 1"}, {"char", "2"}}, stored, {2}},
      {"none ticked", {}, stored, {}},
      {"no store", {{"char", "1"}}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from default settings, so the pilots in the result can come only from the ticks.
    EXPECT_EQ(cfg_from_form(Cfg{}, c.ticks, c.stored).characters, c.want);
  }
}

}  // namespace
}  // namespace kestrin::domain
