/*
 * Logs a character in through the browser with the OAuth code flow and PKCE. start_add_character
 * makes the random values of a login, opens the loopback listeners, leaves both in LOGIN_FLOW and
 * starts login_thread. That worker takes the login over, waits for the browser's return, trades
 * the code for tokens and stores the character. The page and the worker share LOGIN_FLOW under its
 * mutex: `pending` is the handover to the worker, and `waiting` tells later pages that a login is
 * still open. The listeners must be open before the browser is sent away.
 */
#include "app/access/login.hpp"
#include "domain/text.hpp"

#include "domain/url.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "app/web/forms.hpp"
#include "app/web/get_started.hpp"
#include "app/web/guard.hpp"
#include "app/web/html.hpp"
#include "app/web/session.hpp"
#include "core/answer_json.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http_failure.hpp"
#include "core/log.hpp"
#include "core/scopes.hpp"
#include "core/sso.hpp"
#include "core/store.hpp"
#include "core/token.hpp"
#include "domain/dates.hpp"
#include "platform/loopback.hpp"
#include "platform/open_url.hpp"
#include "platform/random.hpp"

namespace kestrin::app {
namespace {

constexpr std::string_view LOG_TARGET = "kestrin::login";
constexpr std::string_view MISMATCH_TEXT = "That login didn't match the one this app started.";
constexpr std::string_view LOGGED_IN_TEXT = "Logged in. You can close this tab.";
constexpr std::string_view RANDOM_FAILED_TEXT =
    "The system couldn't provide secure random numbers for the login. Try again.";

// Spelled out instead of calling std::isspace, which depends on the locale and is undefined for
// negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The second whitespace-separated token of the request text (empty when there is none).
std::string_view request_target(std::string_view text) {
  // From "GET /callback?code=a HTTP/1.1" this takes "/callback?code=a". The view points into the
  // caller's text, so that text has to outlive it.
  std::size_t i = 0;
  for (int token = 0; token < 2; ++token) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (token == 1) return text.substr(start, i - start);
  }
  return {};
}

std::string panel(std::string_view inner) {
  return fmt::format(
      "<section class=\"panel\"><header><h2>Add a character</h2></header><div class=\"scroll\">{}</div></section>",
      inner);
}

}  // namespace

// The dashboard's pages and the worker thread reach the same object here, so its fields are read
// and changed under its mutex.
LoginFlow& LOGIN_FLOW() {
  static LoginFlow flow;
  return flow;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length without padding: 32 bytes give (128 + 2) / 3 = 43 characters and 16 bytes
  // give 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make one 24-bit number, which is cut from the top into four groups of six bits.
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // One left-over byte becomes two characters and two become three, with zero bits filling the
  // last group and no "=" added. The single byte 0xFF gives groups 63 and 48, which is "_w".
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
  }
  return out;
}

// The hash is taken over the verifier's text as it is sent later, not over the random bytes behind
// it. The 32-byte digest encodes to 43 characters.
std::string pkce_code_challenge(std::string_view code_verifier) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size());
  return base64url_encode(digest);
}

std::vector<std::string> encode_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    out.push_back(fmt::format("{}={}", domain::percent_encode(key), domain::percent_encode(value)));
  }
  return out;
}

std::string decode_query_component(std::string_view text) { return domain::form_decode(text); }

// Reads the query of the request line only. A piece without "=" is skipped, "code=" gives an empty
// value, and of a repeated key the last value stays. Without a "?" the result is empty, which the
// caller treats as a mismatch.
std::map<std::string, std::string> callback_query_params(std::string_view request_text) {
  std::map<std::string, std::string> params;
  std::string_view target = request_target(request_text);
  auto q = target.find('?');
  if (q == std::string_view::npos) return params;
  std::string_view query = target.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    // Without a further "&" the position is npos, and substr then takes the whole rest as the last
    // piece.
    std::string_view piece = query.substr(0, amp);
    // The split comes before the decoding, so an encoded "&" or "=" inside a value stays part of
    // that value.
    auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      params[decode_query_component(piece.substr(0, eq))] = decode_query_component(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

std::expected<std::uint16_t, std::string> callback_port(std::string_view callback_url) {
  auto sep = callback_url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(fmt::format("Bad callback URL {}", callback_url));
  std::string_view piece = callback_url.substr(sep + 3);
  if (auto next = piece.find("://"); next != std::string_view::npos) piece = piece.substr(0, next);
  std::string_view authority = piece.substr(0, piece.find('/'));
  std::string_view port_text = "80";
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    port_text = authority.substr(colon + 1);
    port_text = port_text.substr(0, port_text.find(':'));
  }
  auto bad = [&] { return std::unexpected(fmt::format("Bad callback port in {}", callback_url)); };
  // One leading plus sign is accepted, so "+8080" is read as 8080; a plus sign alone is refused by
  // the next line.
  if (port_text.starts_with('+')) port_text.remove_prefix(1);
  if (port_text.empty()) return bad();
  std::uint32_t value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return bad();
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the number from overflowing however long the text is: at
    // most 65535 * 10 + 9 is reached before the refusal.
    if (value > 65535) return bad();
  }
  return static_cast<std::uint16_t>(value);
}

