// The HTTP client's caps on decoded answers: every outside service's answer is cut off at its
// cap however small the compressed answer was, with an error that names the service and the cap.
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "core/answer_json.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/public_feeds.hpp"
#include "core/wiki.hpp"
#include "fakes/fake_server.hpp"
#include "support/answer_bombs.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

using test::gzip_reply;
using test::gzip_zeros;

TEST(HttpAnswerCaps, AGzipBombFromAnyServiceStopsAtThatServicesCap) {
  // 64 MiB of zeros in about 64 KiB: past every service's cap once decoded.
  const std::string bomb = gzip_zeros(64 * MiB);
  ASSERT_LT(bomb.size(), 200'000u);
  test::FakeServer fake;
  struct Case {
    const char* service;
    const char* text;
  };
  const Case cases[] = {
      {"esi", "the answer from ESI was larger than 8 MiB"},
      {"sso", "the answer from EVE SSO was larger than 1 MiB"},
      {"sde", "the answer from the static-data site was larger than 1 MiB"},
      {"fuzzwork", "the answer from Fuzzwork was larger than 16 MiB"},
      {"r2z2", "the answer from zKillboard's R2Z2 feed was larger than 8 MiB"},
      {"zkb_api", "the answer from zKillboard was larger than 8 MiB"},
      {"evescout", "the answer from EVE-Scout was larger than 4 MiB"},
      {"wiki", "the answer from the EVE University wiki was larger than 8 MiB"},
      {"update", "the answer from the update site was larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    // Each service alone on the fake, so the address names it.
    test::ScopedEndpoints endpoints(std::map<std::string, std::string>{{c.service, fake.url() + "/" + c.service}});
    fake.on("GET", std::string("/") + c.service + "/bomb", gzip_reply(bomb));
    HttpRequest req;
    req.url = endpoint_url(c.service, "/bomb");
    auto r = http_send(req);
    ASSERT_FALSE(r.has_value()) << c.service;
    EXPECT_EQ(r.error().kind, HttpError::Kind::TooLarge) << c.service;
    EXPECT_EQ(r.error().text(), c.text) << c.service;
    EXPECT_EQ(r.error().status, 200) << c.service;
  }
  // An address outside the table (the program's own dashboard) has a cap too, named by host.
  fake.on("GET", "/bomb", gzip_reply(bomb));
  HttpRequest own;
  own.url = fake.url() + "/bomb";
  auto r = http_send(own);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "the answer from 127.0.0.1:" + std::to_string(fake.port()) + " was larger than 1 MiB");
}

TEST(HttpAnswerCaps, CompressedAnswersUnderTheCapAndARequestsOwnCap) {
  test::FakeServer fake;
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{{"wiki", fake.url()}});
  fake.on("GET", "/small", gzip_reply(gzip_zeros(3 * MiB)));
  HttpRequest req;
  req.url = endpoint_url("wiki", "/small");
  auto ok = http_send(req);
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->body, std::string(3 * MiB, '\0'));
  // A request may set its own cap: larger (a download) or smaller.
  req.max_body_bytes = 2 * MiB;
  auto cut = http_send(req);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text(), "the answer from the EVE University wiki was larger than 2 MiB");
  // Streamed bodies are counted the same way.
  std::size_t streamed = 0;
  req.on_body = [&](std::string_view chunk) {
    streamed += chunk.size();
    return true;
  };
  EXPECT_EQ(http_send(req).error().kind, HttpError::Kind::TooLarge);
  EXPECT_LE(streamed, 2 * MiB);
}

TEST(HttpAnswerCaps, TheWikiClientFailsWithTheServiceAndTheCap) {
  test::FakeServer wiki;
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{{"wiki", wiki.url()}});
  const Config saved = config();
  apply_access_settings(saved.client_id, "pilot@example.invalid", saved.callback_url);
  wiki.on("GET", "/api.php", gzip_reply(gzip_zeros(64 * MiB)));
  auto r = wiki_api_get({{"action", "parse"}, {"page", "Anything"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "EVE University wiki: sent an answer larger than 8 MiB, which was refused");
  apply_access_settings(saved.client_id, saved.contact, saved.callback_url);
}

// An answer past its service's cap did arrive: each client says it was refused as too big, not
// that the service didn't answer or that ESI answered with status 0.
TEST(HttpAnswerCaps, EveryClientSaysAnAnswerPastItsCapWasRefused) {
  const std::string bomb = gzip_zeros(64 * MiB);
  test::FakeServer fake;
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{
      {"esi", fake.url() + "/esi"}, {"evescout", fake.url() + "/evescout"}, {"zkb_api", fake.url() + "/zkb"}});
  const Config saved = config();
  apply_access_settings(saved.client_id, "pilot@example.invalid", saved.callback_url);
  for (const char* path : {"/esi/markets/10000002/orders", "/evescout/v2/public/signatures", "/zkb/systemID/1/"}) {
    fake.on("GET", path, gzip_reply(bomb));
  }
  ScopedSleeper no_waits([](std::chrono::milliseconds) {});
  const StaticCache cache = open_static_cache();
  if (auto db = open_cache_connection(saved.static_cache_path)) (void)db->exec("DELETE FROM ttl");
  auto esi = public_esi_client();
  ASSERT_TRUE(esi) << esi.error().text();
  auto orders = esi_get(*esi, "/markets/10000002/orders");
  ASSERT_FALSE(orders);
  EXPECT_EQ(orders.error().text(), "ESI's answer on /markets/10000002/orders was larger than 8 MiB and was refused");
  EXPECT_FALSE(orders.error().unreachable);
  auto scout = evescout_signatures(cache);
  ASSERT_FALSE(scout);
  EXPECT_EQ(scout.error(), "EVE-Scout sent an answer larger than 4 MiB, which was refused");
  auto kills = zkb_get(endpoint_url("zkb_api", "/systemID/1/"));
  ASSERT_FALSE(kills);
  EXPECT_EQ(kills.error(), "zKillboard sent an answer larger than 8 MiB, which was refused");
  apply_access_settings(saved.client_id, saved.contact, saved.callback_url);
}

