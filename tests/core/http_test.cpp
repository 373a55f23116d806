// The HTTP client's caps on decoded answers: every outside service's answer is cut off at its
// cap however small the compressed answer was, with an error that names the service and the cap.
#include "core/http.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/wiki.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

// gzip of `size` zero bytes: about a thousandth of the size it decodes to.
std::string gzip_zeros(std::size_t size) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  const std::string zeros(MiB, '\0');
  std::string out;
  char buf[64 * 1024];
  for (std::size_t left = size;;) {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

test::FakeReply gzip_reply(std::string body) {
  test::FakeReply r;
  r.body = std::move(body);
  r.content_type = "application/octet-stream";  // the fake must not compress it again
  r.header("Content-Encoding", "gzip");
  return r;
}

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
  EXPECT_EQ(r.error(), "EVE University wiki: the answer from the EVE University wiki was larger than 8 MiB");
  apply_access_settings(saved.client_id, saved.contact, saved.callback_url);
}

}  // namespace
}  // namespace kestrin::core
