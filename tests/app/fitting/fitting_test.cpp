// The fit calculator over a small universe.db: loading the dogma tables (errors, bad rows, a
// replaced file read again), the statistics fragment, and a pilot's skills from a fake ESI.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/fitting/fitting.hpp"
#include "app/fitting/fitting_page.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/token.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;

// Leaves universe.db unwritten on purpose: each test decides whether the file is missing, empty,
// without rows or filled, and then asks for statistics or for the tables themselves.
class Fitting : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_dogma_data();
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
    // Only the folder is made here. A derived fixture has to run this before writing the file, as
    // db_ is empty until then.
    db_ = core::universe_db_path();
    std::filesystem::create_directories(db_.parent_path());
  }
  void TearDown() override {
    // The file is removed as well as the loaded tables, so the next test can't pick up this one's
    // data. The error_code form keeps a failed removal from throwing out of the teardown.
    forget_dogma_data();
    std::error_code ec;
    std::filesystem::remove(db_, ec);
  }
  void write_fixture() { test::write_universe_fixture(db_, "universe_dogma.sql"); }
  // Folds both outcomes into one string, so a single comparison covers either. The prefix keeps an
  // error from passing for a fragment, and a failure prints the message itself.
  std::string stats_or_error(std::string_view eft, std::string_view pilot = "all5") {
    auto html = fit_stats(eft, pilot);
    return html ? *html : "error: " + html.error();
  }

  std::filesystem::path db_;
};

TEST_F(Fitting, LoadFailuresAndAReplacedFileReadAgain) {
  std::filesystem::remove(db_);
  // With no file the load has to fail with SQLite's own message. The check after it matters
  // because an ordinary SQLite open would create an empty file, and the next attempt would then
  // fail for another reason.
  auto missing = fit_stats("[Rifter]", "all5");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("unable to open database file"), std::string::npos) << missing.error();
  EXPECT_FALSE(std::filesystem::exists(db_)) << "a missing universe.db stays missing";

  test::write_file(db_, "");  // an empty database: the first statement's table is missing
  EXPECT_EQ(fit_stats("[Rifter]", "all5").error(), "no such table: type_attrs");

  test::write_universe_sql(db_, "");  // every table, no rows
  EXPECT_EQ(fit_stats("[Rifter]", "all5").error(), NO_FITTING_DATA);
  // Asked twice on purpose: a load that found no data must give the same answer again and not pass
  // for a finished one.
  EXPECT_EQ(fit_stats("[Rifter]", "all5").error(), NO_FITTING_DATA);

  write_fixture();  // the static data arrives: computed without a restart
  auto html = fit_stats("[Rifter, After]", "all5");
  ASSERT_TRUE(html.has_value()) << html.error();
  EXPECT_TRUE(html->starts_with("<h3>Rifter <span class=\"muted small\">After</span></h3>")) << *html;

  // Unchanged file: the same tables; a caller holding the old ones keeps them after a change.
  const auto held = dogma_data();
  EXPECT_EQ(dogma_data(), held);
  // Changing the file is enough: the next call notices it and loads again, and without effects
  // that load ends in the same message as the empty tables did.
  test::run_universe_sql(db_, "DELETE FROM dogma_effects");
  EXPECT_EQ(dogma_data()->error(), NO_FITTING_DATA);
  // The earlier load still answers, so a calculation under way isn't cut off by a new file. The
  // lookup in lower case also shows that names match whatever their case.
  EXPECT_TRUE(held->has_value());
  EXPECT_NE((*held)->type_by_name("rifter"), std::nullopt);
}

