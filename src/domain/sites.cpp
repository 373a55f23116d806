/*
 * Supplies a fixed list of combat sites and, independently of it, reads gas cloud rows out of wiki
 * markup. The site table is built on first use and then shared, and the grouping by level copies
 * its entries from it. The gate text is worked out from a single site's size and T3 flag. The wiki
 * reader narrows views step by step, from page to table to row to cell, and copies text into
 * strings for header names and for the rows it returns. Its columns are matched by position, so
 * headers and cells have to be split in the same order.
 */
#include "domain/sites.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "domain/text.hpp"
#include "domain/unicode_case.hpp"

namespace kestrin::domain {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The position here is the position in each DED_NAMES list, so reordering one means reordering
// all. A list may be shorter than this, but not longer.
constexpr std::array<std::string_view, 6> DED_FACTIONS = {"Angel Cartel",    "Blood Raiders", "Guristas",
                                                          "Sansha's Nation", "Serpentis",     "Rogue Drones"};

// One name list per DED level, in faction order (level 1 has no Rogue Drones site).
const std::array<std::vector<std::string_view>, 5> DED_NAMES = {{
    {"Minmatar Contracted Bio-Farm", "Old Meanie - Cultivation Center", "Pith Robux Asteroid Mining & Co.",
     "Sansha Military Outpost", "Serpentis Drug Outlet"},
    {"Angel Creo-Corp Mining", "Blood Raider Human Farm", "Pith Merchant Depot", "Sansha Acclimatization Facility",
     "Serpentis Live Cargo Distribution Facilities", "Rogue Drone Infestation Sprout"},
    {"Angel Repurposed Outpost", "Blood Raider Intelligence Collection Point", "Guristas Guerilla Grounds",
     "Sansha's Command Relay Outpost", "Serpentis Narcotic Warehouses", "Rogue Drone Asteroid Infestation"},
    {"Angel Cartel Occupied Mining Colony", "Mul-Zatah Monastery", "Guristas Scout Outpost",
     "Sansha's Nation Occupied Mining Colony", "Serpentis Phi-Outpost", "Drone Infested Mine"},
    {"Angel's Red Light District", "Blood Raider Psychotropics Depot", "Guristas Hallucinogen Supply Waypoint",
     "Sansha's Nation Neural Paralytic Facility", "Serpentis Corporation Hydroponics Site",
     "Outgrowth Rogue Drone Hive (5/10)"},
}};

// Rated sites come first, by level and then by faction, followed by the unrated ones;
// combat_site_groups keeps this order within each group.
std::vector<CombatSite> build_site_table() {
  std::vector<CombatSite> table;
  // A rated site gets its level as its size too, so level 3 reads DED_NAMES[2] and later shows the
  // hull HULLS[2], "Cruiser".
  for (std::uint32_t level = 1; level <= 5; ++level) {
    const auto& names = DED_NAMES[level - 1];
    for (std::size_t i = 0; i < names.size(); ++i) {
      table.push_back(CombatSite{level, level, std::string(names[i]), std::string(DED_FACTIONS[i]), false});
    }
  }
  // The empty first value puts these sites in the last group. The second is the size, which may
  // also be empty: Blood Lookout then gets the text "Unknown (T3 cruisers allowed)".
  const std::vector<CombatSite> unrated = {
      {std::nullopt, 2, "Angel Hideout", "Angel Cartel", false},
      {std::nullopt, 2, "Blood Hideout", "Blood Raiders", false},
      {std::nullopt, 5, "Gurista Hideout", "Guristas", false},
      {std::nullopt, 2, "Sansha Hideout", "Sansha's Nation", false},
      {std::nullopt, 2, "Serpentis Hideout", "Serpentis", false},
      {std::nullopt, 3, "Haunted Yard", "Rogue Drones", false},
      {std::nullopt, 5, "Angel Lookout", "Angel Cartel", false},
      {std::nullopt, std::nullopt, "Blood Lookout", "Blood Raiders", true},
      {std::nullopt, 2, "Gurista Lookout", "Guristas", false},
      {std::nullopt, 4, "Sansha Lookout", "Sansha's Nation", false},
      {std::nullopt, 4, "Serpentis Lookout", "Serpentis", true},
      {std::nullopt, 3, "Desolate Site", "Rogue Drones", true},
      {std::nullopt, 4, "Angel Watch", "Angel Cartel", false},
      {std::nullopt, 4, "Blood Watch", "Blood Raiders", true},
      {std::nullopt, 4, "Guristas Watch", "Guristas", false},
      {std::nullopt, 4, "Sansha Watch", "Sansha's Nation", false},
      {std::nullopt, 4, "Serpentis Watch", "Serpentis", true},
      {std::nullopt, 3, "Chemical Yard", "Rogue Drones", false},
      {std::nullopt, 4, "Angel Vigil", "Angel Cartel", false},
      {std::nullopt, 4, "Blood Vigil", "Blood Raiders", false},
      {std::nullopt, 4, "Guristas Vigil", "Guristas", false},
      {std::nullopt, 4, "Sansha Vigil", "Sansha's Nation", false},
      {std::nullopt, 4, "Serpentis Vigil", "Serpentis", false},
  };
  table.insert(table.end(), unrated.begin(), unrated.end());
  return table;
}

// Indexed by size - 1, from size 1 to 5.
constexpr std::array<std::string_view, 5> HULLS = {"Frigate", "Destroyer", "Cruiser", "Battlecruiser", "Battleship"};

// The lines of a text, "\n" or "\r\n" ends removed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view line : split_view(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}

// The parts of a text between the separators, the part before the first one left out.
std::vector<std::string_view> parts_after(std::string_view text, std::string_view sep) {
  // With "|-" as separator, "a|-b|-c" gives "b" and "c"; a text without the separator gives
  // nothing.
  std::vector<std::string_view> out;
  std::size_t at = text.find(sep);
  while (at != npos) {
    const std::size_t from = at + sep.size();
    // The next separator is found before the part is stored, since it marks where this part ends
    // as well as where the next begins.
    at = text.find(sep, from);
    out.push_back(text.substr(from, at == npos ? npos : at - from));
  }
  return out;
}

// Empty pieces are kept, so a blank cell still holds its column's place; a text without the
// separator comes back as one piece.
std::vector<std::string_view> split_at(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t at = text.find(sep); at != npos; at = text.find(sep, from)) {
    out.push_back(text.substr(from, at - from));
    from = at + sep.size();
  }
  out.push_back(text.substr(from));
  return out;
}

