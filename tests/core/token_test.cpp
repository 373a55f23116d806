#include "core/token.hpp"
#include "core/changes_under_way.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/secret.hpp"
#include "core/sso_jwt.hpp"
#include "core/status.hpp"
#include "fakes/fake_server.hpp"
#include "platform/secret_box.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/sanitizers.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {
using nlohmann::json;

constexpr std::int64_t P = 90000001;
constexpr std::int64_t Q = 90000002;
constexpr double NOW = 1'800'000'000.0;

using test::b64url;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// EVE SSO's signing key for this test program (made once: an RSA key takes a moment).
const test::SsoSigner& signer() {
  static const test::SsoSigner key;
  return key;
}

// An access token signed the way EVE SSO signs them.
std::string jwt(const json& payload) { return signer().sign(payload); }

json claims(std::int64_t id = P, const std::string& owner = "owner-P", double exp = NOW + 1200) {
  return test::sso_claims(id, "Pilot P", owner, {"publicData", "esi-wallet.read_character_wallet.v1"}, exp,
                          config().client_id);
}

std::string token_answer(const std::string& access, const std::optional<std::string>& refresh = "rt-new") {
  json a = {{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", 1199}};
  if (refresh) a["refresh_token"] = *refresh;
  return a.dump();
}

class TokenTest : public ::testing::Test {
 protected:
  test::TempDir home{"kestrin-token"};
  test::ScopedEnv home_env{"VARNHOLT_HOME", home.path().string()};
  std::filesystem::path path = home / "data" / "characters.json";
  test::FakeServer sso;
  test::ScopedEndpoints endpoints{{{"sso", sso.url()}}};
  double now = NOW;
  ScopedClock clock{[this] { return now; }};
  const std::string route = "/v2/oauth/token";

  void SetUp() override {
    clear_refresh_failures();
    forget_sso_keys();
    signer().publish(sso);
  }
  // A refresh a page gave up on goes on; it ends before the fake and the files go.
  void TearDown() override { EXPECT_TRUE(wait_for_changes(std::chrono::seconds(30))); }

  // Each case of a table from the start: no failure remembered, none of SSO's keys kept, the
  // clock at NOW and a fresh file holding only pilot P.
  void start_case() {
    clear_refresh_failures();
    forget_sso_keys();
    now = NOW;
    seed();
  }
  // A fresh file holding only pilot P.
  void seed(double expires_at = NOW - 10, bool needs_relogin = false, const std::string& access = "at-old") {
    std::filesystem::remove(path);
    CharacterStore s;
    s.path = path;
    Character c;
    c.character_id = P;
    c.name = "Pilot P";
    c.owner_hash = "owner-P";
    c.refresh_token = "rt-old";
    c.access_token = access;
    c.expires_at = expires_at;
    c.needs_relogin = needs_relogin;
    c.scopes = {"publicData"};
    c.role = "scout";
    upsert_character(s, c);
    auto r = save_characters(s);
    ASSERT_TRUE(r) << r.error().text();
  }
  // Adds pilot Q to the file, a copy of P with the refresh token "rt-q".
  void seed_second() {
    auto s = load_character_store(path);
    ASSERT_TRUE(s);
    Character q = *find_character(*s, P);
    q.character_id = Q;
    q.refresh_token = "rt-q";
    upsert_character(*s, q);
    ASSERT_TRUE(save_characters(*s));
  }
  // EVE SSO rotating refresh tokens from "rt-old" on, its new access tokens signed by `key`.
  void rotate_refresh_tokens(const test::SsoSigner& key, milliseconds delay = milliseconds(0)) {
    test::rotate_refresh_tokens(sso, "rt-old", key.sign(claims()), delay);
  }
  // Waits until SSO has been asked for `n` token refreshes in all.
  void wait_for_posts(int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sso.count("POST", route) < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(sso.count("POST", route), n);
  }
  // The token refresh answer for pilot P, held back `delay` before it goes out.
  test::FakeReply slow_answer(const std::string& access, std::chrono::milliseconds delay) {
    auto reply = test::FakeReply::json(token_answer(access));
    reply.delay = delay;
    return reply;
  }
  Character stored() {
    auto s = load_character_store(path);
    EXPECT_TRUE(s);
    auto c = find_character(*s, P);
    EXPECT_TRUE(c);
    return c ? *c : Character{};
  }
};

TEST_F(TokenTest, HandsOutAGoodTokenAndRefreshesADueOne) {
  seed(NOW + 61);
  EXPECT_EQ(*access_token(P, path), "at-old");
  EXPECT_EQ(sso.total(), 0);

  std::string fresh = jwt(claims());
  sso.script("POST", route,
             {test::FakeReply::json(token_answer(fresh)),
              test::FakeReply::json(token_answer(jwt(claims(P, "owner-P", NOW + 2400)), std::nullopt))});
  seed(NOW + 60);
  auto got = access_token(P, path);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, fresh);
  auto req = sso.requests("POST", route).at(0);
  EXPECT_EQ(req.param("grant_type"), "refresh_token");
  EXPECT_EQ(req.param("refresh_token"), "rt-old");
  EXPECT_EQ(req.param("client_id"), config().client_id);
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(req.header("User-Agent"));

  Character c = stored();
  EXPECT_EQ(c.access_token, fresh);
  EXPECT_EQ(c.refresh_token, "rt-new");
  EXPECT_EQ(c.expires_at, NOW + 1200);
  EXPECT_EQ(c.scopes, (std::vector<std::string>{"publicData", "esi-wallet.read_character_wallet.v1"}));
  EXPECT_EQ(c.role, "scout");
  EXPECT_EQ(c.name, "Pilot P");

  // Due again; an answer without a refresh token keeps the stored one.
  now = NOW + 1200;
  ASSERT_TRUE(access_token(P, path));
  EXPECT_EQ(stored().refresh_token, "rt-new");
  EXPECT_EQ(stored().expires_at, NOW + 2400);

  seed(NOW + 5000, false, "");  // an empty token is always due
  ASSERT_TRUE(access_token(P, path));
  EXPECT_EQ(sso.count("POST", route), 3);
}

TEST_F(TokenTest, SsoAnswers) {
  struct Case {
    std::string what;
    int status;
    std::string body;
    std::string error;  // the whole text, or its start when it ends in "..."
    bool relogin;       // the file now says the pilot must log in again
    bool backoff;       // the next call within 60 s fails without asking
  };
  const std::string expired = "Pilot P's login has expired or was revoked. Run `kestrin login`.";
  const std::string refused = "The EVE login answered with a token that doesn't verify: ";
  auto with = [](json c, const char* key, json value) {
    c[key] = std::move(value);
    return c;
  };
  const std::string unsigned_token = b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(claims().dump()) + ".";
  const test::SsoSigner stranger;  // the same key id, but not EVE SSO's key
  const std::string forged = stranger.sign(claims());
  std::string altered = jwt(claims());
  {
    const auto dot = altered.find('.');
    altered = altered.substr(0, dot + 1) + b64url(claims(P, "owner-P", NOW + 99999).dump()) +
              altered.substr(altered.find('.', dot + 1));
  }
  const std::vector<Case> cases = {
      {"bad request", 400, R"({"error":"invalid_grant"})", expired, true, false},
      {"unauthorised", 401, "{}", expired, true, false},
      {"unavailable", 503, "down for maintenance", "EVE SSO answered 503: down for maintenance", false, true},
      {"server error", 500, "", "EVE SSO answered 500", false, true},
      {"binary error body", 502, "\xff\xfe", "EVE SSO answered 502", false, true},
      {"not json", 200, "<html>", "EVE SSO sent an answer that couldn't be read: ...", false, true},
      {"no access token", 200, R"({"refresh_token":"rt-x"})", "SSO response has no access token.", false, true},
      {"no payload", 200, token_answer("nodots"), refused + "it isn't a signed token (JWT)", false, true},
      {"header not base64", 200, token_answer("a.b*c.d"), refused + "its header isn't readable", false, true},
      {"payload not json", 200,
       token_answer(b64url(R"({"alg":"RS256","kid":"JWT-Signature-Key"})") + "." + b64url("{oops") + ".s"),
       refused + "its payload isn't readable", false, true},
      {"unsigned", 200, token_answer(unsigned_token), refused + "it is signed with \"none\", not RS256", false, true},
      {"signed by someone else", 200, token_answer(forged), refused + "its signature doesn't match EVE SSO's key",
       false, true},
      {"altered after signing", 200, token_answer(altered), refused + "its signature doesn't match EVE SSO's key",
       false, true},
      {"another issuer", 200, token_answer(jwt(with(claims(), "iss", "https://login.example.com"))),
       refused + "it was issued by \"https://login.example.com\", not EVE SSO", false, true},
      {"another application", 200, token_answer(jwt(with(claims(), "aud", json::array({"other-app", "EVE Online"})))),
       refused + "it isn't meant for this application (client id \"" + config().client_id + "\")", false, true},
      {"not a character", 200, token_answer(jwt(with(claims(), "sub", "CHARACTER:EVE:abc"))),
       "SSO token is not a character login.", false, true},
      {"changed owner", 200, token_answer(jwt(claims(P, "someone-else"))),
       "Pilot P appears to have changed accounts. Run `kestrin login` again.", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_refresh_failures();
    seed();
    sso.clear_log();
    sso.on("POST", route, test::FakeReply::text(c.body, c.status));
    auto r = access_token(P, path);
    ASSERT_FALSE(r);
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    Character after = stored();
    EXPECT_EQ(after.needs_relogin, c.relogin);
    EXPECT_EQ(after.access_token, "at-old");  // a failure never changes the stored tokens
    EXPECT_EQ(after.refresh_token, "rt-old");
    EXPECT_EQ(sso.count("POST", route), 1);

    auto again = access_token(P, path);
    ASSERT_FALSE(again);
    if (c.relogin) {
      EXPECT_EQ(again.error(), expired);
      EXPECT_EQ(sso.count("POST", route), 1);
    } else if (c.backoff) {
      EXPECT_EQ(again.error(), "EVE SSO failed for Pilot P just now; retrying shortly.");
      EXPECT_EQ(sso.count("POST", route), 1);
    } else {
      EXPECT_EQ(sso.count("POST", route), 2);
    }
  }
}

TEST_F(TokenTest, BackOffLastsSixtySecondsFromTheFailedAttempt) {
  seed();
  sso.script("POST", route, {test::FakeReply::text("busy", 503), test::FakeReply::json(token_answer(jwt(claims())))});
  ASSERT_FALSE(access_token(P, path));
  now = NOW + 59.9;
  EXPECT_EQ(access_token(P, path).error(), "EVE SSO failed for Pilot P just now; retrying shortly.");
  EXPECT_EQ(sso.count("POST", route), 1);
  now = NOW + 60;
  auto ok = access_token(P, path);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(sso.count("POST", route), 2);
}

// The computer's clock a week ahead of EVE SSO's: every new token already counts as expired.
TEST_F(TokenTest, ATokenExpiredByAClockFarAheadIsKeptAMinuteAndTheStatusLineSaysWhy) {
  set_status_text("");
  seed();
  now = NOW + 8 * 86400;
  const std::string first = jwt(claims()), second = jwt(claims(P, "owner-P", NOW + 2400));
  sso.script("POST", route, {test::FakeReply::json(token_answer(first)), test::FakeReply::json(token_answer(second))});
  EXPECT_EQ(access_token(P, path), first);
  EXPECT_EQ(stored().access_token, first);
  EXPECT_EQ(status_text(),
            "This computer's clock looks wrong: EVE logins renewed just now already count as expired by it. Set the "
            "clock to the right time.");
  // Every page round within the minute gets the kept token without asking SSO.
  for (double later : {1.0, 30.0, 59.9}) {
    now = NOW + 8 * 86400 + later;
    EXPECT_EQ(access_token(P, path), first);
  }
  EXPECT_EQ(sso.count("POST", route), 1);
  now = NOW + 8 * 86400 + 60;
  EXPECT_EQ(access_token(P, path), second);
  EXPECT_EQ(sso.count("POST", route), 2);

  // With the clock set right, the next refresh gives a token that is good here: the note goes.
  now = NOW + 2400;
  sso.on("POST", route, test::FakeReply::json(token_answer(jwt(claims(P, "owner-P", NOW + 3600)))));
  ASSERT_TRUE(access_token(P, path));
  EXPECT_EQ(status_text(), "");
  EXPECT_EQ(sso.count("POST", route), 3);
}

// What kept the refresh from an answer is said as it happened, and remembered like a failed answer.
TEST_F(TokenTest, AnUnreachableSsoIsRememberedToo) {
  {
    seed();
    test::ScopedEndpoints closed({});
    EXPECT_EQ(access_token(P, path).error(), "EVE SSO refused the connection, so its signing keys couldn't be read");
    EXPECT_EQ(access_token(P, path).error(), "EVE SSO failed for Pilot P just now; retrying shortly.");
  }
  // A token answer of 2 MiB arrived: it was refused as too big, not "unreachable".
  clear_refresh_failures();
  seed();
  sso.on("POST", route, test::FakeReply::text(std::string(2 * 1024 * 1024, 'x')));
  EXPECT_EQ(access_token(P, path).error(), "EVE SSO sent an answer larger than 1 MiB, which was refused");
  EXPECT_EQ(access_token(P, path).error(), "EVE SSO failed for Pilot P just now; retrying shortly.");
}

TEST_F(TokenTest, TheReloginFlagCountsOnlyWhenARefreshIsDue) {
  seed(NOW + 600, true);
  EXPECT_EQ(*access_token(P, path), "at-old");
  now = NOW + 541;
  EXPECT_EQ(access_token(P, path).error(), "Pilot P's login has expired or was revoked. Run `kestrin login`.");
  EXPECT_EQ(sso.total(), 0);
}

TEST_F(TokenTest, AGoodTokenFollowsTheFileAndADamagedLoginStaysUnusable) {
  seed(NOW + 600);
  EXPECT_EQ(*access_token(P, path), "at-old");
  // Another program stores another good token for the pilot: it is the one handed out.
  auto file = json::parse(test::read_file(path));
  file["characters"][0]["access_token"] = *protect_token("at-other");
  test::write_file(path, file.dump(2));
  EXPECT_EQ(*access_token(P, path), "at-other");
  // A refresh token that can't be read costs the login, even with a good access token.
  std::string refresh = file["characters"][0]["refresh_token"];
  refresh[10] = refresh[10] == 'A' ? 'B' : 'A';
  file["characters"][0]["refresh_token"] = refresh;
  test::write_file(path, file.dump(2));
  EXPECT_EQ(access_token(P, path).error(), "Pilot P's login has expired or was revoked. Run `kestrin login`.");
  EXPECT_EQ(sso.total(), 0);
}

TEST_F(TokenTest, AGoodTokenIsOpenedOnceAndHandedOutUntilItIsDue) {
  seed(NOW + 600);
  EXPECT_EQ(*access_token(P, path), "at-old");
  // Kept open in memory while the file stays as it is: the key is not read again.
  std::filesystem::remove(platform::token_key_path());
  EXPECT_EQ(*access_token(P, path), "at-old");
  EXPECT_EQ(*access_token(P, path), "at-old");
  // Once it is due (60 seconds before it expires) the kept token is not handed out: the file's
  // tokens are read again, and without the key the login is lost.
  now = NOW + 541;
  EXPECT_EQ(access_token(P, path).error(), "Pilot P's login has expired or was revoked. Run `kestrin login`.");
  EXPECT_EQ(sso.total(), 0);
}

TEST_F(TokenTest, MissingPilotsAndBadFiles) {
  EXPECT_EQ(access_token(P, path).error(), "That character is no longer logged in. Run `kestrin login`.");
  test::write_file(path, "{");
  EXPECT_TRUE(access_token(P, path).error().starts_with("character file is not valid JSON: "));
  EXPECT_EQ(test::read_file(path), "{");
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "characters.json.lock"));
  EXPECT_EQ(refresh_lock_path("/x/chars"), std::filesystem::path("/x/chars.json.lock"));
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "characters.json.refresh.lock"));
  EXPECT_EQ(token_refresh_lock_path("/x/chars.json"), std::filesystem::path("/x/chars.json.refresh.lock"));
}

