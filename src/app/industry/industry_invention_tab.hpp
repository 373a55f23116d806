#pragma once
// The Invention tab of the industry page: what to invent with the pilots' skills, what is worth
// training for and what was left out, from the last invention scan.
#include <string>

namespace kestrin::app {

// The tab body; holds INVENTION_SCAN's lock while it renders and starts no scan.
std::string render_invention_tab();

}  // namespace kestrin::app