TEST_F(Fitting, TablesSkipBadRowsAndFirstUsersShareOneLoad) {
  write_fixture();
  // All eight places exist before the threads start. Each thread writes its own and the vector
  // never grows, so they need no lock among themselves.
  std::vector<std::shared_ptr<const DogmaLoad>> got(8);
  {
    // The inner block is what makes the reads below sound: each jthread joins when the vector is
    // destroyed, so every slot is filled by then.
    std::vector<std::jthread> users;
    for (auto& slot : got) users.emplace_back([&slot] { slot = dogma_data(); });
  }
  // The same pointer in every slot means that users arriving together got one load, not one each.
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  ASSERT_TRUE(got[0]->has_value()) << got[0]->error();
  // A reference into the load that got[0] owns, so it stays good for as long as the vector does.
  const domain::DogmaTables& t = **got[0];

  // These effects have no usable modifiers. The effect itself has to stay in the tables with an
  // empty list, which is different from attribute 9999 below, where the row as a whole is left
  // out.
  for (std::int64_t id : {6010, 6011, 6012, 6013}) {
    ASSERT_NE(t.effect(id), nullptr) << id;
    EXPECT_TRUE(t.effect(id)->modifiers.empty()) << id;
  }
  ASSERT_NE(t.effect(6001), nullptr);
  // The counterpart to the four above: a well-formed effect keeps its modifiers and its category.
  EXPECT_EQ(t.effect(6001)->modifiers.size(), 3u);
  EXPECT_EQ(t.effect(6001)->category, 1);
  EXPECT_EQ(t.attr(9999), nullptr) << "a row whose flag isn't an integer is skipped";
  ASSERT_NE(t.attr(51), nullptr);
  EXPECT_FALSE(t.attr(51)->stackable);
  // Case is ignored, but the space after the name in the next check is not trimmed, so that one
  // finds nothing.
  EXPECT_EQ(t.type_by_name("125MM GATLING AUTOCANNON II"), 2873);
  EXPECT_EQ(t.type_by_name("Rifter "), std::nullopt);
  EXPECT_EQ(t.skill_types().size(), 4u);
  EXPECT_EQ(t.required_skill_ids(2873).size(), 2u);
}

TEST_F(Fitting, StatisticsOfAFitWithAllSkillsAtFive) {
  write_fixture();
  // One fit that touches every part of the fragment: a turret and a launcher with charges, a
  // damage control, an active booster, a rig that takes calibration, and drones after the blank
  // line.
  const std::string html = stats_or_error(
      "[Rifter, Golden]\n125mm Gatling AutoCannon II, EMP S\nLight Missile Launcher II, Scourge Light Missile\n"
      "Damage Control II\nSmall Shield Booster II\nSmall Core Defense Field Extender I\n\nHobgoblin II x2\n");
  // The figures can be followed by hand. Shield resistances average 30.625%, so 450 / 0.69375
  // gives 649 EHP; armor is 350 / 0.66 = 530 and hull 350 / 0.9 = 389. The capacitor peaks at 2.5
  // x 250 / 125 = 5.0 GJ/s against 6.7 used, so it runs dry. Sums are taken before rounding, which
  // is why 13, 2 and 15 stand beside 31 DPS.
  EXPECT_EQ(
      html,
      "<h3>Rifter <span class=\"muted small\">Golden</span></h3>"
      "<p class=\"good\"><b>All skills V</b> can fly this fit.</p>\n"
      "        <table><tbody><tr><td>CPU</td><td class=\"num \">79.0 / 130.0 tf</td></tr><tr><td>Powergrid</td><td "
      "class=\"num \">14.0 / 41.0 MW</td></tr><tr><td>Calibration</td><td class=\"num \">100.0 / 400.0 "
      "</td></tr></tbody></table>\n"
      "        <table><thead><tr><th></th><th class=\"num\">HP</th><th class=\"num\">EM</th><th "
      "class=\"num\">Thermal</th><th class=\"num\">Kinetic</th><th class=\"num\">Explosive</th><th "
      "class=\"num\">EHP</th></tr></thead>\n"
      "        <tbody><tr><td>Shield</td><td class=\"num\">450</td><td class=\"num\">12.5%</td><td "
      "class=\"num\">20.0%</td><td class=\"num\">40.0%</td><td class=\"num\">50.0%</td><td "
      "class=\"num\"><b>649</b></td></tr><tr><td>Armor</td><td class=\"num\">350</td><td class=\"num\">66.0%</td><td "
      "class=\"num\">35.0%</td><td class=\"num\">25.0%</td><td class=\"num\">10.0%</td><td "
      "class=\"num\"><b>530</b></td></tr><tr><td>Hull</td><td class=\"num\">350</td><td class=\"num\">40.0%</td><td "
      "class=\"num\">0.0%</td><td class=\"num\">0.0%</td><td class=\"num\">0.0%</td><td "
      "class=\"num\"><b>389</b></td></tr><tr class=\"total\"><td><b>Total</b></td><td class=\"num\">1,150</td><td "
      "colspan=\"4\"></td><td class=\"num\"><b>1,568</b></td></tr></tbody></table>\n"
      "        <h3>Capacitor</h3><p><b class=\"bad\">Lasts 1m 31s</b> <span class=\"muted small\">250 GJ, recharges "
      "in 125 s; uses 6.7 GJ/s, peak recharge 5.0 GJ/s</span></p><h3>Damage</h3><p><b>31 DPS</b> <span "
      "class=\"muted small\">turrets 13 · missiles 2 · drones 15 · volley 54</span></p><p class=\"small\">EM 11 · "
      "Thermal 15 · Kinetic 5 · Explosive 0</p>\n"
      "        <p class=\"muted small\">EHP is against even damage across the four types. Modules with an active "
      "effect (hardeners, propulsion, repairers, weapons) count as active; /offline ones as offline. Capacitor: "
      "steady use of every active module (cap boosters, neutralisers aimed at you, and remote help left out). DPS "
      "is sustained, reloads left out; drones as many as bandwidth and your active-drone limit allow.</p>");
}

