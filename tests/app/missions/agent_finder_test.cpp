// The Level 4 agent finder on a tiny star map with fake ESI standings, and the mission hulls
// check against fake type records.
#include "app/missions/agent_finder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/missions/mission_hulls.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/universe/chain_live.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "fakes/fake_server.hpp"
#include "fixtures/universe_fixture.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using test::FakeReply;

// The clock, the summaries' read time and the tracker's position all use this one instant, so
// nothing in a test is stale unless the test makes it so.
constexpr double T0 = 1'900'000'000.0;

// Alpha(1, 0.9) - Bravo(2, 0.5) - Charlie(3, 0.3) - Delta(4, 0.0); Bravo - Echo(5, 0.7).
constexpr const char* MAP_SQL = R"sql(
INSERT INTO systems VALUES (1, 'Alpha', 1, 1, 0.9, NULL), (2, 'Bravo', 1, 1, 0.5, NULL),
  (3, 'Charlie', 1, 1, 0.3, NULL), (4, 'Delta', 1, 1, 0.0, NULL), (5, 'Echo', 1, 1, 0.7, NULL);
INSERT INTO gates VALUES (1, 2), (2, 1), (2, 3), (3, 2), (3, 4), (4, 3), (2, 5), (5, 2);
INSERT INTO agents VALUES
  (10, 'Zed', 4, 'BasicAgent', 'Security', 0, 1000001, 'Navy', 500001, 'State', 0, 60000001, 1),
  (11, 'Abe', 4, 'BasicAgent', 'Security', 0, 1000001, 'Navy', 500001, 'State', 0, 60000001, 1),
  (12, 'Bravo Agent', 4, 'BasicAgent', 'Security', 0, 1000001, 'Navy', 500001, 'State', 0, 60000002, 2),
  (13, 'Charlie Agent', 4, 'BasicAgent', 'Security', 0, 1000001, 'Navy', 500001, 'State', 0, 60000003, 3),
  (14, 'Delta Agent', 4, 'BasicAgent', 'Security', 0, 1000001, 'Navy', 500001, 'State', 0, 60000004, 4),
  (15, 'Dist Agent', 4, 'BasicAgent', 'Distribution', 0, 1000001, 'Navy', 500001, 'State', 0, 60000001, 1),
  (16, 'Hidden', 4, 'BasicAgent', 'Security', 0, 1000001, 'Navy', 500001, 'State', 0, 60000005, 5),
  (17, 'Finder', 4, 'BasicAgent', 'Security', 1, 1000001, 'Navy', 500001, 'State', 0, 60000001, 1);
)sql";

// The last two arguments are both plain integers and easy to swap: the current system comes first,
// then the home location, where 0 stands for no home.
PilotSummary summary(std::string name, bool online, std::int64_t system, std::int64_t home) {
  PilotSummary s;
  s.name = std::move(name);
  s.online = online;
  s.solar_system_id = system;
  s.home_location_id = home;
  s.fetched_at = T0;
  s.skills_read = true;  // read, and no skills
  return s;
}

