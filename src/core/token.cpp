#include "core/token.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/answer_json.hpp"
#include "core/changes_under_way.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/http.hpp"
#include "core/http_failure.hpp"
#include "core/secret.hpp"
#include "core/sso.hpp"
#include "core/sso_jwt.hpp"
#include "core/status.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"

namespace kestrin::core {

static_assert(TOKEN_REFRESH_TIME_LIMIT <= CHANGE_TIME_LIMIT, "a program that ends waits a refresh out");
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double EXPIRY_MARGIN_SECS = 60.0;
constexpr double FAILURE_BACKOFF_SECS = 60.0;
// A refresh whose new token already counts as expired by this computer's clock (a clock far
// ahead of EVE SSO's) is kept and handed out this long before SSO is asked again: asking at
// once would only bring another such token, on every request.
constexpr double CLOCK_SKEW_BACKOFF_SECS = 60.0;
constexpr std::string_view CLOCK_LOOKS_WRONG =
    "This computer's clock looks wrong: EVE logins renewed just now already count as expired by it. Set the clock to "
    "the right time.";

// A pilot's refresh lock: whether a call of this process is refreshing the pilot's token (or
// reading the file to see whether it must), and the wake-up of those waiting for it to end.
struct PilotRefresh {
  std::mutex mutex;
  std::condition_variable ended;
  bool running = false;
};

// The process-wide state below is never destroyed: a refresh may still be saving on its own
// thread while the program ends.

// One refresh lock per pilot, made on first use and kept.
struct RefreshLocks {
  std::mutex mutex;
  std::map<std::int64_t, std::shared_ptr<PilotRefresh>> by_pilot;
}& TOKEN_REFRESH_LOCKS = *new RefreshLocks;

// When the last failed refresh attempt of a pilot began (removed by the next success).
struct RefreshFailures {
  std::mutex mutex;
  std::map<std::int64_t, double> started_at;
}& REFRESH_FAILURES = *new RefreshFailures;

// Pilots whose last refresh gave such a token: when that refresh was (the token is handed out
// as it is for the minute after, and not once the clock has been set back before it).
struct ClockSkewHolds {
  std::mutex mutex;
  std::map<std::int64_t, double> since;
}& CLOCK_SKEW_HOLDS = *new ClockSkewHolds;

bool held_for_clock_skew(std::int64_t id, double now) {
  auto& h = CLOCK_SKEW_HOLDS;
  std::lock_guard guard(h.mutex);
  auto it = h.since.find(id);
  return it != h.since.end() && now >= it->second && now - it->second < CLOCK_SKEW_BACKOFF_SECS;
}

// After a good refresh: holds the new token when the clock says it has expired already (and
// says so on the status line), else lets go of any earlier hold and its note.
void note_refreshed_expiry(std::int64_t id, double now, double expires_at) {
  const bool skewed = now >= expires_at - EXPIRY_MARGIN_SECS;
  {
    auto& h = CLOCK_SKEW_HOLDS;
    std::lock_guard guard(h.mutex);
    if (skewed) {
      h.since[id] = now;
    } else {
      h.since.erase(id);
    }
  }
  if (skewed) {
    set_status_text(std::string(CLOCK_LOOKS_WRONG));
  } else if (status_text() == CLOCK_LOOKS_WRONG) {
    set_status_text("");
  }
}

std::shared_ptr<PilotRefresh> pilot_lock(std::int64_t id) {
  auto& l = TOKEN_REFRESH_LOCKS;
  std::lock_guard guard(l.mutex);
  auto& slot = l.by_pilot[id];
  if (!slot) slot = std::make_shared<PilotRefresh>();
  return slot;
}

// The pilot's refresh lock of this process, held for the scope once taken. A page waits for it
// until its deadline; other callers until it is free.
class PilotTurn {
 public:
  PilotTurn(std::int64_t id, const EsiDeadline* deadline) : slot_(pilot_lock(id)) {
    std::unique_lock lock(slot_->mutex);
    auto free = [this] { return !slot_->running; };
    if (deadline) {
      held_ = slot_->ended.wait_for(lock, deadline->left(), free);
    } else {
      slot_->ended.wait(lock, free);
      held_ = true;
    }
    if (held_) slot_->running = true;
  }
  ~PilotTurn() {
    if (!held_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->running = false;
    }
    slot_->ended.notify_all();
  }
  PilotTurn(const PilotTurn&) = delete;
  PilotTurn& operator=(const PilotTurn&) = delete;

