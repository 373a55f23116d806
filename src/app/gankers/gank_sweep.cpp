#include "app/gankers/gank_sweep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "app/gankers/gank_contacts_writer.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/killmails.hpp"
#include "core/log.hpp"
#include "core/paged_reads.hpp"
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

// Listed kills whose killmails ESI couldn't give, over one run: one entry of the run's errors.
struct LeftOut {
  std::size_t count = 0;
  std::string first_error;

  void add(const core::KillmailReads& reads) {
    if (reads.left_out() == 0) return;
    if (count == 0) first_error = reads.first_error;
    count += reads.left_out();
  }
  void report(std::vector<std::string>& errors) const {
    if (count == 0) return;
    errors.push_back(fmt::format("zKillboard: {} listed kills left out, their killmails couldn't be read from ESI ({})",
                                 count, first_error));
  }
};

// Stores a page's ganks; false (with the error noted) when they could not be stored.
bool store_selected(const std::vector<Killmail>& kept, std::vector<std::string>& errors) {
  auto saved = store_gank_kills(kept);
  if (!saved) errors.push_back("Saving ganks: " + saved.error());
  return saved.has_value();
}

// The lists the sweep reads, as the table of paged reads names them; each list's pages are
// bounded as a whole there.
constexpr std::string_view SYSTEM_GANKS = "/systemID/{}/ganked/page/{}/";
constexpr std::string_view REGION_RECENT = "/regionID/{}/highsec/pastSeconds/{}/page/{}/";

// The error of a list whose pages passed their bound: the page that passed it and the pages
// after it are left unread.
std::string too_many_listed(const std::string& list, const core::PagedRead& read) {
  return fmt::format("zKillboard: {}: {}; the rest were left unread", list, core::too_many_items_words(read));
}

void recheck(const Area& area, const std::string& cutoff, core::KillmailReader& reader,
             std::vector<std::string>& errors) {
  const std::string base = zkb_api_base();
  LeftOut left_out;
  for (auto region : area.regions) {
    core::PageSetCount listed(core::zkb_paged_read(REGION_RECENT));
    for (int page = 1; page <= SWEEP_REGION_PAGES; ++page) {
      auto answer = core::zkb_get(base + fmt::format(fmt::runtime(REGION_RECENT), region, SWEEP_RECHECK_SECS, page));
      bool more = false;
      if (!answer) {
        errors.push_back(answer.error());
      } else if (*answer && (*answer)->is_array() && !listed.add((*answer)->size())) {
        errors.push_back(too_many_listed(
            fmt::format("/regionID/{}/highsec/pastSeconds/{}/", region, SWEEP_RECHECK_SECS), listed.read()));
      } else if (*answer && (*answer)->is_array()) {
        auto records = page_records(*answer);
        more = records.size() >= SWEEP_FULL_PAGE;
        const auto reads = reader.wait(reader.submit(std::move(records)));
        left_out.add(reads);
        store_selected(domain::select_gank_kills(reads.records, area, cutoff), errors);
      }
      core::sleep_for(SWEEP_PAGE_PAUSE);
      if (!more) break;
    }
  }
  left_out.report(errors);
}

// One system of the backfill: its pages as listed, their killmails being read meanwhile.
struct SystemPages {
  std::uint64_t index = 0;
  bool listed = true;  // false once a listing failed
  std::vector<core::KillmailReader::BatchPtr> pages;
};

// Reads the killmails of the area's systems while it goes on listing, and finishes the systems
// in order once their reads are in: ganks stored, then the system counted done.
class Backfill {
 public:
  Backfill(const Area& area, const std::string& cutoff, core::KillmailReader& reader, std::vector<std::string>& errors)
      : area_(area), cutoff_(cutoff), reader_(reader), errors_(errors) {}

  void run(const State& state) {
    const std::string base = zkb_api_base();
    const std::vector<std::int64_t> systems(area_.systems.begin(), area_.systems.end());  // ascending
    const std::uint64_t n = systems.size();
    const std::uint64_t first = state.loading_key == area_.key ? std::min<std::uint64_t>(state.loading_done, n) : 0;
    for (std::uint64_t i = first; i < n; ++i) {
      set_progress(std::pair{i, n});
      list_system(base, systems[i], i);
      finish_ready(false);
    }
    finish_ready(true);
    set_progress(std::nullopt);
    left_out_.report(errors_);
    if (clean_) change_state([&](State& s) { s.loaded = area_.key; });
  }

