/*
 * Checks how service addresses are parsed, overridden and then used by real HTTP requests.
 * load_endpoints fills a process-wide table as VARNHOLT_ENDPOINTS says, and endpoint_url joins a
 * service's base address with a path for http_send. Because the table is shared, a test that
 * changes it has to put it back, through a scoped object or a second load. Answers come from a
 * local fake server, while services without one point at a closed port.
 */
#include "core/endpoints.hpp"

#include <gtest/gtest.h>

#include "core/http.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

// The accepted rows show what is normalised: the scheme is lowered, the host keeps its case, and a
// trailing slash is dropped so that a path beginning with "/" can follow. Ports 0 and 70000 fall
// outside the valid 1 to 65535.
TEST(Endpoints, AddressForms) {
  struct Case {
    const char* address;
    const char* want_base;  // nullptr: refused
  } cases[] = {
      {"http://127.0.0.1:41001", "http://127.0.0.1:41001"},
      {"http://127.0.0.1:41003/static-data/", "http://127.0.0.1:41003/static-data"},
      {"HTTPS://Example.org", "https://Example.org"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"127.0.0.1:41001", nullptr},
      {"ftp://host", nullptr},
      {"http://", nullptr},
      {"http://host:", nullptr},
      {"http://host:70000", nullptr},
      {"http://host:0", nullptr},
      {"http://host:12a", nullptr},
      {"http://user@host", nullptr},
      {"http://ho st", nullptr},
      {"http://host/a?b=c", nullptr},
  };
  for (const auto& c : cases) {
    auto e = parse_endpoint_address(c.address);
    if (c.want_base) {
      ASSERT_TRUE(e) << c.address << ": " << e.error();
      EXPECT_EQ(e->base(), c.want_base) << c.address;
    } else {
      EXPECT_FALSE(e) << c.address << " should be refused";
    }
  }
}

TEST(Endpoints, OverridesNameTheBadEntry) {
  // Blanks around entries and a comma at the end are tolerated, and the address keeps its path
  // "/p".
  auto ok = parse_endpoint_overrides(" esi=http://127.0.0.1:1 , sde=http://127.0.0.1:2/p,");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->at("sde").base(), "http://127.0.0.1:2/p");

  // One unknown name refuses the whole list, although the esi entry before it is valid.
  auto unknown = parse_endpoint_overrides("esi=http://127.0.0.1:1,zkill=http://127.0.0.1:2");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("\"zkill\""), std::string::npos) << unknown.error();

  auto bad = parse_endpoint_overrides("wiki=127.0.0.1:2");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("\"wiki\""), std::string::npos) << bad.error();

  EXPECT_FALSE(parse_endpoint_overrides("esi"));

  // A name given twice: which address was meant can't be told, the same one twice included.
  for (const char* twice : {"esi=http://127.0.0.1:1,sso=http://127.0.0.1:3,esi=http://127.0.0.1:2",
                            "esi=http://127.0.0.1:1, esi = http://127.0.0.1:1"}) {
    auto repeated = parse_endpoint_overrides(twice);
    ASSERT_FALSE(repeated) << twice;
    EXPECT_EQ(repeated.error(), "VARNHOLT_ENDPOINTS: \"esi\" is given more than once; give each service one address");
  }
}

TEST(Endpoints, DefaultsAreTheRealServices) {
  {
    // Confined to the inner block because the variable must be restored before the second
    // load_endpoints; otherwise later tests in this process would keep the real addresses.
    test::ScopedEnv env("VARNHOLT_ENDPOINTS", std::nullopt);
    ASSERT_TRUE(load_endpoints());
    EXPECT_EQ(endpoint_url("esi", "/status/"), "https://esi.evetech.net/status/");
    EXPECT_EQ(endpoint_url("sde", "/tranquility/latest.jsonl"),
              "https://developers.eveonline.com/static-data/tranquility/latest.jsonl");
    EXPECT_EQ(endpoint_names().size(), 11u);
  }
  // Back to the test process's closed-port table.
  ASSERT_TRUE(load_endpoints());
  EXPECT_EQ(endpoint("esi").origin(), test::closed_port_url());
}

