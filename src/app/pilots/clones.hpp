#pragma once
// The Clones screen: every pilot's home, jump clones and active implants, from the summaries.
#include <string>

namespace kestrin::app {

std::string render_clones_page();

}  // namespace kestrin::app
