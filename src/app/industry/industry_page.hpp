#pragma once
// The industry screen: the tab bar, the Rescan form, the scan status and note, the chosen
// tab's body, and the small page pieces the tabs share.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/industry/industry.hpp"
#include "app/web/page_parts.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/seam.hpp"

namespace kestrin::app {

inline constexpr std::string_view SDE_NOT_LOADED =
    "The SDE isn't loaded with industry data yet. It downloads on start (status bar), or from EVE access.";

// The tab id the page shows for a raw query value: one of the eight ids.
std::string resolve_industry_tab(std::string_view tab, bool has_type_id);
// The page body for the tab, the selected item and the note of a form; as parts, the Ledger's
// By product rows are its kept piece.
PageParts industry_page_parts(std::string_view tab, std::optional<std::int64_t> type_id, std::string_view note);
std::string render_industry_page(std::string_view tab, std::optional<std::int64_t> type_id, std::string_view note);
// Test seam: called with the resolved tab once the page has taken what it shows of the scan's
// slot, before the tab is built.
core::Seam<std::function<void(std::string_view)>>& industry_tab_seam();
using ScopedIndustryTabWatch = core::ScopedSeam<&industry_tab_seam>;

// "{} days" from 48 hours, "{} h" from one hour, "{} min" below.
std::string duration_text(double secs);

struct Chip {
  std::string text;  // plain text (the caller escapes it)
  std::string css_class;
};
// Who holds the blueprint (the first owned copy) or what it costs to buy.
Chip blueprint_chip(const BuildOption& row);
// The first three names as chips, and one chip "+N" titled with the rest (escaped HTML).
std::string builder_chips(const std::vector<std::string>& names);
// The location's name cut before the first " - "; "structure" when it has no name.
std::string location_short_name(const IndustryScan& scan, std::int64_t id);
// The whole runs the stock covers.
std::int64_t runs_on_hand(const BuildOption& row, const std::map<std::int64_t, std::int64_t>& stock);
// (units per run, profit per unit) of one run's costs.
std::pair<std::int64_t, double> unit_profit(const BuildCost& cost);
// What the tabs derive from one row's costs of a run: materials, job fee, hauling both ways and
// selling costs together.
double total_cost(const BuildCost& cost);
// (revenue - total cost) / revenue, 0 without revenue.
double row_margin(const BuildCost& cost);
// 100 when all of it can come from own ore, else the own-ore share in percent, at most 99.
double ore_percent(const BuildOption& row);
// The image server's address of a type's icon at that size (escaped for an attribute).
std::string type_icon_url(std::string_view images_base, std::int64_t type_id, int size);

// universe.db opened for the industry pages, or the text to show instead.
std::expected<core::UniverseDb, std::string> industry_data_notice();

}  // namespace kestrin::app