TEST(Endpoints, RequestGoesToTheOverride) {
  test::FakeServer fake;
  // Registered with the "/static-data" prefix, since the path in the override's base stays in
  // front of the requested path.
  fake.on("GET", "/static-data/tranquility/latest.jsonl", test::FakeReply::text("{\"_key\":\"sde\"}\n"));
  test::ScopedEndpoints endpoints({{"sde", fake.url() + "/static-data"}});

  HttpRequest req;
  req.url = endpoint_url("sde", "/tranquility/latest.jsonl");
  req.query = {{"a b", "1,2"}};
  auto res = http_send(req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"_key\":\"sde\"}\n");
  auto log = fake.requests("GET", "/static-data/tranquility/latest.jsonl");
  ASSERT_EQ(log.size(), 1u);
  // Names and values are form-encoded: the space became "+" and the comma "%2C".
  EXPECT_EQ(log[0].query, "a+b=1%2C2");
}

// The client accepts every encoding libcurl has; the fakes answer uncompressed all the same
// (compressing answers made every request against them tens of milliseconds slow), each body
// byte for byte and a kept-alive connection carrying one request after another.
TEST(Endpoints, FakesAnswerUncompressedOnAKeptConnection) {
  test::FakeServer fake;
  std::string json = "{";
  // The comma goes before each entry except the first. Such repetitive text shrinks well, so a
  // server that compresses would have reason to do it here.
  for (int i = 0; i < 500; ++i) json += (i ? ",\"" : "\"") + std::to_string(i) + "\":{\"sell\":{\"min\":\"1.5\"}}";
  json += "}";
  fake.on("GET", "/aggregates/", test::FakeReply::json(json));
  fake.on("GET", "/page", test::FakeReply::text(std::string(30'000, 'x')));
  fake.on("GET", "/empty", test::FakeReply::json(""));
  test::ScopedEndpoints endpoints({{"fuzzwork", fake.url()}});
  // "/aggregates/" comes again after the empty body, so stray or missing bytes from an earlier
  // answer on the connection would spoil a later one.
  const struct {
    const char* path;
    std::string body;
    const char* content_type;
  } cases[] = {
      {"/aggregates/", json, "application/json"},
      {"/page", std::string(30'000, 'x'), "text/plain"},
      {"/empty", "", "application/json"},
      {"/aggregates/", json, "application/json"},
  };
  // The last answer closes the connection, so stopping has no idle one to wait for.
  fake.set_keep_alive_max_count(std::size(cases));
  for (const auto& c : cases) {
    HttpRequest req;
    req.url = endpoint_url("fuzzwork", c.path);
    auto res = http_send(req);
    ASSERT_TRUE(res) << c.path << ": " << res.error().text();
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    // An equal body alone proves little, because libcurl can decode compressed data before handing
    // it over. The absent encoding header and a length equal to the plain size settle it.
    EXPECT_EQ(header_value(res->headers, "Content-Encoding"), std::nullopt) << c.path;
    EXPECT_EQ(header_value(res->headers, "Content-Length"), std::to_string(c.body.size())) << c.path;
    EXPECT_EQ(header_value(res->headers, "Content-Type"), c.content_type) << c.path;
  }
  auto log = fake.requests();
  ASSERT_EQ(log.size(), std::size(cases));
  // Shows that compression was offered; without the offer, an uncompressed answer would mean
  // nothing.
  EXPECT_TRUE(log[0].header("Accept-Encoding"));
  EXPECT_EQ(fake.connections(), 1);
}

TEST(Endpoints, UnfakedServicesFailFast) {
  HttpRequest req;
  req.url = endpoint_url("zkb_api", "/kills/");
  // The closed port refuses the connection at once, so this is a ceiling and not the expected
  // duration.
  req.timeout = std::chrono::milliseconds(2000);
  auto res = http_send(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Connect);
}

}  // namespace
}  // namespace kestrin::core
