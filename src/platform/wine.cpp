/*
 * Works out where Wine and Proton keep their prefixes from environment variables, and finds the
 * users' local application-data folders in a given prefix. wine_prefixes lists candidate paths
 * without checking that they exist; prefix_local_appdata_dirs then gives an empty list for one
 * that doesn't.
 */
#include "platform/wine.hpp"

#include <algorithm>

#include "platform/env.hpp"

namespace kestrin::platform {

namespace fs = std::filesystem;

std::vector<fs::path> wine_prefixes() {
  if (auto chosen = env_get("VARNHOLT_WINE_PREFIX"); chosen && !chosen->empty()) return {fs::path(*chosen)};
  std::vector<fs::path> out;
  if (auto wine = env_get("WINEPREFIX"); wine && !wine->empty()) out.emplace_back(*wine);
  if (auto home = env_get("HOME"); home && !home->empty()) {
    const fs::path h(*home);
    const std::string pfx = "steamapps/compatdata/" + std::to_string(EVE_STEAM_APP_ID) + "/pfx";
    for (const fs::path& p : {h / ".wine", h / ".steam/steam" / pfx, h / ".local/share/Steam" / pfx}) {
      // Compares path text only: WINEPREFIX set to ~/.wine is listed once, but two links to one
      // folder both stay.
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
  }
  return out;
}

bool is_steam_prefix(const fs::path& prefix) {
  fs::path p = prefix.lexically_normal();
  // A trailing slash leaves an empty last part: ".../pfx/" must become ".../pfx" before the name
  // is compared.
  if (p.filename().empty()) p = p.parent_path();
  if (p.filename() != "pfx") return false;
  // Two steps up skip the app id folder, whose name isn't checked.
  const fs::path compat = p.parent_path().parent_path();
  return compat.filename() == "compatdata" && compat.parent_path().filename() == "steamapps";
}

std::vector<fs::path> prefix_local_appdata_dirs(const fs::path& prefix) {
  std::vector<fs::path> users;
  std::error_code ec;
  for (fs::directory_iterator it(prefix / "drive_c" / "users", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dir_ec;
    if (it->is_directory(dir_ec)) users.push_back(it->path());
  }
  // Directory iteration has no fixed order; sorting keeps the result stable.
  std::sort(users.begin(), users.end());
  std::vector<fs::path> out;
  for (const auto& u : users) {
    for (const fs::path& local : {u / "AppData" / "Local", u / "Local Settings" / "Application Data"}) {
      std::error_code dir_ec;
      if (fs::is_directory(local, dir_ec)) out.push_back(local);
    }
  }
  return out;
}

std::string wine_program() {
  auto v = env_get("VARNHOLT_WINE");
  return v && !v->empty() ? *v : std::string("wine");
}

std::string steam_program() {
  auto v = env_get("VARNHOLT_STEAM");
  return v && !v->empty() ? *v : std::string("steam");
}

}  // namespace kestrin::platform
