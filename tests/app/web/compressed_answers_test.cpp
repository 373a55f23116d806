// Big pages leave gzip-compressed for a browser that takes it, compressed once per text.
#include "app/web/compressed_answers.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/web/router.hpp"
#include "support/dashboard.hpp"

namespace kestrin::app {
namespace {

std::string gunzip(const std::string& bytes) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "(no inflate)";
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END && zs.avail_in == 0 ? out : "(not one whole gzip stream)";
}

// A big table page; `version` changes its text.
std::string big_page(int version) {
  std::string page = "<!doctype html><table>";
  for (int row = 0; page.size() < MIN_COMPRESSED_ANSWER + 1000; ++row) {
    page += "<tr><td>" + std::to_string(row) + "</td><td>Ganker " + std::to_string(row * 7 + version) + "</td></tr>";
  }
  return page + "</table>";
}

TEST(CompressedAnswers, TellWhatAnAcceptEncodingTakes) {
  const std::pair<const char*, bool> cases[] = {
      {"gzip, deflate, br", true}, {"br, GZIP;Q=0.5", true}, {"x-gzip", true},    {"*", true},
      {"*;q=0, gzip", true},       {"deflate, br", false},   {"gzip;q=0", false}, {"gzip ; q=0.000", false},
      {"gzip;q=0, *", false},      {"*;q=0", false},         {"identity", false}, {"", false},
  };
  for (const auto& [header, takes] : cases) EXPECT_EQ(accepts_gzip(header), takes) << header;
}

TEST(CompressedAnswers, ABigPageSeenAgainLeavesCompressedUntilItChanges) {
  std::atomic<int> version{0};
  test::TestDashboard dash([&](RouteTable& routes) {
    routes.get("/big-test-page", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_page(version), "text/html; charset=utf-8");
    });
    routes.get("/big-test-bytes", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(MIN_COMPRESSED_ANSWER * 2, '\x01'), "application/octet-stream");
    });
  });
  const std::string cookie = dash.cookie();
  auto get = [&](const std::string& target, std::vector<std::string> extra) {
    extra.push_back(cookie);
    return dash.send("GET", target, extra);
  };
  const std::vector<std::string> browser{"Accept-Encoding: gzip, deflate, br"};
  const auto before = compressed_answers();

  // First sight: as built. Seen again: compressed, then the kept bytes each time after.
  auto first = get("/big-test-page", browser);
  ASSERT_EQ(first.status, 200);
  EXPECT_FALSE(first.header("content-encoding"));
  EXPECT_EQ(first.body, big_page(0));
  for (int round = 0; round < 3; ++round) {
    auto again = get("/big-test-page", browser);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.header("content-encoding"), "gzip");
    EXPECT_EQ(again.header("vary"), "Accept-Encoding");
    EXPECT_EQ(again.header_count("content-length"), 1);
    EXPECT_EQ(again.header("content-length"), std::to_string(again.body.size()));
    EXPECT_LT(again.body.size(), first.body.size() / 4);
    EXPECT_EQ(gunzip(again.body), first.body);
    EXPECT_TRUE(again.header("content-security-policy"));
  }
  EXPECT_EQ(compressed_answers().compressed, before.compressed + 1);
  EXPECT_EQ(compressed_answers().reused, before.reused + 2);

  // A changed page goes as built once, then compressed: never the old page's bytes.
  version = 1;
  auto changed = get("/big-test-page", browser);
  EXPECT_FALSE(changed.header("content-encoding"));
  EXPECT_EQ(changed.body, big_page(1));
  EXPECT_EQ(gunzip(get("/big-test-page", browser).body), big_page(1));

  // Clients that don't take gzip, a part of the page, and bytes that aren't text: as built.
  for (const auto& extra :
       std::vector<std::vector<std::string>>{{}, {"Accept-Encoding: gzip;q=0, deflate"}, {"Kestrin-Takes-Gzip: 1"}}) {
    auto plain = get("/big-test-page", extra);
    EXPECT_FALSE(plain.header("content-encoding")) << (extra.empty() ? "" : extra[0]);
    EXPECT_EQ(plain.body, big_page(1));
  }
  auto part = get("/big-test-page", {"Accept-Encoding: gzip", "Range: bytes=0-99"});
  EXPECT_EQ(part.status, 206);
  EXPECT_FALSE(part.header("content-encoding"));
  EXPECT_EQ(part.body, big_page(1).substr(0, 100));
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(get("/big-test-bytes", browser).header("content-encoding"));
}