TEST_F(Fitting, OfflineModulesUnloadedWeaponsAndDroneLimits) {
  write_fixture();
  // The body goes under a fixed header line, and every string in shows has to turn up somewhere in
  // the fragment. The order and whatever stands between them are left open.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> shows;
  };
  // A Damage Control takes 30 CPU and each launcher 25: four launchers reach 130 exactly, a fifth
  // makes 155. Five Hobgoblins give 5 x 7.5 = 37.5, shown as 38, also for the largest 64-bit
  // count, which must not overflow. In the mixed fit two Hammerheads use 20 of the bandwidth and
  // two Hobgoblins the last 10, so 30 + 15 = 45 DPS and the Warriors stay behind. Among unknown
  // names, Bar comes last because lines with a count are listed after the modules.
  const Case cases[] = {
      {"offline: calibration counts, CPU, power, capacitor and damage don't",
       "125mm Gatling AutoCannon II, EMP S /offline\nSmall Shield Booster II /offline\n"
       "Small Core Defense Field Extender I /offline",
       {"0.0 / 130.0 tf", "0.0 / 41.0 MW", "100.0 / 400.0 </td>", "<b class=\"good\">Stable at 100%</b>",
        "<p class=\"muted small\">No loaded weapons or drones that deal damage.</p>"}},
      {"a turret without a charge deals nothing",
       "125mm Gatling AutoCannon II",
       {"No loaded weapons or drones that deal damage."}},
      {"CPU exactly at the output is not over",
       "Damage Control II\nLight Missile Launcher II\nLight Missile Launcher II\nLight Missile Launcher II\n"
       "Light Missile Launcher II",
       {"<td class=\"num \">130.0 / 130.0 tf</td>"}},
      {"one more is",
       "Damage Control II\nLight Missile Launcher II\nLight Missile Launcher II\n"
       "Light Missile Launcher II\nLight Missile Launcher II\nLight Missile Launcher II",
       {"<td class=\"num bad\">155.0 / 130.0 tf</td>"}},
      // Bandwidth 30: Hammerheads (10 each, 15 DPS) for three; Hobgoblins (5, 7.5 DPS) up to the limit of 5.
      {"held back by bandwidth", "Hammerhead II x5", {"<b>45 DPS</b>", "drones 45 · volley 0"}},
      {"held back by the limit", "Hobgoblin II x6", {"<b>38 DPS</b>", "drones 38 · volley 0"}},
      {"best first, those that no longer fit skipped",
       "Warrior II x2\nHobgoblin II x2\nHammerhead II x2",
       {"<b>45 DPS</b>"}},
      {"a huge count", "Hobgoblin II x9223372036854775807", {"<b>38 DPS</b>"}},
      {"names that match nothing, in fit order",
       "Foo\n125mm Gatling AutoCannon II, Bad Ammo\nBar x3\nBaz",
       {"<p class=\"warnc\">Not recognised (left out): Foo, Bad Ammo, Baz, Bar</p>"}},
  };
  for (const auto& c : cases) {
    const std::string html = stats_or_error("[Rifter, Case]\n" + c.body);
    // A failure prints the case, the string looked for and the whole fragment, as the loop gives
    // no other hint of which case it was.
    for (const auto& s : c.shows) EXPECT_NE(html.find(s), std::string::npos) << c.what << ": " << s << "\n" << html;
  }
  // A pilot that isn't a number gets a message of its own. The next two are faults of the fit: an
  // unknown hull is named back to the user, and a missing header gets an example of one.
  EXPECT_EQ(stats_or_error("[Rifter]\n", "abc"), "error: Pick a pilot.");
  EXPECT_EQ(stats_or_error("[Rifterr]\n"), "error: Unknown ship: Rifterr");
  EXPECT_EQ(stats_or_error("Rifter"), "error: A fit starts with a line like [Rifter, My Rifter].");
}

