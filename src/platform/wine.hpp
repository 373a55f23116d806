#pragma once
// Where Windows programs live on this machine: Wine prefixes (a plain Wine prefix, or the
// Proton prefix Steam keeps for one game) and the local application-data folders inside them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::platform {

// Steam's app id of EVE Online; its Proton prefix is steamapps/compatdata/8500/pfx.
inline constexpr std::uint32_t EVE_STEAM_APP_ID = 8500;

// The prefixes to search, in order. VARNHOLT_WINE_PREFIX (when set and not empty) is the only
// one; otherwise WINEPREFIX (when set), ~/.wine, and Steam's EVE prefix under
// ~/.steam/steam and ~/.local/share/Steam.
std::vector<std::filesystem::path> wine_prefixes();
// Whether the prefix is a Proton prefix of Steam (…/steamapps/compatdata/<id>/pfx).
bool is_steam_prefix(const std::filesystem::path& prefix);
// The local application-data folders of the prefix's users, in name order: every
// drive_c/users/<user>/AppData/Local (and the older "Local Settings/Application Data") that exists.
std::vector<std::filesystem::path> prefix_local_appdata_dirs(const std::filesystem::path& prefix);
// The program that runs Windows programs: VARNHOLT_WINE, else "wine".
std::string wine_program();
// The Steam client: VARNHOLT_STEAM, else "steam".
std::string steam_program();

}  // namespace kestrin::platform
