/*
 * Carries out the page's two settings actions. Both read the stored settings, change them and save
 * them under GANK_CFG_LOCK, then start a background run that works from the saved record. An error
 * on the way returns before the save or the thread start.
 */
#include "app/gankers/gank_forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "app/gankers/gank_contacts_writer.hpp"
#include "app/gankers/gank_settings.hpp"
#include "app/gankers/gank_sweep.hpp"
#include "core/store.hpp"
#include "domain/gank_form.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

core::Seam<GankThreadStart>& gank_thread_start_seam() {
  static core::Seam<GankThreadStart> seam;
  return seam;
}

namespace {

void start_detached(void (*body)()) {
  if (auto start = gank_thread_start_seam().get()) {
    start(body);
    return;
  }
  // Nothing joins this thread, so body has to catch its own exceptions: one that escaped would end
  // the process.
  std::thread(body).detach();
}

std::optional<std::vector<std::int64_t>> stored_pilot_ids() {
  auto store = core::open_characters();
  // Nothing means the store couldn't be opened, which the form code can tell from an empty list of
  // pilots.
  if (!store) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& c : core::list_characters(*store)) ids.push_back(c.character_id);
  return ids;
}

}  // namespace

std::expected<std::string, std::string> save_gank_watch_settings(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::unique_lock lock(GANK_CFG_LOCK);
  auto loaded = read_gank_cfg();
  if (!loaded) return std::unexpected(loaded.error());
  const Cfg cfg = domain::cfg_from_form(*loaded, pairs, stored_pilot_ids());
  // The area is worked out from the new settings before they are saved, so a centre that can't be
  // used leaves the stored record alone.
  auto area = gank_watch_area(cfg);
  if (!area) return std::unexpected(area.error());
  if (auto saved = save_gank_cfg(cfg); !saved) return std::unexpected(saved.error());
  lock.unlock();
  start_detached(gank_sweep_thread);
  return fmt::format("Saved. Watching {} within {} of {}.",
                     domain::count_of(static_cast<std::int64_t>(area->systems.size()), "high-sec system",
                                      "high-sec systems"),
                     domain::count_of(area->jumps, "jump", "jumps"), area->center);
}

std::expected<std::string, std::string> toggle_gank_never(std::int64_t id, bool on) {
  std::unique_lock lock(GANK_CFG_LOCK);
  auto cfg = read_gank_cfg();
  if (!cfg) return std::unexpected(cfg.error());
  // Erasing first keeps the id from being listed twice: with 5, 7, 5 stored, turning 5 on gives 7,
  // 5 and turning it off gives 7.
  std::erase(cfg->never, id);
  if (on) cfg->never.push_back(id);
  if (auto saved = save_gank_cfg(*cfg); !saved) return std::unexpected(saved.error());
  lock.unlock();
  // The writer loads the settings itself, so it must start after the save; the reply doesn't wait
  // for its outcome.
  start_detached(gank_contacts_thread);
  return std::string(on ? "Kept off the list. Its contact is being removed." : "Back on the list.");
}

}  // namespace kestrin::app
