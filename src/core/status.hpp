#pragma once
// The global status line shown in the page's status bar and answered at /ui/status.
#include <string>

namespace kestrin::core {

std::string status_text();
void set_status_text(std::string text);

}  // namespace kestrin::core
