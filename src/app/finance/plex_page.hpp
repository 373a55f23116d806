#pragma once
// The PLEX invest screen: the advisor's call with its figures, notes and price chart, and the
// vault form where the user types the PLEX each account holds.
#include <string>

#include "domain/plex.hpp"

namespace kestrin::app {

// The body of the "plex" screen. Never fails: problems become text inside the page.
std::string render_plex_page();

// The advice part for one of the read's three outcomes.
std::string plex_advice_part(const domain::PlexAdvice& advice);

}  // namespace kestrin::app