// Puts the finder on its own star map, pilots, live positions and ESI answers. Because all of
// these but the fake server are process-wide state, the setup both clears and fills them and the
// teardown clears them again.
class AgentFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    test::write_universe_sql(core::universe_db_path(), MAP_SQL);
    // The gate graph and the type index are dropped after the new map is written, so the next use
    // reads this file rather than a map left by another test.
    forget_gate_graph();
    forget_market_type_index();
    // Ann (main) is tracked in Alpha; Bo is online but unseen by the tracker, in Bravo; Cy is
    // offline with a home in Charlie's station; Di's home is a player structure; Ed's
    // standings fail.
    test::store_pilots({test::pilot(1001, "Ann", {}, "", true), test::pilot(1002, "Bo"), test::pilot(1003, "Cy"),
                        test::pilot(1004, "Di"), test::pilot(1005, "Ed")});
    // Ann's summary says Bravo (2) while the tracker says Alpha (1). The two differ on purpose, so
    // the page shows which source was used.
    keep_pilot_summary(1001, summary("Ann", true, 2, 0));
    keep_pilot_summary(1002, summary("Bo", true, 2, 0));
    // Cy's summary has system 1 but the home is in Charlie. An offline pilot is measured from
    // home, so Alpha must not turn up for Cy.
    keep_pilot_summary(1003, summary("Cy", false, 1, 60000003));
    // Di also has system 1 in the summary, yet ends with no position at all: the last known system
    // of an offline pilot isn't a fallback.
    keep_pilot_summary(1004, summary("Di", false, 1, 1000000000001));
    keep_pilot_summary(1005, summary("Ed", false, 1, 60000001));
    {
      // The lock covers just this write. It is released at the end of the block, before any page
      // is rendered.
      std::lock_guard lock(LIVE_CHAIN.mutex);
      // Only Ann gets an entry. Bo has none, so Bo's position has to come from the summary.
      LIVE_CHAIN.state.emplace().pilots[1001] = TrackedPilot{"", "", TrackedLocation{T0, 1, 0, false}, true};
    }
    // One pattern answers for all five pilots: Ed gets a 500, Ann gets a corporation standing and
    // a personal one, and the other three get 9.0 with the corporation that every agent of the map
    // belongs to.
    esi.handle("GET", "/characters/*", [](const test::LoggedRequest& r) {
      if (r.path == "/characters/1005/standings") return FakeReply::json(R"({"error":"standings down"})", 500);
      if (r.path == "/characters/1001/standings") {
        return FakeReply::json(R"([{"from_id":1000001,"from_type":"npc_corp","standing":9.0},
                                   {"from_id":16,"from_type":"agent","standing":-2.0}])");
      }
      return FakeReply::json(R"([{"from_id":1000001,"from_type":"npc_corp","standing":9.0}])");
    });
    // Answers with the one station it knows and leaves the other ids out, so the page has to cope
    // with a station that got no name.
    esi.handle("POST", "/universe/names", [](const test::LoggedRequest& r) {
      nlohmann::json out = nlohmann::json::array();
      for (auto id : nlohmann::json::parse(r.body)) {
        if (id.get<std::int64_t>() == 60000001)
          out.push_back({{"id", id}, {"name", "Alpha I"}, {"category", "station"}});
      }
      return FakeReply::json(out.dump());
    });
  }
  void TearDown() override {
    reset();
    std::filesystem::remove(core::universe_db_path());
    forget_gate_graph();
    forget_market_type_index();
  }
  // Runs before and after each test. The response cache goes first, since a standings answer kept
  // from another test would be used in place of this test's handlers.
  void reset() {
    core::clear_esi_response_cache();
    std::lock_guard lock(LIVE_CHAIN.mutex);
    LIVE_CHAIN.state.reset();
    forget_pilot_summaries();
  }

  // The part of the page from the pilot's agents paragraph to the next pilot's.
  static std::string section_of(const std::string& html, std::int64_t id) {
    // Gives an empty string when the pilot has no paragraph. A check that something is absent then
    // passes by itself, so pair it with a check that something is present in the same section.
    auto from = html.find("id=\"agents-" + std::to_string(id) + "\"");
    if (from == std::string::npos) return "";
    // The search starts one character on, and the last pilot on the page has no next marker, so
    // that section runs to the end of the html.
    auto to = html.find("class=\"agent-pilot\"", from + 1);
    return html.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }

  core::ScopedClock clock{[] { return T0; }};
  // Must stay declared before the endpoints: members are built in order, and the endpoints'
  // initializer reads this server's address.
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
};

// Numbers are cut to the range 0 to 30, while text that isn't a whole 32-bit number gives no value
// at all. So 2147483648, one past the largest, is refused, but -2147483648 still fits and becomes
// 0.
TEST(ParseJumps, TrimsClampsAndRefuses) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"-3", 0},
      {"99", 30},
      {" 7 ", 7},
      {"+12", 12},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
      {"99999999999", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483648", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_jumps(text), want) << text;
}