// Content-Length is the body's size in bytes, as HTTP counts it, and the header announces that the
// connection closes after this one answer.
std::string login_reply_text(std::string_view status, std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

// The location goes into the header as it is, so it must not contain a line break.
std::string login_redirect_text(std::string_view location) {
  return fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     location, LOGGED_IN_TEXT.size(), LOGGED_IN_TEXT);
}

void send_login_reply(platform::TcpConnection& connection, std::string_view status, std::string_view body) {
  (void)connection.write_all(login_reply_text(status, body));
}

void send_login_redirect(platform::TcpConnection& connection, std::string_view location) {
  (void)connection.write_all(login_redirect_text(location));
}

// Makes the values that tie one login together. The client id and callback address are copied from
// the settings, so the login page address and the listeners of this login use the same ones even
// if a save comes in between.
std::expected<PendingLogin, std::string> new_login(const std::string& account) {
  core::Config cfg = core::config();
  if (cfg.client_id.empty()) {
    return std::unexpected(fmt::format("EVE_CLIENT_ID is not set. Put it in the app .env ({}).", EVE_DEVELOPERS_HOST));
  }
  // 32 random bytes encode to 43 characters, the shortest verifier PKCE allows. The state and the
  // landing id are drawn separately, so knowing one tells nothing about the others.
  auto verifier = platform::secure_random_bytes(32);
  if (!verifier) return std::unexpected(std::string(RANDOM_FAILED_TEXT));
  auto state = platform::secure_random_bytes(16);
  if (!state) return std::unexpected(std::string(RANDOM_FAILED_TEXT));
  auto landing = platform::secure_random_bytes(16);
  if (!landing) return std::unexpected(std::string(RANDOM_FAILED_TEXT));
  PendingLogin login;
  login.code_verifier = base64url_encode(*verifier);
  login.state = base64url_encode(*state);
  login.landing_id = base64url_encode(*landing);
  login.account = account;
  login.client_id = cfg.client_id;
  login.callback_url = cfg.callback_url;
  return login;
}

// Only the challenge goes into the address. The verifier stays in this process until the code is
// exchanged, so a code alone is not enough to get tokens.
std::string sso_authorize_url(const PendingLogin& login, std::string_view scopes) {
  std::vector<std::pair<std::string, std::string>> pairs{
      {"response_type", "code"},
      {"redirect_uri", login.callback_url},
      {"client_id", login.client_id},
      {"scope", std::string(scopes)},
      {"code_challenge", pkce_code_challenge(login.code_verifier)},
      {"code_challenge_method", "S256"},
      {"state", login.state},
  };
  return fmt::format("{}?{}", core::endpoint_url("sso", "/v2/oauth/authorize"), domain::form_encode(pairs));
}

std::string sso_authorize_url(const PendingLogin& login) { return sso_authorize_url(login, core::sso_scopes()); }

std::expected<nlohmann::json, std::string> request_login_tokens(const std::string& code,
                                                                const std::string& code_verifier) {
  core::Config cfg = core::config();
  // The verifier is sent along here: the server hashes it and compares the result with the
  // challenge from the login page's address.
  auto resp = core::send_sso_token_post(core::sso_code_exchange(code, code_verifier, cfg.client_id, cfg.contact));
  if (!resp) return std::unexpected(core::http_failure_text("EVE SSO", resp.error()));
  if (resp->status < 200 || resp->status > 299) {
    return std::unexpected(fmt::format("EVE SSO rejected the login ({}).", resp->status));
  }
  return core::parse_answer_json(*resp);
}