TEST_F(TokenTest, TwoThreadsAskingAtOnceCauseOneRefresh) {
  seed();
  std::string fresh = jwt(claims());
  auto reply = test::FakeReply::json(token_answer(fresh));
  reply.delay = std::chrono::milliseconds(300);
  sso.on("POST", route, reply);
  std::expected<std::string, std::string> a, b;
  std::thread t1([&] { a = access_token(P, path); });
  std::thread t2([&] { b = access_token(P, path); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.value_or(a.error()), fresh);
  EXPECT_EQ(b.value_or(b.error()), fresh);
  EXPECT_EQ(sso.count("POST", route), 1);
}

// Asks for pilot P's token under a page deadline of 0.3 s, expecting the page to give up on EVE
// SSO at its deadline; the deadline it used.
EsiDeadlinePtr page_gives_up(const std::filesystem::path& path) {
  auto deadline = std::make_shared<EsiDeadline>(milliseconds(300));
  const auto started = Clock::now();
  {
    PageDeadlineScope page(deadline);
    EXPECT_EQ(access_token(P, path).error(), "EVE SSO didn't answer within 0.3 s");
  }
  EXPECT_LT(Clock::now() - started, milliseconds(test::THREAD_SANITIZER ? 3300 : 1200));
  EXPECT_EQ(deadline->given_up(), std::vector<std::string>{"EVE SSO"});
  return deadline;
}

// A page asks for a token under its deadline: its wait for another call's refresh of the pilot,
// and the refresh it makes itself, end there, with EVE SSO named among the services that didn't
// answer in time.
TEST_F(TokenTest, APageWaitsForARefreshOnlyUntilItsDeadline) {
  seed();
  const std::string fresh = jwt(claims());
  sso.on("POST", route, slow_answer(fresh, milliseconds(2000)));
  std::expected<std::string, std::string> background;
  std::thread job([&] { background = access_token(P, path); });
  wait_for_posts(1);

  auto deadline = page_gives_up(path);
  EXPECT_TRUE(deadline_note(deadline.get()).starts_with("EVE SSO didn't answer within 0.3 s;"));

  // The refresh under way ends as it would have; a later page finds its token in the file.
  job.join();
  EXPECT_EQ(background.value_or(background.error()), fresh);
  PageDeadlineScope page(std::make_shared<EsiDeadline>(milliseconds(300)));
  EXPECT_EQ(access_token(P, path).value_or("none"), fresh);
  EXPECT_EQ(sso.count("POST", route), 1);
}

// EVE SSO's published keys as an answer that comes only after `delay`.
test::FakeReply late_keys(const test::SsoSigner& key, milliseconds delay) {
  auto reply = test::FakeReply::json(key.jwks().dump());
  reply.delay = delay;
  return reply;
}

// A page's deadline passes while its refresh waits for EVE SSO, which rotates refresh tokens:
// the page gives up in time and names EVE SSO, while the refresh goes on and saves the token SSO
// gave in place of the spent one. The next page reads with the new access token, with no
// back-off, and the refresh after it sends SSO's new refresh token, never a spent one.
TEST_F(TokenTest, ARefreshGoesOnAfterThePageGaveUpAndSavesSsosNewToken) {
  const test::SsoSigner moved("JWT-Signature-Key-2");
  struct Case {
    std::string what;
    const test::SsoSigner& key;  // the key SSO signs the new token with
    bool keys_kept;              // EVE SSO's keys (those of signer()) are kept before the refresh
    milliseconds keys_delay, token_delay;
  };
  const std::vector<Case> cases = {
      {"token answer after the deadline", signer(), true, milliseconds(0), milliseconds(1000)},
      {"keys answer after the deadline", signer(), false, milliseconds(1000), milliseconds(0)},
      {"keys of a new signing key after the deadline", moved, true, milliseconds(1000), milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    signer().publish(sso);
    if (c.keys_kept) {
      ASSERT_TRUE(verify_sso_token(jwt(claims()), config().client_id));
    }
    sso.on("GET", "/oauth/jwks", late_keys(c.key, c.keys_delay));
    rotate_refresh_tokens(c.key, c.token_delay);
    sso.clear_log();

    page_gives_up(path);
    ASSERT_TRUE(wait_for_changes(std::chrono::seconds(20)));
    Character after = stored();
    EXPECT_EQ(after.refresh_token, "rt-1");
    EXPECT_EQ(after.access_token, c.key.sign(claims()));
    EXPECT_FALSE(after.needs_relogin);

    {
      PageDeadlineScope page(std::make_shared<EsiDeadline>(milliseconds(300)));
      EXPECT_EQ(access_token(P, path).value_or(""), after.access_token);
    }
    now = NOW + 1200;  // due again
    auto again = access_token(P, path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(stored().refresh_token, "rt-2");
    std::vector<std::string> sent;
    for (const auto& req : sso.requests("POST", route)) sent.push_back(req.param("refresh_token").value_or(""));
    EXPECT_EQ(sent, (std::vector<std::string>{"rt-old", "rt-1"}));
  }
}

// A page whose time is up before the refresh doesn't ask SSO, and that is no failure of SSO's:
// the next call asks.
TEST_F(TokenTest, APageWhoseTimeIsUpAsksNothing) {
  seed();
  sso.on("POST", route, test::FakeReply::json(token_answer(jwt(claims()))));
  auto spent = std::make_shared<EsiDeadline>(milliseconds(0));
  {
    PageDeadlineScope page(spent);
    EXPECT_EQ(access_token(P, path).error(), "EVE SSO didn't answer within 0 s");
  }
  EXPECT_TRUE(spent->passed());
  EXPECT_EQ(sso.count("POST", route), 0);
  ASSERT_TRUE(access_token(P, path));
  EXPECT_EQ(sso.count("POST", route), 1);
}

const std::string KEYS_UNREAD = ", so its signing keys couldn't be read";

// A refresh while EVE SSO's keys answer as `keys`.
struct KeysCase {
  std::string what;
  test::FakeReply keys;
  std::string error;
};

// EVE SSO's keys unavailable.
std::vector<KeysCase> keys_unread_cases() {
  return {{"keys unavailable", test::FakeReply::text("down", 503), "EVE SSO answered 503" + KEYS_UNREAD}};
}

// Without any of EVE SSO's keys kept, they are read before a refresh is asked for: while they
// can't be, the stored refresh token is not spent.
TEST_F(TokenTest, WithoutSsosKeysNoRefreshIsAskedFor) {
  // EVE SSO's keys with the RSA one left out.
  const json published = signer().jwks();
  json ec_only = {{"keys", json::array()}};
  for (const auto& k : published.at("keys")) {
    if (k.value("kty", "") != "RSA") ec_only["keys"].push_back(k);
  }
  std::vector<KeysCase> cases = keys_unread_cases();
  cases.push_back({"no key to check a token with", test::FakeReply::json(ec_only.dump()),
                   "EVE SSO's signing keys couldn't be read: the answer holds no RS256 key"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    rotate_refresh_tokens(signer());
    sso.clear_log();
    sso.on("GET", "/oauth/jwks", c.keys);
    EXPECT_EQ(access_token(P, path).error(), c.error);
    EXPECT_EQ(sso.count("POST", route), 0);
    Character after = stored();
    EXPECT_EQ(after.refresh_token, "rt-old");
    EXPECT_EQ(after.access_token, "at-old");
    EXPECT_FALSE(after.needs_relogin);

    // A minute on, the keys are read and the refresh goes ahead.
    now = NOW + 60;
    signer().publish(sso);
    auto got = access_token(P, path);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(sso.count("POST", route), 1);
    EXPECT_EQ(stored().refresh_token, "rt-1");
  }
}

// EVE SSO has moved to a new signing key, and its published keys can't be read just when a
// refresh brings a token under it: SSO spent the stored refresh token, so the one it gave in its
// place is kept (the unchecked access token is not), and the next refresh goes ahead with it.
TEST_F(TokenTest, ARefreshTokenRotatedWhileSsosKeysCantBeReadIsKept) {
  const test::SsoSigner rotated("JWT-Signature-Key-2");
  const std::vector<KeysCase> cases = keys_unread_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    signer().publish(sso);
    ASSERT_TRUE(verify_sso_token(jwt(claims()), config().client_id));  // only the key before the move is kept
    rotate_refresh_tokens(rotated);
    sso.clear_log();
    sso.on("GET", "/oauth/jwks", c.keys);
    {
      test::ScopedLogCapture log;
      EXPECT_EQ(access_token(P, path).error(), c.error);
      for (const auto& line : log.lines()) EXPECT_EQ(line.find("rt-1"), std::string::npos) << line;
    }
    EXPECT_EQ(sso.count("POST", route), 1);
    Character after = stored();
    EXPECT_EQ(after.refresh_token, "rt-1");
    EXPECT_EQ(after.access_token, "");
    EXPECT_FALSE(after.needs_relogin);

    // A minute on, the keys are readable again.
    now = NOW + 60;
    rotated.publish(sso);
    auto got = access_token(P, path);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(sso.count("POST", route), 2);
    EXPECT_EQ(sso.requests("POST", route).at(1).param("refresh_token"), "rt-1");
    after = stored();
    EXPECT_EQ(after.refresh_token, "rt-2");
    EXPECT_EQ(after.access_token, *got);
    EXPECT_FALSE(after.needs_relogin);
  }
}

// While one pilot's refresh waits for EVE SSO's answer or for its published keys, saves of the
// character file and other pilots' refreshes go ahead.
TEST_F(TokenTest, NoCharacterFileLockIsHeldWhileSsoIsAsked) {
  for (const char* slow : {"token", "keys"}) {
    SCOPED_TRACE(slow);
    start_case();
    seed_second();
    const std::string fresh_p = jwt(claims()), fresh_q = jwt(claims(Q));
    const bool slow_token = std::string(slow) == "token";
    sso.clear_log();
    sso.handle("POST", route, [fresh_p, fresh_q, slow_token](const test::LoggedRequest& req) {
      const bool for_p = req.param("refresh_token") == "rt-old";
      auto reply = test::FakeReply::json(token_answer(for_p ? fresh_p : fresh_q));
      if (for_p && slow_token) reply.delay = milliseconds(2000);
      return reply;
    });
    auto keys = test::FakeReply::json(signer().jwks().dump());
    if (!slow_token) keys.delay = milliseconds(2000);
    sso.on("GET", "/oauth/jwks", keys);

    std::expected<std::string, std::string> p_token;
    std::atomic<bool> p_done{false};
    std::thread job([&] {
      p_token = access_token(P, path);
      p_done = true;
    });
    if (slow_token) {
      wait_for_posts(1);
    } else {
      // Without any kept, the keys are read before the refresh is asked for.
      const auto until = Clock::now() + std::chrono::seconds(20);
      while (sso.count("GET", "/oauth/jwks") < 1 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
      EXPECT_EQ(sso.count("POST", route), 0);
    }

    auto s = load_character_store(path);
    ASSERT_TRUE(s);
    s->characters[P].role = "hauler";
    ASSERT_TRUE(save_characters(*s));
    if (slow_token) {
      EXPECT_EQ(access_token(Q, path).value_or("none"), fresh_q);
    }
    EXPECT_FALSE(p_done) << "the save waited for P's refresh";

    job.join();
    EXPECT_EQ(p_token.value_or(p_token.error()), fresh_p);
    Character after = stored();
    EXPECT_EQ(after.role, "hauler");  // the save made meanwhile stays
    EXPECT_EQ(after.access_token, fresh_p);
  }
}

// Asks for pilot P's access token from the file given, at the time given.
const test::ChildRoleEntry asker{"token-ask", [](const json& a) {
                                   double now = a.at("now").get<double>();
                                   ScopedClock clock{[&] { return now; }};
                                   auto r = access_token(P, a.at("path").get<std::string>());
                                   return r ? *r : "error: " + r.error();
                                 }};

TEST_F(TokenTest, TwoProgramsAskingAtOnceCauseOneRefresh) {
  seed();
  std::string fresh = jwt(claims());
  auto reply = test::FakeReply::json(token_answer(fresh));
  reply.delay = std::chrono::milliseconds(300);
  sso.on("POST", route, reply);
  const json ask = {{"path", path.string()}, {"now", now}};
  test::ChildProcess one("token-ask", ask);
  test::ChildProcess two("token-ask", ask);
  EXPECT_EQ(one.wait(), fresh);
  EXPECT_EQ(two.wait(), fresh);
  EXPECT_EQ(sso.count("POST", route), 1);
}

// A page of a program about to end gives up on P's refresh; the program then ends as the
// programs do, and asks for Q's token on the way: what the page got, whether the end found every
// refresh finished, and what Q's call got.
const test::ChildRoleEntry ender{"token-end", [](const json& a) {
                                   double now = a.at("now").get<double>();
                                   ScopedClock clock{[&] { return now; }};
                                   const std::string path = a.at("path").get<std::string>();
                                   auto text = [](const std::expected<std::string, std::string>& r) {
                                     return r ? *r : "error: " + r.error();
                                   };
                                   json out;
                                   {
                                     PageDeadlineScope page(std::make_shared<EsiDeadline>(milliseconds(300)));
                                     out["page"] = text(access_token(P, path));
                                   }
                                   out["finished"] = finish_changes();
                                   out["later"] = text(access_token(Q, path));
                                   return out.dump();
                                 }};

// A program that ends lets the refresh under way save what EVE SSO answers, and starts no other.
TEST_F(TokenTest, AProgramThatEndsWaitsForItsRefreshAndStartsNoOther) {
  seed();
  seed_second();
  rotate_refresh_tokens(signer(), milliseconds(1000));
  test::ChildProcess child("token-end", {{"path", path.string()}, {"now", now}});
  const std::string answer = child.wait();
  const json out = json::parse(answer, nullptr, false);
  ASSERT_TRUE(out.is_object()) << answer;
  EXPECT_EQ(out["page"], "error: EVE SSO didn't answer within 0.3 s");
  EXPECT_EQ(out["finished"], true);
  EXPECT_EQ(out["later"], "error: The program is closing; EVE SSO isn't asked for a new token now.");
  EXPECT_EQ(stored().refresh_token, "rt-1");
  EXPECT_EQ(sso.count("POST", route), 1);
}

// The other program's refresh of the pilot holds up a page here only until its deadline; a
// call without one waits for it and takes the token it stored.
TEST_F(TokenTest, APageWaitsForTheOtherProgramsRefreshOnlyUntilItsDeadline) {
  seed();
  const std::string fresh = jwt(claims());
  sso.on("POST", route, slow_answer(fresh, milliseconds(2000)));
  test::ChildProcess other("token-ask", {{"path", path.string()}, {"now", now}});
  wait_for_posts(1);
  page_gives_up(path);
  EXPECT_EQ(access_token(P, path).value_or("none"), fresh);
  EXPECT_EQ(other.wait(), fresh);
  EXPECT_EQ(sso.count("POST", route), 1);
}

TEST_F(TokenTest, ARefreshInAnotherProgramSurvivesThisProgramsSave) {
  seed();
  auto a = load_character_store(path);
  ASSERT_TRUE(a);
  std::string fresh = jwt(claims());
  sso.on("POST", route, test::FakeReply::json(token_answer(fresh)));
  test::ChildProcess b("token-ask", {{"path", path.string()}, {"now", now}});
  ASSERT_EQ(b.wait(), fresh);

  Character p = *find_character(*a, P);
  p.role = "hauler";
  a->characters[P] = p;
  auto saved = save_characters(*a);
  ASSERT_TRUE(saved) << saved.error().text();

  Character c = stored();
  EXPECT_EQ(c.role, "hauler");
  EXPECT_EQ(c.access_token, fresh);
  EXPECT_EQ(c.refresh_token, "rt-new");
  EXPECT_EQ(c.expires_at, NOW + 1200);

  // No token lies in the clear in any file of the home folder.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string bytes = test::read_file(entry.path());
    for (const std::string& secret : {fresh, std::string("rt-new"), std::string("rt-old"), std::string("at-old")}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds " << secret;
    }
  }
  EXPECT_GE(files, 3);  // characters.json, its lock file, the token key
}

TEST(TokenResponse, ClaimsBecomeACharacter) {
  auto c = character_from_token_response(json{{"access_token", jwt(claims())}, {"refresh_token", "rt"}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->character_id, P);
  EXPECT_EQ(c->name, "Pilot P");
  EXPECT_EQ(c->owner_hash, "owner-P");
  EXPECT_EQ(c->refresh_token, "rt");
  EXPECT_EQ(c->expires_at, NOW + 1200);
  EXPECT_EQ(c->scopes.size(), 2u);
  EXPECT_FALSE(c->main || c->needs_relogin);
  EXPECT_TRUE(c->account.empty() && c->role.empty() && c->goals.empty());

  struct SubCase {
    json sub;
    std::optional<std::int64_t> id;
  };
  const std::vector<SubCase> subs = {{"CHARACTER:EVE:90000001", 90000001},
                                     {"12345", 12345},
                                     {"x:+5", 5},
                                     {"x:-7", -7},
                                     {"CHARACTER:EVE:abc", std::nullopt},
                                     {"CHARACTER:EVE:", std::nullopt},
                                     {"x:1 ", std::nullopt},
                                     {"x:99999999999999999999", std::nullopt},
                                     {"x:+-1", std::nullopt},
                                     {"x:-", std::nullopt},
                                     {"x:-9223372036854775808", INT64_MIN},
                                     {42, std::nullopt}};
  for (const auto& s : subs) {
    auto r = character_from_token_response(json{{"access_token", jwt(json{{"sub", s.sub}})}});
    if (s.id) {
      ASSERT_TRUE(r) << s.sub;
      EXPECT_EQ(r->character_id, *s.id);
      EXPECT_EQ(r->refresh_token, "");
      EXPECT_EQ(r->expires_at, 0.0);
      EXPECT_TRUE(r->scopes.empty());
    } else {
      ASSERT_FALSE(r) << s.sub;
      EXPECT_EQ(r.error(), "SSO token is not a character login.");
    }
  }
  auto one = character_from_token_response(
      json{{"access_token", jwt(json{{"sub", "1"}, {"scp", "publicData"}, {"exp", 5}, {"name", 3}})}});
  EXPECT_EQ(one->scopes, std::vector<std::string>{"publicData"});
  EXPECT_EQ(one->expires_at, 5.0);
  EXPECT_EQ(one->name, "");
  auto mixed = character_from_token_response(json{{"access_token", jwt(json{{"sub", "1"}, {"scp", {"a", 1, "b"}}})}});
  EXPECT_EQ(mixed->scopes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(character_from_token_response(json{{"access_token", 5}}).error(), "SSO response has no access token.");
}

TEST(TokenResponse, JwtPayloads) {
  EXPECT_EQ(*jwt_payload("h." + b64url("{\"a\":1}")), (json{{"a", 1}}));
  EXPECT_EQ(*jwt_payload("h." + b64url("{}") + ".s.t"), json::object());
  EXPECT_EQ(jwt_payload("nodot").error(), "SSO access token has no payload.");
  EXPECT_EQ(jwt_payload("h.A.s").error(), "SSO access token payload is not valid base64.");
  EXPECT_TRUE(jwt_payload("h.").error().starts_with("SSO access token payload is not JSON: "));
  // The URL-safe alphabet: "-" and "_" stand for "+" and "/".
  std::string payload = b64url("\"\xfb\xff\"");
  ASSERT_NE(payload.find_first_of("-_"), std::string::npos);
  EXPECT_TRUE(jwt_payload("h." + payload).error().starts_with("SSO access token payload is not JSON: "));
  EXPECT_EQ(*jwt_payload("h." + b64url("\"?>~\"")), json("?>~"));
}

}  // namespace
}  // namespace kestrin::core
