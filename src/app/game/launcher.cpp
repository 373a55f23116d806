/*
 * Finds, starts and drives the EVE launcher, so that a button here can press Play for an account.
 * Playing goes from the stored pilots, grouped by account, to launcher_play, which starts the
 * launcher if needed, waits until it answers, and runs a "play" script with the names to look for.
 * The script is a replaceable function behind a mutex and answers in JSON; its codes become
 * messages here. The name seen on an account's launcher card is kept in a setting and searched for
 * next time.
 */
#include "app/game/launcher.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/wine.hpp"

namespace kestrin::app {

namespace fs = std::filesystem;

namespace {

// The setting is a JSON object from account to the name learned from its launcher card.
constexpr const char* ACCOUNT_NAMES_KEY = "launcher_account_names";
// With a one-second pause between tries, 40 tries mean 39 pauses, plus the time the scripts take.
constexpr int LAUNCHER_WAIT_TRIES = 40;

// Static inside a function, so the mutex exists by its first use, even from another file's
// start-up code. It guards automation_slot.
std::mutex& automation_mutex() {
  static std::mutex m;
  return m;
}
LauncherAutomation& automation_slot() {
  static LauncherAutomation a;
  return a;
}

// Answers in the shape of a real script, so launcher_play needs no special case and shows the
// detail as its failure text.
nlohmann::json no_automation(std::string_view, const std::vector<std::string>&) {
  return {{"error", "script_failed"},
          {"detail", "the system can't press the launcher's buttons; press Play in the launcher"}};
}

// Cuts at either kind of slash, because a program under Wine may be listed with a Windows path:
// "C:\games\a.exe" gives "a.exe".
std::string basename_any(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string json_text(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return {};
  auto it = answer.find(key);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// json_text gives empty text both for a missing key and for an empty value; this tells the two
// apart.
bool has_text(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return false;
  auto it = answer.find(key);
  return it != answer.end() && it->is_string();
}

// Pilots without an account share the name "Unassigned", which then works like an account name in
// grouping and lookup.
std::string account_of(const core::Character& c) { return c.account.empty() ? std::string("Unassigned") : c.account; }

std::string last_word(std::string_view text) {
  std::string word;
  std::string current;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (!current.empty()) word = current;
      current.clear();
    } else {
      current += ch;
    }
  }
  // Text ending in a space has already moved its final word into word and left current empty:
  // "Level 5 Bob " gives "Bob".
  return current.empty() ? word : current;
}

// Remembers the last word of the card's text as the account's launcher name.
void learn_card_name(const std::string& account, const std::string& card, const std::vector<std::string>& names) {
  if (card.empty() || account.empty()) return;
  // A card that shows none of the account's pilots may belong to another account, so nothing is
  // learned from it.
  if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return card.find(n) != std::string::npos; }))
    return;
  const std::string word = last_word(card);
  if (word.empty()) return;
  const auto db = core::config_user_db_path();
  auto stored = core::get_setting(db, ACCOUNT_NAMES_KEY);
  // Stops when the setting can't be read; going on would replace the names of other accounts with
  // a map holding just this one.
  if (!stored) return;
  nlohmann::json map = *stored && (*stored)->is_object() ? **stored : nlohmann::json::object();
  auto it = map.find(account);
  // Skips the write when the same word is already stored.
  if (it != map.end() && it->is_string() && it->get<std::string>() == word) return;
  map[account] = word;
  (void)core::set_setting(db, ACCOUNT_NAMES_KEY, map);
}

}  // namespace