// Nothing is stored until the tokens have arrived and the character in them has been verified; an
// error at any step returns its text and leaves the later steps undone.
std::expected<std::string, std::string> exchange_login_code(const std::string& code, const std::string& code_verifier,
                                                            const std::string& account) {
  auto tokens = request_login_tokens(code, code_verifier);
  if (!tokens) return std::unexpected(tokens.error());
  auto character = core::verified_character_from_token_response(*tokens, core::config().client_id);
  if (!character) return std::unexpected(character.error());
  character->account = account;

  auto store = core::open_characters();
  if (!store) return std::unexpected(core::fmt_store_error(store.error()));
  // Asked before the new character goes in, so the answer is about the pilots that were already
  // stored. A main pilot who logs in again is found here and stays the main.
  bool had_main = false;
  for (const auto& c : core::list_characters(*store)) had_main = had_main || c.main;
  core::upsert_character(*store, *character);
  // The first pilot ever added becomes the main.
  if (!had_main) core::set_main_character(*store, character->character_id);
  // The renewed login is announced only after the file is saved, so nothing resumes on the
  // strength of a login that wasn't kept.
  if (auto saved = core::save_characters(*store); !saved) return std::unexpected(core::fmt_store_error(saved.error()));
  // What the pilot's login couldn't do before may work now.
  core::tell_renewed_login(character->name);
  return character->name;
}

namespace {

// One accepted callback connection whose request head is still arriving.
struct CallbackConnection {
  platform::TcpConnection connection;
  std::string head;
  // Set once when the connection is accepted; bytes that arrive later don't extend it, so a sender
  // of single bytes runs out of time as well.
  std::chrono::steady_clock::time_point deadline;
};

// The most connections read at once; more wait in the system's queue.
constexpr std::size_t MAX_OPEN_CONNECTIONS = 32;

bool no_ipv6(int err) { return err == EADDRNOTAVAIL || err == EAFNOSUPPORT || err == EPROTONOSUPPORT; }

// Why a callback address can't be listened on, and what to do, alike for either loopback address:
// a port held by another program may be that program waiting for the login's code.
std::string listen_failure(std::string_view where, std::uint16_t port, int err) {
  const std::string_view advice =
      err == EADDRINUSE ? "Another program may be waiting there for the login's code, so this login stops. Close "
                          "that program, or put another port in EVE_CALLBACK_URL and in the EVE application."
                        : "Put another port in EVE_CALLBACK_URL and in the EVE application.";
  return fmt::format("Couldn't listen on {}:{} for the login callback: {}. {}", where, port, std::strerror(err),
                     advice);
}

// The callback listeners: 127.0.0.1 and, where the machine has IPv6, ::1 on the same port, since
// a browser tries "localhost" as ::1 first. A ::1 that another program holds stops the login:
// that program would be handed the login's code.
std::expected<CallbackListeners, std::string> open_callback_listeners(std::uint16_t port) {
  // Port 0 (tests) takes a free port for 127.0.0.1; should ::1 have it taken, another is tried.
  for (int attempt = 0;; ++attempt) {
    auto v4 = platform::TcpListener::listen_loopback_queue(port, 16);
    if (!v4) return std::unexpected(listen_failure("localhost", port, v4.error()));
    // For port 0 the system has chosen a number by now, and ::1 has to be opened on that same one.
    const std::uint16_t bound = v4->port();
    CallbackListeners listeners;
    listeners.sockets.push_back(std::move(*v4));
    auto v6 = platform::TcpListener::listen_loopback6(bound);
    if (v6) {
      listeners.sockets.push_back(std::move(*v6));
    } else if (!no_ipv6(v6.error())) {
      // Only a port chosen by the system is tried again, up to nine tries in all (attempt 0 to 8).
      // A fixed port that is taken fails at once, since another try would meet the same holder.
      if (port == 0 && v6.error() == EADDRINUSE && attempt < 8) continue;
      return std::unexpected(listen_failure("[::1]", bound, v6.error()));
    }
    for (auto& l : listeners.sockets) {
      // The loop asks the listeners in turn whether anyone is waiting; a blocking accept on one
      // would stall the other and the connections already open.
      if (auto nb = l.set_non_blocking(); !nb) return std::unexpected(nb.error());
    }
    return listeners;
  }
}

// Takes every waiting connection; false with the system's text in `error` when accepting failed.
bool accept_waiting(std::vector<platform::TcpListener>& listeners, std::vector<CallbackConnection>& open,
                    std::chrono::milliseconds read_timeout, std::string& error) {
  for (auto& listener : listeners) {
    // At the cap nothing more is accepted until a connection has been judged and removed.
    while (open.size() < MAX_OPEN_CONNECTIONS) {
      auto accepted = listener.try_accept();
      if (accepted.status == platform::AcceptStatus::Failed) {
        error = accepted.error;
        return false;
      }
      if (accepted.status == platform::AcceptStatus::NoneWaiting) break;
      open.push_back({std::move(accepted.connection), {}, std::chrono::steady_clock::now() + read_timeout});
    }
  }
  return true;
}

// Waits up to `limit` for bytes on an open connection or a new one (the poll itself).
void wait_for_traffic(const std::vector<platform::TcpListener>& listeners, const std::vector<CallbackConnection>& open,
                      std::chrono::milliseconds limit) {
  std::vector<pollfd> fds;
  for (const auto& l : listeners) fds.push_back({l.native_handle(), POLLIN, 0});
  for (const auto& c : open) fds.push_back({c.connection.native_handle(), POLLIN, 0});
  // The wait ends early for the connection whose time runs out first: with a limit of 200 ms and
  // 50 ms left, it lasts 50 ms. A deadline already passed gives a negative number, which is raised
  // to 0 below because poll takes a negative timeout as "wait without end".
  auto until_deadline = limit;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& c : open) {
    until_deadline = std::min(until_deadline, std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now));
  }
  ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(0, until_deadline.count())));
}

