#pragma once
// Scan results for the page tests: rows built from a few numbers, in a scan with hub names.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/industry/industry.hpp"

namespace kestrin::test {

// A row that passes the What to make bar as it stands by default: 1.0M of materials and 1.5M of
// revenue a run of one unit (33 % margin), 50 sold a day, 10 units a day, one builder, a
// 10M blueprint to buy and three priced materials.
inline app::BuildOption passing_row(std::int64_t id, double isk_per_day, std::string name = {}) {
  app::BuildOption r;
  r.product_id = id;
  r.name = name.empty() ? "Item " + std::to_string(id) : std::move(name);
  r.category = "Ship";
  r.group = "Frigate";
  r.units_per_run = 1;
  r.cost.units_per_run = 1;
  r.cost.lines = {{34, 100, 5000.0}, {35, 50, 6000.0}, {36, 20, 10000.0}};
  r.cost.materials = 1000000.0;
  r.cost.revenue = 1500000.0;
  r.sell_price = 1500000.0;
  r.sold_per_day = 50.0;
  r.units_per_day = 10.0;
  r.isk_per_day = isk_per_day;
  r.builders = {"Ann"};
  r.bp_price = 10000000.0;
  return r;
}

inline app::IndustryScan scan_of(std::vector<app::BuildOption> rows) {
  app::IndustryScan scan;
  scan.rows = std::move(rows);
  scan.buy_hub = 60003760;
  scan.home_station = 60011866;
  scan.names = {{60003760, "Jita IV - Moon 4 - Caldari Navy Assembly Plant"},
                {60011866, "Dodixie IX - Moon 20 - Federation Navy Assembly Plant"},
                {34, "Tritanium"},
                {35, "Pyerite"},
                {36, "Mexallon"}};
  scan.trader = "Tia";
  return scan;
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace kestrin::test
