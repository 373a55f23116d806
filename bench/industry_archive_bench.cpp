// The industry jobs archive and the ledger matching: ledger_rows of 50,000 sales against
// 5,000 finished jobs over 500 products (best of five), and one archive run of 10 pilots with
// 500 new jobs each, every job of a blueprint with ten materials, the fakes answering at once.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/industry/industry_sync.hpp"
#include "bench_kit.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/industry_ledger.hpp"
#include "fakes/fake_server.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace {

using namespace kestrin;
using test::FakeReply;

constexpr int PRODUCTS = 500;
constexpr int LEDGER_JOBS = 5'000;
constexpr int LEDGER_SALES = 50'000;
constexpr int PILOTS = 10;
constexpr int JOBS_PER_PILOT = 500;
constexpr int BLUEPRINTS = 200;
constexpr int MATERIALS = 10;

// Callers keep `second` below 86,400, so it never moves the stamp into another day: day 1 and
// second 301 give 00:05:01 on 2 January.
std::string stamp(int day, int second) {
  return domain::utc_stamp(1'767'225'600.0 + day * 86400.0 + second);  // from 2026-01-01
}

std::string ledger_figures() {
  std::vector<domain::LedgerEntry> jobs;
  std::vector<domain::LedgerEntry> sales;
  // Each product gets ten jobs, spread over the first 300 days.
  for (int i = 0; i < LEDGER_JOBS; ++i) jobs.push_back({stamp(i % 300, i), 1000 + i % PRODUCTS, 100, 100'000.0});
  // Sales cover 550 product ids, so 1500 to 1549 have no job to match, and they run 30 days past
  // the last job day. For i = 100 the product is 1150.
  for (int i = 0; i < LEDGER_SALES; ++i)
    sales.push_back({stamp(i % 330, i), 1000 + (i * 7) % (PRODUCTS + 50), 9, 1500.0});
  double best = 1e300;
  std::size_t rows = 0;
  for (int run = 0; run < 5; ++run) {
    best = std::min(best, bench::time_us([&] { rows = domain::ledger_rows(jobs, sales, 0.05).size(); }) / 1e6);
  }
  return fmt::format("figure industry_ledger_rows_50000x5000 {:.2f} ms\nfigure industry_ledger_rows_products {} rows\n",
                     best * 1000.0, rows);
}

FakeReply json_reply(std::string body) {
  FakeReply r = FakeReply::json(std::move(body));
  r.content_type = "application/json; charset=UTF-8";
  return r;
}

// Each blueprint takes ten neighbouring ids out of 60, wrapping at the end, so none repeats within
// it: b = 55 uses 89 to 93 and then 34 to 38. The plain inserts count on the fresh home that main
// makes.
bool write_blueprints() {
  auto db = core::open_universe_db(core::universe_db_path());
  if (!db) return false;
  std::string sql = "INSERT OR REPLACE INTO meta VALUES ('schema', '9'), ('build', '3000000');";
  for (int b = 0; b < BLUEPRINTS; ++b) {
    sql += fmt::format("INSERT INTO bp_activity VALUES ({}, 'manufacturing', 600, {}, 1);", 5000 + b, 9000 + b);
    for (int m = 0; m < MATERIALS; ++m)
      sql += fmt::format("INSERT INTO bp_materials VALUES ({}, {}, {});", 5000 + b, 34 + (b + m) % 60, 10 + m);
  }
  return db->exec(sql).has_value();
}

// The factor of 100,000 keeps job ids unique across pilots as long as each has fewer jobs than
// that. Pilot 3 with j = 7 gets job 300007 of blueprint 5100. The doubled braces are fmt's way to
// write a literal brace.
std::string jobs_text(int pilot) {
  std::string out = "[";
  for (int j = 0; j < JOBS_PER_PILOT; ++j) {
    if (j) out += ',';
    const int bp = 5000 + (pilot * 31 + j) % BLUEPRINTS;
    out += fmt::format(
        R"({{"job_id":{},"installer_id":{},"activity_id":1,"blueprint_type_id":{},"blueprint_id":{},"runs":{},)"
        R"("status":"active","cost":12345.6,"facility_id":60003760,"start_date":"{}","end_date":"{}"}})",
        pilot * 100'000 + j, pilot, bp, 1'000'000 + j, 1 + j % 20, stamp(j % 30, 0), stamp(j % 30 + 1, 0));
  }
  return out + "]";
}

std::string archive_figures() {
  if (!write_blueprints()) return "figure industry_archive_run_10x500 0 failed\n";
  // One slot more than there are pilots, so that a pilot's id is its index and slot 0 stays
  // unused. The texts are made before the timing starts, and the server's handler refers to this
  // vector, so it must outlive the server and stay unchanged while requests come in.
  std::vector<std::string> lists(PILOTS + 1);
  for (int p = 1; p <= PILOTS; ++p) lists[p] = jobs_text(p);
  std::string prices = "{";
  // Covers 34 to 93, the same ids that write_blueprints draws materials from, so each material has
  // a price. Change both ranges together.
  for (int t = 34; t < 94; ++t)
    prices += fmt::format(R"({}"{}":{{"sell":{{"orderCount":"4","min":"{}.5"}}}})", t == 34 ? "" : ",", t, t);
  prices += "}";
  test::FakeServer esi;
  test::FakeServer fuzz;
  esi.handle("GET", "/characters/*", [&lists](const test::LoggedRequest& r) {
    // std::stoi stops at the first character that isn't a digit, so whatever follows the id in the
    // path is ignored.
    const int id = std::stoi(r.path.substr(std::string("/characters/").size()));
    return json_reply(lists.at(id));
  });
  fuzz.on("GET", "/aggregates/", json_reply(prices));
  test::ScopedEndpoints endpoints({{"esi", esi.url()}, {"fuzzwork", fuzz.url()}});
  std::vector<core::Character> pilots;
  for (int p = 1; p <= PILOTS; ++p)
    pilots.push_back(test::pilot(p, fmt::format("Pilot {}", p), {"esi-industry.read_character_jobs.v1"}, "a", p == 1));
  test::store_pilots(pilots);

  double best = 1e300;
  std::int64_t stored = 0;
  for (int run = 0; run < 3; ++run) {
    // Both the stored jobs and the cached answers are cleared before each run, outside the timing.
    // Otherwise later runs would find the work of the first already done, and the best time would
    // be that of a repeat.
    if (auto db = core::open_user_db(core::user_db_path())) (void)db->exec("DELETE FROM industry_jobs");
    core::clear_esi_response_cache();
    std::vector<std::string> problems;
    best = std::min(best, bench::time_us([&] { problems = app::sync_industry_jobs(); }) / 1e6);
    if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.front().c_str());
  }
  // The table was emptied before the last run, so this counts one run's jobs: 5,000 when all are
  // stored.
  if (auto db = core::open_user_db(core::user_db_path())) {
    if (auto n = db->query_i64("SELECT COUNT(*) FROM industry_jobs"); n && *n) stored = **n;
  }
  // The server's total spans all the runs, so the divisor must equal the number of runs in the
  // loop above. The division drops any remainder.
  return fmt::format(
      "figure industry_archive_run_10x500 {:.3f} s\nfigure industry_archive_stored {} jobs\n"
      "figure industry_archive_hub_requests {} requests\n",
      best, stored, fuzz.total() / 3);
}

}  // namespace

int main() {
  // The folder and both variables must be in place before the endpoints are loaded and the
  // databases opened, so that the benchmark works in its own home and not the user's.
  test::TempDir home("kestrin-industry-archive-bench");
  ::setenv("VARNHOLT_HOME", home.path().c_str(), 1);
  ::setenv("VARNHOLT_ENDPOINTS", test::endpoints_text({}).c_str(), 1);
  if (auto r = core::load_endpoints(); !r) return 1;
  auto c = core::config();
  // The client id and callback are handed back as they were, and only the middle setting is
  // replaced.
  core::apply_access_settings(c.client_id, "bench@example.org", c.callback_url);
  std::fputs(ledger_figures().c_str(), stdout);
  std::fputs(archive_figures().c_str(), stdout);
  return 0;
}
