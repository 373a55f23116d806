#pragma once
// Keeps universe.db in step with the static data the game's publisher releases as numbered
// builds: at most one check a day unless forced, the pointer file naming the current build,
// and the download and import of a new build. Also the installed build and the meta rows.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::core {

inline constexpr std::string_view SDE_LOG_TARGET = "kestrin_core::sde";
inline constexpr double SDE_CHECK_INTERVAL_SECS = 86400.0;
// The most a build archive download may bring (it goes to a temporary file): real archives are
// about 100 MiB.
inline constexpr std::size_t SDE_ARCHIVE_MAX_BYTES = std::size_t{1024} * 1024 * 1024;

// Held by sync_sde from its first step to its return: one sync at a time per process.
inline std::mutex SDE_LOCK;

// Receives each progress text of a sync (the dashboard passes set_status_text).
using SdeProgress = std::function<void(const std::string&)>;

struct SdeSyncResult {
  // The build installed when the sync ends (the one from before the call after a failure).
  std::optional<std::int64_t> build;
  // Why the check, the download or the import failed; nothing when it succeeded.
  std::optional<std::string> failure;
};

// The sync. The error is the contact problem's text; every other failure is logged, given to
// `progress` as "SDE update failed: {cause}" and reported in the result's `failure`, with the
// build installed before the call. A check within 24 hours of the last one (unless forced)
// returns the installed build without progress texts or requests.
std::expected<SdeSyncResult, std::string> sync_sde(bool force, const SdeProgress& progress);

// Builds installed, told to the one listener that waits for them (the dashboard server, whose
// kept problems the missing static data caused then end): called with the new build by the sync
// that installed it, on its thread, before the sync returns.
using SdeInstalledListener = std::function<void(std::int64_t build)>;
void set_sde_installed_listener(SdeInstalledListener listener);

// What the star-map syncs of this process came to: whether one is checking or downloading
// now, and why the last one that asked the site failed (nothing once one succeeds, or before
// any asked).
struct SdeSyncState {
  bool running = false;
  std::optional<std::string> failure;
};
SdeSyncState sde_sync_state();

// How a star-map download started in the background gets on, for the page that started it.
class SdeRun {
 public:
  // Waits until the archive's download has begun or the run has ended, at most `wait`: the
  // run's closing status text when it ended without static data; nothing otherwise.
  std::optional<std::string> failure_within(std::chrono::milliseconds wait);
  // Called by the run.
  void downloading();
  void ended(bool loaded, std::string text);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool downloading_ = false;
  bool ended_ = false;
  bool loaded_ = false;
  std::string text_;
};

// Body of the thread the EVE access setup starts when no static data is installed: a sync
// with the status line as its progress sink, ending with the outcome on the status line (and
// in `run` when one is given).
void sde_thread(const std::shared_ptr<SdeRun>& run = nullptr);
// Starts sde_thread on a detached thread; the run reports how it gets on.
std::shared_ptr<SdeRun> start_sde_thread();

// The build imported in the database at `path`: nothing when the file does not exist, or when
// meta `schema` is not an integer of at least 9, or meta `build` is not an integer.
std::optional<std::int64_t> installed_sde_build(const std::filesystem::path& path);
// Why the static data gives no `what` ("PI schematics", "planets", ...): `not_loaded` while no
// star map is installed, else that the installed build holds none and how to load it again.
std::string static_data_without(std::string_view what, std::string_view not_loaded);

// One meta row's text (opens with open_universe_db, which creates a missing file and tables);
// nothing on any failure.
std::optional<std::string> get_universe_meta(const std::filesystem::path& path, std::string_view key);
std::expected<void, std::string> set_universe_meta(const std::filesystem::path& path, std::string_view key,
                                                   std::string_view value);

// The build number of the pointer file's "sde" record, or an error text.
std::expected<std::int64_t, std::string> parse_sde_pointer(std::string_view text);

// The pointer file and a build's archive on the static-data site (endpoint "sde").
std::string sde_pointer_url();
std::string sde_archive_url(std::int64_t build);

// Unix seconds in the shortest decimal form that reads back as the same double, never with an
// exponent; and the reverse (0 for a text that is not a number).
std::string format_unix_secs(double secs);
double parse_unix_secs(std::string_view text);

struct SdeImportCounts {
  std::size_t systems = 0;
  std::size_t gate_links = 0;
};

// Runs every reader over the archive side by side (each member decompressed and parsed once,
// for every reader that uses it) and writes each reader's tables as soon as its rows are read,
// all in one transaction into a new file that replaces the database at `path` once complete,
// recording `build`: a failure anywhere leaves the database as it was. The error is that of the first failed reader in
// the order map, wormholes, market types, agents, industry, planets, else that of the first failed write.
std::expected<SdeImportCounts, std::string> import_sde_archive(const std::filesystem::path& archive,
                                                               const std::filesystem::path& path, std::int64_t build);

}  // namespace kestrin::core
