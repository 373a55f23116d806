/*
 * Makes the process's secret token once from random bytes, reads the listening port from the
 * environment, and joins the two into the addresses a browser is given. A login that ends well
 * passes through note_finished_login into one mutex-guarded record, which take_login_landing_text
 * later checks and empties. Both dashboard_port and its warning judge the variable through
 * port_of, so a value is warned about exactly when the default port takes its place.
 */
#include "app/web/session.hpp"

#include <mutex>
#include <utility>

#include "app/web/guard.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "platform/env.hpp"
#include "platform/random.hpp"

namespace kestrin::app {

void hex_encode(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high four bits go first: byte 0x2f gives '2', then 'f'.
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
}

std::string session_token_from(const std::expected<std::vector<std::uint8_t>, std::string>& bytes) {
  if (!bytes || bytes->size() != 32) {
    const std::string why = bytes ? std::string("short read") : bytes.error();
    core::log_error("kestrin", "no secure random for the session token: {}", why);
    return {};
  }
  std::string token;
  hex_encode(*bytes, token);
  return token;
}

std::string make_session_token() { return session_token_from(platform::secure_random_bytes(32)); }

const std::string& SESSION_TOKEN() {
  // The static is initialised once even when several threads arrive together. An empty token from
  // a failed random source is kept as well, since the source is not asked again.
  static const std::string token = make_session_token();
  return token;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::string_view d = text;
  if (!d.empty() && d[0] == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  unsigned long v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps v at 65535 or less before the next multiplication, so even a
    // very long text cannot overflow it. "65536" is refused at its last digit, while "00080" gives
    // 80.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

namespace {
constexpr std::uint16_t DEFAULT_PORT = 8770;

// The port a VARNHOLT_PORT value names; port 0 would bind a port nobody knows, so it names none.
std::optional<std::uint16_t> port_of(std::string_view value) {
  auto p = parse_port(value);
  if (!p || *p == 0) return std::nullopt;
  return p;
}
}  // namespace

std::uint16_t dashboard_port() {
  if (auto v = platform::env_get("VARNHOLT_PORT")) {
    if (auto p = port_of(*v)) return *p;
  }
  return DEFAULT_PORT;
}

std::optional<std::string> dashboard_port_warning() {
  auto v = platform::env_get("VARNHOLT_PORT");
  if (!v || port_of(*v)) return std::nullopt;
  std::string shown;
  // Bytes outside printable ASCII are shown as '?', so a line break or control byte in the
  // variable cannot disturb the log line.
  for (unsigned char c : *v) shown += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  return "VARNHOLT_PORT \"" + shown + "\" is not a port number from 1 to 65535; using " + std::to_string(DEFAULT_PORT) +
         ".";
}

std::string dashboard_address_with_token() {
  return "http://127.0.0.1:" + std::to_string(dashboard_port()) + "/?k=" + SESSION_TOKEN();
}

std::string login_landing_address(std::string_view landing_id) {
  return "http://127.0.0.1:" + std::to_string(dashboard_port()) + "/?" + std::string(LOGIN_LANDING_QUERY) +
         std::string(landing_id);
}

namespace {

constexpr double LANDING_SECS = 600.0;

struct FinishedLogin {
  std::mutex mutex;
  std::string name;
  std::string landing_id;  // empty once told (or when none was made)
  double at = 0.0;
};

FinishedLogin& FINISHED_LOGIN() {
  static FinishedLogin last;
  return last;
}

}  // namespace

void note_finished_login(std::string name, std::string landing_id) {
  auto& last = FINISHED_LOGIN();
  std::lock_guard lock(last.mutex);
  last.name = std::move(name);
  last.landing_id = std::move(landing_id);
  last.at = core::now_unix_secs();
}

std::optional<std::string> take_login_landing_text(std::string_view query) {
  if (!query.starts_with(LOGIN_LANDING_QUERY)) return std::nullopt;
  const std::string_view id = query.substr(LOGIN_LANDING_QUERY.size());
  auto& last = FINISHED_LOGIN();
  std::lock_guard lock(last.mutex);
  const double age = core::now_unix_secs() - last.at;
  // An empty stored id is ruled out first, so an empty id in the query cannot match a record
  // already told. A negative age means the clock was set back since the login.
  if (last.landing_id.empty() || !token_equals(id, last.landing_id) || age < 0.0 || age > LANDING_SECS) {
    return std::nullopt;
  }
  // Clearing the id under the same lock as the check lets only one of two simultaneous requests
  // get the answer.
  last.landing_id.clear();
  return "Logged in as " + std::exchange(last.name, {}) + ". You can close this tab.";
}

}  // namespace kestrin::app
