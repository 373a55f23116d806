/*
 * Reads numbered killmail files in order and sorts their records into ganks, CONCORD kills and
 * fights. A run starts from the stored number, which the feed's head may move, and reads until a
 * file is missing, a request fails or the cap is reached. It then stores the ganks, and after them
 * the new number with the other two lists; contacts and toasts come last. GANK_FEED_LOCK is held
 * throughout, GANK_STATE_LOCK only while the State is changed.
 */
#include "app/gankers/gank_feed.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "app/desktop/toast.hpp"
#include "app/gankers/gank_contacts_writer.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_store.hpp"
#include "app/gankers/gank_watch.hpp"
#include "app/universe/star_map.hpp"
#include "app/web/html.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/log.hpp"
#include "core/public_feeds.hpp"
#include "domain/dates.hpp"
#include "domain/gank_feed_steps.hpp"
#include "domain/gank_killmail.hpp"

namespace kestrin::app {

namespace {

constexpr const char* LOG_TARGET = "kestrin::gankers";

double checked_at() {
  std::lock_guard lock(GANK_FEED_CHECKED_AT.mutex);
  return GANK_FEED_CHECKED_AT.secs;
}
void set_checked_at(double secs) {
  std::lock_guard lock(GANK_FEED_CHECKED_AT.mutex);
  GANK_FEED_CHECKED_AT.secs = secs;
}

// Load, change and store State under GANK_STATE_LOCK; a State that can't be read is left as
// it is.
template <class Change>
void change_state(Change&& change) {
  // The State is read afresh under the lock, so what another thread saved since this run's first
  // read, such as the contacts writer's applied ids, isn't overwritten.
  std::lock_guard lock(GANK_STATE_LOCK);
  auto state = read_gank_state();
  if (!state) {
    core::log_warn(LOG_TARGET, "gank feed's state not stored: {}", state.error());
    return;
  }
  change(*state);
  store_gank_state(*state);
}

void raise_toasts(const Cfg& cfg, const Area& area) {
  const State state = load_gank_state();
  const double t = core::now_unix_secs();
  const std::string since = domain::unix_secs_to_iso(t - 900.0);
  const auto shown = domain::alerts_to_toast(gank_alerts(cfg.alert_hours, area, state, t), since, state.toasted);
  if (shown.empty()) return;
  std::string newest;
  for (const auto& a : shown) newest = std::max(newest, a.latest);
  // The mark is stored before the first toast goes up and is taken over every alert in shown: with
  // five, three are toasted, yet it is the newest time of all five.
  change_state([&](State& s) { s.toasted = newest; });
  const auto map = star_map();
  for (std::size_t i = 0; i < shown.size() && i < FEED_MAX_TOASTS; ++i) {
    const auto& a = shown[i];
    std::string name = std::to_string(a.system_id);
    if (map) {
      if (auto system = system_by_id(*map, a.system_id)) name = system->name;
    }
    show_toast(domain::gank_toast_title(a, name, area.center), domain::gank_toast_text(a, fmt_isk_short(a.isk_lost)));
  }
}

void feed_run() {
  std::unique_lock run_lock(GANK_FEED_LOCK, std::try_to_lock);
  if (!run_lock.owns_lock()) return;
  const Cfg cfg = load_gank_cfg();
  if (!cfg.enabled && cfg.alert_jumps <= 0) return;
  auto area = gank_watch_area(cfg);
  if (!area) return;
  // A setting of 0 or less counts as one day; otherwise the cutoff would be now or later.
  const std::int64_t days = std::max<std::int64_t>(cfg.days, 1);
  const std::string cutoff = domain::unix_secs_to_iso(core::now_unix_secs() - static_cast<double>(days) * 86400.0);

  const double t0 = core::now_unix_secs();
  auto stored = read_gank_state();
  if (!stored) {
    core::log_warn(LOG_TARGET, "gank feed skipped: {}", stored.error());
    return;
  }
  std::int64_t seq = stored->seq;
  const std::string base = r2z2_base();
  // The check time is set even when the head can't be read; seq then stays as it was.
  if (auto threshold = domain::feed_head_threshold(checked_at(), t0, seq)) {
    auto head = core::zkb_get(base + "/sequence.json");
    if (head && *head) seq = domain::seq_after_head(seq, **head, *threshold);
    set_checked_at(t0);
  }
  if (seq == 0) return;

  const std::int64_t start = seq;
  bool caught_up = false;
  std::vector<Killmail> kills;
  std::vector<Concorded> concord;
  std::vector<Fight> fights;
  // Here seq is the next file to read. A full pass of 300 files spends 30 seconds in pauses alone;
  // a longer backlog goes on in the next run from the stored number.
  for (int n = 0; n < FEED_MAX_FILES; ++n) {
    auto file = core::zkb_get(fmt::format("{}/{}.json", base, seq));
    // A failed request ends only the reading: what was gathered is still stored, and caught_up
    // stays false.
    if (!file) break;
    if (!*file) {
      caught_up = true;
      break;
    }
    const nlohmann::json& record = **file;
    auto found = domain::select_gank_kills({record}, *area, cutoff);
    kills.insert(kills.end(), found.begin(), found.end());
    if (auto c = domain::concorded_from_killmail(record); c && area->alert_systems.contains(c->system_id)) {
      concord.push_back(std::move(*c));
    }
    if (auto f = domain::fight_from_killmail(record); f && area->alert_systems.contains(f->system_id)) {
      fights.push_back(std::move(*f));
    }
    // The last number there is: the pass ends on it rather than overflow.
    if (seq == std::numeric_limits<std::int64_t>::max()) break;
    ++seq;
    core::sleep_for(FEED_FILE_PAUSE);
  }
  // The ganks first: the position moves past these files only once what they held is stored.
  auto saved = store_gank_kills(kills);
  if (!saved) {
    core::log_warn(LOG_TARGET, "gank feed's ganks not stored: {}", saved.error());
    return;
  }
  const double now = core::now_unix_secs();
  if (seq > start) set_checked_at(now);
  const std::string cutoff24 = domain::unix_secs_to_iso(now - 86400.0);
  change_state([&](State& s) {
    s.seq = seq;
    // The time moves when a file was read or the next one isn't there yet. If the first request
    // fails, seq equals start and the old time stays.
    if (caught_up || seq > start) s.feed_at = domain::unix_secs_to_iso(now);
    domain::merge_concorded(s.concord, concord, cutoff24);
    domain::merge_fights(s.fights, fights, cutoff24);
  });

  // The writer takes GANK_STATE_LOCK itself, so it is called once change_state has returned.
  if (*saved > 0 && cfg.enabled) (void)apply_gank_contacts(false);
  if (cfg.alert_jumps > 0) raise_toasts(cfg, *area);
}

}  // namespace

std::string r2z2_base() { return core::endpoint("r2z2").base() + "/ephemeral"; }

void run_gank_feed() {
  try {
    feed_run();
  } catch (const std::exception& e) {
    core::log_warn(LOG_TARGET, "gank feed run stopped: {}", e.what());
  } catch (...) {
    core::log_warn(LOG_TARGET, "gank feed run stopped");
  }
}

}  // namespace kestrin::app
