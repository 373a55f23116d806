// Gank watch settings and area: the strict settings reader and the area on a small map.
#include <gtest/gtest.h>

#include "domain/gank_area.hpp"

namespace kestrin::domain {
namespace {

using nlohmann::json;

TEST(GankCfg, ReaderTakesAllOrNothing) {
  struct Case {
    const char* what;
    json stored;
    std::int32_t jumps;  // expected jumps; 10 means the defaults throughout
  };
  // Types are strict: 5.0 is refused for an integer field although its value is whole, and
  // 3,000,000,000 does not fit 32 bits. One bad field discards the valid jumps of 5 beside it. An
  // array fills the fields in order and may stop early, but ten entries exceed the nine fields. 45
  // is kept as stored, since limits are applied when the area is built.
  const Case cases[] = {
      {"jumps 5", {{"jumps", 5}}, 5},
      {"jumps 5.0", {{"jumps", 5.0}}, 10},
      {"jumps as text", {{"jumps", "5"}}, 10},
      {"jumps above 32 bits", {{"jumps", 3'000'000'000LL}}, 10},
      {"min_group -1", {{"jumps", 5}, {"min_group", -1}}, 10},
      {"never with a text", {{"jumps", 5}, {"never", {1, "x"}}}, 10},
      {"unclamped 45", {{"jumps", 45}}, 45},
      {"array by position", json::array({true, "Jita", 7}), 7},
      {"array of ten", json::array({false, "", 1, 2, 3, json::array(), json::array(), 1, 2, 0}), 10},
      {"null", nullptr, 10},
  };
  for (const auto& c : cases) {
    Cfg cfg = cfg_from_json(c.stored).value_or(Cfg{});
    EXPECT_EQ(cfg.jumps, c.jumps) << c.what;
    // Comparing the whole struct shows that a refused read leaves no field half taken over.
    if (c.jumps == 10) {
      EXPECT_EQ(cfg, Cfg{}) << c.what;
    }
  }
  Cfg d;
  // An empty object is a successful read, unlike null: missing fields take their defaults.
  EXPECT_EQ(cfg_from_json(json::object()).value(), d);
  EXPECT_EQ(d.days, 90);
  EXPECT_EQ(d.min_group, 2u);
  EXPECT_EQ(d.alert_jumps, 3);
  EXPECT_EQ(d.alert_hours, 2);

  Cfg full{true, "Uedama", 7, 30, 4, {1, 2}, {3}, 0, 5};
  // What the writer produces must pass the strict reader unchanged, or saved settings would fall
  // back to defaults on the next read.
  EXPECT_EQ(cfg_from_json(cfg_to_json(full)).value(), full);
}

// 1 Jita (0.95) - 2 Perimeter (1.0) - 3 Lowsec (0.3) - 4 Far (0.5), and 5 Island (0.9) ungated.
StarMap small_map() {
  StarMap m;
  auto add = [&](std::int64_t id, std::string name, std::int64_t region, double sec) {
    m.systems[id] = SolarSystem{id, std::move(name), 0, region, "", sec, std::nullopt};
  };
  add(1, "Jita", 10, 0.95);
  add(2, "Perimeter", 10, 1.0);
  add(3, "Lowsec", 20, 0.3);
  add(4, "Far", 30, 0.5);
  add(5, "Island", 40, 0.9);
  // A link works in both directions: searches from Lowsec reach Perimeter although the link was
  // added from 2 to 3.
  m.neighbours.add_link(1, 2);
  m.neighbours.add_link(2, 3);
  m.neighbours.add_link(3, 4);
  return m;
}

TEST(GankArea, AroundACentre) {
  const StarMap map = small_map();
  Cfg cfg;
  cfg.center = " jita ";
  // The name is matched without regard to case or outer spaces. The last argument is a fallback
  // system id for when no name is set.
  auto a = gank_area_on_map(map, cfg, gank_center_name(cfg), std::nullopt);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->center, "Jita");
  // Far is three jumps away through Lowsec. Low-sec systems are crossed but not listed, which also
  // keeps region 20 out, while security 0.5 is enough to be listed. Island has no link, so it is
  // never reached.
  EXPECT_EQ(a->systems, (std::set<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(a->regions, (std::vector<std::int64_t>{10, 30}));
  EXPECT_EQ(a->alert_systems, (std::map<std::int64_t, std::int32_t>{{1, 0}, {2, 1}, {4, 3}}));
  // The key carries the centre id, the jumps and the days, so changing one of them gives a
  // different key.
  EXPECT_EQ(a->key, "v2:1:10:90");

  cfg.center = "  Nowhere ";
  // A name that is not found is an error even though the fallback id 1 exists; the fallback does
  // not cover up a typing mistake.
  EXPECT_EQ(gank_area_on_map(map, cfg, gank_center_name(cfg), 1).error(), "No system called Nowhere.");
  cfg.center = "";
  EXPECT_EQ(gank_area_on_map(map, cfg, "", std::nullopt).error(),
            "Set the area (Around) in the settings below: no industry home is known yet.");
  // A fallback id that is not on the map is treated like none.
  EXPECT_EQ(gank_area_on_map(map, cfg, "", 99).error(),
            "Set the area (Around) in the settings below: no industry home is known yet.");
  EXPECT_EQ(gank_area_on_map(map, cfg, "", 2)->center, "Perimeter");
}

TEST(GankArea, RadiusClampsAndAlertLimits) {
  const StarMap map = small_map();
  struct Case {
    const char* what;
    std::string centre;
    std::int32_t jumps, alert_jumps;
    std::set<std::int64_t> systems;
    std::size_t alert_count;
    std::string key;
  };
  // Jumps are held to 0 through 30, and the key shows the limited value, not the stored one. The
  // alert reach is separate from the area radius: with 0 jumps the area is Jita alone while the
  // alert still covers three systems. An alert reach of 0 or less switches alerts off, centre
  // included. A low-sec centre with 0 jumps gives an empty area, not an error.
  const Case cases[] = {
      {"45 uses 30", "Jita", 45, 3, {1, 2, 4}, 3, "v2:1:30:90"},
      {"-3 is the centre alone", "Jita", -3, 0, {1}, 0, "v2:1:0:90"},
      {"one jump, alert off", "Jita", 1, -2, {1, 2}, 0, "v2:1:1:90"},
      {"alert 25 reaches 10", "Jita", 0, 25, {1}, 3, "v2:1:0:90"},
      {"low-sec centre", "Lowsec", 1, 1, {2, 4}, 2, "v2:3:1:90"},
      {"low-sec centre alone", "Lowsec", 0, 0, {}, 0, "v2:3:0:90"},
  };
  for (const auto& c : cases) {
    Cfg cfg;
    cfg.jumps = c.jumps;
    cfg.alert_jumps = c.alert_jumps;
    auto a = gank_area_on_map(map, cfg, c.centre, std::nullopt);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->systems, c.systems) << c.what;
    EXPECT_EQ(a->alert_systems.size(), c.alert_count) << c.what;
    EXPECT_EQ(a->key, c.key) << c.what;
  }
  Cfg thirty;
  thirty.days = 30;
  EXPECT_EQ(gank_area_on_map(map, thirty, "Jita", std::nullopt)->key, "v2:1:10:30");
}

}  // namespace
}  // namespace kestrin::domain
