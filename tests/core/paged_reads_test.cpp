#include "core/paged_reads.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/answer_trees.hpp"
#include "core/clock.hpp"
#include "core/esi/esi.hpp"
#include "fakes/fake_server.hpp"
#include "support/esi_pages.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::core {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeServer;
constexpr std::size_t MiB = 1024 * 1024;

// The public client, with a contact saved so that it can be made.
EsiClient public_client() {
  test::store_pilots({});
  return public_esi_client().value();
}

// A fake ESI that serves pages of lists, nothing of them cached.
class PagedReadsTest : public ::testing::Test {
 protected:
  PagedReadsTest() { clear_esi_response_cache(); }
  ~PagedReadsTest() override { clear_esi_response_cache(); }

  // Every page of `path` the same text.
  void serve(const std::string& path, int pages, std::string page) {
    fake.handle("GET", path, [pages, page = std::move(page)](const test::LoggedRequest&) {
      return FakeReply::json(page).header("X-Pages", std::to_string(pages));
    });
  }

  FakeServer fake;
  test::ScopedEndpoints endpoints{{{"esi", fake.url()}}};
  ScopedSleeper sleeper{[](std::chrono::milliseconds) {}};
  EsiClient client = public_client();
};

// "[{},{},...]" of `count` elements.
std::string empty_objects(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]";
}

TEST_F(PagedReadsTest, APageSetPastItsReadsBoundIsRefusedNamingTheBound) {
  struct Case {
    std::string path;
    int pages;
    std::size_t per_page;
    int asked;            // pages asked for: up to the one that passed the bound
    std::string refusal;  // empty: read whole
  } cases[] = {
      {"/characters/7/assets", 250, 1'000, 250, ""},
      {"/characters/7/assets", 30, 10'000, 26,
       "ESI 200 on /characters/7/assets: the pages hold more than 250,000 assets (ESI sends 1,000 a page)"},
      {"/characters/7/blueprints", 15, 10'000, 11,
       "ESI 200 on /characters/7/blueprints: the pages hold more than 100,000 blueprints (ESI sends 1,000 a page)"},
      {"/characters/7/contracts", 30, 1'000, 26,
       "ESI 200 on /characters/7/contracts: the pages hold more than 25,000 contracts (ESI sends 1,000 a page)"},
      {"/characters/7/contacts", 20, 1'000, 20, ""},
      {"/corporations/98000001/contacts", 5, 7'000, 3,
       "ESI 200 on /corporations/98000001/contacts: the pages hold more than 20,000 contacts (ESI sends 1,000 a page)"},
      {"/alliances/99000001/contacts", 5, 7'000, 3,
       "ESI 200 on /alliances/99000001/contacts: the pages hold more than 20,000 contacts (ESI sends 1,000 a page)"},
      {"/characters/7/wallet/journal", 50, 2'500, 41,
       "ESI 200 on /characters/7/wallet/journal: the pages hold more than 100,000 journal entries (ESI sends 2,500 a "
       "page)"},
      // One answer of all open orders, past its bound alone.
      {"/characters/7/orders", 1, 5'001, 1, "ESI 200 on /characters/7/orders: the answer holds more than 5,000 orders"},
      {"/characters/7/mining", 10, 10'000, 6,
       "ESI 200 on /characters/7/mining: the pages hold more than 50,000 mining records (ESI sends 1,000 a page)"},
      {"/universe/structures", 30, 10'000, 26,
       "ESI 200 on /universe/structures: the pages hold more than 250,000 elements (ESI sends 1,000 a page)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.pages) + " pages");
    fake.clear_log();
    serve(c.path, c.pages, empty_objects(c.per_page));
    {
      auto all = esi_get_all(client, c.path);
      if (c.refusal.empty()) {
        ASSERT_TRUE(all) << all.error().text();
        EXPECT_EQ((*all)->size(), c.per_page * static_cast<std::size_t>(c.pages));
      } else {
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error().text(), c.refusal);
      }
    }
    EXPECT_EQ(fake.count("GET", c.path), c.asked);
    EXPECT_EQ(answer_trees_use().held, 0u);
  }
}

TEST_F(PagedReadsTest, TheLargestRealPageSetsPassWithRoom) {
  // 150 pages of 1,000 assets and 10 pages of 2,500 journal rows, as ESI sends them.
  serve("/characters/7/assets", 150, test::assets_page(1000));
  serve("/characters/7/wallet/journal", 10, test::journal_page(2500));
  auto assets = esi_get_all(client, "/characters/7/assets");
  ASSERT_TRUE(assets) << assets.error().text();
  EXPECT_EQ((*assets)->size(), 150'000u);
  EXPECT_EQ((**assets)[149'999]["location_flag"], "Cargo");
  auto journal = esi_get_all(client, "/characters/7/wallet/journal");
  ASSERT_TRUE(journal) << journal.error().text();
  EXPECT_EQ((*journal)->size(), 25'000u);
}

TEST_F(PagedReadsTest, AJoinedListHoldsItsShareOfTheProcessBudgetUntilLetGo) {
  serve("/characters/7/assets", 3, test::assets_page(1000));
  {
    auto all = esi_get_all(client, "/characters/7/assets");
    ASSERT_TRUE(all) << all.error().text();
    // Its three pages' trees, copied into the list (each page was freed once copied).
    EXPECT_GT(answer_trees_use().held, 2 * MiB);
  }
  EXPECT_EQ(answer_trees_use().held, 0u);

  // Pages each small enough to be read without drawing on the budget, joined past what it
  // allows: the list is refused and nothing stays held.
  serve("/characters/8/assets", 60, test::assets_page(40));
  ScopedAnswerTreesLimits limits(AnswerTreesLimits{MiB, 0, 50ms});
  auto refused = esi_get_all(client, "/characters/8/assets");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "ESI's answer on /characters/8/assets was left unread: the answers being read at once would hold more "
            "than 1 MiB");
  EXPECT_EQ(answer_trees_use().held, 0u);
}

TEST_F(PagedReadsTest, AnAnswerHoldsItsShareUntilLetGoUnlessTheCacheKeepsIt) {
  fake.on("GET", "/characters/7/orders", FakeReply::json(test::orders_page(1000)));
  fake.on("GET", "/markets/10000002/orders", FakeReply::json(test::orders_page(1000)).header("ETag", "\"a\""));
  {
    auto held = esi_get(client, "/characters/7/orders");
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_GT(answer_trees_use().held, MiB);
  }
  EXPECT_EQ(answer_trees_use().held, 0u);
  // Kept by the response cache, which bounds what it keeps on its own.
  auto kept = esi_get(client, "/markets/10000002/orders");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(answer_trees_use().held, 0u);
  EXPECT_EQ(esi_response_cache_size(), 1u);
}

TEST_F(PagedReadsTest, AnAnswerWhoseTextCantHaveItsShareIsLeftUnread) {
  ScopedAnswerTreesLimits limits(AnswerTreesLimits{0, MiB, 50ms});
  AnswerTreeHold others(nullptr, AnswerBudget::bodies);
  ASSERT_TRUE(others.draw(MiB));
  fake.on("GET", "/characters/7/orders", FakeReply::json(test::orders_page(2000)));  // about 500 KB
  auto read = esi_get(client, "/characters/7/orders");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(),
            "ESI's answer on /characters/7/orders was left unread: the answers being read at once would take more "
            "than 1 MiB of text");
  others.release();
  EXPECT_TRUE(esi_get(client, "/characters/7/orders"));
  EXPECT_EQ(answer_trees_use(AnswerBudget::bodies).held, 0u);
}

}  // namespace
}  // namespace kestrin::core
