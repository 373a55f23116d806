#pragma once
// Opening a web address in the user's default browser.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// The program that opens addresses: the one set by set_open_url_program, else the value of
// VARNHOLT_OPEN_URL when set and not empty, else "xdg-open".
std::string open_url_program();
// Replaces the program for the whole process (nothing restores the default lookup).
void set_open_url_program(std::optional<std::string> program);

// Starts the program with the address as its one argument (no shell is involved); the child
// is reaped in the background. A program that can't be started gives "Couldn't open the page in
// your browser ({})." with the error number. With `watch`, the opener is watched that long: one
// that ends with a failure in that time (xdg-open without a browser to hand the address to) gives
// the same text with its exit status; one still running then (a browser in the foreground) is
// left to run. Without it, returns at once.
std::expected<void, std::string> open_url(std::string_view address,
                                          std::chrono::milliseconds watch = std::chrono::milliseconds(0));

}  // namespace kestrin::platform
