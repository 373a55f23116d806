#pragma once
// The LP store page: the frame with its tabs, Rescan button and scan status, the "All offers"
// tab with its inspector, and the filter bar, store cell and page script every tab shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/lp/lp_scan.hpp"

namespace kestrin::app {

// "offers" or "points" when the text is exactly that word, else "buy".
std::string_view lp_tab_word(std::string_view tab);
// The `offer` query value as a number: only a run of decimal digits counts.
std::optional<std::int64_t> lp_offer_param(std::string_view text);

// The whole page, built while LP_SCAN's lock is held.
std::string render_lp_page(std::string_view tab, std::optional<std::int64_t> offer);

std::string render_lp_filter_bar(const LpScan& scan);
// The nearest store's label and its jumps from home, or "no high-sec store".
std::string render_lp_store_cell(const LpCorporation* corporation);
std::string render_lp_inspector(const LpRow& row, const LpScan& scan);
// The "All offers" tab body of a scan result.
std::string render_lp_offers_tab(const LpScan& scan, std::optional<std::int64_t> offer);

// The page script that filters the tab's table (appended to every tab body with a result).
std::string lp_page_script();
// The icon of a type from the image server, `size` pixels, shown `shown` by `shown` (no blank after it).
std::string lp_type_icon(std::int64_t type_id, int size, int shown, bool lazy);
// The scan's corporation of that id, or nullptr.
const LpCorporation* lp_corporation(const LpScan& scan, std::int64_t corporation_id);

}  // namespace kestrin::app
