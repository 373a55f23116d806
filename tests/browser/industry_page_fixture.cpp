// Writes the industry Build list of a small fixed scan result as one HTML document (with the
// dashboard's style sheet and frame) for the browser test of its in-page filters and detail panel.
// Usage: industry_page_fixture <output file>; VARNHOLT_HOME and VARNHOLT_ENDPOINTS as for the app.
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "app/industry/industry_build_list.hpp"
#include "app/web/embedded.hpp"
#include "core/endpoints.hpp"

namespace {

using kestrin::app::BuildOption;

BuildOption row(std::int64_t id, std::string name, std::string category, double sold, std::vector<std::string> who) {
  BuildOption r;
  r.product_id = id;
  r.name = std::move(name);
  r.category = std::move(category);
  r.group = "Group";
  r.cost.lines = {{34, 100, 5.0}, {35, 40, 10.0}};
  r.cost.materials = 900.0;
  r.cost.revenue = 1500.0;
  r.sell_price = 1500.0;
  r.sold_per_day = sold;
  r.units_per_day = 3.0;
  r.isk_per_day = 1800.0 - static_cast<double>(id);
  r.builders = std::move(who);
  r.bp_price = 1000000.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: industry_page_fixture <output file>\n");
    return 2;
  }
  if (auto loaded = kestrin::core::load_endpoints(); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  kestrin::app::IndustryScan scan;
  scan.rows = {row(1, "Alpha Frigate", "Ship", 50.0, {"Ann", "Gideon Ashcombe-Rourke"}),
               row(2, "Bravo Hauler", "Ship", 50.0, {}), row(3, "Charlie Drone", "Drone", 2.0, {"Ann"}),
               row(4, "Delta Hardener", "Module", 2.0, {"Cy"}), row(5, "Echo Charge", "Charge", 100.0, {"Cy"})};
  // Forty more that nobody can build and that sell little: hidden until the filters are opened
  // up, when they make the list longer than any window.
  for (int n = 1; n <= 40; ++n) {
    const std::string name = n == 1 ? "Medium Core Defense Field Extender I" : fmt::format("Foxtrot Structure {}", n);
    scan.rows.push_back(row(100 + n, name, "Deployable", 2.0, {}));
  }
  scan.rows[3].copies = {{.type_id = 9004, .owner = "Bo", .runs = -1, .me = 10}};
  scan.rows[3].me = 10;
  scan.rows[4].own_ore_share = 0.8;
  scan.rows[4].cost.lines.push_back({36, 5, 50.0});
  scan.names = {{34, "Tritanium"}, {35, "Pyerite"}, {36, "Mexallon"}, {60003760, "Jita IV - Moon 4"}};
  scan.buy_hub = 60003760;
  scan.home_station = 60003760;

  std::ofstream out(argv[1], std::ios::binary);
  // The list in the dashboard's frame: the rail (open), the title bar, the pilot strip, the
  // scrolling content column and the status bar.
  out << "<!doctype html><html class=\"rail-open\"><head><meta charset=\"utf-8\"><title>Build list</title><style>"
      << kestrin::app::embedded_text("style.css")
      << "</style></head><body><div class=\"app\"><nav class=\"rail\"></nav><header class=\"topbar\"><h1>Industry</h1>"
         "</header><div class=\"fleet\"></div><main class=\"content\">"
      << kestrin::app::render_build_list(scan, std::nullopt)
      << "</main><footer class=\"statusbar\"></footer></div></body></html>\n";
  return out.good() ? 0 : 1;
}