// A name's position in the result is its column number, whether the headers share a line or have
// one each: "! Units !! Gas type" gives "units" and "gas type".
std::vector<std::string> header_names(std::string_view body) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(body)) {
    std::string_view t = trim_unicode(line);
    if (!t.starts_with('!')) continue;
    // For a line of nothing but '!' the search returns npos; the min turns that into the whole
    // length, leaving one empty name.
    t.remove_prefix(std::min(t.find_first_not_of('!'), t.size()));
    for (std::string_view piece : split_at(t, "!!")) out.push_back(to_lower_unicode(trim_unicode(piece)));
  }
  return out;
}

// A cell without its attribute part: the text after its last '|' that stands outside a wiki
// link, so a piped link to the gas stays whole.
std::string_view without_attributes(std::string_view cell) {
  // Both brackets of a pair are skipped together, and a stray "]]" can't take the unsigned depth
  // below zero. For "a | [[b|c]]" only the first bar counts, leaving " [[b|c]]".
  std::size_t depth = 0, bar = npos;
  for (std::size_t k = 0; k < cell.size(); ++k) {
    if (cell.compare(k, 2, "[[") == 0) {
      ++depth;
      ++k;
    } else if (cell.compare(k, 2, "]]") == 0) {
      if (depth > 0) --depth;
      ++k;
    } else if (cell[k] == '|' && depth == 0) {
      bar = k;
    }
  }
  return bar == npos ? cell : cell.substr(bar + 1);
}

