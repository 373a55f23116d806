// How to build one planned colony.
#include "app/pi/pi_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/web/html.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// Entries keep the order of chain.extractors and nothing is merged, so a resource listed twice
// gives two parts. The layout line and the build steps both use this text and therefore agree. The
// names are not escaped here.
std::string extractor_list(const PiChain& chain, const PiScanResult& result) {
  std::vector<std::string> parts;
  for (const auto& [type_id, heads] : chain.extractors)
    parts.push_back(
        fmt::format("{} ({})", pi_resource_name(result, type_id), domain::count_of(heads, "head", "heads")));
  return domain::join(parts, ", ");
}

// "{count} × {schematic}" per factory entry; entries of unknown schematics as the caller says.
std::string factory_list(const PiChain& chain, const PiScanResult& result, bool keep_unknown) {
  std::vector<std::string> parts;
  for (const auto& [schematic, count] : chain.factories) {
    auto recipe = result.recipes.find(schematic);
    // With keep_unknown an entry without a recipe stays as its count and an empty name, such as "3
    // × ", so the layout line still shows each entry; without it the entry is dropped from the
    // build steps.
    if (recipe == result.recipes.end() && !keep_unknown) continue;
    parts.push_back(fmt::format("{} × {}", count, recipe == result.recipes.end() ? "" : recipe->second.name));
  }
  return domain::join(parts, ", ");
}

}  // namespace

std::string pi_resource_name(const PiScanResult& result, std::int64_t type_id) {
  auto it = result.type_names.find(type_id);
  return it != result.type_names.end() ? it->second : std::to_string(type_id);
}

// The text is plain, so a caller that puts it into a page has to escape it.
std::string pi_layout_summary(const PiChain& chain, const PiScanResult& result) {
  return fmt::format("Extractors: {}. Factories: {}. Plus 1 launchpad.", extractor_list(chain, result),
                     factory_list(chain, result, true));
}

// Each step is composed as plain text and escaped once, as a whole, when the list is built. Markup
// put into a step would show up as text, and a name escaped earlier would be escaped twice.
std::string pi_build_steps(const PiChain& chain, const PiScanResult& result, const PiSettings& settings) {
  std::vector<std::string> resources;
  for (const auto& [type_id, heads] : chain.extractors) resources.push_back(pi_resource_name(result, type_id));
  // 1,000 units a day at 0.5 m³ each make 500 m³ a day, and the last step then gives 10000 / 500 =
  // 20 days. A product without a volume makes 0 here; the floor of 0.001 in that step keeps the
  // division from being by zero.
  const double m3_a_day = chain.units_per_day * chain.volume_per_unit;
  // The order of the array is the numbering the player sees, since the list is an ordered one.
  const std::string steps[] = {
      fmt::format("Plant the command center and upgrade it to level {}.", result.cc_level),
      fmt::format("Scan the planet for {} and put the launchpad where their hotspots meet.",
                  domain::join(resources, " and ")),
      fmt::format("Place one extractor control unit per resource right next to the launchpad and drag its heads out "
                  "onto the hotspots: {}. Links cost power grid and CPU per km, heads cost the same wherever they sit, "
                  "so this keeps every link a few km long. Run each program for {:.0f} days and route the output to "
                  "the launchpad.",
                  extractor_list(chain, result), settings.visit_days),
      fmt::format("Build the factories touching the launchpad, each with its own short link to it (a star, no "
                  "chains), and set their schematics: {}.",
                  factory_list(chain, result, false)),
      "Routes, all through the launchpad so nothing stalls in a full factory: extractors → launchpad, launchpad → "
      "each basic factory (raw), each factory → launchpad, launchpad → the next tier, the last factory → launchpad.",
      fmt::format("Every {:.0f} days: restart the extractors. You can do it remotely from the colony screen (Remote "
                  "Sensing sets the range), no trip needed.",
                  settings.visit_days),
      fmt::format("Export whenever you want the ISK: the launchpad holds about {:.0f} days of {} ({} m³ a day), so a "
                  "trip once a month is plenty.",
                  10000.0 / std::max(m3_a_day, 0.001), chain.name, fmt_number(m3_a_day, 1)),
  };
  std::string items;
  for (const auto& step : steps) items += "<li>" + html_escape(step) + "</li>";
  return "<ol class=\"pi-steps\">" + items + "</ol>";
}

}  // namespace kestrin::app