TEST(CompressedAnswers, APageAroundAKeptPieceLeavesAsOneGzipStreamWithThePieceCompressedOnce) {
  // A big piece the page's feature keeps, between a head and a tail that change at every view.
  auto table = std::make_shared<const std::string>(big_page(0));
  std::atomic<int> view{0};
  test::TestDashboard dash([&](RouteTable& routes) {
    routes.get("/kept-piece-page", [&](const httplib::Request& req, httplib::Response& res) {
      const int n = ++view;
      res.status = 200;
      res.set_header("Content-Type", "text/html; charset=utf-8");
      give_page_parts(req, res,
                      PageParts{"<h1>view " + std::to_string(n) + "</h1>", table, "<p>" + std::string(n, '.')});
    });
  });
  auto page_of = [&](int n) {
    return "<h1>view " + std::to_string(n) + "</h1>" + *table + "<p>" + std::string(n, '.');
  };
  auto get = [&](std::vector<std::string> extra) {
    extra.push_back(dash.cookie());
    return dash.send("GET", "/kept-piece-page", extra);
  };
  const std::vector<std::string> browser{"Accept-Encoding: gzip, deflate, br"};
  const auto before = compressed_answers();
  for (int n = 1; n <= 3; ++n) {
    auto r = get(browser);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-encoding"), "gzip") << "compressed from the first view on";
    EXPECT_EQ(r.header_count("content-length"), 1);
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_LT(r.body.size(), table->size() / 4);
    EXPECT_EQ(gunzip(r.body), page_of(n));
  }
  EXPECT_EQ(compressed_answers().compressed, before.compressed + 1) << "the piece once, whatever is around it";
  EXPECT_EQ(compressed_answers().reused, before.reused + 2);

  // Callers that come at once for a new piece: one compresses it while the others wait.
  table = std::make_shared<const std::string>(big_page(1));
  view = 100;
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 6; ++t) {
      callers.emplace_back([&] {
        auto r = get(browser);
        EXPECT_EQ(r.header("content-encoding"), "gzip");
        EXPECT_NE(gunzip(r.body).find(*table), std::string::npos);
      });
    }
  }
  EXPECT_EQ(compressed_answers().compressed, before.compressed + 2);

  // Clients that don't take gzip and a part of the page: the page as one text.
  EXPECT_FALSE(get({}).header("content-encoding"));
  EXPECT_EQ(get({}).body, page_of(108));
  auto part = get({"Accept-Encoding: gzip", "Range: bytes=0-99"});
  EXPECT_EQ(part.status, 206);
  EXPECT_FALSE(part.header("content-encoding"));
  EXPECT_EQ(part.body, page_of(109).substr(0, 100));

  // A page of parts is compressed from MIN_COMPRESSED_PARTS on; a smaller one leaves as it is.
  table = std::make_shared<const std::string>(big_page(2).substr(0, MIN_COMPRESSED_PARTS + 1000));
  auto mid = get(browser);
  EXPECT_EQ(mid.header("content-encoding"), "gzip");
  EXPECT_EQ(gunzip(mid.body), page_of(110));
  table = std::make_shared<const std::string>(big_page(3).substr(0, MIN_COMPRESSED_PARTS / 2));
  auto small = get(browser);
  EXPECT_FALSE(small.header("content-encoding"));
  EXPECT_EQ(small.body, page_of(111));
}

TEST(CompressedAnswers, KeptPagesStayWithinTheirBytes) {
  // Pages of 40% of the bytes kept: two fit with their compressed forms, a third pushes out the
  // one asked for longest ago. A page beyond the bytes alone is never kept.
  auto sized_page = [](std::size_t bytes, const std::string& tag) {
    std::string page = "<!doctype html><table>";
    for (int row = 0; page.size() < bytes; ++row) page += "<tr><td>" + std::to_string(row) + tag + "</td></tr>";
    return page;
  };
  const std::map<std::string, std::string> pages = {
      {"/kept-a", sized_page(MAX_KEPT_ANSWER_BYTES * 2 / 5, "a")},
      {"/kept-b", sized_page(MAX_KEPT_ANSWER_BYTES * 2 / 5, "b")},
      {"/kept-c", sized_page(MAX_KEPT_ANSWER_BYTES * 2 / 5, "c")},
      {"/too-big", sized_page(MAX_KEPT_ANSWER_BYTES + 1, "d")},
  };
  test::TestDashboard dash([&](RouteTable& routes) {
    for (const auto& [path, page] : pages) {
      routes.get(path, [&page](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
      });
    }
  });
  const std::string cookie = dash.cookie();
  // Whether the page came compressed (and whole).
  auto compressed = [&](const std::string& path) {
    auto r = dash.send("GET", path, {cookie, "Accept-Encoding: gzip"});
    EXPECT_EQ(r.status, 200) << path;
    const bool gzip = r.header("content-encoding") == "gzip";
    EXPECT_EQ(gzip ? gunzip(r.body) : r.body, pages.at(path)) << path;
    return gzip;
  };
  for (const char* path : {"/kept-a", "/kept-b", "/kept-c"}) {
    EXPECT_FALSE(compressed(path)) << path;
    EXPECT_TRUE(compressed(path)) << path;
  }
  EXPECT_TRUE(compressed("/kept-b"));
  EXPECT_TRUE(compressed("/kept-c"));
  EXPECT_FALSE(compressed("/kept-a"));  // gone: seen anew
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(compressed("/too-big"));
}

}  // namespace
}  // namespace kestrin::app
