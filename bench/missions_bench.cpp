// The mission guide parser on a 200 KB page shaped like a real wiki mission page (details,
// briefing, pockets with NPC tables, lists, links and ship templates) and on a 1 MB hostile one
// (thousands of "''" and unclosed "{{sh|", "[[", "<" and table heads, in lines of 200 KB),
// best of ten each; and the mission search behind the look-up box against a fake wiki that
// answers every request in 200 ms: cold (empty cache: two prefix searches and eight candidate
// pages, fetched four at a time) and warm (all from the static cache).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/missions/mission_wiki.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "domain/mission_guide.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using test::FakeReply;

// Builds two wiki texts in memory and times the guide parser on them, then times the mission
// search against a local fake wiki. The page texts live in globals because the registered
// benchmarks take no arguments, so main fills them before running any. The search part depends on
// order: the single cold run fills the cache that the warm runs read, and the request count is
// taken between the two.
std::string real_shaped_page(std::size_t bytes) {
  std::string page =
      "{{Missiondetails\n|name=The Blockade, level 4\n|Faction=Serpentis\n|Objective=Destroy the "
      "{{sh|Blockade Leader}}\n|Objective2=Loot the '''cargo'''\n|DamageToResist=Kinetic, Thermal\n"
      "|EWAR=[[Warp Scrambler|scram]], [[Stasis Webifier|web]]\n|ShipSuggestion={{sh|Raven}}, {{sh|Dominix}}\n}}\n"
      "{{MissionBriefing|Our scouts report a blockade at the gate. Clear it.}}\n"
      "This article details the level 4 mission.\n";
  // Whole pockets are added until the size is reached, so the page ends on a complete pocket and
  // may run over by at most one. Each pocket has three tables of eight rows, 24 NPC rows in all.
  for (int pocket = 1; page.size() < bytes; ++pocket) {
    page += fmt::format("== Pocket {} ==\n* Warp in at ''30 km'' from the [[Acceleration Gate|gate]].\n", pocket);
    page += "# Stay aligned; the <span style=\"color:red\">'''sentries'''</span> hit hard.<br />\n";
    for (int table = 0; table < 3; ++table) {
      // Inside a fmt format string each brace is doubled, so four give the two of a wiki template.
      // Strings appended without fmt have them single.
      page += fmt::format("{{| class=\"wikitable\"\n{{{{NPCTableHead|Group {} wave {}}}}}\n", pocket, table);
      for (int row = 0; row < 8; ++row) {
        page += fmt::format(
            "{{{{NPCTableRow|Coreli Guardian Patroller {}|{}|{{{{sh|Frigate}}}}|point={}|ewar=[[Stasis Webifier|web]]"
            "|note=drops {{{{item|Nanite Repair Paste}}}}&nbsp;x2|cargo=key}}}}\n",
            row, row + 1, row % 2 ? "yes" : "no");
      }
      page += "|}\n";
    }
    page += "[https://example.org/guide the video guide] and [[Category:Missions]]\n";
  }
  return page;
}

// No opener is ever closed, so a parser that searches ahead for the end of each one would go over
// the same text again and again. That makes this page a test of how the parsing time grows with
// size.
std::string hostile_page(std::size_t bytes) {
  std::string page;
  for (int k = 0; page.size() < bytes; ++k) {
    page += "{{sh|a [[b <c ''d '' e {{NPCTableHead|x {{NPCTableRow|y ";
    // One repeat is 56 bytes, so a break every 4,096 repeats gives lines of about 229,000 bytes.
    // The first break comes right after repeat 0, which leaves a very short first line.
    if (k % 4096 == 0) page += "\n";
  }
  return page;
}

// Returns the fastest run in milliseconds. With one run it is simply that run's time, which is how
// the cold search uses it.
double best_ms(int runs, const std::function<void()>& f) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// Nests the titles as the wiki's query API does: list "prefixsearch" with title A gives
// {"query":{"prefixsearch":[{"title":"A"}]}}.
json titles_answer(const char* list, const std::vector<std::string>& titles) {
  json items = json::array();
  for (const auto& t : titles) items.push_back({{"title", t}});
  return {{"query", {{list, items}}}};
}

