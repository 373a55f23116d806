#pragma once
// The actions of the PLEX, mining and finances screens: saving the PLEX vault, and the two
// "Sync now" buttons that run a sync and show its screen with the outcome as a note.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

class RouteTable;
struct ShellEnv;

// The note of a sync still running when the page's deadline came.
inline constexpr std::string_view SYNC_GOES_ON =
    "ESI is slow to answer: the sync goes on in the background. Reload this page in a minute to see what it stored.";

// The note of a sync run: its problems joined by one blank, or `all_well` when there are none.
std::string sync_note(const std::vector<std::string>& problems, const std::string& all_well);

void add_finance_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