// The request head is there to judge: whole, at the cap, ended by the peer or out of time.
bool head_ready(CallbackConnection& c, std::size_t max_bytes) {
  // Reads what has arrived so far into the head, so a request sent in several parts is put
  // together over several rounds of the loop.
  const bool open = c.connection.read_available(c.head, max_bytes);
  // A head that is cut off by the cap, the peer or the deadline is judged too; without a matching
  // state and a code it gets the mismatch answer.
  return !open || c.head.size() >= max_bytes || c.head.find("\r\n\r\n") != std::string::npos ||
         std::chrono::steady_clock::now() >= c.deadline;
}

}  // namespace

std::expected<CallbackListeners, std::string> open_login_listeners(const PendingLogin& login) {
  auto port = callback_port(login.callback_url);
  if (!port) return std::unexpected(port.error());
  return open_callback_listeners(*port);
}

std::expected<std::string, std::string> wait_login_callback(const PendingLogin& login, bool redirect_to_dashboard) {
  return wait_login_callback(login, redirect_to_dashboard, LoginWaitOptions{});
}

// Opens the listeners and waits in one call. The dashboard uses the other form, which is handed
// listeners that were opened before the browser was sent off.
std::expected<std::string, std::string> wait_login_callback(const PendingLogin& login, bool redirect_to_dashboard,
                                                            const LoginWaitOptions& options) {
  auto listeners = open_login_listeners(login);
  if (!listeners) return std::unexpected(listeners.error());
  return wait_login_callback(login, std::move(*listeners), redirect_to_dashboard, options);
}

