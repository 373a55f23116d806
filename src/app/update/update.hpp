#pragma once
// The signed self-update: the release check against the update site's manifest, the state the
// page shell and the update page read, and the install (download, SHA-256 and signature checks,
// unpacking with path checks, replacing the program files by rename, restarting the program).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seam.hpp"
#include "domain/release.hpp"
#include "kestrin/version.hpp"

namespace kestrin::app {

using domain::Release;
using domain::UpdateState;

// The version of this program, compared with the manifest's tag.
inline constexpr std::string_view RUNNING_VERSION = KESTRIN_VERSION_TEXT;

inline constexpr std::uint64_t DIGEST_FILE_LIMIT = 4096;
inline constexpr std::uint64_t ARCHIVE_LIMIT = 209715200;  // 200 MiB
inline constexpr std::uint64_t MANIFEST_LIMIT = 1048576;   // 1 MiB

// The outcome of the last check; empty until the first check of this process.
struct UpdateStateCell {
  std::mutex mutex;
  std::optional<UpdateState> value;
};
inline UpdateStateCell UPDATE_STATE;

// True while an install is being prepared, and left true once the new files are in place.
struct UpdateInstallingFlag {
  std::mutex mutex;
  bool value = false;
};
inline UpdateInstallingFlag UPDATE_INSTALLING;

// The "updates" setting as stored ({"check": bool}): the settings layer installs its reader and
// writer at start-up. Without them checks count as on and switching them fails.
struct UpdateSettingsAccess {
  std::function<nlohmann::json()> load;
  std::function<std::expected<void, std::string>(const nlohmann::json&)> save;
};
void set_update_settings_access(UpdateSettingsAccess access);
// Whether a stored "updates" value leaves checks on (anything but {"check": false}).
bool update_checks_on(const nlohmann::json& updates_value);

// KESTRIN_UPDATE_URL when set, else the update endpoint's /releases/latest.json; trimmed;
// nothing when empty or not an acceptable update address.
std::optional<std::string> update_manifest_url();

// Fetches the manifest and replaces UPDATE_STATE with the outcome (unless there is no manifest
// address or checks are off). Never fails: errors become the state's error text.
void check_for_update();

// A copy of the state / of its release, taken under the lock.
std::optional<UpdateState> update_state();
std::optional<Release> pending_release();
// "Update {} available" with the waiting version, or "".
std::string update_note();

// Stores {"check": on}; "Update checks are on." / "Update checks are off." or the store's error.
std::expected<std::string, std::string> set_update_checks(bool on);

// GET with the updater's client; refused unless on the manifest's origin; at most `limit` bytes;
// only a 2xx answer counts.
std::expected<std::string, std::string> download_release_file(const std::string& url, std::uint64_t limit);

struct UnpackLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_total_bytes = 1073741824;  // 1 GiB unpacked
};

// The relative paths of the regular files written, in archive order.
using UnpackedFiles = std::vector<std::string>;

// Unpacks archive bytes (a ZIP) into an existing empty folder. Refuses absolute paths, ".."
// parts, links and special files, and anything beyond the limits; creates every file and folder
// itself without following links.
std::expected<UnpackedFiles, std::string> unpack_update(std::string_view archive, const std::filesystem::path& dest,
                                                        const UnpackLimits& limits = {});

// Where the running program lives, and how it was started.
struct InstallTarget {
  std::filesystem::path dir;      // folder whose files the update replaces
  std::string program_name;       // the running program's file name, which the archive must hold
  std::vector<std::string> argv;  // argv[0] = dir / program_name, then this process's arguments
};
// From /proc/self/exe and /proc/self/cmdline, unless a ScopedInstallTarget is in place.
std::expected<InstallTarget, std::string> install_target();

// The folder the new files are unpacked into before they replace the old ones: inside the
// target folder, so that the replacement is a rename on the same file system.
std::filesystem::path update_work_dir(const std::filesystem::path& target_dir, std::string_view version);

// Starts the new program (argv[0] is its path). The default waits a moment so the answer of
// the install action gets out, closes token refreshes, lets the one under way save, then
// replaces this process with execv (refreshes open again when that fails).
using RestartFn = std::function<void(const std::vector<std::string>& argv)>;
void restart_program(const std::vector<std::string>& argv);

// Downloads, checks, unpacks and puts the release waiting in UPDATE_STATE in place, then starts
// the restart. The message to show, or the error text.
std::expected<std::string, std::string> install_update();

// Test seams: the install target folder and program name (an empty name: the running
// program's own), and the restart step.
core::Seam<InstallTarget>& install_target_seam();
core::Seam<RestartFn>& restarter_seam();
using ScopedInstallTarget = core::ScopedSeam<&install_target_seam>;
using ScopedRestarter = core::ScopedSeam<&restarter_seam>;

}  // namespace kestrin::app