  bool held() const { return held_; }

 private:
  std::shared_ptr<PilotRefresh> slot_;
  bool held_ = false;
};

// The pilot's refresh lock across programs: a write lock on the pilot's byte of the token
// refresh lock file, held for the scope. It is an open file description lock, so it belongs to
// this open file alone (not to the process, and no other close in this process drops it) and
// ends when the file is closed. A page tries for it until its deadline; other callers wait until
// it is granted. When the file can't be opened or locked, the holder goes on without it.
class PilotFileTurn {
 public:
  PilotFileTurn(const fs::path& characters_path, std::int64_t id, const EsiDeadline* deadline) {
    fd_ = ::open(token_refresh_lock_path(characters_path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(static_cast<std::uint64_t>(id) & 0x3fff'ffff'ffff'ffffULL);
    range.l_len = 1;
    constexpr std::chrono::milliseconds RETRY_EVERY{20};
    for (;;) {
      if (::fcntl(fd_, deadline ? F_OFD_SETLK : F_OFD_SETLKW, &range) == 0) return;
      if (errno == EINTR) continue;
      if (deadline && (errno == EAGAIN || errno == EACCES)) {
        const auto left = deadline->left();
        if (left.count() > 0) {
          std::this_thread::sleep_for(std::min(left, RETRY_EVERY));
          continue;
        }
        timed_out_ = true;
      }
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~PilotFileTurn() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  PilotFileTurn(const PilotFileTurn&) = delete;
  PilotFileTurn& operator=(const PilotFileTurn&) = delete;

  // The page's deadline passed while another program held the lock.
  bool timed_out() const { return timed_out_; }

 private:
  int fd_ = -1;
  bool timed_out_ = false;
};

// A page whose deadline passed before the refresh could be asked for: EVE SSO counts among the
// services that didn't answer in time, as it does when the deadline cuts the request short.
std::unexpected<std::string> sso_gave_up(const EsiDeadline& deadline) {
  deadline.mark_passed(service_answer_cap("sso").label);
  return std::unexpected("EVE SSO " + deadline.message());
}

std::optional<double> failure_time(std::int64_t id) {
  auto& f = REFRESH_FAILURES;
  std::lock_guard guard(f.mutex);
  auto it = f.started_at.find(id);
  if (it == f.started_at.end()) return std::nullopt;
  return it->second;
}
void remember_failure(std::int64_t id, double at) {
  auto& f = REFRESH_FAILURES;
  std::lock_guard guard(f.mutex);
  f.started_at[id] = at;
}
void forget_failure(std::int64_t id) {
  auto& f = REFRESH_FAILURES;
  std::lock_guard guard(f.mutex);
  f.started_at.erase(id);
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string text = std::string(negative ? "-" : "").append(s);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string expired_text(const std::string& name) { return name + std::string(LOGIN_EXPIRED_TAIL); }

// The refresh token of an SSO token answer; empty when it carries none.
std::string answer_refresh_token(const json& answer) {
  if (!answer.is_object()) return {};
  auto rt = answer.find("refresh_token");
  return rt != answer.end() && rt->is_string() ? rt->get<std::string>() : std::string();
}

// Marks the stored record as needing a new login (tokens unchanged); a failed save is ignored.
void mark_needs_relogin(CharacterStore& store, Character record) {
  record.needs_relogin = true;
  upsert_character(store, record);
  (void)save_characters(store);
}

// Why an SSO token answer gave no usable login: the text for the caller and, when it is only that
// EVE SSO's published keys couldn't be read to check the token (which may yet be good), why not.
struct LoginRefusal {
  std::string text;
  std::optional<std::string> keys_unread;
};

}  // namespace

std::expected<json, std::string> jwt_payload(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::unexpected(std::string("SSO access token has no payload."));
  auto rest = token.substr(first + 1);
  auto second = rest.find('.');
  auto bytes = base64url_decode(second == std::string_view::npos ? rest : rest.substr(0, second));
  if (!bytes) return std::unexpected(std::string("SSO access token payload is not valid base64."));
  auto value = parse_sso_token_part(*bytes);
  if (!value) return std::unexpected("SSO access token payload is not JSON: " + value.error());
  return std::move(*value);
}

std::expected<Character, std::string> character_from_token_response(const json& answer) {
  auto at = answer.is_object() ? answer.find("access_token") : answer.end();
  if (!answer.is_object() || at == answer.end() || !at->is_string()) {
    return std::unexpected(std::string("SSO response has no access token."));
  }
  Character c;
  c.access_token = at->get<std::string>();
  c.refresh_token = answer_refresh_token(answer);
  auto payload = jwt_payload(c.access_token);
  if (!payload) return std::unexpected(payload.error());
  const json& p = *payload;
  auto claim = [&](const char* key) -> const json* {
    if (!p.is_object()) return nullptr;
    auto it = p.find(key);
    return it == p.end() ? nullptr : &*it;
  };
  const json* sub = claim("sub");
  std::optional<std::int64_t> id;
  if (sub && sub->is_string()) {
    const auto& s = sub->get_ref<const std::string&>();
    auto colon = s.rfind(':');
    id = parse_signed_decimal(colon == std::string::npos ? std::string_view(s) : std::string_view(s).substr(colon + 1));
  }
  if (!id) return std::unexpected(std::string("SSO token is not a character login."));
  c.character_id = *id;
  if (const json* name = claim("name"); name && name->is_string()) c.name = name->get<std::string>();
  if (const json* owner = claim("owner"); owner && owner->is_string()) c.owner_hash = owner->get<std::string>();
  if (const json* scp = claim("scp")) {
    if (scp->is_array()) {
      for (const auto& s : *scp) {
        if (s.is_string()) c.scopes.push_back(s.get<std::string>());
      }
    } else if (scp->is_string()) {
      c.scopes.push_back(scp->get<std::string>());
    }
  }
  if (const json* exp = claim("exp"); exp && exp->is_number()) c.expires_at = exp->get<double>();
  return c;
}

namespace {

// character_from_token_response once the answer's access token verifies. A token that can't be
// checked for want of the keys is still read, so that one that isn't a character login is
// refused as such.
std::expected<Character, LoginRefusal> checked_login(const json& answer, std::string_view client_id, SsoExpiry expiry) {
  auto at = answer.is_object() ? answer.find("access_token") : answer.end();
  if (!answer.is_object() || at == answer.end() || !at->is_string()) {
    return std::unexpected(LoginRefusal{"SSO response has no access token.", std::nullopt});
  }
  auto verified = check_sso_token(at->get_ref<const std::string&>(), client_id, expiry);
  if (!verified && !verified.error().keys_unread) {
    return std::unexpected(LoginRefusal{std::string(SSO_TOKEN_REFUSED) + verified.error().reason, std::nullopt});
  }
  auto login = character_from_token_response(answer);
  if (!login) return std::unexpected(LoginRefusal{std::move(login.error()), std::nullopt});
  if (!verified) {
    return std::unexpected(
        LoginRefusal{std::string(SSO_TOKEN_REFUSED) + verified.error().reason, std::move(verified.error().reason)});
  }
  return std::move(*login);
}

// The refresh itself, once it is due: EVE SSO's keys when none are kept, the token request, and
// the answer checked and saved (`store` is the file as read for it), with the failures of SSO's
// remembered for the back-off.
std::expected<std::string, std::string> refresh_at_sso(CharacterStore& store, Character record,
                                                       const std::string& client_id, double now) {
  const std::int64_t id = record.character_id;
  // The new access token is checked against EVE SSO's published keys, so with none kept they are
  // read first: an answer spends the stored refresh token, and one that couldn't be checked
  // would cost the login. Until they are read the refresh token stays as it is.
  if (auto keys = ensure_sso_keys(); !keys) {
    remember_failure(id, now);
    return std::unexpected(keys.error());
  }
  auto answer = send_sso_token_post(sso_token_refresh(record.refresh_token, client_id));
  if (!answer) {
    remember_failure(id, now);
    return std::unexpected(http_failure_text("EVE SSO", answer.error()));
  }

  // The body goes into texts that pages and JSON replies show: one that isn't UTF-8 text
  // counts as empty.
  if (!domain::is_valid_utf8(answer->body)) answer->body.clear();

  if (answer->status == 400 || answer->status == 401) {
    mark_needs_relogin(store, record);
    return std::unexpected(expired_text(record.name));
  }
  if (answer->status != 200) {
    remember_failure(id, now);
    return std::unexpected(status_failure_text("EVE SSO", answer->status, answer->body));
  }
  auto body = parse_answer_json(*answer);
  if (!body) {
    remember_failure(id, now);
    return std::unexpected(unreadable_answer_text("EVE SSO", body.error()));
  }
  // Just made by SSO: a token that already looks expired here means this computer's clock is
  // off, and it is kept (note_refreshed_expiry) rather than refused.
  auto fresh = checked_login(*body, client_id, SsoExpiry::as_issued);
  if (!fresh) {
    remember_failure(id, now);
    if (!fresh.error().keys_unread) return std::unexpected(std::move(fresh.error().text));
    // The token names a key of EVE SSO's not kept here, and the keys couldn't be read to check
    // it. SSO has spent the stored refresh token all the same: the answer's new one is kept, or
    // the login would be lost. The unchecked access token is not handed out or kept; with none
    // stored, the next call refreshes again with the new refresh token.
    if (std::string rotated = answer_refresh_token(*body); !rotated.empty() && rotated != record.refresh_token) {
      record.refresh_token = std::move(rotated);
      record.access_token.clear();
      upsert_character(store, record);
      if (auto saved = save_characters(store); !saved) return std::unexpected(fmt_store_error(saved.error()));
    }
    return std::unexpected(*fresh.error().keys_unread);
  }
  if (fresh->owner_hash != record.owner_hash) {
    std::string name = record.name;
    mark_needs_relogin(store, std::move(record));
    return std::unexpected(name + " appears to have changed accounts. " + std::string(LOGIN_AGAIN_ADVICE));
  }

  record.access_token = fresh->access_token;
  if (!fresh->refresh_token.empty()) record.refresh_token = fresh->refresh_token;
  record.expires_at = fresh->expires_at;
  record.scopes = fresh->scopes;
  record.needs_relogin = false;
  upsert_character(store, record);
  if (auto saved = save_characters(store); !saved) return std::unexpected(fmt_store_error(saved.error()));
  forget_failure(id);
  note_refreshed_expiry(id, now, record.expires_at);
  return record.access_token;
}

constexpr std::string_view REFRESH_STOPPED = "The token refresh stopped unexpectedly.";
constexpr std::string_view PROGRAM_CLOSING = "The program is closing; EVE SSO isn't asked for a new token now.";

// A refresh handed to a thread of its own, with the pilot's turns it holds until it has saved,
// and its result once it has one.
struct Refresh {
  std::unique_ptr<PilotTurn> turn;
  std::unique_ptr<PilotFileTurn> file_turn;
  CharacterStore store;
  Character record;
  std::string client_id;
  double now = 0;

  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<std::string, std::string>> result;

  // Refreshes, lets go of the turns (a caller waiting for them then reads the new token from the
  // file) and hands over the result. Throws nothing.
  void run() noexcept {
    std::optional<std::expected<std::string, std::string>> r;
    try {
      r = refresh_at_sso(store, std::move(record), client_id, now);
    } catch (...) {
      r.reset();
    }
    file_turn.reset();
    turn.reset();
    {
      std::lock_guard lock(mutex);
      try {
        result = r ? std::move(*r) : std::unexpected(std::string(REFRESH_STOPPED));
      } catch (...) {
        result.emplace(std::unexpected(std::string()));  // no memory left for the text
      }
    }
    done.notify_all();
  }
};

// Runs the refresh on a thread of its own, which carries no page deadline; counted in already.
void start_refresh(std::shared_ptr<Refresh> refresh) {
  try {
    std::thread([refresh]() mutable {
      (void)::pthread_setname_np(::pthread_self(), TOKEN_REFRESH_THREAD_NAME.data());
      refresh->run();
      refresh.reset();
      change_ended(ChangeKind::token_refresh);
    }).detach();
  } catch (...) {
    // No thread to be had: it runs here, outside the page's deadline all the same.
    PageDeadlineScope no_deadline(nullptr);
    refresh->run();
    change_ended(ChangeKind::token_refresh);
  }
}

}  // namespace

std::expected<Character, std::string> verified_character_from_token_response(const json& answer,
                                                                             std::string_view client_id,
                                                                             SsoExpiry expiry) {
  auto login = checked_login(answer, client_id, expiry);
  if (!login) return std::unexpected(std::move(login.error().text));
  return std::move(*login);
}

fs::path token_refresh_lock_path(const fs::path& characters_path) {
  fs::path p = characters_path;
  p.replace_extension("json.refresh.lock");
  return p;
}

std::expected<std::string, std::string> access_token_for(std::int64_t character_id) {
  return access_token(character_id, config_characters_path());
}

std::expected<std::string, std::string> access_token(std::int64_t character_id, const fs::path& characters_path) {
  // A token that is still good is taken from the kept reading of the file, where it is opened
  // once; the full read below (every token opened, the pilot's refresh locks held) is for a
  // refresh. A pilot whose tokens can't be read is listed as needing a new login, so goes the
  // full way.
  const double at = now_unix_secs();
  if (auto kept = kept_access(characters_path, character_id, at); kept && *kept) {
    const KeptAccess& login = **kept;
    if (!login.needs_relogin && at < login.expires_at - EXPIRY_MARGIN_SECS && !login.access_token.empty()) {
      return login.access_token;
    }
  }

  // One refresh per pilot at a time, in this process and across programs; whoever waited reads
  // the file after the refresh before it and finds the new token there. No lock of the character
  // file is held across a request to EVE SSO: it is taken to read the file, and by the saves.
  const EsiDeadlinePtr deadline = current_page_deadline();
  auto turn = std::make_unique<PilotTurn>(character_id, deadline.get());
  if (!turn->held()) return sso_gave_up(*deadline);
  auto file_turn = std::make_unique<PilotFileTurn>(characters_path, character_id, deadline.get());
  if (file_turn->timed_out()) return sso_gave_up(*deadline);

  auto store = [&] {
    CharacterFileLock file_lock(characters_path);
    return load_character_store(characters_path);
  }();
  if (!store) return std::unexpected(fmt_store_error(store.error()));
  auto found = find_character(*store, character_id);
  if (!found) return std::unexpected("That character is no longer logged in. " + std::string(LOGIN_ADVICE));
  Character record = std::move(*found);

  double now = now_unix_secs();
  if (!record.access_token.empty() && now < record.expires_at - EXPIRY_MARGIN_SECS) return record.access_token;
  if (!record.access_token.empty() && held_for_clock_skew(character_id, now)) return record.access_token;

  if (record.needs_relogin) return std::unexpected(expired_text(record.name));
  if (auto failed = failure_time(character_id); failed && now - *failed < FAILURE_BACKOFF_SECS) {
    return std::unexpected("EVE SSO failed for " + record.name + " just now; retrying shortly.");
  }
  std::string client_id = config().client_id;
  if (client_id.empty()) {
    return std::unexpected(std::string(
        "EVE_CLIENT_ID is not set. Register an app at https://developers.eveonline.com/applications and put its "
        "Client ID in .env"));
  }

  // SSO isn't asked once the page has given up; that is no failure of SSO's to remember.
  if (deadline && deadline->left().count() <= 0) return sso_gave_up(*deadline);
  if (!change_starts(ChangeKind::token_refresh)) return std::unexpected(std::string(PROGRAM_CLOSING));

  // From here the refresh goes on by itself, outside the page's deadline: once SSO's keys or a
  // new token are asked for, the answer is checked and saved whether or not anyone still waits
  // for it, since a token answer spends the stored refresh token. It holds the pilot's turns
  // until it has saved. A page waits for it only until its deadline, others until it ends; a
  // page that stops waiting puts no back-off on anyone.
  auto refresh = std::make_shared<Refresh>();
  refresh->turn = std::move(turn);
  refresh->file_turn = std::move(file_turn);
  refresh->store = std::move(*store);
  refresh->record = std::move(record);
  refresh->client_id = std::move(client_id);
  refresh->now = now;
  start_refresh(refresh);

  std::unique_lock lock(refresh->mutex);
  auto ready = [&] { return refresh->result.has_value(); };
  if (!deadline) {
    refresh->done.wait(lock, ready);
  } else if (!refresh->done.wait_for(lock, deadline->left(), ready)) {
    lock.unlock();
    return sso_gave_up(*deadline);
  }
  return std::move(*refresh->result);
}

void clear_refresh_failures() {
  {
    auto& f = REFRESH_FAILURES;
    std::lock_guard guard(f.mutex);
    f.started_at.clear();
  }
  auto& h = CLOCK_SKEW_HOLDS;
  std::lock_guard guard(h.mutex);
  h.since.clear();
}

}  // namespace kestrin::core