TEST_F(AgentFinderTest, RosterPositionsAndCandidates) {
  // Ten jumps and every security band take in the whole map, so an agent missing from a section
  // was left out for some other reason than distance or security.
  const std::string html = render_agent_finder({{"jumps", "10"}, {"security", "all"}});

  // Roster: Ed's standings couldn't be read, with why in the note; only qualifying pilots get a link.
  EXPECT_NE(html.find("<tr><td>Ed</td><td class=\"\">-</td><td>Couldn't be read.</td><td></td><td class=\"num\">0 of "
                      "18</td></tr>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<p class=\"bad small\">Ed: ESI 500 on /characters/1005/standings: standings down</p>"),
            std::string::npos);
  // Ann's 9.0 is over the 5.0 needed and earns a link to the section below. Ed's standings are
  // unknown, so no link may point to a section for Ed.
  EXPECT_NE(html.find("<a href=\"#agents-1001\">Ann</a>"), std::string::npos);
  EXPECT_EQ(html.find("#agents-1005"), std::string::npos);
  // The standing of 9.0 is enough with no skill trained, which is why the text names level 0.
  EXPECT_NE(html.find("Connections 0 reaches 5.0 with Navy"), std::string::npos);
  // The pilots have no skills and MAP_SQL inserts no hull types, so none of the 18 listed hulls
  // counts as flyable.
  EXPECT_NE(html.find("0 of 18"), std::string::npos);

  const std::string ann = section_of(html, 1001);
  // Alpha is the tracker's system. Had the summary won, this would read Bravo (0.5).
  EXPECT_NE(ann.find("Alpha (0.9), measured from the tracker"), std::string::npos);
  // Same system, same jumps: by agent name. The locator agent and the other division are left out.
  ASSERT_NE(ann.find("Abe"), std::string::npos);
  // Zed has the lower id and is inserted first, so neither id order nor table order would put Abe
  // ahead.
  EXPECT_LT(ann.find("Abe"), ann.find("Zed"));
  EXPECT_EQ(ann.find("Finder"), std::string::npos);
  EXPECT_EQ(ann.find("Dist Agent"), std::string::npos);
  // A personal -2.0 hides the agent despite the corporation's 9.0.
  EXPECT_EQ(ann.find("Hidden"), std::string::npos);
  // Pins the order of the cells as well as the values: station, agent, corporation, faction, then
  // the standing that lets the pilot in.
  EXPECT_NE(ann.find("<td>Alpha I</td><td>Abe</td><td>Navy</td><td>State</td><td class=\"good\">Navy 9.0</td>"),
            std::string::npos);
  EXPECT_NE(ann.find("<td>60000002</td>"), std::string::npos);  // no name known: the id

  // Bo is online but not tracked, so the summary's system 2 is used and the page words the source
  // differently.
  EXPECT_NE(section_of(html, 1002).find("Bravo (0.5), measured from where they are"), std::string::npos);
  // The counterpart of Ann's check: Bo has no personal standing with agent 16, so the same agent
  // is listed. This shows that Ann's -2.0 hid it and not the filters.
  EXPECT_NE(section_of(html, 1002).find("Hidden"), std::string::npos);
  EXPECT_NE(section_of(html, 1003).find("Charlie (0.3), measured from their home station"), std::string::npos);
  EXPECT_NE(section_of(html, 1004).find("No current system or home station, so their agents stay hidden."),
            std::string::npos);
  // The station names for all the pilots' sections are asked for in one request, not one per pilot
  // or per agent.
  EXPECT_EQ(esi.count("POST", "/universe/names"), 1);
}

