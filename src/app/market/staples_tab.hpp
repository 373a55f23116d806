#pragma once
// The staples tab of the flip finder page: the advice table with its add and remove forms,
// and one-click additions picked from the user's own recent trading.
#include <string>

namespace kestrin::app {

// The tab body; never fails.
std::string render_staples_tab();

}  // namespace kestrin::app