// Collects the digit runs as numbers so versions compare by value: "app-1.10.0" gives {1, 10, 0},
// above {1, 9, 2} for "app-1.9.2", while plain text order would put it below.
std::vector<std::uint64_t> launcher_version_key(std::string_view name) {
  std::vector<std::uint64_t> key;
  std::size_t i = 0;
  while (i < name.size()) {
    if (name[i] < '0' || name[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
    std::uint64_t value = 0;
    auto [ptr, err] = std::from_chars(name.data() + i, name.data() + j, value);
    // A run too large for 64 bits is dropped, which makes the key shorter.
    if (err == std::errc() && ptr == name.data() + j) key.push_back(value);
    i = j;
  }
  return key;
}

std::vector<fs::path> eve_launcher_dirs(const fs::path& prefix) {
  std::vector<fs::path> out;
  for (const auto& local : platform::prefix_local_appdata_dirs(prefix)) out.push_back(local / "eve-online");
  return out;
}

std::optional<fs::path> launcher_exe_in(const fs::path& launcher_dir) {
  std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> candidates;
  std::error_code ec;
  // The error_code forms keep an unreadable folder from throwing; the loop ends and the candidates
  // found so far still count.
  for (fs::directory_iterator it(launcher_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so trouble with one entry doesn't end the listing.
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!domain::is_valid_utf8(name) || !name.starts_with("app-")) continue;
    const fs::path exe = it->path() / LAUNCHER_EXE;
    // A version folder without the program is no candidate, so a newer but incomplete one can't
    // hide an older usable one.
    if (fs::is_regular_file(exe, entry_ec)) candidates.emplace_back(launcher_version_key(name), exe);
  }
  if (!candidates.empty()) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The highest version sorts last; with equal keys the one listed later wins.
    return candidates.back().second;
  }
  // The program directly in the folder is used only when no version folder has it.
  const fs::path direct = launcher_dir / LAUNCHER_EXE;
  std::error_code file_ec;
  if (fs::is_regular_file(direct, file_ec)) return direct;
  return std::nullopt;
}

// The first match in prefix order wins, with no comparison of versions between prefixes. The
// searched list serves only the error text.
std::expected<LauncherInstall, std::string> find_eve_launcher() {
  const auto prefixes = platform::wine_prefixes();
  std::string searched;
  for (const auto& prefix : prefixes) {
    for (const auto& dir : eve_launcher_dirs(prefix)) {
      if (auto exe = launcher_exe_in(dir)) return LauncherInstall{prefix, *exe};
    }
    searched += (searched.empty() ? "" : ", ") + prefix.string();
  }
  return std::unexpected(fmt::format("EVE launcher not found under {}", searched));
}

bool eve_launcher_running() {
  for (auto pid : platform::list_process_ids()) {
    // The name is lowered before comparing, so LAUNCHER_EXE has to be lower case. The process name
    // is tried first, then the program in the command line; processes that give neither are passed
    // over.
    if (auto comm = platform::process_comm(pid); comm && domain::to_lower_ascii(*comm) == LAUNCHER_EXE) return true;
    auto args = platform::process_command_line(pid);
    if (args && !args->empty() && domain::to_lower_ascii(basename_any(args->front())) == LAUNCHER_EXE) return true;
  }
  return false;
}

// Steam starts the game by its app id, so install.exe is used only for plain Wine.
std::vector<std::string> launcher_command(const LauncherInstall& install) {
  if (platform::is_steam_prefix(install.prefix)) {
    return {platform::steam_program(), "-applaunch", std::to_string(platform::EVE_STEAM_APP_ID), LAUNCHER_SWITCH};
  }
  return {platform::wine_program(), install.exe.string(), LAUNCHER_SWITCH};
}

std::expected<std::string, std::string> start_eve_launcher() {
  auto install = find_eve_launcher();
  if (!install) return std::unexpected(install.error());
  // Asked before the spawn, since afterwards the new process itself could make the answer yes. The
  // launcher is started in both cases; only the message differs.
  const bool running = eve_launcher_running();
  const fs::path folder = install->exe.parent_path();
  if (folder.empty()) return std::unexpected(std::string("launcher path has no parent directory"));
  platform::SpawnOptions options;
  options.working_dir = folder;
  // Steam's Proton picks its own prefix; plain Wine is told which one.
  if (!platform::is_steam_prefix(install->prefix)) options.env.emplace_back("WINEPREFIX", install->prefix.string());
  auto started = platform::spawn_detached(launcher_command(*install), options);
  // Success means the process was spawned, not that the launcher is ready; launcher_play does its
  // own waiting.
  if (!started) return std::unexpected(fmt::format("failed to start launcher: {}", started.error()));
  return std::string(running ? "Launcher brought to the front." : "Launcher starting\u2026");
}

// Setting an empty function brings no_automation back.
void set_launcher_automation(LauncherAutomation automation) {
  std::lock_guard lock(automation_mutex());
  automation_slot() = std::move(automation);
}

nlohmann::json run_launcher_script(std::string_view action, const std::vector<std::string>& names) {
  LauncherAutomation automation;
  {
    std::lock_guard lock(automation_mutex());
    // Copied under the lock and called outside it, so a slow script doesn't block
    // set_launcher_automation.
    automation = automation_slot();
  }
  return automation ? automation(action, names) : no_automation(action, names);
}

PlayResult launcher_play(const std::vector<std::string>& names, const std::string& account) {
  if (!eve_launcher_running()) {
    if (!start_eve_launcher()) return {false, "Couldn't start the EVE launcher."};
    bool ready = false;
    for (int i = 0; i < LAUNCHER_WAIT_TRIES; ++i) {
      // The probe only tests whether the launcher can be reached. Any answer but these two errors
      // ends the wait, so "script_failed" from no_automation counts as ready at the first try.
      const std::string error = json_text(run_launcher_script("list", {"__probe__"}), "error");
      if (error != "no_accessibility" && error != "not_running") {
        ready = true;
        break;
      }
      if (i + 1 < LAUNCHER_WAIT_TRIES) core::sleep_for(std::chrono::seconds(1));
    }
    if (!ready) return {false, "The launcher didn't finish starting. Try again in a moment."};
  }

  // The remembered card name is added to a copy, because learn_card_name must check the card
  // against the pilots' own names.
  std::vector<std::string> look_for = names;
  if (!account.empty()) {
    auto stored = core::get_setting(core::config_user_db_path(), ACCOUNT_NAMES_KEY);
    if (stored && *stored && (*stored)->is_object()) {
      auto it = (*stored)->find(account);
      if (it != (*stored)->end() && it->is_string()) look_for.push_back(it->get<std::string>());
    }
  }

  const nlohmann::json answer = run_launcher_script("play", look_for);
  // Done before the errors are looked at, so a card name is learned even when the play itself
  // failed.
  learn_card_name(account, json_text(answer, "card"), names);

  if (has_text(answer, "error")) {
    const std::string error = json_text(answer, "error");
    if (error == "not_running") return {false, "The EVE launcher isn't running. Click Launch EVE first."};
    if (error == "no_accessibility") {
      return {false,
              "The launcher was started without accessibility, so its buttons can't be pressed. Quit the launcher "
              "(tray icon, Quit), then click Launch EVE here."};
    }
    if (error == "play_button_not_found") {
      return {false, "Couldn't find the launcher's Play button (a launcher update may have moved it)."};
    }
    if (error == "account_not_in_launcher") {
      return {false,
              "This account isn't added to the EVE launcher yet. In the launcher click ADD ACCOUNT and sign in once; "
              "after that this button works."};
    }
    // An unknown error shows its detail, or its bare code when there is none.
    const std::string detail = has_text(answer, "detail") ? json_text(answer, "detail") : error;
    return {false, fmt::format("Launcher automation failed: {}", detail)};
  }
  const std::string status = json_text(answer, "status");
  if (status == "running") return {true, "Already running."};
  if (status == "launched") return {true, "Starting the game client\u2026"};
  return {false, fmt::format("Launcher isn't ready to play this account (it says: {}).", json_text(answer, "button"))};
}

PlayResult play_account(const std::string& account) {
  auto pilots = core::stored_pilots();
  if (!pilots) return {false, "Couldn't open the character file."};
  std::vector<std::string> names;
  for (const auto& c : **pilots) {
    // Compared through account_of, so "Unassigned" finds the pilots whose account is empty.
    if (account_of(c) == account) names.push_back(c.name);
  }
  if (names.empty()) return {false, "No characters on that account."};
  return launcher_play(names, account);
}

PlayResult play_all_accounts() {
  auto pilots = core::stored_pilots();
  if (!pilots) return {false, "Couldn't open the character file."};
  // A vector and not a map, to keep the accounts in order of first appearance: pilots on A, B, A
  // give A with two names, then B with one.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& c : **pilots) {
    const std::string account = account_of(c);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == account; });
    if (it == groups.end()) {
      groups.push_back({account, {}});
      it = std::prev(groups.end());
    }
    it->second.push_back(c.name);
  }
  PlayResult all{true, ""};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Pauses between accounts but not before the first, so three accounts wait six seconds in all.
    if (i > 0) core::sleep_for(std::chrono::seconds(3));
    auto one = launcher_play(groups[i].second, groups[i].first);
    // One failure makes the whole result not ok, yet the remaining accounts are still played and
    // each gets its own part of the message.
    all.ok = all.ok && one.ok;
    if (i > 0) all.message += " \u00b7 ";
    all.message += fmt::format("{}: {}", groups[i].first, one.message);
  }
  return all;
}

}  // namespace kestrin::app
