// Reading zKillboard records: decoding, gank and fight rules, CONCORD kills, area selection.
#include <gtest/gtest.h>

#include "domain/gank_killmail.hpp"

namespace kestrin::domain {
namespace {

using nlohmann::json;

// Builds zKillboard-like records from small helpers and runs them through the decoder, the gank
// and fight rules, the CONCORD rule and the area selection. A record carries the killmail either
// under "esi" or flat with "zkb" beside its fields, and this helper makes both shapes from one
// killmail. The labels given here drive the gank and fight rules, while the attackers decide who
// is counted. Tests change one field at a time to show which ones a record cannot do without.
json record(json killmail, json labels, bool under_esi = true) {
  json zkb = {{"totalValue", 1.5e8}, {"labels", std::move(labels)}};
  if (under_esi) return {{"esi", std::move(killmail)}, {"zkb", std::move(zkb)}};
  killmail["zkb"] = std::move(zkb);
  return killmail;
}

// The victim has no alliance_id, so results read from this killmail show 0 for it.
json killmail(json id, json attackers) {
  return {{"killmail_id", std::move(id)},
          {"killmail_time", "2026-03-01T10:00:00Z"},
          {"solar_system_id", 30002768},
          {"attackers", std::move(attackers)},
          {"victim", {{"character_id", 77}, {"corporation_id", 98}}}};
}

json pilot(json id, json sec) {
  return {{"character_id", std::move(id)}, {"corporation_id", 500}, {"security_status", std::move(sec)}};
}

TEST(GankKillmail, DecodeInBothShapes) {
  // Only 5 and 6 survive: an id of 0, a missing id and the float 5.0 are each dropped without
  // failing the whole kill.
  json attackers = {pilot(5, -9.9), pilot(0, 0), {{"corporation_id", 1}}, pilot(5.0, 0), pilot(6, 1)};
  for (bool under_esi : {true, false}) {
    auto k = decode_killmail(record(killmail(11, attackers), json::array(), under_esi));
    ASSERT_TRUE(k) << under_esi;
    EXPECT_EQ(*k, (Killmail{11, "2026-03-01T10:00:00Z", 30002768, 1.5e8, {{5, 500, 0}, {6, 500, 0}}}));
  }
  // A flat record may have an "esi" key of its own. When that is not an object, the killmail is
  // still read from the top level.
  json esi_text = killmail(11, attackers);
  esi_text["esi"] = "not an object";
  EXPECT_TRUE(decode_killmail(record(esi_text, json::array(), false)));

  // Unlike a bad attacker, a bad killmail id rejects the record: zero, a float, or no id at all.
  for (json id : {json(0), json(11.0), json()}) {
    json km = killmail(id, attackers);
    if (id.is_null()) km.erase("killmail_id");
    EXPECT_FALSE(decode_killmail(record(km, json::array()))) << id;
  }
  json timeless = killmail(11, attackers);
  timeless["killmail_time"] = 5;
  EXPECT_FALSE(decode_killmail(record(timeless, json::array())));
}

TEST(GankKillmail, GankAndFightRules) {
  struct Case {
    const char* what;
    json labels;
    json attackers;
    bool gank;
    bool fight;
  };
  // The "ganked" label is enough by itself, whatever the security status. Otherwise the kill needs
  // the highsec label and an attacker with a character at -5 or lower, so -4.99 falls through to a
  // fight. A gank is never also a fight, and a fight needs the "pvp" label and at least one pilot.
  const Case cases[] = {
      {"no labels", json::array(), {pilot(5, -9)}, false, false},
      {"ganked and pvp", {"ganked", "pvp"}, {pilot(5, 2)}, true, false},
      {"highsec, -5 integer", {"loc:highsec"}, {pilot(5, -5)}, true, false},
      {"highsec, -4.99", {"loc:highsec", "pvp"}, {pilot(5, -4.99)}, false, true},
      {"highsec, no character", {"loc:highsec"}, {{{"security_status", -10}}}, false, false},
      {"case matters", {"Ganked"}, {pilot(5, 0)}, false, false},
      {"pvp, NPCs only", {"pvp"}, {pilot(0, -10)}, false, false},
  };
  for (const auto& c : cases) {
    json r = record(killmail(11, c.attackers), c.labels);
    EXPECT_EQ(is_gank(r), c.gank) << c.what;
    EXPECT_EQ(fight_from_killmail(r).has_value(), c.fight) << c.what;
  }
  auto f = fight_from_killmail(record(killmail(11, {pilot(5, 0), pilot(0, 0), pilot(6, 0)}), {"pvp"}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->attackers, (std::vector<std::int64_t>{5, 6}));
}

TEST(GankKillmail, ConcordKillsOfGankers) {
  json concord = {{"corporation_id", CONCORD_CORPORATION_ID}};
  auto c = concorded_from_killmail(record(killmail(11, {concord}), json::array()));
  ASSERT_TRUE(c);
  // The ids are the victim's, 77 and 98, since the one punished is the pilot CONCORD killed.
  EXPECT_EQ(*c, (Concorded{11, "2026-03-01T10:00:00Z", 30002768, 77, 98, 0}));

  json no_victim_id = killmail(11, {concord});
  no_victim_id["victim"].erase("character_id");
  EXPECT_FALSE(concorded_from_killmail(record(no_victim_id, json::array())));
  // The corporation id must be an integer in the JSON; the same number written as a float does not
  // match.
  EXPECT_FALSE(concorded_from_killmail(record(killmail(11, {{{"corporation_id", 1000125.0}}}), json::array())));
  EXPECT_FALSE(concorded_from_killmail(record(killmail(11.0, {concord}), json::array())));
  EXPECT_FALSE(concorded_from_killmail(record(killmail(11, json::array()), json::array())));
}

TEST(GankKillmail, SelectionByAreaAndCutoff) {
  Area area;
  area.systems = {1};
  // System 2 is listed only here, not in systems, and a kill there is still selected.
  area.alert_systems = {{2, 1}};
  const std::string cutoff = "2026-03-01T10:00:00Z";
  // A kill at exactly the cutoff is kept and one a second earlier is dropped, even in a watched
  // system.
  EXPECT_TRUE(gank_kill_selected({1, "2026-03-01T10:00:00Z", 2, 0, {}}, area, cutoff));
  EXPECT_FALSE(gank_kill_selected({1, "2026-03-01T09:59:59Z", 1, 0, {}}, area, cutoff));
  EXPECT_FALSE(gank_kill_selected({1, "2026-03-02T00:00:00Z", 3, 0, {}}, area, cutoff));

  json in_area = record(killmail(1, {pilot(5, 0)}), {"ganked"});
  in_area["esi"]["solar_system_id"] = 1;
  json fight = record(killmail(2, {pilot(5, 0)}), {"pvp"});
  fight["esi"]["solar_system_id"] = 1;
  json elsewhere = record(killmail(3, {pilot(5, 0)}), {"ganked"});
  // The three records share the cutoff's time, so only the other rules separate them: the second
  // is in the area but is a fight, and the third is a gank in system 30002768, outside the area.
  auto kept = select_gank_kills({in_area, fight, elsewhere}, area, cutoff);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].killmail_id, 1);
}

}  // namespace
}  // namespace kestrin::domain
