#include "app/gankers/gank_sweep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/gankers/gank_contacts_writer.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/log.hpp"
#include "core/public_feeds.hpp"
#include "core/user_db.hpp"
#include "domain/dates.hpp"
#include "domain/gank_killmail.hpp"

namespace kestrin::app {

namespace {

constexpr const char* LOG_TARGET = "kestrin::gankers";

void set_progress(std::optional<std::pair<std::uint64_t, std::uint64_t>> value) {
  std::lock_guard lock(GANK_SWEEP_PROGRESS.mutex);
  GANK_SWEEP_PROGRESS.done_of = value;
}

template <class Change>
void change_state(Change&& change) {
  std::lock_guard lock(GANK_STATE_LOCK);
  auto state = read_gank_state();
  if (!state) {
    core::log_warn(LOG_TARGET, "gank sweep's state not stored: {}", state.error());
    return;
  }
  change(*state);
  store_gank_state(*state);
}

// The records of a page: its array, or none for a 404 or any other JSON value.
std::vector<nlohmann::json> page_records(const std::optional<nlohmann::json>& page) {
  if (!page || !page->is_array()) return {};
  return {page->begin(), page->end()};
}

void recheck(const Area& area, const std::string& cutoff, std::vector<std::string>& errors) {
  const std::string base = zkb_api_base();
  for (auto region : area.regions) {
    for (int page = 1; page <= SWEEP_REGION_PAGES; ++page) {
      auto answer = core::zkb_get(
          fmt::format("{}/regionID/{}/highsec/pastSeconds/{}/page/{}/", base, region, SWEEP_RECHECK_SECS, page));
      bool more = false;
      if (!answer) {
        errors.push_back("zKillboard: " + answer.error());
      } else if (*answer && (*answer)->is_array()) {
        const auto records = page_records(*answer);
        if (auto saved = store_gank_kills(domain::select_gank_kills(records, area, cutoff)); !saved) {
          errors.push_back("Saving ganks: " + saved.error());
        }
        more = records.size() >= SWEEP_FULL_PAGE;
      }
      core::sleep_for(SWEEP_PAGE_PAUSE);
      if (!more) break;
    }
  }
}

void backfill(const Area& area, const State& state, const std::string& cutoff, std::vector<std::string>& errors) {
  const std::string base = zkb_api_base();
  const std::vector<std::int64_t> systems(area.systems.begin(), area.systems.end());  // ascending
  const std::uint64_t n = systems.size();
  const std::uint64_t first = state.loading_key == area.key ? std::min<std::uint64_t>(state.loading_done, n) : 0;
  bool clean = true;
  for (std::uint64_t i = first; i < n; ++i) {
    set_progress(std::pair{i, n});
    for (int page = 1; page <= SWEEP_SYSTEM_PAGES; ++page) {
      auto answer = core::zkb_get(fmt::format("{}/systemID/{}/ganked/page/{}/", base, systems[i], page));
      if (!answer) {
        errors.push_back("zKillboard: " + answer.error());
        core::sleep_for(SWEEP_ERROR_PAUSE);
        clean = false;
        break;
      }
      const auto records = page_records(*answer);
      core::sleep_for(SWEEP_PAGE_PAUSE);
      const auto kept = domain::select_gank_kills(records, area, cutoff);
      // A system counts as loaded only once its ganks are stored.
      if (auto saved = store_gank_kills(kept); !saved) {
        errors.push_back("Saving ganks: " + saved.error());
        clean = false;
        break;
      }
      if (records.size() < SWEEP_FULL_PAGE || kept.size() != records.size()) break;
    }
    if (clean) {
      change_state([&](State& s) {
        s.loading_key = area.key;
        s.loading_done = i + 1;
      });
    }
  }
  set_progress(std::nullopt);
  if (clean) change_state([&](State& s) { s.loaded = area.key; });
}

void sweep_run() {
  std::unique_lock run_lock(GANK_SWEEP_LOCK, std::try_to_lock);
  if (!run_lock.owns_lock()) return;
  const Cfg cfg = load_gank_cfg();
  if (!cfg.enabled) {
    (void)apply_gank_contacts(false);
    return;
  }
  auto area = gank_watch_area(cfg);
  if (!area) {
    change_state([&](State& s) {
      s.errors = {area.error()};
      s.errors_at = domain::unix_secs_to_iso(core::now_unix_secs());
    });
    return;
  }
  const std::int64_t days = std::max<std::int64_t>(cfg.days, 1);
  const std::string cutoff = domain::unix_secs_to_iso(core::now_unix_secs() - static_cast<double>(days) * 86400.0);
  std::vector<std::string> errors;
  auto state = read_gank_state();
  if (!state) {
    core::log_warn(LOG_TARGET, "gank sweep skipped: {}", state.error());
    return;
  }
  if (state->loaded == area->key) {
    recheck(*area, cutoff, errors);
  } else {
    backfill(*area, *state, cutoff, errors);
  }
  if (auto db = core::open_user_db(core::user_db_path())) {
    if (auto deleted = db->run("DELETE FROM gank_kills WHERE time < ?1", cutoff); !deleted) {
      core::log_debug(LOG_TARGET, "old gank kills not deleted: {}", deleted.error());
    }
  }
  change_state([&](State& s) {
    const std::string now = domain::unix_secs_to_iso(core::now_unix_secs());
    s.sweep_at = now;
    s.errors = errors;
    s.errors_at = now;
  });
  (void)apply_gank_contacts(false);
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> gank_sweep_progress() {
  std::lock_guard lock(GANK_SWEEP_PROGRESS.mutex);
  return GANK_SWEEP_PROGRESS.done_of;
}

std::string zkb_api_base() { return core::endpoint("zkb_api").base(); }

void run_gank_sweep() {
  try {
    sweep_run();
  } catch (const std::exception& e) {
    set_progress(std::nullopt);
    core::log_warn(LOG_TARGET, "gank sweep run stopped: {}", e.what());
  } catch (...) {
    set_progress(std::nullopt);
    core::log_warn(LOG_TARGET, "gank sweep run stopped");
  }
}

void gank_sweep_thread() { run_gank_sweep(); }

}  // namespace kestrin::app