// Waits until one request carries this login's state and a code, then exchanges the code and
// returns the character's name. Other requests are answered with an error and the waiting goes on.
// The function owns the listeners, so they close on every way out.
std::expected<std::string, std::string> wait_login_callback(const PendingLogin& login, CallbackListeners callback,
                                                            bool redirect_to_dashboard,
                                                            const LoginWaitOptions& options) {
  std::vector<platform::TcpListener>& listeners = callback.sockets;
  if (options.on_listening) options.on_listening(callback.port());

  // Every connection has its own deadline and they are read side by side, so one that idles
  // doesn't hold up the browser's.
  std::vector<CallbackConnection> open;
  const double started = core::now_unix_secs();
  for (;;) {
    std::string accept_error;
    if (!accept_waiting(listeners, open, options.read_timeout, accept_error)) return std::unexpected(accept_error);
    for (std::size_t i = 0; i < open.size();) {
      if (!head_ready(open[i], options.max_request_bytes)) {
        // The index moves on only past a connection that stays; after an erase the next one has
        // slid into the same place.
        ++i;
        continue;
      }
      // Connection and parameters are taken out before the erase, which destroys the entry they
      // come from.
      platform::TcpConnection conn = std::move(open[i].connection);
      auto params = callback_query_params(utf8_lossy(open[i].head));
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      auto state = params.find("state");
      auto code = params.find("code");
      // The state shows that the request belongs to the login started here. The iterators are
      // compared with end() first, so a missing parameter is not read.
      bool matches = state != params.end() && token_equals(state->second, login.state) && code != params.end() &&
                     !code->second.empty();
      // A stray request, such as a browser asking for a page icon, doesn't end the login.
      if (!matches) {
        send_login_reply(conn, "400 Bad Request", MISMATCH_TEXT);
        conn.close();
        continue;
      }
      // The port is free again before the browser hears back, so a login started right after
      // this answer can listen on it.
      listeners.clear();
      // Other connections still open are dropped without an answer. The browser's own was moved
      // out before, and the parameters are copies, so both remain usable.
      open.clear();
      // Called before the exchange, which can take a while over the network: the dashboard stops
      // calling this login "waiting" as soon as its port is free.
      if (options.on_port_free) options.on_port_free();
      // An exchange given in the options takes the place of the real one, and then nothing here
      // contacts EVE SSO.
      auto exchanged = options.exchange ? options.exchange(code->second, login.code_verifier, login.account)
                                        : exchange_login_code(code->second, login.code_verifier, login.account);
      if (!exchanged) {
        // The browser gets the reason as text, and the same error goes back to the caller for the
        // log.
        send_login_reply(conn, "400 Bad Request", exchanged.error());
      } else if (redirect_to_dashboard) {
        // The dashboard without the session token: whoever gets this answer gets no access, and
        // only this browser's landing is told who logged in, once.
        note_finished_login(*exchanged, login.landing_id);
        send_login_redirect(conn, login_landing_address(login.landing_id));
      } else {
        send_login_reply(conn, "200 OK", LOGGED_IN_TEXT);
      }
      conn.close();
      return exchanged;
    }
    // The time limit is checked only while no connection is open, so a browser that returns just
    // before the end still has its request read; that connection's own deadline ends the wait for
    // it.
    if (open.empty()) {
      if (core::now_unix_secs() - started > options.limit_secs) {
        return std::unexpected(std::string("Timed out waiting for the EVE login to finish."));
      }
      // A connection that arrives during this sleep waits in the system's queue and is accepted in
      // the next round.
      core::sleep_for(options.poll_interval);
    } else {
      wait_for_traffic(listeners, open, options.poll_interval);
    }
  }
}

namespace {

// How long the browser opener is watched for a failure.
constexpr auto OPENER_WATCH = std::chrono::milliseconds(2000);

void log_login_end(const std::expected<std::string, std::string>& result) {
  if (result) {
    core::log_info(LOG_TARGET, "logged in {}", *result);
  } else {
    core::log_info(LOG_TARGET, "login: {}", result.error());
  }
}

// A worker that ends lets the port go: the login it waited for no longer waits.
void forget_waiting_login(const std::string& state) {
  auto& flow = LOGIN_FLOW();
  std::lock_guard lock(flow.mutex);
  // The state is compared because the port is free before the old worker has ended: a new login
  // may already stand here, and clearing it without the check would make the page forget it.
  if (flow.waiting && flow.waiting->state == state) flow.waiting.reset();
}

// The earlier login of the dashboard that still waits for the browser, if one does.
std::optional<WaitingLogin> still_waiting_login() {
  auto& flow = LOGIN_FLOW();
  std::lock_guard lock(flow.mutex);
  // An entry past its time is dropped even if its worker hasn't cleared it yet, so the page
  // doesn't point to a login that is over.
  if (flow.waiting && flow.waiting->waits_until <= core::now_unix_secs()) flow.waiting.reset();
  return flow.waiting;
}

constexpr std::string_view NO_LOGIN_THREAD = "The login couldn't start: the system gave it no thread. Try again.";

}  // namespace

core::Seam<LoginThreadStart>& login_thread_start_seam() {
  static core::Seam<LoginThreadStart> seam;
  return seam;
}

// Runs one login from the handover to the log line. It has no parameters because it finds its
// login in LOGIN_FLOW.
void login_thread() {
  std::optional<ListeningLogin> started;
  {
    auto& flow = LOGIN_FLOW();
    std::lock_guard lock(flow.mutex);
    // The swap takes the login and its listeners out in one step under the lock, so a second
    // worker would find nothing and return.
    started.swap(flow.pending);
  }
  if (!started) return;
  std::expected<std::string, std::string> result;
  // An exception leaving a detached thread would end the process, so it becomes an ordinary failed
  // result here.
  try {
    LoginWaitOptions options;
    options.on_port_free = [state = started->login.state] { forget_waiting_login(state); };
    result = wait_login_callback(started->login, std::move(started->listeners), true, options);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  } catch (...) {
    result = std::unexpected(std::string("the login stopped unexpectedly"));
  }
  // Covers the ends that don't reach on_port_free, such as the timeout or a failed accept. After a
  // normal login the entry is already gone, and the call changes nothing.
  forget_waiting_login(started->login.state);
  log_login_end(result);
}

