// The PI scan: its slot, its start rule, its worker thread and the stages it runs in order.
#include "app/pi/pi_scan.hpp"

#include <chrono>
#include <mutex>

#include "app/pi/pi_data.hpp"
#include "app/pi/pi_templates.hpp"
#include "app/readmodel/home_system.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_systems.hpp"
#include "core/clock.hpp"

namespace kestrin::app {

namespace {

// Runs the PI scan and keeps its slot, PI_SCAN, up to date. start_pi_scan passes this body to
// start_scan; the body calls the function set in the seam if there is one, otherwise run_pi_scan.
// That one reads settings and recipes, then pilots and extractors, builds and values the chain
// catalogue and lets rank_and_plan fill in the rest. An error from a stage ends the scan, while
// lesser trouble is gathered in the result's notes.
std::expected<PiScanResult, std::string> pi_scan_body() {
  if (auto fake = pi_scan_seam().get()) return fake();
  return run_pi_scan();
}

std::optional<std::int64_t> skill_id(const std::map<std::string, std::int64_t>& ids, const char* name) {
  auto it = ids.find(name);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace

core::Seam<PiScanFn>& pi_scan_seam() {
  static core::Seam<PiScanFn> seam;
  return seam;
}

std::string pi_scan_end_status(const PiScanResult*) { return {}; }

// A failed write doesn't spoil the scan: the result stays, with the reason in templates_error and
// no written files listed.
void pi_scan_finish(ScanSlot<PiScanResult>&, std::optional<PiScanResult>& result, std::string&) {
  if (!result || result->templates.empty()) return;
  auto written = write_colony_templates(result->templates);
  if (written) {
    result->templates_written = std::move(*written);
  } else {
    result->templates_written.clear();
    result->templates_error = std::move(written.error());
  }
}

void start_pi_scan() { start_scan(PI_SCAN, std::string(PI_SCAN_FIRST_STATUS), pi_scan_body); }

void set_pi_status(const std::string& text) {
  // The scan changes the text while other threads may be reading it, hence the lock.
  std::lock_guard lock(PI_SCAN.mutex);
  PI_SCAN.status = text;
}

void pi_scan_thread() {
  auto worker = pi_scan_body;
  run_scan(PI_SCAN, worker);
}

std::expected<PiScanResult, std::string> run_pi_scan() {
  // The steady clock keeps the duration right even if the system time is changed during the scan;
  // scanned_at uses wall time instead.
  const auto started = std::chrono::steady_clock::now();
  const PiSettings settings = load_pi_settings();
  auto db = connect_universe();
  if (!db) return std::unexpected(db.error());
  auto recipes = load_pi_recipes(*db);
  if (!recipes) return std::unexpected(recipes.error());

  PiScanResult result;
  auto read_ids = type_ids_by_name(*db);
  if (!read_ids) return std::unexpected(read_ids.error());
  const auto& ids = *read_ids;
  for (const auto& [name, id] : ids) result.type_names[id] = name;
  for (const auto& r : *recipes) result.recipes[r.id] = r;

  const PiSkillIds skills{skill_id(ids, "Command Center Upgrades"), skill_id(ids, "Interplanetary Consolidation"),
                          skill_id(ids, "Customs Code Expertise")};
  result.pilots = read_pi_pilots(skills, result.notes);
  const ExtractorSurvey survey = survey_extractors(result.notes);

  std::vector<std::uint64_t> levels;
  for (const auto& p : result.pilots) levels.push_back(p.cc_level);
  // The result carries one level for the shared chains, while the catalogue below is built from
  // the levels of all pilots.
  result.cc_level = domain::scan_cc_level(levels);
  const auto build = domain::build_chain_catalogue(*recipes, ids, settings, levels, survey);
  result.schematic_tiers = build.schematic_tiers;

  const auto valued = value_chain_catalogue(build, *db, result.type_names);
  result.fees = valued.fees;
  result.notes.insert(result.notes.end(), valued.notes.begin(), valued.notes.end());

  const IndustrySettings industry = load_industry_settings();
  // PlanInputs holds references to the first four, so these locals must live until rank_and_plan
  // returns.
  PlanInputs in{settings,
                survey,
                valued.valued,
                ids,
                domain::HaulRates{industry.per_jump, industry.load_m3, industry.collateral_cap, industry.own_per_m3, 0},
                industry_home_system()};
  // On failure the whole result is dropped, along with the notes gathered so far; only the error
  // text gets out.
  if (auto planned = rank_and_plan(*db, in, result); !planned) return std::unexpected(planned.error());

  result.scanned_at = core::now_unix_secs();
  result.duration_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (in.home)
    if (auto home = system_name_security(*in.home)) result.home_system = home->first;
  result.hub_name = std::string(user_market_hub().name);
  return result;
}

}  // namespace kestrin::app
