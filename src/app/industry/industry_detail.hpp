#pragma once
// The Build list's detail panel of one item: where a run's money goes, its materials, the
// market it sells in, what limits it, its blueprint and builders, and the add-to-plan form.
#include <string>
#include <string_view>

#include "app/industry/industry.hpp"

namespace kestrin::app {

// The panel of `item`, one row of `scan`; reads the market share from the industry settings.
std::string render_item_detail(const BuildOption& item, const IndustryScan& scan);
// The same panel at a market share the caller read already (a fraction), with the image
// server's address: the Build list builds one panel per row.
std::string render_item_detail(const BuildOption& item, const IndustryScan& scan, double share,
                               std::string_view images_base);

}  // namespace kestrin::app