std::string g_real, g_hostile;

void BM_ParseRealShaped(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(domain::parse_mission_guide("The Blockade (Serpentis)", g_real));
}
BENCHMARK(BM_ParseRealShaped)->Unit(benchmark::kMillisecond);

void BM_ParseHostile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(domain::parse_mission_guide("Hostile", g_hostile));
}
BENCHMARK(BM_ParseHostile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  test::TempDir home("kestrin-missions-bench");
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({}).c_str(), 1);
  ::setenv("EVE_CONTACT", "bench@example.invalid", 1);
  if (auto r = core::load_endpoints(); !r) return 1;

  g_real = real_shaped_page(200 * 1024);
  g_hostile = hostile_page(1024 * 1024);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  const double real_ms = best_ms(10, [] { benchmark::DoNotOptimize(domain::parse_mission_guide("x", g_real)); });
  const double hostile_ms = best_ms(10, [] { benchmark::DoNotOptimize(domain::parse_mission_guide("x", g_hostile)); });
  const auto guide = domain::parse_mission_guide("x", g_real);
  // Counts the NPC rows the parser found in all groups. Printed beside the time, it shows that a
  // fast result did not come from skipping the tables.
  std::size_t rows = 0;
  for (const auto& s : guide.sections) {
    for (const auto& g : s.groups) rows += g.rows.size();
  }

  // Two prefix searches (the text and its title-cased form), then eight plain candidates whose
  // pages are fetched to see whether they are missions.
  test::FakeServer wiki;
  wiki.handle("GET", "/api.php", [](const test::LoggedRequest& r) {
    FakeReply reply;
    // Tells the two kinds of request apart by the list parameter. Any prefix search gets the same
    // 14 titles whatever its text, so both searches return the same names and the candidates
    // overlap fully.
    if (r.param("list") == "prefixsearch") {
      std::vector<std::string> titles = {"Bench Mission (Serpentis) (Level 4)", "Bench Mission (Guristas) (Level 3)"};
      for (int i = 0; i < 12; ++i) titles.push_back(fmt::format("Bench mission page {}", i));
      reply = FakeReply::json(titles_answer("prefixsearch", titles).dump());
    } else {
      // Echoes the requested title and wraps it in a Missiondetails template, so each fetched page
      // reads as a mission.
      const std::string page = r.param("page").value_or("");
      reply = FakeReply::json(
          json{{"parse",
                {{"title", page}, {"wikitext", "{{Missiondetails|name=" + page + "|Faction=Angel Cartel|level=2}}"}}}}
              .dump());
    }
    // Set after the branches so that searches and pages are equally slow. Eight pages fetched four
    // at a time take two rounds, so at least 400 ms of the cold time goes to pages.
    reply.delay = std::chrono::milliseconds(200);
    return reply;
  });
  test::ScopedEndpoints endpoints({{"wiki", wiki.url()}});
  std::size_t found = 0;
  // Runs once only, since a second run would find the cache filled and its short time would win as
  // the best.
  const double cold_ms = best_ms(1, [&] { found = app::search_mission_wiki("bench mission", 8).value().size(); });
  // Read before the warm runs, so the later total minus this number is what the warm runs asked of
  // the wiki; 0 means the cache answered them all.
  const int cold_requests = wiki.total();
  const double warm_ms = best_ms(20, [] { benchmark::DoNotOptimize(app::search_mission_wiki("bench mission", 8)); });

  std::printf(
      "figure missions_parse_real_200k %.2f ms\nfigure missions_parse_real_200k_npc_rows %zu rows\n"
      "figure missions_parse_hostile_1m %.2f ms\nfigure missions_search_cold_200ms_wiki %.0f ms\n"
      "figure missions_search_cold_requests %d requests\nfigure missions_search_cold_results %zu missions\n"
      "figure missions_search_warm %.2f ms\nfigure missions_search_warm_requests %d requests\n",
      real_ms, rows, hostile_ms, cold_ms, cold_requests, found, warm_ms, wiki.total() - cold_requests);
  return 0;
}