TEST_F(AgentFinderTest, TheRosterIsKeptUntilASummaryOrAStandingsAnswerChanges) {
  // ESI's standings answers are cached for an hour.
  std::atomic<double> ann_standing{9.0};
  // Takes the place of the fixture's standings handler. Only Ann's value can change during the
  // test; the others stay at 1.0, short of 5.0, so Ann is the only pilot with a link.
  esi.handle("GET", "/characters/*", [&](const test::LoggedRequest& r) {
    const double standing = r.path == "/characters/1001/standings" ? ann_standing.load() : 1.0;
    // The expiry lies far beyond the fixed clock, so an answer never ages out here and a new one
    // is fetched only after the cache is cleared.
    return FakeReply::json(fmt::format(R"([{{"from_id":1000001,"from_type":"npc_corp","standing":{}}}])", standing))
        .header("Expires", "Wed, 21 Oct 2099 07:28:00 GMT");
  });
  const QueryMap query{{"jumps", "10"}};
  const PageParts first = agent_finder_parts(query);
  ASSERT_TRUE(first.kept);
  EXPECT_NE(first.kept->find("<a href=\"#agents-1001\">Ann</a>"), std::string::npos) << *first.kept;
  EXPECT_NE(first.tail.find("id=\"agents-1001\""), std::string::npos);
  const PageParts again = agent_finder_parts(query);
  // Compares pointers, not text: the second call must hand out the very same kept rows, whereas an
  // equal copy would fail.
  EXPECT_EQ(again.kept, first.kept);
  EXPECT_EQ(again.text(), first.text());
  // Another request's thread is handed the same rows (they are compressed once for all).
  std::shared_ptr<const std::string> elsewhere;
  // The thread is joined at once, so the pointer it wrote can be read on the next line without a
  // lock.
  std::thread([&] { elsewhere = agent_finder_parts(query).kept; }).join();
  EXPECT_EQ(elsewhere, first.kept);

  // A new answer says Ann lost the standing: the roster is drawn again.
  ann_standing = 1.0;
  // Needed for the new standing to be seen. Without it the stored answer of 9.0 would still be
  // valid and the roster would rightly stay the same.
  core::clear_esi_response_cache();
  const PageParts dropped = agent_finder_parts(query);
  // The first result is still held here, so its address can't be reused and a different pointer
  // does mean a new drawing.
  EXPECT_NE(dropped.kept, first.kept);
  EXPECT_EQ(dropped.kept->find("#agents-1001"), std::string::npos) << *dropped.kept;
  // The tail is checked too: the link in the roster and the section it leads to have to disappear
  // together.
  EXPECT_EQ(dropped.tail.find("id=\"agents-1001\""), std::string::npos);

  // A summary read since, in which Bo's skills didn't answer: drawn again.
  PilotSummary unread = summary("Bo", true, 2, 0);
  unread.skills_read = false;
  // Storing the summary is the only change here. The standings cache is left alone, so it is the
  // summary that makes the roster be drawn again.
  keep_pilot_summary(1002, unread);
  const PageParts bo = agent_finder_parts(query);
  EXPECT_NE(bo.kept, dropped.kept);
  EXPECT_NE(bo.kept->find("<tr><td>Bo</td><td class=\"\">-</td><td>Couldn't be read.</td>"), std::string::npos)
      << *bo.kept;

  // The pilots change (Bo renamed, the others gone): drawn again.
  test::store_pilots({test::pilot(1001, "Ann", {}, "", true), test::pilot(1002, "Bob")});
  const PageParts renamed = agent_finder_parts(query);
  // The stored summary still says Bo, so the name in the row comes from the pilot list and not
  // from the summary.
  EXPECT_NE(renamed.kept->find("<tr><td>Bob</td>"), std::string::npos) << *renamed.kept;
  EXPECT_EQ(renamed.kept->find("<tr><td>Cy</td>"), std::string::npos);
}

