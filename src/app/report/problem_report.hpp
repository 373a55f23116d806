#pragma once
// The problem report: version, set-up, pilot counts, status line and the end of the log file,
// with names, ids, private words, e-mail addresses and tokens replaced; and its page.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrin::app {

class RouteTable;
struct ShellEnv;

inline constexpr std::size_t REPORT_LOG_LINES = 200;

// The last `lines` lines of the file (split at line feeds, a carriage return before one
// dropped), joined by line feeds. Reads only the end of the file: 1 MiB first, more when that
// doesn't hold enough lines. Nothing when the file can't be read, isn't UTF-8 text there, or
// has no lines.
std::optional<std::string> read_log_tail(const std::filesystem::path& file, std::size_t lines = REPORT_LOG_LINES);

// logs/app.log in the home folder.
std::filesystem::path app_log_path();

// The redacted report text, built afresh. Never fails: every fact has its fallback.
std::string build_problem_report();

// The report panel around an (unescaped) report text.
std::string render_report_panel(const std::string& report);

// GET /report.
void add_report_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