// Returns the panel for the page in every case, with failures as text in it. The order matters:
// listeners first, then the entry in LOGIN_FLOW, then the worker, and the browser last.
std::string start_add_character(const std::string& account) {
  // The dashboard's own earlier login holds the callback port until its worker ends: the page
  // says so rather than that some program holds the address.
  if (auto waiting = still_waiting_login()) {
    return panel(fmt::format(
        "<p class=\"warn\">The login started at {} still waits for the browser until {}. Finish it there, or add "
        "the character once it has ended.</p><p><a href=\"{}\">Open its login page</a></p>",
        domain::utc_clock(waiting->started_at), domain::utc_clock(waiting->waits_until),
        html_escape(waiting->authorize_url)));
  }
  auto login = new_login(account);
  if (!login) return panel(fmt::format("<p class=\"bad\">{}</p>", html_escape(login.error())));
  // The browser's return must find this login listening on both loopback addresses: a port that
  // another program holds stops the login here, before the browser is sent anywhere.
  auto listeners = open_login_listeners(*login);
  if (!listeners) {
    log_login_end(std::unexpected(listeners.error()));
    return panel(fmt::format("<p class=\"bad\">{}</p>", html_escape(listeners.error())));
  }
  // The address and the state are taken now, because the login itself is moved into LOGIN_FLOW a
  // few lines below.
  std::string url = sso_authorize_url(*login);
  const double started_at = core::now_unix_secs();
  const std::string state = login->state;
  {
    auto& flow = LOGIN_FLOW();
    std::lock_guard lock(flow.mutex);
    // Both entries are set under one lock and before the worker starts, so the worker finds its
    // login and no page sees one without the other.
    flow.pending = ListeningLogin{std::move(*login), std::move(*listeners)};
    // The end time uses the same default limit that login_thread waits with, so the time shown on
    // the page matches the worker's.
    flow.waiting = WaitingLogin{state, started_at, started_at + LoginWaitOptions{}.limit_secs, url};
  }
  try {
    // The lock is released by now, since login_thread takes the same mutex, whether it runs on its
    // own thread or is called directly by a starter from the seam.
    if (auto start = login_thread_start_seam().get()) {
      start(login_thread);
    } else {
      std::thread(login_thread).detach();
    }
  } catch (...) {
    // Without a worker nobody waits: the listeners close and the port is free again.
    {
      auto& flow = LOGIN_FLOW();
      std::lock_guard lock(flow.mutex);
      // Dropping the pending login destroys its listeners. The state check leaves alone an entry
      // that another request has put there since.
      if (flow.pending && flow.pending->login.state == state) flow.pending.reset();
      if (flow.waiting && flow.waiting->state == state) flow.waiting.reset();
    }
    log_login_end(std::unexpected(std::string(NO_LOGIN_THREAD)));
    return panel(fmt::format("<p class=\"bad\">{}</p>", NO_LOGIN_THREAD));
  }
  // An opener that fails (no browser to hand the address to) fails within moments; the page then
  // says so, and its link is the way to the login page.
  auto opened = platform::open_url(url, OPENER_WATCH);
  const std::string lead =
      opened ? std::string(
                   "<p>The EVE login page should open in your browser. Pick the character, approve the app, "
                   "and this window returns to the fleet.</p>")
             : "<p class=\"warn\">" + html_escape(opened.error()) +
                   " Open the login page with the link below, pick the character and approve the app: this window "
                   "returns to the fleet.</p>";
  // The link is there in both cases; when the browser couldn't be opened it is drawn as the main
  // button, since it is then the way to go on.
  return panel(
      fmt::format("\n        {}\n        <p><a{} href=\"{}\">Open the login page</a></p>\n        <p "
                  "class=\"muted small\">Account label: {}</p>\n        ",
                  lead, opened ? "" : " class=\"btn sm primary\"", html_escape(url),
                  account.empty() ? std::string("unassigned until you set one") : html_escape(account)));
}

}  // namespace kestrin::app