// An unread value must not be shown as a no. The test checks the row, the sentence above the
// agents and the note of reasons, first with nobody read and then with one pilot read.
TEST_F(AgentFinderTest, UnreadSkillsAndStandingsGiveNoVerdict) {
  // ESI didn't answer the skills of four pilots; Ed's login expired.
  for (std::int64_t id = 1001; id <= 1005; ++id) {
    // Works on a copy of the summary the setup stored, so name, system and home stay as they were
    // and only the outcome of the skills read changes.
    PilotSummary s = *pilot_summary(id);
    s.skills_read = false;
    // The id makes each message different. The page still has to see them as one cause, which it
    // later shows as a single note for 4 reads.
    s.failed_reads["/skills"] = fmt::format("ESI unreachable on /characters/{}/skills: no answer within 12 s", id);
    if (id == 1005) {
      // Ed has no failed read, just the expired login, so the reason shown must come from that
      // flag.
      s.failed_reads.clear();
      s.login_expired = true;
    }
    keep_pilot_summary(id, std::move(s));
  }
  const std::string html = render_agent_finder({});
  for (const auto& name : {"Ann", "Bo", "Cy", "Di", "Ed"}) {
    // The last cell is a dash here, while Ed's row in the roster test says 0 of 18: there the
    // skills were read and found empty, here they are unknown.
    EXPECT_NE(html.find(fmt::format("<tr><td>{}</td><td class=\"\">-</td><td>Couldn't be read.</td><td></td><td "
                                    "class=\"num\">-</td></tr>",
                                    name)),
              std::string::npos)
        << name << html;
  }
  EXPECT_EQ(html.find(" of 18"), std::string::npos);
  // This sentence would be a verdict on all the pilots, which nobody can give when none of them
  // was read.
  EXPECT_EQ(html.find("No pilot can take a level-4 agent yet"), std::string::npos);
  EXPECT_NE(html.find("<p>Which pilot can take a level-4 agent isn't known: no pilot's standings and skills could be "
                      "read.</p>"),
            std::string::npos);
  // Why, once: the four silent reads as one note, the expired login as another.
  EXPECT_NE(html.find("<p class=\"bad small\">Ann, Bo, Cy, Di: ESI unreachable on 4 reads: no answer within 12 s</p>"
                      "<p class=\"bad small\">Ed: <a href=\"/access\">Login expired. Add the character again.</a></p>"),
            std::string::npos)
      << html;
  EXPECT_EQ(esi.requests().size(), 0u) << "no standings are asked for without the skills";

  // One pilot read and short of 5.0 among the unread: no pilot known to qualify.
  esi.handle("GET", "/characters/*", [](const test::LoggedRequest&) {
    return FakeReply::json(R"([{"from_id":1000001,"from_type":"npc_corp","standing":1.0}])");
  });
  // Ann's summary is replaced by one whose skills were read, while the other four stay unread. Her
  // 1.0 is a real no, so her row says so and the sentence is limited to the pilots that were read.
  keep_pilot_summary(1001, summary("Ann", true, 2, 0));
  const std::string some = render_agent_finder({});
  EXPECT_NE(some.find("<p>No pilot whose standings and skills were read can take a level-4 agent yet."),
            std::string::npos)
      << some;
  EXPECT_NE(some.find("<tr><td>Ann</td><td class=\"\">No</td>"), std::string::npos);
}

