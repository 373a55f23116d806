#pragma once
// Pirate combat sites (the DED complexes and the unrated ones, with the hull their gate lets
// in) and the gas clouds listed in the site tables of wiki pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::domain {

struct CombatSite {
  std::optional<std::uint32_t> ded;   // 1..5; absent for unrated complexes
  std::optional<std::uint32_t> size;  // largest hull the gate admits: 1 Frigate .. 5 Battleship
  std::string name;
  std::string faction;
  bool t3 = false;  // tech-3 cruisers are let in besides that hull
};

// The 52 sites, built once on first use and shared read-only.
const std::vector<CombatSite>& pirate_site_table();

struct SiteGroup {
  std::string title;
  std::vector<CombatSite> sites;
};

// "DED 1/10" to "DED 5/10", then "Unrated complexes"; table order inside each group.
std::vector<SiteGroup> combat_site_groups();

// The largest hull the site's gate lets in, as shown in the Gate column.
std::string site_gate_text(const CombatSite& site);

// One gas cloud of a wiki site table.
struct GasCloudRow {
  std::int64_t units = 0;  // at least 1
  std::string gas_type;
  bool operator==(const GasCloudRow&) const = default;
};

// The rows of the first wiki table with "Units" and "Gas type" columns that has a row whose
// units read as a positive number and whose gas cell links the gas; empty when none does.
std::vector<GasCloudRow> parse_wiki_tables(std::string_view wikitext);

}  // namespace kestrin::domain
