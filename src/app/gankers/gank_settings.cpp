#include "app/gankers/gank_settings.hpp"

#include <memory>
#include <mutex>

#include "app/readmodel/home_system.hpp"
#include "app/universe/star_map.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {

std::expected<Cfg, std::string> read_gank_cfg() {
  auto stored = core::shared_setting(core::user_db_path(), GANK_CFG_KEY);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || (*stored)->is_null()) return Cfg{};
  // Read by every gankers page and alert poll, twice: each thread keeps the settings it read
  // last with the stored value they came from.
  thread_local std::shared_ptr<const nlohmann::json> read_from;
  thread_local Cfg read;
  if (read_from == *stored) return read;
  auto cfg = domain::cfg_from_json(**stored);
  if (!cfg) return Cfg{};
  read_from = *stored;
  read = *cfg;
  return std::move(*cfg);
}

Cfg load_gank_cfg() { return read_gank_cfg().value_or(Cfg{}); }

std::expected<void, std::string> save_gank_cfg(const Cfg& cfg) {
  auto stored = core::set_setting(core::user_db_path(), GANK_CFG_KEY, domain::cfg_to_json(cfg));
  if (!stored) return std::unexpected(stored.error());
  return {};
}

std::expected<Area, std::string> gank_watch_area(const Cfg& cfg) { return *kept_gank_watch_area(cfg); }

std::shared_ptr<const std::expected<Area, std::string>> kept_gank_watch_area(const Cfg& cfg) {
  auto map = star_map();
  if (!map) {
    static const auto no_map =
        std::make_shared<const std::expected<Area, std::string>>(std::unexpected(std::string(STAR_MAP_MISSING)));
    return no_map;
  }
  std::string centre = domain::gank_center_name(cfg);
  std::optional<std::int64_t> home;
  if (centre.empty()) home = industry_home_system();
  // Every gankers page and alert poll asks for the area of the same settings, and working it
  // out walks the gates: the last one is kept for the same map, settings and home.
  // The kept area is handed out shared: it can hold thousands of systems.
  struct Last {
    std::mutex mutex;
    StarMapPtr map;
    Cfg cfg;
    std::optional<std::int64_t> home;
    std::shared_ptr<const std::expected<Area, std::string>> area;
  };
  static Last last;
  std::shared_ptr<const std::expected<Area, std::string>> kept;
  {
    std::lock_guard lock(last.mutex);
    if (last.area && last.map == map && last.cfg == cfg && last.home == home) kept = last.area;
  }
  if (kept) return kept;
  auto area =
      std::make_shared<const std::expected<Area, std::string>>(domain::gank_area_on_map(*map, cfg, centre, home));
  std::lock_guard lock(last.mutex);
  last.map = std::move(map);
  last.cfg = cfg;
  last.home = home;
  last.area = area;
  return area;
}

}  // namespace kestrin::app