// Adds two logged-in pilots and a fake ESI to the calculator's fixture: Alpha's skills can be
// read, Beta's can't.
class FittingPilot : public Fitting {
 protected:
  void SetUp() override {
    // The base has to go first, because it sets the path that write_fixture writes to and clears
    // what earlier tests loaded.
    Fitting::SetUp();
    write_fixture();
    // The markup in the name must come out escaped in each of the places where the fragment uses
    // it.
    test::store_pilots({test::pilot(1001, "Alpha <Ace>", {"esi-skills.read_skills.v1"}, "", true),
                        test::pilot(1002, "Beta", {"esi-skills.read_skills.v1"})});
    // Skill 3301 at III is one level short for the turret, and its prerequisite is missing from
    // the answer altogether. A skill that isn't listed counts as untrained.
    esi.on("GET", "/characters/1001/skills", FakeReply::json(R"({"skills":[{"skill_id":3301,"trained_skill_level":3},
                                         {"skill_id":3329,"trained_skill_level":1}]})"));
    esi.on("GET", "/characters/1002/skills", FakeReply::json(R"({"error":"skills are down"})", 500));
  }

  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  core::ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
};

TEST_F(FittingPilot, SkillsFromEsiAndTheirErrors) {
  const std::string fit = "[Rifter, P]\n125mm Gatling AutoCannon II, EMP S";
  EXPECT_NE(stats_or_error(fit, "all5").find("<b>All skills V</b> can fly this fit."), std::string::npos);
  // An empty pilot means the same as all5, so a form posted without a choice still gets numbers.
  EXPECT_NE(stats_or_error(fit, "").find("<b>All skills V</b> can fly this fit."), std::string::npos);
  // Checked before a real pilot is used, since the calls after this one do make requests.
  EXPECT_EQ(esi.total(), 0) << "all skills at V ask ESI nothing";

  // Small Projectile Turret at III of IV, and its prerequisite Gunnery II untrained: both, by id.
  const std::string html = stats_or_error(fit, "1001");
  EXPECT_NE(html.find("<p class=\"bad\"><b>Alpha &lt;Ace&gt;</b> needs: Gunnery 2, Small Projectile Turret 4</p>"
                      "<p class=\"muted small\">The numbers below use Alpha &lt;Ace&gt;'s current skills anyway.</p>"),
            std::string::npos)
      << html;
  // Without Gunnery trained the turret keeps its base rate: 24.2 per 2 s.
  EXPECT_NE(html.find("turrets 12 · volley 24"), std::string::npos) << html;
  ASSERT_EQ(esi.count("GET", "/characters/1001/skills"), 1);
  // The request has to carry the token of the pilot whose skills are asked for.
  EXPECT_EQ(esi.requests("GET", "/characters/1001/skills")[0].header("Authorization"), "Bearer at-1001");

  // When the skills can't be read there are no numbers at all, rather than numbers for untrained
  // skills, and the message names the pilot and keeps ESI's own words.
  EXPECT_EQ(stats_or_error(fit, "1002"),
            "error: Couldn't read Beta's skills: ESI 500 on /characters/1002/skills: skills are down");
  // Compared with what the client itself says for an unknown id, so the test shows that its text
  // is passed on unchanged and doesn't fix the wording.
  EXPECT_EQ(stats_or_error(fit, "4242"), "error: " + core::character_esi(4242).error());
}

}  // namespace
}  // namespace kestrin::app
