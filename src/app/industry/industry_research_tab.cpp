/*
 * Renders which owned blueprint originals to research next, where to do it and who can. It takes
 * pilots, blueprints, base times and skill ids from the finished scan, picks one pilot whose
 * skills stand for all time estimates, and keeps the originals whose blueprint has a row in the
 * scan. The list of NPC labs is the exception: it is read from universe.db on each render.
 * Pointers into the scan are kept while rendering, so the scan must outlive the call, and nothing
 * is stored between calls.
 */
#include "app/industry/industry_research_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "app/industry/industry_page.hpp"
#include "app/readmodel/readmodel_routes.hpp"
#include "app/web/html.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

using domain::skill_level;

// These are looked up in the scan's skill ids, which are keyed by type name, so each must match
// the static data's spelling exactly.
constexpr std::string_view SCIENCE = "Science";
constexpr std::string_view RESEARCH = "Research";
constexpr std::string_view METALLURGY = "Metallurgy";
constexpr std::string_view LAB_OPERATION = "Laboratory Operation";
constexpr std::string_view ADVANCED_LAB_OPERATION = "Advanced Laboratory Operation";

// DISTINCT covers all four columns, so a system still comes back once for each different
// operation; npc_labs reduces that to one row. A security of 0.45 shows as 0.5, the lowest
// high-sec value.
constexpr std::string_view LABS_SQL =
    "SELECT DISTINCT n.system_id, s.name, s.security, n.operation FROM npc_stations n JOIN systems s ON s.id = "
    "n.system_id WHERE n.lab = 1 AND s.security >= 0.45";

struct LabPlace {
  std::string system;
  double security = 0.0;
  std::int32_t jumps = 0;
  std::string operation;
};

// The NPC lab stations in high-sec within reach of home, nearest first, one per system.
std::vector<LabPlace> npc_labs(std::int64_t home_system) {
  // A missing or unreadable database gives an empty list, so the tab still renders with the
  // structures alone.
  std::vector<LabPlace> places;
  auto universe = industry_data_notice();
  if (!universe) return places;
  const JumpMap reach = highsec_jumps_from(home_system, RESEARCH_LAB_JUMPS);
  auto read = universe->each(LABS_SQL, [&](const core::Row& row) {
    auto system = row.i64(0);
    auto name = row.text(1);
    auto security = row.f64(2);
    auto operation = row.text(3);
    if (!system || !name || !security || !operation) return;
    auto jumps = reach.find(*system);
    // Not in the map means further than RESEARCH_LAB_JUMPS or not reachable through high-sec.
    if (jumps == reach.end()) return;
    places.push_back({std::move(*name), *security, jumps->second, std::move(*operation)});
  });
  if (!read) return {};
  // Sorting by jumps and then by name puts rows of one system next to each other, which the
  // comparison with kept.back() below relies on. Being stable, it leaves the first operation read
  // as the one shown.
  std::stable_sort(places.begin(), places.end(), [](const LabPlace& a, const LabPlace& b) {
    return std::tie(a.jumps, a.system) < std::tie(b.jumps, b.system);
  });
  std::vector<LabPlace> kept;
  for (auto& p : places) {
    if (!kept.empty() && kept.back().system == p.system) continue;
    kept.push_back(std::move(p));
    if (kept.size() == RESEARCH_LABS_SHOWN) break;
  }
  return kept;
}

// ME 10 and TE 20 are the highest levels research can reach.
bool fully_researched(const OwnedBlueprint& bp) { return bp.me >= 10 && bp.te >= 20; }

// ME comes before TE: ME 8 / TE 20 gives "ME 8 → 10", and TE is suggested once ME is at 10, so ME
// 10 / TE 14 gives "TE 14 → 20". Without an estimator the times carry no skill bonus.
std::string next_step(const IndustryScan& scan, const OwnedBlueprint& bp, const IndustryPilot* estimator) {
  auto times = scan.research_times.find(bp.type_id);
  // The pair holds the base seconds for material research, then for time research;
  // load_research_times leaves 0 for an activity the blueprint lacks.
  if (times == scan.research_times.end() || (times->second.first == 0 && times->second.second == 0)) {
    return "<span class=\"muted\">can't be researched</span>";
  }
  if (fully_researched(bp)) return "<span class=\"badge good\">ME 10 / TE 20</span>";
  if (bp.me >= 10) {
    const double bonus = estimator ? research_bonus(scan.skill_ids, ResearchKind::Time, *estimator) : 0.0;
    // TE rises in steps of 2 and ME in steps of 1, hence the 2 here and the 1 in the call for ME.
    const double secs = domain::research_time(times->second.second, bp.te, 20, 2, bonus);
    return fmt::format("<span class=\"badge\">TE {} → 20</span> <span class=\"muted small\">about {}</span>", bp.te,
                       duration_text(secs));
  }
  const double bonus = estimator ? research_bonus(scan.skill_ids, ResearchKind::Material, *estimator) : 0.0;
  const double secs = domain::research_time(times->second.first, bp.me, 10, 1, bonus);
  return fmt::format("<span class=\"badge warn\">ME {} → 10</span> <span class=\"muted small\">about {}</span>", bp.me,
                     duration_text(secs));
}

}  // namespace

double research_bonus(const domain::SkillIds& skill_ids, ResearchKind kind, const IndustryPilot& pilot) {
  if (skill_ids.empty()) return 0.0;
  const double base = 0.03 * skill_level(pilot, skill_ids, ADVANCED_LAB_OPERATION);
  if (kind == ResearchKind::Material) return base + 0.05 * skill_level(pilot, skill_ids, METALLURGY);
  return base + 0.03 * skill_level(pilot, skill_ids, RESEARCH);
}