 private:
  void list_system(const std::string& base, std::int64_t system, std::uint64_t index) {
    SystemPages pages{index, true, {}};
    core::PageSetCount listed(core::zkb_paged_read(SYSTEM_GANKS));
    for (int page = 1; page <= SWEEP_SYSTEM_PAGES; ++page) {
      auto answer = core::zkb_get(base + fmt::format(fmt::runtime(SYSTEM_GANKS), system, page));
      if (!answer) {
        errors_.push_back(answer.error());
        core::sleep_for(SWEEP_ERROR_PAUSE);
        pages.listed = false;
        break;
      }
      auto records = page_records(*answer);
      const std::size_t count = records.size();
      if (!listed.add(count)) {
        // As a failed request: the system isn't counted done.
        errors_.push_back(too_many_listed(fmt::format("/systemID/{}/ganked/", system), listed.read()));
        core::sleep_for(SWEEP_PAGE_PAUSE);
        pages.listed = false;
        break;
      }
      core::sleep_for(SWEEP_PAGE_PAUSE);
      pages.pages.push_back(reader_.submit(std::move(records)));
      if (count < SWEEP_FULL_PAGE) break;
      // A full page asks for the next only when every kill on it is kept.
      const auto reads = reader_.wait(pages.pages.back());
      if (reads.left_out() > 0 || domain::select_gank_kills(reads.records, area_, cutoff_).size() != count) break;
    }
    in_flight_.push_back(std::move(pages));
  }

  // Finishes the systems in front whose reads are in (all of them when `all`).
  void finish_ready(bool all) {
    while (!in_flight_.empty()) {
      const SystemPages& front = in_flight_.front();
      if (!all) {
        for (const auto& page : front.pages) {
          if (!reader_.done(page)) return;
        }
      }
      finish(front);
      in_flight_.pop_front();
    }
  }

  void finish(const SystemPages& system) {
    bool whole = system.listed;
    for (const auto& page : system.pages) {
      const auto reads = reader_.wait(page);
      left_out_.add(reads);
      // A kill that may yet be read keeps the system from counting as done.
      if (reads.failed > 0) whole = false;
      if (!store_selected(domain::select_gank_kills(reads.records, area_, cutoff_), errors_)) whole = false;
    }
    clean_ = clean_ && whole;
    // A system counts as loaded only once its ganks are stored.
    if (clean_) {
      change_state([&](State& s) {
        s.loading_key = area_.key;
        s.loading_done = system.index + 1;
      });
    }
  }

  const Area& area_;
  const std::string& cutoff_;
  core::KillmailReader& reader_;
  std::vector<std::string>& errors_;
  std::deque<SystemPages> in_flight_;
  LeftOut left_out_;
  bool clean_ = true;
};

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
  // zKillboard lists the kills; their killmails come from ESI.
  if (auto client = core::public_esi(); !client) {
    errors.push_back("zKillboard: the listed kills' killmails can't be read from ESI: " + client.error());
  } else {
    core::KillmailReader reader(core::open_static_cache(), *client);
    if (state->loaded == area->key) {
      recheck(*area, cutoff, reader, errors);
    } else {
      Backfill(*area, cutoff, reader, errors).run(*state);
    }
  }
  if (auto db = core::open_user_db(core::user_db_path())) {
    if (auto deleted = db->run("DELETE FROM gank_kills WHERE time < ?1", cutoff); !deleted) {
      core::log_debug(LOG_TARGET, "old gank kills not deleted: {}", deleted.error());
    }
  }
  change_state([&](State& s) {
    const std::string now = domain::unix_secs_to_iso(core::now_unix_secs());
    // The re-check counts as done only when every read of it went through.
    if (errors.empty()) s.sweep_at = now;
    s.errors = errors;
    s.errors_at = now;
  });
  watch_kept_problems(errors);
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

bool drop_gank_errors(const ProblemEnds& ends) {
  std::lock_guard lock(GANK_STATE_LOCK);
  auto state = read_gank_state();
  if (!state) return false;
  if (std::erase_if(state->errors, [&](const std::string& e) { return ends(e); }) == 0) return false;
  store_gank_state(*state);
  return true;
}

void watch_gank_errors() {
  std::lock_guard lock(GANK_STATE_LOCK);
  if (auto state = read_gank_state()) watch_kept_problems(state->errors);
}

}  // namespace kestrin::app
