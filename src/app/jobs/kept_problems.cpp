#include "app/jobs/kept_problems.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/features.hpp"
#include "app/jobs/jobs.hpp"
#include "app/pilot_data/pilot.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "app/universe/star_map.hpp"
#include "core/answered_reads.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/problem_ends.hpp"

namespace kestrin::app {

namespace {

// The reads whose next good answer ends a kept problem: (service, what), `what` empty for the
// service as a whole.
struct WatchedReads {
  std::mutex mutex;
  std::set<std::pair<std::string, std::string>, std::less<>> reads;
};
WatchedReads& WATCHED_READS() {
  static WatchedReads watched;
  return watched;
}

// The names the texts give the services of the endpoint table, each once.
const std::vector<std::string>& service_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& endpoint : core::endpoint_names()) {
      const std::string label(core::service_answer_cap(endpoint).label);
      if (!label.empty() && std::find(out.begin(), out.end(), label) == out.end()) out.push_back(label);
    }
    return out;
  }();
  return names;
}

// Takes the watched reads that a good answer of this read ends; whether there were any.
bool take_watched(std::string_view service, std::string_view what) {
  auto& watched = WATCHED_READS();
  std::lock_guard lock(watched.mutex);
  bool taken = false;
  for (std::string_view read : {what, std::string_view()}) {
    if (auto it = watched.reads.find(std::pair{std::string(service), std::string(read)}); it != watched.reads.end()) {
      watched.reads.erase(it);
      taken = true;
    }
  }
  core::want_answered_reads(!watched.reads.empty());
  return taken;
}

// A job that a service's good answer ran again isn't run again by another answer for this long:
// two scans whose good answers end each other's problems (one read of a service failing while
// its others answer) would otherwise keep each other running. Its next turn comes as ever.
constexpr double RERUN_GAP_SECS = 60.0;

struct Reruns {
  std::mutex mutex;
  std::map<std::string, double, std::less<>> last;  // job id -> when an end last ran it
};
Reruns& RERUNS() {
  static Reruns reruns;
  return reruns;
}

// Whether an end may run the job again now; if so, that is noted.
bool rerun_due(std::string_view id) {
  const double now = core::now_unix_secs();
  auto& r = RERUNS();
  std::lock_guard lock(r.mutex);
  auto it = r.last.find(id);
  if (it != r.last.end() && now - it->second >= 0.0 && now - it->second < RERUN_GAP_SECS) return false;
  r.last.insert_or_assign(std::string(id), now);
  return true;
}

// Runs the work on a thread of its own; a thread that can't be had leaves the problems to their
// jobs' next runs.
void on_own_thread(std::function<void()> work) {
  try {
    std::thread([work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // The problems stay until their jobs run again.
      }
    }).detach();
  } catch (...) {
  }
}

// end_problems; with `spaced`, a job run again by such an end in the last minute isn't now.
std::vector<std::string> end_kept_problems(const ProblemEnds& ends, bool spaced) {
  std::vector<std::string> ids;
  for (std::string_view id : drop_sync_notes(core::user_db_path(), ends)) ids.emplace_back(id);
  for (const auto& job : feature_jobs()) {
    if (job.drop_problems == nullptr || !job.drop_problems(ends)) continue;
    if (std::find(ids.begin(), ids.end(), job.id) == ids.end()) ids.emplace_back(job.id);
  }
  // A cached summary with such a problem is read afresh by the next page that wants it.
  (void)forget_pilot_summaries_with(ends);
  for (const auto& id : ids) {
    if (!spaced || rerun_due(id)) start_job_now(id);
  }
  return ids;
}

}  // namespace

std::vector<std::string> end_problems(const ProblemEnds& ends) { return end_kept_problems(ends, false); }

std::vector<std::string> end_problems_naming(std::string_view text) {
  return end_problems([text = std::string(text)](std::string_view kept) { return kept.find(text) != kept.npos; });
}

std::vector<std::string> end_login_problems(std::string_view pilot) {
  return end_problems(
      [pilot = std::string(pilot)](std::string_view kept) { return domain::tells_of_pilots_login(kept, pilot); });
}

std::vector<std::string> end_static_data_problems() {
  return end_problems([](std::string_view kept) { return domain::tells_of_missing_static_data(kept); });
}

std::vector<std::string> end_problems_answered(std::string_view service, std::string_view what) {
  return end_kept_problems([service = std::string(service), what = std::string(what)](
                               std::string_view kept) { return domain::answer_ends(kept, service, what); },
                           true);
}

std::string seen_at_text(double seen_at) {
  if (!(seen_at > 0.0)) return {};
  return " (" + domain::seen_at_words(seen_at, core::now_unix_secs()) + ")";
}

void watch_kept_problems(std::span<const std::string> texts) {
  std::vector<domain::FailedRead> reads;
  for (const auto& text : texts) {
    for (auto& read : domain::failed_reads_told(text, service_names())) reads.push_back(std::move(read));
  }
  if (reads.empty()) return;
  auto& watched = WATCHED_READS();
  std::lock_guard lock(watched.mutex);
  for (auto& read : reads) watched.reads.emplace(std::move(read.service), std::move(read.what));
  core::want_answered_reads(true);
}

void watch_kept_problem(std::string_view text) {
  const std::string one(text);
  watch_kept_problems(std::span<const std::string>(&one, 1));
}

bool watching_read(std::string_view service, std::string_view what) {
  auto& watched = WATCHED_READS();
  std::lock_guard lock(watched.mutex);
  return watched.reads.contains(std::pair{std::string(service), std::string(what)});
}

void listen_for_problem_ends() {
  core::set_answered_read_listener([](std::string_view service, std::string_view what) {
    if (!take_watched(service, what)) return;
    on_own_thread([service = std::string(service), what = std::string(what)] { end_problems_answered(service, what); });
  });
  core::set_renewed_login_listener(
      [](const std::string& name) { on_own_thread([name] { (void)end_login_problems(name); }); });
  core::set_sde_installed_listener([](std::int64_t) {
    // The new build is there to be loaded by the jobs that run again now.
    retry_star_map_now();
    on_own_thread([] { (void)end_static_data_problems(); });
  });
  set_star_map_published_listener([] { on_own_thread([] { (void)end_static_data_problems(); }); });
  // What earlier runs left in the user database waits for its reads' answers as well.
  for (std::string_view key : {FINANCE_SYNC_NOTES_KEY, MINING_SYNC_NOTES_KEY, INDUSTRY_SYNC_NOTES_KEY}) {
    watch_kept_problems(read_sync_notes(core::user_db_path(), key));
  }
}

void stop_listening_for_problem_ends() {
  core::set_answered_read_listener(nullptr);
  core::set_renewed_login_listener(nullptr);
  core::set_sde_installed_listener(nullptr);
  set_star_map_published_listener(nullptr);
  {
    auto& r = RERUNS();
    std::lock_guard lock(r.mutex);
    r.last.clear();
  }
  auto& watched = WATCHED_READS();
  std::lock_guard lock(watched.mutex);
  watched.reads.clear();
  core::want_answered_reads(false);
}

}  // namespace kestrin::app
