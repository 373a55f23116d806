#pragma once
// The EVE launcher: finding it in a Wine or Proton prefix, starting it with the renderer's
// accessibility switched on, and pressing Play for the user's accounts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin::app {

inline constexpr const char* LAUNCHER_EXE = "eve-online.exe";
inline constexpr const char* LAUNCHER_SWITCH = "--force-renderer-accessibility";

struct LauncherInstall {
  std::filesystem::path prefix;  // the Wine or Proton prefix it lives in
  std::filesystem::path exe;     // the newest eve-online.exe
};

// Every maximal run of decimal digits in the name, in order (runs too large for 64 bits are
// left out). Compared element by element, a prefix being smaller.
std::vector<std::uint64_t> launcher_version_key(std::string_view name);
// The launcher's folders: "eve-online" in each local application-data folder of each prefix.
std::vector<std::filesystem::path> eve_launcher_dirs(const std::filesystem::path& prefix);
// The executable in the newest "app-" folder of the launcher folder, else directly in it.
std::optional<std::filesystem::path> launcher_exe_in(const std::filesystem::path& launcher_dir);
// The first prefix (in search order) that holds a launcher, or the "not found" text.
std::expected<LauncherInstall, std::string> find_eve_launcher();
// Whether a process of the launcher runs now (its kernel name, or its first argument under
// Wine, is eve-online.exe in any letter case).
bool eve_launcher_running();
// The command that starts the installed launcher: Steam's for its Proton prefix, else Wine.
std::vector<std::string> launcher_command(const LauncherInstall& install);

// "Launcher brought to the front." / "Launcher starting…", or a failure text.
std::expected<std::string, std::string> start_eve_launcher();

struct PlayResult {
  bool ok = false;
  std::string message;
  bool operator==(const PlayResult&) const = default;
};

// The launcher's automation: takes the action ("list" or "play") and the names of the cards to
// look for, answers one JSON object (members "error", "detail", "status", "card", "button",
// "cards"). This system has no way to press the launcher's buttons, so the built-in answer is
// the "script_failed" error; set_launcher_automation replaces it (an empty function restores it).
using LauncherAutomation =
    std::function<nlohmann::json(std::string_view action, const std::vector<std::string>& names)>;
void set_launcher_automation(LauncherAutomation automation);
nlohmann::json run_launcher_script(std::string_view action, const std::vector<std::string>& names);

PlayResult launcher_play(const std::vector<std::string>& names, const std::string& account);
PlayResult play_account(const std::string& account);
PlayResult play_all_accounts();

}  // namespace kestrin::app
