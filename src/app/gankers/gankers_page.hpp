#pragma once
// The gankers page ("/gankers"): the watch's key figures, the backfill progress, the live
// alert panel, the settings form with its pilots, the ganker table, the never list and the
// page script.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/web/page_parts.hpp"

namespace kestrin::app {

// "never" for an empty time, else a span the shell's script turns into an age.
std::string ago_span(std::string_view time);

// The body of the screen with the given page of the ganker table (counted from 1; one past
// either end shows the nearest). Never fails; reads only.
std::string render_gankers_page(std::int64_t page = 1);
// The same body with the page's rows as the piece the kept table holds.
PageParts gankers_page_parts(std::int64_t page = 1);

}  // namespace kestrin::app