TEST_F(AgentFinderTest, FiltersOfTheForm) {
  // The texts in shown are looked for on the whole page, those in hidden only in Ann's section,
  // because other pilots stand elsewhere. With 0 jumps Bo, in Bravo, still lists Bravo Agent.
  struct Case {
    QueryMap query;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // Security 0.5 counts as high and 0.3 as low, while 0.0 is neither and shows only under all.
  // Jumps of -3 become 0, which leaves Ann just Alpha, and a division in lower case still picks
  // Security.
  const Case cases[] = {
      // Defaults: 10 jumps, high-sec keeps 0.5, Security only.
      {{},
       {"Bravo Agent", "within 10 jumps, high-sec, Security", "value=\"Security\" selected"},
       {"Charlie Agent", "Delta Agent"}},
      {{{"security", "low"}}, {"Charlie Agent"}, {"Bravo Agent", "Delta Agent", "<td>Abe"}},
      {{{"jumps", "-3"}, {"security", "all"}}, {"within 0 jumps", "Abe"}, {"Bravo Agent"}},
      {{{"division", "security"}}, {"value=\"Security\" selected"}, {"Dist Agent"}},
      {{{"division", "all"}}, {"Dist Agent", "every division"}, {}},
  };
  for (const auto& c : cases) {
    // Despite its name this holds the whole page; Ann's part is cut out below.
    const std::string ann = render_agent_finder(c.query);
    for (const auto& s : c.shown) EXPECT_NE(ann.find(s), std::string::npos) << s;
    const std::string pilot = section_of(ann, 1001);
    for (const auto& s : c.hidden) EXPECT_EQ(pilot.find(s), std::string::npos) << s;
  }
}

// No agent in MAP_SQL sits at either of these stations, so the map can't tell their system and
// ESI's station answer has to.
TEST_F(AgentFinderTest, OfflinePilotsHomeStationFromEsi) {
  // ESI's station answer names its system "system_id"; an older stored answer with
  // "solar_system_id" still reads.
  esi.on("GET", "/universe/stations/60000777", FakeReply::json(R"({"station_id":60000777,"name":"Echo V - Moon 1",
      "system_id":5,"type_id":1529,"owner":1000001,"race_id":1,"max_dockable_ship_volume":50000000,
      "office_rental_cost":10000,"reprocessing_efficiency":0.5,"reprocessing_stations_take":0.05,
      "position":{"x":1.0,"y":2.0,"z":3.0},"services":["market"]})"));
  esi.on("GET", "/universe/stations/60000778", FakeReply::json(R"({"station_id":60000778,"solar_system_id":4})"));
  keep_pilot_summary(1004, summary("Di", false, 1, 60000777));
  keep_pilot_summary(1003, summary("Cy", false, 1, 60000778));
  const std::string html = render_agent_finder({{"jumps", "10"}, {"security", "all"}});
  // Both summaries carry system 1, so Echo and Delta can only have come from the two station
  // answers.
  EXPECT_NE(section_of(html, 1004).find("Echo (0.7), measured from their home station"), std::string::npos);
  EXPECT_NE(section_of(html, 1003).find("Delta (0.0), measured from their home station"), std::string::npos);
}

TEST_F(AgentFinderTest, NoAgentsTableShowsTheNotice) {
  // Replaces the map the setup wrote. The setup has already dropped the indexes and nothing has
  // been rendered since, so the finder meets the empty map first.
  test::write_universe_sql(core::universe_db_path(), "");
  const std::string html = render_agent_finder({});
  EXPECT_NE(html.find("The star map has no agents yet."), std::string::npos);
  // The pilots still qualify by standing and keep their sections; only the lists in them are
  // empty.
  EXPECT_NE(html.find("No agents in that radius that this pilot can take."), std::string::npos);
}

TEST(StandingsAnswer, MapsByTypeLaterEntriesWin) {
  // Agent 5 appears twice and ends at 2.5. The alliance, the entry without a type and the bare
  // number 3 match no group and are dropped without failing the rest.
  auto s = standings_from_answer(nlohmann::json::parse(R"([
      {"from_id":5,"from_type":"agent","standing":1},
      {"from_id":5,"from_type":"agent","standing":2.5},
      {"from_id":7,"from_type":"corporation","standing":3.0},
      {"from_id":8,"from_type":"npc_corp"},
      {"from_id":1.5,"from_type":"faction","standing":4.0},
      {"from_id":9,"from_type":"alliance","standing":4.0},
      {"from_id":10,"standing":4.0}, 3])"));
  EXPECT_EQ(s.agents, (std::map<std::int64_t, double>{{5, 2.5}}));
  // Both corporation and npc_corp land in this map, and an entry without a standing is kept as
  // 0.0.
  EXPECT_EQ(s.corporations, (std::map<std::int64_t, double>{{7, 3.0}, {8, 0.0}}));
  // An id of 1.5 isn't a whole number and is read as 0, but the entry itself stays.
  EXPECT_EQ(s.factions, (std::map<std::int64_t, double>{{0, 4.0}}));
}

class MissionHullsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::clear_esi_response_cache();
    // Copied before the contact is changed, since the teardown restores the settings from it. The
    // contact has to be set because without one no ESI call is made.
    saved_ = core::config();
    core::apply_access_settings(saved_.client_id, "pilot@example.invalid", saved_.callback_url);
    test::write_universe_sql(core::universe_db_path(), R"sql(
INSERT INTO market_types VALUES (987638, 'Raven', 27, 1.0), (1, 'Skill One', 1, 0.01), (2, 'Skill Two', 1, 0.01),
  (3, 'Skill Three', 1, 0.01), (4, 'Skill Four', 1, 0.01), (5, 'Skill Five', 1, 0.01), (6, 'Skill Six', 1, 0.01);
)sql");
    forget_market_type_index();
    // Each skill needs two attributes, its id and its level, and their numbers don't run in step:
    // 182 goes with 277, 1285 with 1286, but 1289 with 1287 and 1290 with 1288. Read that way, the
    // hull needs skills 1 to 6 at levels 5, 4, 3, 2, 1 and 1.
    esi.on("GET", "/universe/types/987638", FakeReply::json(R"({"dogma_attributes":[
        {"attribute_id":182,"value":1},{"attribute_id":277,"value":5},
        {"attribute_id":183,"value":2},{"attribute_id":278,"value":4},
        {"attribute_id":184,"value":3},{"attribute_id":279,"value":3},
        {"attribute_id":1285,"value":4},{"attribute_id":1286,"value":2},
        {"attribute_id":1289,"value":5},{"attribute_id":1287,"value":1},
        {"attribute_id":1290,"value":6},{"attribute_id":1288,"value":1}]})"));
  }
  void TearDown() override {
    core::apply_access_settings(saved_.client_id, saved_.contact, saved_.callback_url);
    std::filesystem::remove(core::universe_db_path());
    forget_market_type_index();
  }
  core::Config saved_;
  test::FakeServer esi;
  test::ScopedEndpoints endpoints{{{"esi", esi.url()}}};
};

