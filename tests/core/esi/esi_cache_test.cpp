/*
 * Checks the ESI client's response cache and the calls that work through it: paged lists and use
 * by several threads, along with the bulk lookup of names. Requests go to a local fake server, and
 * the tests judge the cache by how many arrive there and by looking up stored entries by key. The
 * cache belongs to the process and outlives a test, so it is cleared around those that fill it. A
 * settable clock and a sleeper that returns at once let expiry be tested without real waiting.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using test::FakeReply;
using test::FakeServer;

// A fake ESI, a settable local clock, a sleeper that never sleeps, and an empty cache.
class EsiCacheTest : public ::testing::Test {
 protected:
  // The access settings are applied before the client is requested, changing just the contact
  // address and keeping the configured id and callback. A failed assertion here makes the test
  // framework skip the test body.
  void SetUp() override {
    clear_esi_response_cache();
    auto c = config();
    apply_access_settings(c.client_id, "pilot@example.org", c.callback_url);
    auto made = public_esi_client();
    ASSERT_TRUE(made) << made.error().text();
    client = *made;
  }
  void TearDown() override { clear_esi_response_cache(); }

  // The order of these members matters: endpoints needs the URL of a running fake, and clock's
  // callback reads now. Destruction runs in reverse, so each user goes before what it uses.
  FakeServer fake;
  test::ScopedEndpoints endpoints{{{"esi", fake.url()}}};
  // Atomic because client calls on several threads may read the clock at the same time.
  std::atomic<double> now{2'000'000'000.0};
  ScopedClock clock{[this] { return now.load(); }};
  ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  EsiClient client;
};

TEST(EsiCacheKey, SortedPairsWithoutEncoding) {
  // Both orders of the same pairs must give one key, or equal requests would be fetched and stored
  // twice.
  EXPECT_EQ(cache_key("/markets/10000002/orders", {{"type_id", "34"}, {"order_type", "sell"}}),
            "/markets/10000002/orders?order_type=sell&type_id=34");
  EXPECT_EQ(cache_key("/markets/10000002/orders", {{"order_type", "sell"}, {"type_id", "34"}}),
            "/markets/10000002/orders?order_type=sell&type_id=34");
  // The "?" stays even without parameters, which is why later lookups use keys such as "/plain?".
  EXPECT_EQ(cache_key("/status", {}), "/status?");
  // Pairs sort by name, then by value, and repeats are kept: a=a twice, then "a=b c", then ab,
  // then b.
  EXPECT_EQ(cache_key("/x", {{"b", "2"}, {"a", "b c"}, {"a", "a"}, {"ab", ""}, {"a", "a"}}),
            "/x?a=a&a=a&a=b c&ab=&b=2");
}

TEST(EsiCacheExpiry, ThreeDateFormsMeasuredByTheServerClock) {
  // The expected result is this local time plus Expires minus Date. From 08:49:37 to 09:49:37
  // gives now + 3600, while 08:00:00 lies 2977 seconds before Date and gives now - 2977.
  const double now = 1e9;
  ScopedClock clock([&] { return now; });
  // In Unix time this is 784111777, the result when Date is missing or unreadable and Expires is
  // taken as it stands. An Expires in 1960 would put the sum below zero and yields 0.0 instead.
  const char* date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    HeaderList headers;
    double want;
  } cases[] = {
      {{{"Date", date}, {"Expires", "Sun, 06 Nov 1994 09:49:37 GMT"}}, now + 3600},
      {{{"Date", date}, {"Expires", "Sunday, 06-Nov-94 08:50:37 GMT"}}, now + 60},
      {{{"Date", date}, {"Expires", "Sun Nov  6 08:49:47 1994"}}, now + 10},
      {{{"Date", date}, {"Expires", "Sun, 06 Nov 1994 08:00:00 GMT"}}, now - 2977},  // stale, still positive
      {{{"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 784111777.0},                 // no Date: Expires itself
      {{{"Date", "garbage"}, {"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 784111777.0},
      {{{"Date", date}, {"Expires", "0"}}, 0.0},
      {{{"Date", date}, {"Expires", "Thu, 01 Jan 1960 00:00:00 GMT"}}, 0.0},
      {{{"Date", date}}, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(cache_expiry(c.headers), c.want) << c.headers.back().second;
}

TEST_F(EsiCacheTest, FreshAnswerIsServedFromMemory) {
  // The server's clock is years away from the local one; only the difference counts.
  fake.on("GET", "/universe/types/34",
          FakeReply::json(R"({"name":"Tritanium"})")
              .header("Date", "Mon, 15 Jan 2024 10:00:00 GMT")
              .header("Expires", "Mon, 15 Jan 2024 11:00:00 GMT"));
  auto first = esi_get(client, "/universe/types/34");
  ASSERT_TRUE(first) << first.error().text();
  // Expires is 3600 seconds after Date, so at 3599 the entry is still fresh. The next call also
  // leaves out the leading slash and must find the same entry.
  now = now + 3599;
  auto second = esi_get(client, "universe/types/34");
  ASSERT_TRUE(second);
  EXPECT_EQ((**second)["name"], "Tritanium");
  EXPECT_EQ(first->get(), second->get()) << "a hit shares the stored body";
  EXPECT_EQ(fake.count("GET", "/universe/types/34"), 1);

  // Now 3601 seconds after storing, just past expiry, so the server has to be asked again.
  now = now + 2;
  ASSERT_TRUE(esi_get(client, "/universe/types/34"));
  EXPECT_EQ(fake.count("GET", "/universe/types/34"), 2);
}

TEST_F(EsiCacheTest, EtagRevalidationReusesTheStoredBody) {
  // Neither answer has an Expires, so the entry is stale as soon as it is stored, but its ETag
  // allows the second fetch to be conditional. The 304 has no body; the list must come from the
  // cache.
  fake.script("GET", "/cached/list",
              {FakeReply::json("[1,2,3]").header("ETag", "\"abc\"").header("X-Pages", "1").header("X-Kept", "yes"),
               FakeReply::text("", 304).header("ETag", "\"abc\"").header("X-Pages", "2").header("X-Pages", "7")});
  auto first = esi_fetch(client, "/cached/list");
  ASSERT_TRUE(first) << first.error().text();
  auto second = esi_fetch(client, "/cached/list");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second->body, nlohmann::json::parse("[1,2,3]"));
  EXPECT_EQ(second->header("X-Kept"), "yes");

  auto sent = fake.requests("GET", "/cached/list");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].header("If-None-Match"));
  EXPECT_EQ(sent[1].header("If-None-Match"), "\"abc\"");

  // The revalidated entry keeps its body and takes the 304's headers.
  auto entry = find_cached_response(cache_key("/cached/list", {}));
  ASSERT_TRUE(entry);
  EXPECT_EQ(header_value(*entry->headers, "X-Kept"), "yes");
  EXPECT_EQ(*entry->etag, "\"abc\"");
  // The 304 names X-Pages twice. The stored "1" must be replaced, not joined, and of the new
  // values the last one, "7", is kept.
  int pages_values = 0;
  for (const auto& [k, v] : *entry->headers) {
    if (k == "X-Pages") ++pages_values;
  }
  EXPECT_EQ(pages_values, 1);
  EXPECT_EQ(header_value(*entry->headers, "X-Pages"), "7");
  // Still stale after the 304, so the next fetch would revalidate again.
  EXPECT_EQ(entry->expires_at, 0.0);
}

TEST_F(EsiCacheTest, WhatIsStored) {
  // The two quotes count towards the size, so the JSON string is exactly `bytes` long. An argument
  // below 2 would wrap around in the unsigned subtraction.
  auto body_of = [](std::size_t bytes) { return fmt::format("\"{}\"", std::string(bytes - 2, 'a')); };
  // With neither ETag nor Expires, this answer could be neither revalidated nor served as fresh,
  // so it isn't kept.
  fake.on("GET", "/plain", FakeReply::json("[1]"));
  // One byte above the limit is left out, while "/limit" shows that the exact size is still
  // stored.
  fake.on("GET", "/big", FakeReply::json(body_of(ESI_CACHE_MAX_BODY_BYTES + 1)).header("ETag", "\"1\""));
  fake.on("GET", "/limit", FakeReply::json(body_of(ESI_CACHE_MAX_BODY_BYTES)).header("ETag", "\"1\""));
  // The tag has bytes outside ASCII, and that alone keeps this answer out.
  fake.on("GET", "/odd-etag", FakeReply::json("[1]").header("ETag", "\"caf\xC3\xA9\""));
  fake.on("GET", "/gone", FakeReply::json("{}", 404).header("ETag", "\"1\""));
  fake.on("GET", "/text", FakeReply::text("plain words").header("ETag", "\"t\""));
  // The results are dropped because some of these calls fail by design; what counts is the cache
  // afterwards.
  for (const char* path : {"/plain", "/big", "/limit", "/odd-etag", "/gone", "/text"}) (void)esi_get(client, path);

  EXPECT_FALSE(find_cached_response("/plain?"));
  EXPECT_FALSE(find_cached_response("/big?"));
  EXPECT_TRUE(find_cached_response("/limit?"));
  EXPECT_FALSE(find_cached_response("/odd-etag?"));
  EXPECT_FALSE(find_cached_response("/gone?"));
  EXPECT_FALSE(find_cached_response("/text?")) << "a body that is not JSON is an error, never stored";
}

TEST(EsiCacheStore, EvictsTheLeastRecentlyStored) {
  clear_esi_response_cache();
  auto entry = [] {
    return CachedResponse{std::make_shared<const HeaderList>(), std::make_shared<const nlohmann::json>(1), 1,
                          std::nullopt, 1.0};
  };
  for (std::size_t i = 0; i < ESI_CACHE_MAX_ENTRIES; ++i) store_cached_response("/k" + std::to_string(i), entry());
  store_cached_response("/k0", entry());  // stored again: now the newest
  // This is one entry too many. With "/k0" moved to the end, "/k1" is the oldest and goes, while
  // "/k2" stays.
  store_cached_response("/new", entry());
  EXPECT_EQ(esi_response_cache_size(), ESI_CACHE_MAX_ENTRIES);
  EXPECT_TRUE(find_cached_response("/k0"));
  EXPECT_FALSE(find_cached_response("/k1"));
  EXPECT_TRUE(find_cached_response("/k2"));
  EXPECT_TRUE(find_cached_response("/new"));
  clear_esi_response_cache();
}

TEST(EsiCacheStore, KeepsNoMoreThanItsBytesDroppingTheLeastRecentlyStoredFirst) {
  // The size is merely claimed: the body is the number 1, so the byte limit can be tested without
  // using that much memory.
  auto entry = [](std::size_t tree_bytes) {
    return CachedResponse{std::make_shared<const HeaderList>(HeaderList{{"ETag", "\"1\""}}),
                          std::make_shared<const nlohmann::json>(1),
                          1,
                          "\"1\"",
                          1.0,
                          tree_bytes};
  };
  // Two digits make the keys equally long, so the entries cost the same and the total can be
  // checked as kept * each.
  auto key = [](int n) { return fmt::format("/k{:02}", n); };
  constexpr int STORED = 12;
  struct Case {
    std::size_t tree_bytes;
  } cases[] = {{ESI_CACHE_MAX_BYTES / 8},
               {ESI_CACHE_MAX_BYTES / 3},
               {ESI_CACHE_MAX_BYTES / 2 + 1},
               {ESI_CACHE_MAX_BYTES - 4096},
               {ESI_CACHE_MAX_BYTES + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree_bytes);
    clear_esi_response_cache();
    const std::size_t each = cached_response_bytes(key(0), entry(c.tree_bytes));
    // Counts the whole entries that fit, at most STORED. If each costs slightly more than an
    // eighth of the limit, 7 fit, and keys 5 to 11 must be found; if one exceeds the limit, the
    // division gives 0 and none may be found.
    const int kept = static_cast<int>(std::min<std::size_t>(STORED, ESI_CACHE_MAX_BYTES / each));
    for (int n = 0; n < STORED; ++n) store_cached_response(key(n), entry(c.tree_bytes));
    EXPECT_EQ(esi_response_cache_size(), static_cast<std::size_t>(kept));
    EXPECT_EQ(esi_response_cache_bytes(), kept * each);
    EXPECT_LE(esi_response_cache_bytes(), ESI_CACHE_MAX_BYTES);
    for (int n = 0; n < STORED; ++n) EXPECT_EQ(find_cached_response(key(n)).has_value(), n >= STORED - kept) << n;
  }
  // An entry too big to keep takes the older one of its key with it, and leaves the others.
  clear_esi_response_cache();
  store_cached_response("/a", entry(1000));
  store_cached_response("/b", entry(1000));
  // The claimed tree alone equals the limit, so key and headers push it over. Keeping the earlier
  // "/a" would leave an outdated answer in the cache.
  store_cached_response("/a", entry(ESI_CACHE_MAX_BYTES));
  EXPECT_FALSE(find_cached_response("/a"));
  EXPECT_TRUE(find_cached_response("/b"));
  EXPECT_EQ(esi_response_cache_bytes(), cached_response_bytes("/b", entry(1000)));
  // A replaced entry counts with its new size only.
  store_cached_response("/b", entry(5000));
  EXPECT_EQ(esi_response_cache_bytes(), cached_response_bytes("/b", entry(5000)));
  clear_esi_response_cache();
  EXPECT_EQ(esi_response_cache_bytes(), 0u);
}

TEST_F(EsiCacheTest, AnswersOfManyValuesCountWithTheirParsedSize) {
  // Bodies within the stored size whose trees take many times their bytes.
  std::string body = "[";
  while (body.size() + 4 < ESI_CACHE_MAX_BODY_BYTES) body += "{},";
  body += "{}]";
  // The year 2070 lies well after the fixture's clock, which stands in 2033, so a stored answer
  // stays fresh and a repeated request needs no server.
  fake.handle("GET", "/many", [&](const test::LoggedRequest&) {
    return FakeReply::json(body).header("ETag", "\"1\"").header("Expires", "Wed, 01 Jan 2070 00:00:00 GMT");
  });
  const QueryPairs first{{"n", "0"}};
  ASSERT_TRUE(esi_get(client, "/many", first));
  auto kept = find_cached_response(cache_key("/many", first));
  ASSERT_TRUE(kept);
  // An empty object takes three bytes with its comma, but a whole JSON value in the parsed tree.
  // Counting body bytes would let the cache use many times its limit.
  EXPECT_GT(kept->tree_bytes, 8 * body.size());
  const std::size_t each = cached_response_bytes(cache_key("/many", first), *kept);
  // About ESI_CACHE_MAX_BYTES / each answers fit, so three more are sure to push the oldest out.
  const std::size_t fetched = ESI_CACHE_MAX_BYTES / each + 3;
  for (std::size_t n = 1; n < fetched; ++n) {
    auto r = esi_get(client, "/many", {{"n", std::to_string(n)}});
    ASSERT_TRUE(r) << r.error().text();
    // Gives the number of objects: "[{},{}]" has 7 bytes, and (7 + 1) / 3 is 2.
    EXPECT_EQ((*r)->size(), (body.size() + 1) / 3);
  }
  EXPECT_LE(esi_response_cache_bytes(), ESI_CACHE_MAX_BYTES);
  EXPECT_LT(esi_response_cache_size(), fetched);
  EXPECT_FALSE(find_cached_response(cache_key("/many", first))) << "the oldest goes first";
  // The newest is served from the cache, without asking ESI again.
  const QueryPairs newest{{"n", std::to_string(fetched - 1)}};
  ASSERT_TRUE(find_cached_response(cache_key("/many", newest)));
  // Counted just before the repeated call, so that an unchanged number proves a cache hit.
  const std::size_t asked = fake.requests("GET", "/many").size();
  ASSERT_TRUE(esi_get(client, "/many", newest));
  EXPECT_EQ(fake.requests("GET", "/many").size(), asked);
}

TEST_F(EsiCacheTest, PagesAreJoinedInOrder) {
  fake.handle("GET", "/paged/list", [](const test::LoggedRequest& req) {
    std::string page = req.param("page").value_or("1");
    return FakeReply::json("[\"p" + page + "a\",\"p" + page + "b\"]").header("X-Pages", "3");
  });
  // The caller's page applies to the first request only; the following ones replace it with 2 and
  // 3, as X-Pages says, and keep the other parameters.
  auto all = esi_get_all(client, "/paged/list", {{"page", "9"}, {"order_type", "all"}});
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(**all, nlohmann::json::parse(R"(["p9a","p9b","p2a","p2b","p3a","p3b"])"));
  auto sent = fake.requests("GET", "/paged/list");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].query, "order_type=all&page=2");
  EXPECT_EQ(sent[2].query, "order_type=all&page=3");
}

TEST_F(EsiCacheTest, OddPageCountsGiveTheFirstPage) {
  // Further pages are fetched only if the count is a whole number above 1 and the first body is an
  // array. The last case has a valid "3" but an object, to which nothing can be joined.
  struct Case {
    std::optional<std::string> pages;
    std::string first_body;
  } cases[] = {
      {"1", "[1]"}, {"0", "[1]"}, {"abc", "[1]"}, {"3.0", "[1]"}, {std::nullopt, "[1]"}, {"3", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    clear_esi_response_cache();
    fake.clear_log();
    // The case is captured by value because the handler stays registered after this pass of the
    // loop.
    fake.handle("GET", "/list", [c](const test::LoggedRequest& req) {
      // An unwanted request for another page would show up in the joined body as well as in the
      // count.
      if (req.param("page")) return FakeReply::json("[2]");
      auto r = FakeReply::json(c.first_body);
      if (c.pages) r.header("X-Pages", *c.pages);
      return r;
    });
    auto r = esi_get_all(client, "/list");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(**r, nlohmann::json::parse(c.first_body)) << c.pages.value_or("none");
    EXPECT_EQ(fake.count("GET", "/list"), 1);
  }
}

TEST_F(EsiCacheTest, ErrorOnAPageFailsTheWholeList) {
  fake.handle("GET", "/list", [](const test::LoggedRequest& req) {
    std::string page = req.param("page").value_or("1");
    if (page == "2") return FakeReply::json(R"({"error":"page broke"})", 500);
    return FakeReply::json("[" + page + "]").header("X-Pages", "3");
  });
  auto r = esi_get_pages(client, "/list");
  ASSERT_FALSE(r);
  // The text comes from the body's "error" member, and the good first page is not handed out as a
  // partial list.
  EXPECT_EQ(r.error().text(), "ESI 500 on /list: page broke");
}

TEST_F(EsiCacheTest, ThreadsShareOneClientAndTheCache) {
  fake.handle("GET", "/universe/types/*", [](const test::LoggedRequest& req) {
    // Path and tag differ per type, so an answer mixed up between threads is noticed. Without
    // Expires the entries are stale at once, which makes the threads keep storing as well as
    // reading.
    return FakeReply::json(R"({"path":")" + req.path + R"("})").header("ETag", "\"" + req.path + "\"");
  });
  std::atomic<int> wrong{0};
  {
    // The block ends by joining the threads, as jthread does on destruction, so wrong is final
    // when it is checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          // Threads start at different offsets over the same five paths: threads 0 and 5 ask for
          // the same one at each step. That makes them collide and leaves five entries.
          std::string path = "/universe/types/" + std::to_string((t + i) % 5);
          auto r = esi_get(client, path);
          if (!r || (**r)["path"] != path) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(esi_response_cache_size(), 5u);
}

// A fake /universe/names that refuses the given ids with 404 and counts ids per request.
struct NamesFake {
  // The handler keeps `this`, so the object must stay where it is until the last request.
  // fail_request counts from 1, and the default 0 matches no request.
  explicit NamesFake(FakeServer& fake, std::set<std::int64_t> refused = {}, int fail_request = 0) {
    fake.handle("POST", "/universe/names", [this, refused, fail_request](const test::LoggedRequest& req) {
      auto ids = nlohmann::json::parse(req.body);
      int n;
      {
        // Handlers may run on several server threads. Adding the size and reading the count under
        // one lock gives each request its own number.
        std::lock_guard lock(mutex);
        sizes.push_back(ids.size());
        n = static_cast<int>(sizes.size());
      }
      if (n == fail_request) return FakeReply::json(R"({"error":"down"})", 500);
      nlohmann::json out = nlohmann::json::array();
      for (const auto& id : ids) {
        // A single refused id fails the whole request, so the caller learns that one is bad but
        // not which.
        if (refused.contains(id.get<std::int64_t>())) {
          return FakeReply::json(R"({"error":"Ensure all IDs are valid before resolving."})", 404);
        }
        out.push_back({{"id", id}, {"name", fmt::format("n{}", id.get<std::int64_t>())}, {"category", "x"}});
      }
      // Two malformed entries that the caller must skip: an id that is a float and an entry
      // without a name. Accepting the first would overwrite "n3" with "float id".
      out.push_back({{"id", 3.0}, {"name", "float id"}});
      out.push_back({{"id", 7}});
      return FakeReply::json(out.dump());
    });
  }
  std::mutex mutex;
  std::vector<std::size_t> sizes;
};

TEST_F(EsiCacheTest, NamesAreLookedUpSortedAndUnique) {
  NamesFake names(fake);
  auto r = esi_names(client, {5, 3, 5, 1});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (NameMap{{1, "n1"}, {3, "n3"}, {5, "n5"}}));
  auto sent = fake.requests("POST", "/universe/names");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "[1,3,5]");

  // An empty list gives an empty result without a request, so the count stays at 1.
  EXPECT_TRUE(esi_names(client, {})->empty());
  EXPECT_EQ(fake.count("POST", "/universe/names"), 1);
}

TEST_F(EsiCacheTest, NamesGoInChunksOfAThousand) {
  NamesFake names(fake);
  std::vector<std::int64_t> ids;
  // Added in descending order, so a first chunk starting with 1, 2, 3 proves that sorting comes
  // before cutting.
  for (std::int64_t i = 2500; i >= 1; --i) ids.push_back(i);
  auto r = esi_names(client, ids);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->size(), 2500u);
  EXPECT_EQ(names.sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  auto sent = fake.requests("POST", "/universe/names");
  EXPECT_TRUE(sent[0].body.starts_with("[1,2,3,"));
}

TEST_F(EsiCacheTest, RefusedIdIsFoundByHalving) {
  NamesFake names(fake, {3});
  auto r = esi_names(client, {1, 2, 3, 4});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (NameMap{{1, "n1"}, {2, "n2"}, {4, "n4"}}));
  // All four are refused, then 1 and 2 pass, 3 and 4 are refused, 3 alone is refused and dropped,
  // and 4 passes.
  EXPECT_EQ(names.sizes, (std::vector<std::size_t>{4, 2, 2, 1, 1}));
}

TEST_F(EsiCacheTest, FailingChunkKeepsEarlierNames) {
  // Just the second request fails and a further one would succeed, so the error also shows that a
  // chunk answered with 500 is neither halved nor sent again.
  NamesFake names(fake, {}, 2);
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 1500; ++i) ids.push_back(i);
  auto r = esi_names(client, ids);
  ASSERT_FALSE(r);
  // Here the body is quoted as received, unlike the failed page above, where just its "error" text
  // appears.
  EXPECT_EQ(r.error().text(), R"(ESI 500 on /universe/names: {"error":"down"})");
  // The first chunk held ids 1 to 1000; their names travel inside the error, so the caller can
  // still use them.
  EXPECT_EQ(r.error().partial_names.size(), 1000u);
  EXPECT_EQ(r.error().partial_names.at(1000), "n1000");
}

}  // namespace
}  // namespace kestrin::core