std::string render_research_tab(const IndustryScan& scan) {
  const auto& ids = scan.skill_ids;
  std::vector<const IndustryPilot*> researchers;
  for (const auto& p : scan.pilots) {
    // One level in either skill is enough to be listed as a researcher and considered as the
    // estimator.
    if (skill_level(p, ids, SCIENCE) > 0 || skill_level(p, ids, RESEARCH) > 0) researchers.push_back(&p);
  }
  const IndustryPilot* estimator = nullptr;
  for (const auto* p : researchers) {
    // Tuples compare left to right, so Metallurgy decides first: levels 5, 1, 1 beat 4, 5, 5.
    // Research and then Laboratory Operation settle ties.
    const auto key = [&](const IndustryPilot* q) {
      return std::make_tuple(skill_level(*q, ids, METALLURGY), skill_level(*q, ids, RESEARCH),
                             skill_level(*q, ids, LAB_OPERATION));
    };
    if (estimator == nullptr || key(p) >= key(estimator)) estimator = p;  // the later of equals
  }

  // run_industry_scan drops each build whose run makes no profit, so having a row is the test for
  // profitable here.
  std::set<std::int64_t> profitable;
  for (const auto& row : scan.rows) profitable.insert(row.bp_id);
  std::vector<domain::ResearchEntry> originals;
  std::size_t hidden = 0;
  for (const auto& p : scan.pilots) {
    for (const auto& bp : p.blueprints) {
      // Copies have a run count of 0 or more and can't be researched; -1 marks an original.
      if (bp.runs != -1) continue;
      if (profitable.contains(bp.type_id)) {
        // Two originals of the same blueprint give two entries, since each has its own ME, TE and
        // owner.
        originals.push_back({&p, &bp});
      } else {
        ++hidden;
      }
    }
  }
  // A negative result puts the first entry ahead; entries that compare equal stay in pilot order.
  std::stable_sort(originals.begin(), originals.end(),
                   [](const auto& a, const auto& b) { return domain::research_order(a, b) < 0; });

  std::string rows;
  for (const auto& entry : originals) {
    const auto& bp = *entry.blueprint;
    auto name = scan.names.find(bp.type_id);
    rows +=
        fmt::format("<tr{}><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td>{}</td></tr>",
                    fully_researched(bp) ? " class=\"dim\"" : "",
                    name != scan.names.end() ? html_escape(name->second) : std::to_string(bp.type_id),
                    html_escape(entry.pilot->name), bp.me, bp.te, next_step(scan, bp, estimator));
  }
  if (originals.empty()) {
    rows = "<tr><td colspan=\"5\" class=\"muted\">None of your blueprint originals make a profit right now.</td></tr>";
  }
  const std::string hidden_note = hidden > 0 ? fmt::format(" Hiding {} whose products don't sell at a profit.",
                                                           domain::count_of(hidden, "original", "originals"))
                                             : std::string();

  std::string places;
  // These come from structures where the pilots ran jobs other than manufacturing, and are listed
  // ahead of the NPC labs without a distance.
  for (const auto& [id, name] : scan.lab_names) {
    places += fmt::format(
        "<dt><b>{}</b><br><span class=\"muted small\">you researched or copied here</span></dt><dd>structure</dd>",
        html_escape(name));
  }
  for (const auto& lab : npc_labs(scan.home_system)) {
    places += fmt::format(
        "<dt>{} · {}<br><span class=\"muted small\">NPC lab · {} jump{} · {:.1f}</span></dt><dd>ME · TE · copy</dd>",
        html_escape(lab.system), html_escape(lab.operation), lab.jumps, lab.jumps == 1 ? "" : "s", lab.security);
  }

  std::string people;
  for (const auto* p : researchers) {
    // The last column sets the pilot's other_jobs against the slots that the two laboratory skills
    // give.
    people += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td><td class=\"num\">{} / {}</td></tr>",
        html_escape(p->name), skill_level(*p, ids, SCIENCE), skill_level(*p, ids, RESEARCH),
        skill_level(*p, ids, METALLURGY), skill_level(*p, ids, LAB_OPERATION), p->other_jobs,
        domain::skill_slots(skill_level(*p, ids, LAB_OPERATION), skill_level(*p, ids, ADVANCED_LAB_OPERATION)));
  }

  return fmt::format(
      "<div class=\"grid\"><section class=\"panel\"><header><h2>Your blueprint originals</h2><span class=\"sub\">ME "
      "first: it saves materials on every run</span></header><div class=\"scroll\"><table "
      "class=\"sortable\"><thead><tr><th>Blueprint</th><th>Owner</th><th class=\"num\">ME</th><th "
      "class=\"num\">TE</th><th>Next</th></tr></thead><tbody>{0}</tbody></table><p class=\"muted small body\">Times "
      "are estimates for {1} (Metallurgy cuts ME time, Research cuts TE time), before any structure bonus. A bought "
      "BPO arrives at ME 0: research it before the Build list's ME 10 numbers hold.{2}</p></div></section><section "
      "class=\"panel\"><header><h2>Where to research</h2></header><div class=\"body\"><dl class=\"kv\">{3}</dl>"
      "<h3>Researchers</h3><table><thead><tr><th>Pilot</th><th class=\"num\">Science</th><th "
      "class=\"num\">Research</th><th class=\"num\">Metallurgy</th><th class=\"num\">Lab Op</th><th class=\"num\">Busy "
      "/ slots</th></tr></thead><tbody>{4}</tbody></table></div></section></div>",
      rows, estimator ? html_escape(estimator->name) : std::string("an untrained pilot"), hidden_note, places, people);
}

}  // namespace kestrin::app
