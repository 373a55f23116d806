#pragma once
// The gankers page ("/gankers"): the watch's key figures, the backfill progress, the live
// alert panel, the settings form with its pilots, the ganker table, the never list and the
// page script.
#include <string>
#include <string_view>

#include "app/web/page_parts.hpp"

namespace kestrin::app {

// "never" for an empty time, else a span the shell's script turns into an age.
std::string ago_span(std::string_view time);

// The body of the screen. Never fails; reads only.
std::string render_gankers_page();
// The same body with the ganker table's rows as the piece the kept table holds.
PageParts gankers_page_parts();

}  // namespace kestrin::app
