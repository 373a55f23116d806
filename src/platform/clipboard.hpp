#pragma once
// Putting text on the desktop clipboard through a copier program (wl-copy, xclip or xsel).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::platform {

// The copier's argument vector: the program named by VARNHOLT_CLIPBOARD when set and not empty;
// else, under Wayland, "wl-copy"; else, with an X display, "xclip -selection clipboard" or
// "xsel -bi", the first found on PATH. Empty when there is no copier or no display.
std::vector<std::string> clipboard_command();

// Starts the copier (no shell), hands it the text on standard input only and waits for it.
// True only when it ends with exit status 0 within the time allowed; a copier still running
// then is killed and counts as failed. Its output goes to /dev/null.
bool set_clipboard_text(std::string_view text, std::chrono::milliseconds allowed = std::chrono::seconds(5));

}  // namespace kestrin::platform
