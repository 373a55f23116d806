#pragma once
// A program's end on SIGINT, SIGTERM and SIGHUP, in order: no token refresh or write to ESI
// starts once one of them arrives, and the program ends only after the refresh under way has
// saved what EVE SSO answered (it spends the stored refresh token) and a write under way has its
// answer. A second Ctrl-C ends the program at once.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kestrin::core {

// What a program does when a signal tells it to end, on a thread of its own, once no refresh or
// write may start: the server's orderly stop, the window's close. It may end the process itself;
// when it returns, the refreshes and writes under way are waited for and the process ends the way
// the signal ends it by default.
using SignalEnding = std::function<void(int signal)>;

// The line on standard error when the first signal finds a refresh under way.
inline constexpr std::string_view FINISHING_REFRESH_NOTE =
    "Finishing a token refresh before closing; press Ctrl-C again to quit now (the pilot may then need to log in "
    "again).";
// The line when it finds a write to ESI (a waypoint, an invite, a contact) waiting for its answer.
inline constexpr std::string_view FINISHING_WRITE_NOTE =
    "Waiting for ESI to answer a change sent to the game before closing; press Ctrl-C again to quit now (check in "
    "the game whether it was made).";

// Takes SIGINT, SIGTERM and SIGHUP for an ending in order, each but one the program was started
// ignoring (`nohup` leaves SIGHUP ignored, a shell's background job SIGINT). At the first:
// token refreshes and writes close, FINISHING_REFRESH_NOTE (or FINISHING_WRITE_NOTE) goes to
// standard error when one is under way, and `end` runs (none: nothing more). A Ctrl-C (SIGINT) after that ends the
// process at once, as SIGINT does by default; a further SIGTERM or SIGHUP changes nothing. Once per process; the reason
// when the signals can't be taken.
std::expected<void, std::string> end_in_order_on_signals(SignalEnding end = {});

}  // namespace kestrin::core