// Cells are split before attributes are removed, because each cell can carry its own. Lines
// without a leading '|', such as what follows "|-" on its line, add no cell and so don't shift the
// columns.
std::vector<std::string_view> row_cells(std::string_view row) {
  std::vector<std::string_view> cells;
  for (std::string_view line : lines_of(row)) {
    std::string_view t = trim_unicode(line);
    if (!t.starts_with('|') || t.starts_with("|-") || t.starts_with("|}")) continue;
    for (std::string_view piece : split_at(t.substr(1), "||")) {
      cells.push_back(trim_unicode(without_attributes(piece)));
    }
  }
  return cells;
}

// Gives nothing unless the row reaches both columns, the units are a whole number of at least 1
// and the gas is a wiki link. A row holding only headers has no cells and drops out here.
std::optional<GasCloudRow> gas_row(const std::vector<std::string_view>& cells, std::size_t u, std::size_t g) {
  if (cells.size() <= std::max(u, g)) return std::nullopt;
  std::string digits;
  // Removes thousands separators, so "1,500" is parsed as 1500.
  for (char c : cells[u]) {
    if (c != ',') digits += c;
  }
  const auto units = parse_i64_strict(digits);
  if (!units || *units < 1) return std::nullopt;
  std::string_view gas = cells[g];
  const std::size_t open = gas.find("[[");
  if (open == npos) return std::nullopt;
  gas = gas.substr(open + 2);
  gas = gas.substr(0, gas.find("]]"));
  // A piped link shows the text after its bar, and that is the name kept: "[[b|c]]" gives "c".
  if (std::size_t bar = gas.rfind('|'); bar != npos) gas = gas.substr(bar + 1);
  gas = trim_unicode(gas);
  if (gas.empty()) return std::nullopt;
  return GasCloudRow{*units, std::string(gas)};
}

}  // namespace

const std::vector<CombatSite>& pirate_site_table() {
  static const std::vector<CombatSite> table = build_site_table();  // initialised once, thread-safe
  return table;
}

std::vector<SiteGroup> combat_site_groups() {
  std::vector<SiteGroup> groups;
  for (std::uint32_t level = 1; level <= 5; ++level) groups.push_back(SiteGroup{fmt::format("DED {}/10", level), {}});
  groups.push_back(SiteGroup{"Unrated complexes", {}});
  // Level 3 goes to index 2 and unrated sites to index 5, which relies on the six groups being
  // made in that order above.
  for (const auto& site : pirate_site_table()) groups[site.ded ? *site.ded - 1 : 5].sites.push_back(site);
  return groups;
}

// Size 4 gives "Battlecruiser + T3 cruiser" with the flag and "Battlecruiser (no T3 cruiser)"
// without it. Size 5 ignores the flag, and sizes 1 and 2 without it show just the hull.
std::string site_gate_text(const CombatSite& site) {
  if (!site.size || *site.size < 1 || *site.size > 5) {
    return site.t3 ? "Unknown (T3 cruisers allowed)" : "Unknown";
  }
  const std::string_view hull = HULLS[*site.size - 1];
  if (*site.size == 5) return std::string(hull);
  if (site.t3) return fmt::format("{} + T3 cruiser", hull);
  if (*site.size <= 2) return std::string(hull);
  return fmt::format("{} (no T3 cruiser)", hull);
}

// Returns the rows of the first table that has both headers and at least one usable row; a table
// that fails either test is passed over for the next.
std::vector<GasCloudRow> parse_wiki_tables(std::string_view wikitext) {
  for (std::string_view table : parts_after(wikitext, "{|")) {
    const std::string_view body = table.substr(0, table.find("|}"));
    const auto headers = header_names(body);
    const auto u = std::find(headers.begin(), headers.end(), "units");
    const auto g = std::find(headers.begin(), headers.end(), "gas type");
    if (u == headers.end() || g == headers.end()) continue;
    std::vector<GasCloudRow> rows;
    // Whatever stands before the first "|-" is left out, which is usually the table's attributes
    // and header line.
    for (std::string_view row : parts_after(body, "|-")) {
      if (auto r = gas_row(row_cells(row), u - headers.begin(), g - headers.begin())) rows.push_back(std::move(*r));
    }
    if (!rows.empty()) return rows;
  }
  return {};
}

}  // namespace kestrin::domain