TEST_F(MissionHullsTest, MissingSkillsEqualLevelsAndUnknownHulls) {
  PilotSummary none;
  auto table = mission_hulls_table(none);
  EXPECT_EQ(table.can_fly, 0);
  // Hulls missing from the star map are still listed, so the total stays 18 though just one hull
  // can be judged.
  EXPECT_EQ(table.listed, 18);
  // All six skills are missing, but the cell ends after the fourth: Skill Five and Skill Six
  // aren't named.
  EXPECT_NE(table.rows.find(
                "<tr><td>Raven</td><td class=\"\">Skill One 5, Skill Two 4, Skill Three 3, Skill Four 2</td>"
                "</tr>"),
            std::string::npos);
  EXPECT_NE(table.rows.find("<tr><td>Tengu</td><td class=\"muted\">Not in the local star map</td></tr>"),
            std::string::npos);
  // Only Raven is in the star map: one type record, no other ESI call for the other hulls.
  EXPECT_EQ(esi.count("GET", "/universe/types/987638"), 1);
  EXPECT_EQ(esi.requests().size(), 1u);

  PilotSummary equal;
  // Every level is exactly the one required, which must be enough; a strict comparison would fail
  // here.
  equal.skill_levels = {{1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 1}};
  table = mission_hulls_table(equal);
  EXPECT_EQ(table.can_fly, 1);
  EXPECT_NE(table.rows.find("<tr><td>Raven</td><td class=\"good\">Can fly</td></tr>"), std::string::npos);

  // One level short on one skill: the cell names that skill with the level needed, not the level
  // the pilot has, and leaves out the five that are met.
  equal.skill_levels[2] = 3;
  EXPECT_NE(mission_hulls_table(equal).rows.find("<td class=\"\">Skill Two 4</td>"), std::string::npos);
}

// Without a client nothing was asked: the hull says why, not that no requirement is published.
TEST_F(MissionHullsTest, WithoutAClientAHullSaysWhyItsSkillsWerentRead) {
  // Undoes the contact the setup saved, so the type record can't be asked for. The teardown puts
  // the real settings back.
  core::apply_access_settings(saved_.client_id, "", saved_.callback_url);
  const auto table = mission_hulls_table(PilotSummary{});
  EXPECT_NE(table.rows.find("<tr><td>Raven</td><td class=\"bad\">Skill requirements not read. ESI: EVE_CONTACT is "
                            "unset. Open /access and save a contact email or URL.</td></tr>"),
            std::string::npos)
      << table.rows;
  EXPECT_EQ(table.rows.find("not published"), std::string::npos);
  EXPECT_EQ(esi.total(), 0);
}

// The comparison minds upper and lower case, so High doesn't select high. Value and label are both
// escaped for html.
TEST(SelectOption, SelectedOnlyOnExactValue) {
  EXPECT_EQ(select_option("high", "High", "high"), "<option value=\"high\" selected>High</option>");
  EXPECT_EQ(select_option("high", "High", "High"), "<option value=\"high\">High</option>");
  EXPECT_EQ(select_option("a&b", "<b>", ""), "<option value=\"a&amp;b\">&lt;b&gt;</option>");
}

}  // namespace
}  // namespace kestrin::app
