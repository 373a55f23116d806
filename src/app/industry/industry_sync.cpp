#include "app/industry/industry_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/industry/industry.hpp"
#include "app/industry/industry_inputs.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/industry_ledger.hpp"
#include "domain/json_read.hpp"

namespace kestrin::app {
namespace {

using domain::json_f64;
using domain::json_i64;
using domain::json_string;

constexpr std::string_view SCOPE_JOBS = "esi-industry.read_character_jobs.v1";
constexpr std::string_view INSERT_JOB_SQL =
    "INSERT OR IGNORE INTO industry_jobs VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr std::string_view UPDATE_JOB_SQL =
    "UPDATE industry_jobs SET status = ?2, end_date = ?3, cost = ?4 WHERE job_id = ?1";

// A job the archive has not stored yet, waiting for its material prices.
struct NewJob {
  std::int64_t job_id = 0;
  std::int64_t character_id = 0;
  std::int64_t activity = 0;
  std::int64_t blueprint_type_id = 0;
  std::int64_t blueprint_item_id = 0;
  std::optional<std::int64_t> product;
  std::int64_t runs = 0;
  std::int64_t units = 0;
  double cost = 0.0;
  std::int64_t facility_id = 0;
  std::string start_date;
  std::string end_date;
  std::string status;
  const Blueprint* blueprint = nullptr;  // only for manufacturing with a known blueprint
};

// What a later sighting of a stored job changes.
struct Refresh {
  std::int64_t job_id = 0;
  std::string status;
  std::string end_date;
  double cost = 0.0;
};

// runs x units a run, held at the ends of the range instead of overflowing.
std::int64_t job_units(std::int64_t runs, std::int64_t per_run) {
  std::int64_t units = 0;
  if (__builtin_mul_overflow(runs, per_run, &units)) {
    return (runs < 0) != (per_run < 0) ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
  }
  return units;
}

// What the last industry scan lends the archive.
struct ScanPrices {
  std::map<std::int64_t, double> material_prices;
  std::unordered_map<std::int64_t, std::int32_t> item_me;
};

ScanPrices copy_scan_prices() {
  ScanPrices out;
  std::lock_guard lock(INDUSTRY_SCAN.mutex);
  if (!INDUSTRY_SCAN.result) return out;
  out.material_prices = INDUSTRY_SCAN.result->material_prices;
  for (const auto& pilot : INDUSTRY_SCAN.result->pilots) {
    for (const auto& bp : pilot.blueprints) out.item_me[bp.item_id] = bp.me;
  }
  return out;
}

// The blueprints of the static data; none without static data. Static data that is there but
// can't be read gives none too, with a note: the jobs are archived all the same, as the game
// tells them.
BlueprintMap blueprints_or_none(std::vector<std::string>& problems) {
  if (!std::filesystem::exists(core::universe_db_path())) return {};
  auto universe = core::open_universe_plain();
  if (!universe) {
    problems.push_back(fmt::format("Couldn't read the static data: {}", universe.error()));
    return {};
  }
  auto map = load_blueprints(*universe);
  if (!map) {
    problems.push_back(fmt::format("Couldn't read the blueprints: {}", map.error()));
    return {};
  }
  return std::move(*map);
}

bool scan_covers(const std::map<std::int64_t, double>& prices, const Blueprint& bp) {
  if (prices.empty()) return false;
  return std::all_of(bp.materials.begin(), bp.materials.end(),
                     [&](const auto& m) { return prices.contains(m.material_id); });
}

double material_cost(const NewJob& job, const ScanPrices& scan, const HubPrices& hub) {
  if (job.blueprint == nullptr) return 0.0;
  const auto me_it = scan.item_me.find(job.blueprint_item_id);
  const std::int32_t me = me_it != scan.item_me.end() ? me_it->second : 0;
  double total = 0.0;
  for (const auto& m : job.blueprint->materials) {
    double price = 0.0;
    if (auto it = scan.material_prices.find(m.material_id); it != scan.material_prices.end()) {
      price = it->second;
    } else if (auto h = hub.find(m.material_id); h != hub.end()) {
      price = h->second;
    }
    total += price * static_cast<double>(domain::job_material_quantity(m.qty, job.runs, me));
  }
  return total;
}

}  // namespace

core::Seam<std::function<void()>>& industry_sync_seam() {
  static core::Seam<std::function<void()>> seam;
  return seam;
}

std::vector<std::string> sync_industry_jobs() {
  // The guard lets go on every way out, an exception included.
  std::unique_lock run_lock(INDUSTRY_SYNC_LOCK, std::try_to_lock);
  if (!run_lock.owns_lock()) return {};
  if (auto hook = industry_sync_seam().get()) hook();

  auto store = core::open_characters();
  if (!store) return {"Couldn't open the character file."};
  const auto path = core::user_db_path();
  auto db = core::open_user_db(path);
  if (!db) return {fmt::format("Couldn't open the database: {}", db.error())};
  std::vector<std::string> problems;
  const BlueprintMap blueprints = blueprints_or_none(problems);
  const ScanPrices scan = copy_scan_prices();

  // Without the stored ids every job looks new: the insert then leaves the stored ones as they
  // are, and only their refresh waits for the next run.
  std::unordered_set<std::int64_t> stored;
  auto listed = db->each("SELECT job_id FROM industry_jobs", [&](const core::Row& row) {
    if (auto id = row.i64(0)) stored.insert(*id);
  });
  if (!listed) {
    stored.clear();
    problems.push_back(fmt::format("Couldn't read the job archive: {}", listed.error()));
  }
  const std::int64_t buy_hub = load_industry_settings().buy_hub;

  std::vector<NewJob> fresh;
  std::vector<Refresh> seen;
  bool jobs_read = false;  // some pilot's job list answered
  for (const auto& c : core::list_characters(*store)) {
    if (c.needs_relogin) continue;
    if (std::find(c.scopes.begin(), c.scopes.end(), SCOPE_JOBS) == c.scopes.end()) continue;
    auto client = core::character_esi(c.character_id);
    if (!client) {
      problems.push_back(with_cause(fmt::format("{} jobs:", c.name), client.error(), c.name));
      continue;
    }
    auto body = core::esi_get(*client, fmt::format("/characters/{}/industry/jobs", c.character_id),
                              {{"include_completed", "true"}});
    if (!body) {
      problems.push_back(fmt::format("{} jobs: {}", c.name, body.error().text()));
      continue;
    }
    if (!*body || !(*body)->is_array()) continue;
    jobs_read = true;
    for (const auto& j : **body) {
      NewJob job;
      job.job_id = json_i64(j, "job_id");
      job.activity = json_i64(j, "activity_id");
      job.blueprint_type_id = json_i64(j, "blueprint_type_id");
      job.runs = json_i64(j, "runs");
      job.cost = json_f64(j, "cost");
      job.status = json_string(j, "status");
      job.end_date = json_string(j, "end_date");
      if (stored.contains(job.job_id)) {
        seen.push_back({job.job_id, std::move(job.status), std::move(job.end_date), job.cost});
        continue;
      }
      const auto bp = blueprints.find(job.blueprint_type_id);
      const Blueprint* blueprint = bp != blueprints.end() ? &bp->second : nullptr;
      if (job.activity == 1) {
        job.units = blueprint ? job_units(job.runs, blueprint->product_qty) : job.runs;
        job.blueprint = blueprint;
      }
      job.character_id = c.character_id;
      job.blueprint_item_id = json_i64(j, "blueprint_id");
      job.product = domain::json_member_i64(j, "product_type_id");
      if (!job.product && blueprint) job.product = blueprint->product_id;
      job.facility_id = json_i64(j, "facility_id");
      job.start_date = json_string(j, "start_date");
      fresh.push_back(std::move(job));
    }
  }

  // One fetch of the hub prices for every material the scan's prices leave out, so a later
  // job's materials are priced as well as the first one's.
  std::set<std::int64_t> wanted;
  for (const auto& job : fresh) {
    if (job.blueprint == nullptr || scan_covers(scan.material_prices, *job.blueprint)) continue;
    for (const auto& m : job.blueprint->materials) wanted.insert(m.material_id);
  }
  HubPrices hub;
  if (!wanted.empty()) {
    if (auto aggregates = fetch_fuzzwork_aggregates(buy_hub, std::vector<std::int64_t>(wanted.begin(), wanted.end()))) {
      hub = hub_prices_from(*aggregates);
    } else {
      // The materials neither the scan nor the hub prices are priced 0 (a job's material cost
      // is fixed when it is first stored).
      problems.push_back("Material prices: couldn't read the hub's prices; new jobs were archived without them.");
    }
  }

  // Every write of the run in one transaction (one commit, not one a job); when that commit
  // fails, each write is made again on its own, so one bad row never costs the others. A failed
  // refresh is noted and let go: the next run makes it again.
  auto write_all = [&](std::vector<std::string>& out) {
    for (const auto& r : seen) {
      auto refreshed = db->run(UPDATE_JOB_SQL, r.job_id, r.status, r.end_date, r.cost);
      if (!refreshed) out.push_back(fmt::format("Refreshing job {}: {}", r.job_id, refreshed.error()));
    }
    for (const auto& job : fresh) {
      auto saved = db->run(INSERT_JOB_SQL, job.job_id, job.character_id, job.activity, job.blueprint_type_id,
                           job.product, job.runs, job.units, job.cost, material_cost(job, scan, hub), job.facility_id,
                           job.start_date, job.end_date, job.status);
      if (!saved) out.push_back(fmt::format("Saving job {}: {}", job.job_id, saved.error()));
    }
  };
  std::vector<std::string> saving;
  bool committed = false;
  if (!fresh.empty() || !seen.empty()) {
    if (auto tx = core::Transaction::begin(*db)) {
      write_all(saving);
      committed = tx->commit().has_value();
    }
    if (!committed) {
      saving.clear();
      write_all(saving);
    }
  }
  problems.insert(problems.end(), saving.begin(), saving.end());
  if (jobs_read) (void)core::set_setting(path, INDUSTRY_JOBS_READ_KEY, domain::utc_stamp(core::now_unix_secs()));
  // Kept for the ledger, whose figures stay unknown while no job list was ever read.
  (void)keep_sync_notes(path, INDUSTRY_SYNC_NOTES_KEY, problems);
  return problems;
}

}  // namespace kestrin::app
