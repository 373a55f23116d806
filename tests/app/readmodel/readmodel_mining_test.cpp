// The mining ledger store and overview over a kestrin.db seeded through open_user_db.
#include "app/readmodel/readmodel_mining.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/finance/mining_page.hpp"
#include "app/readmodel/readmodel_sync_notes.hpp"
#include "core/config.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using domain::MiningKey;

constexpr std::int64_t ANN = 1001;
constexpr double T1 = 1775000000.0, T2 = T1 + 900.0;

struct Tick {
  double ts;
  std::int64_t type_id, system_id, quantity;
  double span;
  bool operator==(const Tick&) const = default;
};

// Fuzzwork buys type 34 at 5 ISK; ESI has no average prices.
struct PriceFakes {
  test::FakeServer fuzz, esi;
  test::ScopedEndpoints endpoints{{{"fuzzwork", fuzz.url()}, {"esi", esi.url()}}};
  PriceFakes() {
    esi.on("GET", "/markets/prices", test::FakeReply::json("[]"));
    fuzz.on(
        "GET", "/aggregates/",
        test::FakeReply::json(R"({"34":{"buy":{"max":"5","orderCount":"3"},"sell":{"min":"0","orderCount":"0"}}})"));
  }
};

class MiningStore : public ::testing::Test {
 protected:
  core::UserDb db() {
    auto d = core::open_user_db(path);
    EXPECT_TRUE(d) << d.error();
    return std::move(*d);
  }
  std::vector<Tick> ticks() {
    std::vector<Tick> out;
    auto d = db();
    (void)d.each("SELECT ts, type_id, solar_system_id, quantity, span FROM mining_ticks ORDER BY quantity DESC",
                 [&](const core::Row& r) {
                   out.push_back({*r.f64(0), *r.i64(1), *r.i64(2), *r.i64(3), *r.f64(4)});
                 });
    return out;
  }
  std::int64_t quantity(const MiningKey& k) {
    auto d = db();
    return d
        .query_i64(
            "SELECT quantity FROM mining_ledger WHERE character_id = ?1 AND date = ?2 AND type_id = ?3 "
            "AND solar_system_id = ?4",
            ANN, k.date, k.type_id, k.solar_system_id)
        ->value_or(-1);
  }
  test::TempDir dir{"mining-store"};
  std::filesystem::path path = dir / "kestrin.db";
  const MiningKey veld{"2026-03-30", 1230, 30000142}, scord{"2026-03-30", 1228, 30000142},
      plag{"2026-03-31", 18, 30000142}, omber{"2026-03-31", 1227, 30000142};
};

TEST_F(MiningStore, FirstCheckIsABaselineAndLaterChecksTickTheGrowth) {
  auto first = store_mining_ledger(path, ANN, {{veld, 1000}, {scord, 800}, {plag, 50}}, T1);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 0u);
  EXPECT_TRUE(ticks().empty());
  EXPECT_EQ(db().query_i64("SELECT count(*) FROM mining_ledger").value(), 3);
  EXPECT_EQ(db().query_i64("SELECT count(*) FROM mining_checks").value(), 1);

  // veld grew by 500, omber is new with 200, scord shrank, plag stayed.
  auto second = store_mining_ledger(path, ANN, {{veld, 1500}, {scord, 700}, {plag, 50}, {omber, 200}}, T2);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 2u);
  EXPECT_EQ(ticks(), (std::vector<Tick>{{T2, 1230, 30000142, 500, 900.0}, {T2, 1227, 30000142, 200, 900.0}}));
  EXPECT_EQ(quantity(scord), 700);
  EXPECT_EQ(quantity(veld), 1500);

  // A check whose last write fails stores nothing at all.
  ASSERT_TRUE(
      db().exec("CREATE TRIGGER no_checks BEFORE UPDATE ON mining_checks BEGIN SELECT RAISE(ABORT, 'disk "
                "full'); END; CREATE TRIGGER no_new_checks BEFORE INSERT ON mining_checks BEGIN SELECT "
                "RAISE(ABORT, 'disk full'); END;"));
  auto failed = store_mining_ledger(path, ANN, {{veld, 9000}}, T2 + 900);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("disk full"), std::string::npos) << failed.error();
  EXPECT_EQ(ticks().size(), 2u);
  EXPECT_EQ(quantity(veld), 1500);

  EXPECT_FALSE(store_mining_ledger(dir.path(), ANN, {}, T1));  // a folder is no database
}

