#pragma once
// The industry page's What to make tab: the items that pass the user's bar, ranked by ISK a
// day from one job slot, with one suggested move, highlight cards and the reasons per item.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/industry/industry.hpp"

namespace kestrin::app {

inline constexpr std::string_view MAKE_FILTER_KEY = "industry_make";

struct MakeSettings {
  double min_margin = 0.08;  // fraction
  double min_daily = 10.0;
  std::int64_t shown = 25;
  bool operator==(const MakeSettings&) const = default;
};

// The bar as stored: each member a number not below 0, else its default.
MakeSettings make_settings_from(const nlohmann::json& value);
// The tab body for the last scan.
std::string render_make_tab(const IndustryScan& scan);

}  // namespace kestrin::app