TEST(HttpAnswerCaps, AnAnswerPackedWithValuesIsRefusedByItsServicesBudget) {
  // Within the byte cap, a value in every three bytes: read whole, 8 MiB of it built a tree of
  // some 360 MB. Each client refuses it as it is read, naming the service and its budget.
  test::FakeServer fake;
  test::ScopedEndpoints endpoints(std::map<std::string, std::string>{
      {"wiki", fake.url() + "/wiki"}, {"zkb_api", fake.url() + "/zkb"}, {"r2z2", fake.url() + "/r2z2"}});
  const Config saved = config();
  apply_access_settings(saved.client_id, "pilot@example.invalid", saved.callback_url);
  const std::string bomb = test::gzip_text(test::empty_objects(8 * MiB));
  ASSERT_LT(bomb.size(), 20'000u);
  for (const char* path : {"/wiki/api.php", "/zkb/systemID/30000142/", "/r2z2/ephemeral/1.json"}) {
    fake.on("GET", path, gzip_reply(bomb));
  }
  const auto refusal = [](const auto& read) { return read ? std::string("(read)") : read.error(); };
  EXPECT_EQ(refusal(wiki_api_get({{"action", "parse"}, {"page", "Anything"}})),
            "EVE University wiki: sent an answer that couldn't be read: the answer holds too many values (more than "
            "32 MiB once read)");
  EXPECT_EQ(refusal(zkb_api_get("/systemID/30000142/")),
            "zKillboard sent an answer that couldn't be read: the answer holds too many values (more than 32 MiB "
            "once read)");
  EXPECT_EQ(refusal(zkb_get(endpoint_url("r2z2", "/ephemeral/1.json"))),
            "zKillboard's R2Z2 feed sent an answer that couldn't be read: the answer holds too many values (more "
            "than 32 MiB once read)");

  // The same client reads a real answer next; a request's own cap sizes its budget.
  fake.on("GET", "/wiki/api.php", gzip_reply(test::gzip_text(R"({"parse":{"title":"Anything"}})")));
  auto read = wiki_api_get({{"action", "parse"}, {"page", "Anything"}});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ((*read)["parse"]["title"], "Anything");
  HttpRequest own;
  own.url = endpoint_url("wiki", "/api.php");
  own.max_body_bytes = 1 * MiB;
  fake.on("GET", "/wiki/api.php", gzip_reply(test::gzip_text(test::empty_objects(MiB))));
  auto answer = http_send(own);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(refusal(parse_answer_json(*answer)),
            "the answer from the EVE University wiki holds too many values (more than 4 MiB once read)");
  apply_access_settings(saved.client_id, saved.contact, saved.callback_url);
}

// Services whose addresses are one and the same (every endpoint at one closed port) are each
// named as themselves, not as whichever the address table lists first (ESI).
TEST(HttpAnswerCaps, AServiceSharingItsAddressIsNamedAsItself) {
  test::ScopedEndpoints shared{{}};
  ScopedSleeper no_waits([](std::chrono::milliseconds) {});
  const StaticCache cache = open_static_cache();
  if (auto db = open_cache_connection(config().static_cache_path)) (void)db->exec("DELETE FROM ttl");
  auto scout = evescout_signatures(cache);
  ASSERT_FALSE(scout);
  EXPECT_EQ(scout.error(), "EVE-Scout refused the connection");
  auto listed = zkb_api_get("/systemID/30000142/");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "zKillboard refused the connection");
  auto feed = zkb_get(endpoint_url("r2z2", "/ephemeral/1.json"));
  ASSERT_FALSE(feed);
  EXPECT_EQ(feed.error(), "zKillboard refused the connection");
}

}  // namespace
}  // namespace kestrin::core
