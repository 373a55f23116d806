/*
 * Runs the command line's ESI reads and turns their answers into text to print. A read goes either
 * to the public client or, once per matching pilot, through that pilot's own client, and the
 * results are gathered into one JSON text. Requests run on the calling thread, while a short-lived
 * timer thread beside them reports a slow one. One notice object serves a whole command, so a read
 * over many pilots reports waiting at most once.
 */
#include "app/cli/cli_esi.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/cli/cli_pilots.hpp"
#include "core/store.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

// Says once per command what it waits for, when one request takes long.
class WaitNotice {
 public:
  // Keeps a reference, so the notices must outlive this object.
  explicit WaitNotice(const WaitNotices& notices) : notices_(notices) {}

  // Runs `request`; when it has not ended after the notice time, the notice names `path`.
  template <class Request>
  auto around(const std::string& path, Request&& request) {
    // Declared before the request runs, so its destructor stops and joins the thread on return and
    // also when the request throws.
    std::jthread timer;
    // Once the notice is out, later requests start no timer thread.
    if (!said_.load()) {
      timer = std::jthread([this, path](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        // The predicate is always false, so only the timeout or a stop request ends the wait. The
        // stop wakes it at once, which keeps a quick request from waiting out the notice time.
        cv.wait_for(lock, stop, notices_.after, [] { return false; });
        // A request that ended in the meantime needs no notice; the exchange marks it as said and
        // tells whether it already was.
        if (stop.stop_requested() || said_.exchange(true)) return;
        say("Waiting for ESI (" + path + ")\u2026");
      });
    }
    return request();  // the timer is stopped and joined on the way out
  }

 private:
  void say(const std::string& line) const {
    if (notices_.say) {
      notices_.say(line);
      return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }

  const WaitNotices& notices_;
  std::atomic<bool> said_{false};
};

core::EsiResult<core::JsonPtr> fetch(WaitNotice& notice, bool one_page, const core::EsiClient& client,
                                     const std::string& path, const core::QueryPairs& params) {
  return notice.around(path, [&] {
    return one_page ? core::esi_get(client, path, params) : core::esi_get_all(client, path, params);
  });
}

// The search resumes behind the inserted text, so a replacement that contains `from` isn't
// replaced again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

json error_entry(const std::string& text) { return json{{"error", text}}; }

}  // namespace

// Invalid UTF-8 is written as the replacement character; with the default handler dump would
// throw.
std::string pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

// One pilot's failure doesn't stop the others: its entry becomes an error object, and `ok` is
// false if any entry failed, while the text still holds the successful ones.
GetOutcome get_command(const GetRequest& request, const WaitNotices& notices) {
  WaitNotice notice(notices);
  const std::string path = request.path.starts_with("/") ? request.path : "/" + request.path;

  // The public read prints the bare answer and leaves placeholders in the path as they are.
  if (request.who == "public") {
    auto client = core::public_esi();
    if (!client) return {false, client.error()};
    auto value = fetch(notice, request.one_page, *client, path, request.params);
    if (!value) return {false, core::fmt_esi_error(value.error())};
    return {true, pretty_json(**value)};
  }

  auto store = core::open_characters();
  if (!store) return {false, core::fmt_store_error(store.error())};
  auto pilots = resolve_pilots(*store, request.who);
  if (!pilots) return {false, pilots.error()};

  json entries = json::object();
  json single;
  bool failed = false;
  for (const auto& pilot : *pilots) {
    std::string pilot_path = path;
    // For pilot 42, "/characters/{character_id}/skills" becomes "/characters/42/skills". Each
    // pilot starts from a fresh copy of the path.
    replace_all(pilot_path, "{character_id}", std::to_string(pilot.character_id));
    json entry;
    // Counts as failed until the last branch, the only one with an answer, clears it.
    bool entry_failed = true;
    // These ids aren't filled in from the pilot, so a path still holding either placeholder is
    // refused before a request is made.
    if (pilot_path.find("{corporation_id}") != std::string::npos ||
        pilot_path.find("{alliance_id}") != std::string::npos) {
      entry = error_entry("Put the corporation or alliance id in the path.");
    } else if (auto client = core::character_esi(pilot.character_id); !client) {
      entry = error_entry(client.error());
    } else if (auto value = fetch(notice, request.one_page, *client, pilot_path, request.params); !value) {
      entry = error_entry(core::fmt_esi_error(value.error()));
    } else {
      entry = **value;
      entry_failed = false;
    }
    failed = failed || entry_failed;
    // Copied before the next line moves `entry` away. With a single pilot this value is printed
    // bare, without the object keyed by name.
    single = entry;
    entries[pilot.name] = std::move(entry);
  }
  return {!failed, pretty_json(pilots->size() == 1 ? single : entries)};
}

// Fields that are missing or of another type fall back to 0 players and version "unknown", so an
// odd answer still gives a line.
std::string status_line(const json& status) {
  std::int64_t players = 0;
  if (status.is_object()) {
    if (auto it = status.find("players"); it != status.end()) {
      // is_number_integer is also true for unsigned values, and parsed non-negative numbers are
      // stored as unsigned. A count such as 25000 therefore takes the second branch, where one too
      // large for int64 leaves 0.
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        players = it->get<std::int64_t>();
      } else if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          players = static_cast<std::int64_t>(u);
        }
      }
    }
  }
  std::string version = "unknown";
  if (status.is_object()) {
    if (auto it = status.find("server_version"); it != status.end() && it->is_string())
      version = it->get<std::string>();
  }
  return "Tranquility: " + std::to_string(players) + " players online, server version " + version;
}

std::expected<std::string, std::string> status_command(const WaitNotices& notices) {
  WaitNotice notice(notices);
  auto client = core::public_esi();
  if (!client) return std::unexpected(client.error());
  // Calls esi_get directly, since the status is a single document without pages to collect.
  auto value = notice.around("/status", [&] { return core::esi_get(*client, "/status"); });
  if (!value) return std::unexpected(core::fmt_esi_error(value.error()));
  return status_line(**value);
}

}  // namespace kestrin::app
