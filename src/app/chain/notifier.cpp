#include "app/chain/notifier.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/desktop/toast.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/log.hpp"
#include "core/store.hpp"
#include "domain/json_read.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {

namespace {

std::mutex SOURCES_MUTEX;
std::vector<NoticeSource> SOURCES;

bool is_hex(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The cause last logged for each client the checks couldn't make (a pilot's id; 0 for the
// public client): the job runs every few minutes, and a cause that stays is logged once, again
// only after it changed or the client was made in between.
struct LoggedCauses {
  std::mutex mutex;
  std::map<std::int64_t, std::string> causes;
};
LoggedCauses& LOGGED_CAUSES() {
  static LoggedCauses logged;
  return logged;
}

// Logs the line of a client that couldn't be made unless its cause is the one logged last.
void log_cause_once(std::int64_t who, const std::string& cause, const std::string& line) {
  {
    auto& logged = LOGGED_CAUSES();
    std::lock_guard lock(logged.mutex);
    auto [it, added] = logged.causes.try_emplace(who, cause);
    if (!added && it->second == cause) return;
    it->second = cause;
  }
  core::log_warn("kestrin", "{}", line);
}

// The client was made: a later failure is logged again.
void forget_cause(std::int64_t who) {
  auto& logged = LOGGED_CAUSES();
  std::lock_guard lock(logged.mutex);
  logged.causes.erase(who);
}

void add(NoticeMap& notices, std::string key, std::string title, std::string text) {
  notices[key] = Notice{key, std::move(title), std::move(text)};
}

// The checks of one pilot; false when they couldn't be made.
bool check_pilot(const core::Character& c, const std::optional<core::EsiClient>& public_client,
                 const core::StaticCache& cache, NoticeMap& notices) {
  if (c.needs_relogin) return false;
  auto client = core::character_esi(c.character_id);
  if (!client) {
    log_cause_once(c.character_id, client.error(),
                   "Notices not checked: " + domain::pilot_line(c.name, client.error()));
    return false;
  }
  forget_cause(c.character_id);
  auto queue = core::esi_get(*client, fmt::format("/characters/{}/skillqueue", c.character_id));
  if (!queue || !*queue) return false;
  const nlohmann::json& q = **queue;
  if (!q.is_array() || q.empty()) {
    add(notices, fmt::format("queue-empty:{}", c.character_id), fmt::format("{}: skill queue empty", c.name),
        "Nothing is training.");
  } else if (std::none_of(q.begin(), q.end(), [](const nlohmann::json& e) {
               const auto f = e.is_object() ? e.find("finish_date") : e.end();
               return e.is_object() && f != e.end() && f->is_string() && !f->get_ref<const std::string&>().empty();
             })) {
    add(notices, fmt::format("queue-paused:{}", c.character_id), fmt::format("{}: skill queue paused", c.name),
        "Training has stopped.");
  }
  auto recent = core::esi_get(*client, fmt::format("/characters/{}/killmails/recent", c.character_id));
  if (!recent || !*recent || !public_client) return true;
  const nlohmann::json& list = **recent;
  if (!list.is_array()) return true;
  for (std::size_t i = 0; i < list.size() && i < 8; ++i) {
    const nlohmann::json& e = list[i];
    if (!e.is_object()) continue;
    const std::int64_t id =
        e.value("killmail_id", nlohmann::json()).is_number_integer() ? e["killmail_id"].get<std::int64_t>() : 0;
    const std::string hash =
        e.contains("killmail_hash") && e["killmail_hash"].is_string() ? e["killmail_hash"].get<std::string>() : "";
    // The hash goes into a request path: only hexadecimal ones are asked for.
    if (id == 0 || !is_hex(hash)) continue;
    auto km = core::cached_static_get(cache, *public_client, fmt::format("/killmails/{}/{}", id, hash));
    if (!km || !km->is_object()) continue;
    const auto victim = km->find("victim");
    if (victim == km->end() || !victim->is_object()) continue;
    const auto who = victim->find("character_id");
    if (who != victim->end() && who->is_number_integer() && who->get<std::int64_t>() == c.character_id) {
      add(notices, fmt::format("loss:{}:{}", c.character_id, id), fmt::format("{}: ship lost", c.name),
          "Check the Alerts tab.");
    }
  }
  return true;
}

}  // namespace

void set_notice_sources(std::vector<NoticeSource> sources) {
  std::lock_guard lock(SOURCES_MUTEX);
  SOURCES = std::move(sources);
}

void run_notifier() {
  const std::filesystem::path dir = core::config().data_dir;
  const std::filesystem::path path = dir / "notify_state.json";
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  nlohmann::json state = nlohmann::json::object();
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      auto parsed = domain::parse_json_value(text.str()).value_or(nullptr);
      // Anything but an object counts as unreadable: else active could never be stored.
      if (parsed.is_object()) state = std::move(parsed);
    }
  }
  std::set<std::string> previous;
  if (const auto it = state.find("active"); it != state.end()) domain::json_strings_into_set(*it, previous);

  NoticeMap notices;
  std::set<std::int64_t> failed;
  if (auto store = core::open_characters()) {
    std::optional<core::EsiClient> public_client;
    if (auto p = core::public_esi()) {
      public_client.emplace(std::move(*p));
      forget_cause(0);
    } else {
      log_cause_once(0, p.error(), "Lost ships not checked: " + p.error());
    }
    const core::StaticCache cache = core::open_static_cache();
    for (const auto& c : core::list_characters(*store)) {
      if (!check_pilot(c, public_client, cache, notices)) failed.insert(c.character_id);
    }
    std::vector<NoticeSource> sources;
    {
      std::lock_guard lock(SOURCES_MUTEX);
      sources = SOURCES;
    }
    for (const auto& source : sources) {
      NoticeBatch batch = source();
      for (auto& [key, n] : batch.notices) notices[key] = std::move(n);
      failed.insert(batch.failed_pilots.begin(), batch.failed_pilots.end());
    }
  }

  if (existed) {
    for (const auto& [title, text] : domain::toast_groups(domain::notices_to_toast(notices, previous, failed))) {
      show_toast(title, text);
    }
  }
  nlohmann::json active = nlohmann::json::array();
  for (const auto& [key, n] : notices) active.push_back(key);
  state["active"] = std::move(active);
  state["checked"] = core::today_utc_date();
  std::filesystem::create_directories(dir, ec);
  // Replaced whole, so a cut-off write never leaves half a file, and private to the user as the
  // character file is: it tells which of the user's pilots lost what.
  if (auto written = core::write_private_file(path, state.dump()); !written) {
    core::log_warn("kestrin", "Couldn't write {}: {}", path.string(), written.error());
  }
}

}  // namespace kestrin::app