TEST_F(MiningStore, OverviewReadsThirtyDaysOfTicksAndPricesEachTypeOnce) {
  PriceFakes prices;
  auto& fuzz = prices.fuzz;
  ASSERT_TRUE(db().exec(
      "INSERT INTO mining_ledger VALUES (1001, '2026-03-31', 34, 30000142, 100);"
      "INSERT INTO mining_ticks VALUES (1775000000.0 - 2592000, 1001, 35, 30000142, 1, 0),"
      " (1775000000.0 - 2592001, 1001, 36, 30000142, 1, 0), (1775000000.0 - 60, 1001, 34, 30000142, 10, 60)"));
  auto s = mining_overview(path, {{"Ann", "", {std::string(domain::MINING_SCOPE)}, ANN}}, T1);
  ASSERT_TRUE(s) << s.error();
  auto asked = fuzz.requests("GET", "/aggregates/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].param("types"), "34,35");  // the bound is inclusive; 34 once
  EXPECT_EQ(s->today_isk, 500);
  EXPECT_EQ(s->timed_isk, 50);
  ASSERT_EQ(s->pilots.size(), 1u);
  EXPECT_EQ(s->pilots[0].today_isk, 500);
  ASSERT_EQ(s->ores.size(), 1u);
  EXPECT_EQ(s->ores[0].name, "Type 34");

  // Later the window has moved past the tick at its start, without any change to the file.
  auto later = mining_overview(path, {}, T1 + 1);
  ASSERT_TRUE(later) << later.error();
  asked = fuzz.requests("GET", "/aggregates/");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].param("types"), "34");
  // A commit through another connection is in the next overview.
  ASSERT_TRUE(db().exec("UPDATE mining_ledger SET quantity = 200"));
  auto grown = mining_overview(path, {}, T1 + 1);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->today_isk, 1000);
}

// The overview is one object for as long as nothing it is made from moved: a tick leaving the
// last week (within one day), the last sync's notes and the pilots each give a new one.
TEST_F(MiningStore, TheOverviewIsKeptUntilTheWeekOrWhatItIsMadeFromMoves) {
  PriceFakes prices;
  const double mined = T1 - 7200;
  ASSERT_TRUE(db().exec(fmt::format("INSERT INTO mining_ticks VALUES ({}, 1001, 34, 30000142, 10, 60)", mined)));
  const std::vector<domain::MiningPilot> ann{{"Ann", "", {std::string(domain::MINING_SCOPE)}, ANN}};
  auto at = [&](const std::vector<domain::MiningPilot>& pilots, double now) {
    auto s = kept_mining_overview(path, pilots, now);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : nullptr;
  };
  const auto first = at(ann, T1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->timed_isk, 50);
  EXPECT_EQ(at(ann, T1 + 5), first);
  const double week = 604'800;
  const auto still = at(ann, mined + week - 10);
  EXPECT_EQ(still->timed_isk, 50);
  const auto gone = at(ann, mined + week + 10);
  EXPECT_EQ(gone->timed_isk, 0) << "the tick is more than a week old, on the same day";
  EXPECT_EQ(gone->series.back().first, still->series.back().first);

  ASSERT_TRUE(keep_sync_notes(path, MINING_SYNC_NOTES_KEY, {"Ann's mining ledger: ESI answered 500."}));
  EXPECT_EQ(at(ann, T1)->sync_notes, std::vector<std::string>{"Ann's mining ledger: ESI answered 500."});
  auto both = ann;
  both.push_back({"Bo", "", {}, 1002});
  const auto two = at(both, T1);
  EXPECT_EQ(two->pilots.size(), 2u);
  EXPECT_EQ(at(both, T1), two);
}

// Ore the hub gives no price for is left to ESI's average prices: without a client for them the
// overview counts it and keeps why, and the page says so under the figures.
TEST_F(MiningStore, OreWithoutAPriceSaysWhyESICouldntPriceIt) {
  test::FakeServer fuzz, esi;
  test::ScopedEndpoints endpoints{{{"fuzzwork", fuzz.url()}, {"esi", esi.url()}}};
  fuzz.on("GET", "/aggregates/",
          test::FakeReply::json(R"({"34":{"buy":{"max":"5","orderCount":"3"},"sell":{"min":"0","orderCount":"0"}}})"));
  ASSERT_TRUE(db().exec(
      "INSERT INTO mining_ledger VALUES (1001, '2026-03-31', 34, 30000142, 100), (1001, '2026-03-31', 35, 30000142, 7)"));
  const auto c = core::config();
  core::apply_access_settings(c.client_id, "", c.callback_url);
  auto s = mining_overview(path, {{"Ann", "", {std::string(domain::MINING_SCOPE)}, ANN}}, T1);
  core::apply_access_settings(c.client_id, c.contact, c.callback_url);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->unpriced, 1u);
  const std::string contact = "ESI: EVE_CONTACT is unset. Open /access and save a contact email or URL.";
  EXPECT_EQ(s->prices_unread, contact);
  EXPECT_NE(mining_page_html(*s).find("<p class=\"bad small\">No price for 1 type (the hub has none, and ESI's "
                                      "average prices couldn't be read): counted as 0 ISK. " +
                                      contact + "</p>"),
            std::string::npos)
      << mining_page_html(*s);
  EXPECT_EQ(esi.total(), 0);
}

}  // namespace
}  // namespace kestrin::app
