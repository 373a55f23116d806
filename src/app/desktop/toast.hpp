#pragma once
// Desktop notifications ("toasts"): a title line and a text line, shown by the desktop's
// notification service through notify-send.
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::app {

// "&" -> "&amp;" first, then "<", ">", "\"" and "'" to their entities.
std::string xml_escape(std::string_view text);

// The program that shows toasts: "notify-send" (found on PATH) unless replaced.
std::string toast_program();
// Replaces the program for the whole process; an empty text restores notify-send.
void set_toast_program(std::string program);

// The argument vector of one toast: the program, the app name, no sound, then the title as
// given and the text escaped for the notification body's markup.
std::vector<std::string> toast_argv(std::string_view title, std::string_view text);

// Starts the toast program and returns at once; it is never waited for. A program that can't
// be started is ignored (no toast, nothing reported).
void show_toast(std::string_view title, std::string_view text);

}  // namespace kestrin::app
