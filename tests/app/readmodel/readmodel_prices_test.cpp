/*
 * Drives the price and trader fee lookups against two local fake servers, one answering as
 * Fuzzwork and one as ESI. Prices come from the hub's aggregates first and from ESI's average
 * prices for what the hub left open. Fees come from the trader_fees setting, then from a cached
 * hub entry, which hub_trade_fees fills from a pilot's skills and standings. Answers are kept in
 * several places between calls, so the fixture empties them before each test, and tests empty them
 * again midway when they need a fresh request.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_prices.hpp"
#include "core/cache.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/public_feeds.hpp"
#include "core/store.hpp"
#include "core/token.hpp"
#include "core/user_db.hpp"
#include "fakes/fake_server.hpp"
#include "support/pilots.hpp"
#include "support/test_env.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::FakeServer;

// The access settings are applied as a set of three, so the client id and callback are read back
// and passed on unchanged.
void set_contact(const std::string& contact) {
  auto c = core::config();
  core::apply_access_settings(c.client_id, contact, c.callback_url);
}

// The settings live in the default user database, which outlasts a test, so a stored trader_fees
// would otherwise decide the next test's fees. A failed ASSERT here leaves only this helper; SetUp
// carries on after it.
void clear_settings() {
  auto db = core::open_user_db(core::user_db_path());
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec("DELETE FROM settings"));
}

// Hub fees are cached in the ttl table under keys like trader_fees:60003760, which more than one
// test uses. A leftover entry would break the check that no such entry appears. A connection that
// can't be opened is passed over without failing the test.
void clear_ttl() {
  auto db = core::open_cache_connection(core::config().static_cache_path);
  core::open_static_cache();
  if (db) (void)db->exec("DELETE FROM ttl");
}

// A Fuzzwork record the way the service writes it: numbers as texts.
json record(const std::string& sell_count, const std::string& sell_min, const std::string& buy_count,
            const std::string& buy_max) {
  // The order count decides whether the price beside it is used: with record("0", "5.0", "3",
  // "4.5") unit_prices skips the sell price 5.0 and takes the buy price 4.5.
  return {{"sell", {{"orderCount", sell_count}, {"min", sell_min}}},
          {"buy", {{"orderCount", buy_count}, {"max", buy_max}}}};
}

class PricesTest : public ::testing::Test {
 protected:
  // The old contact must be read before set_contact overwrites it, as TearDown puts back whatever
  // was saved here.
  void SetUp() override {
    core::clear_esi_response_cache();
    // Several tests ask for type 34, so an answer kept from an earlier one could be given instead
    // of the reply set up here.
    forget_fuzzwork_answers();
    saved_contact_ = core::config().contact;
    set_contact("pilot@example.org");
    clear_settings();
    clear_ttl();
  }
  // The contact goes back too: later tests of this program expect a fresh home's.
  void TearDown() override {
    core::clear_esi_response_cache();
    set_contact(saved_contact_);
  }

  std::string saved_contact_;

  FakeServer fuzz;
  FakeServer esi;
  // Declared after both servers because its initializer needs their URLs; members are also
  // destroyed in reverse, so the endpoints are released while the servers still exist.
  test::ScopedEndpoints endpoints{{{"fuzzwork", fuzz.url()}, {"esi", esi.url()}}};
};

std::vector<std::int64_t> ids_from(std::int64_t first, int n) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(first + i);
  return ids;
}

// The sell side has no orders, so the buy price is the only one usable. std::to_string writes six
// decimals: 4.5 is sent as "4.500000".
json batch_body(const std::vector<std::int64_t>& ids, double buy) {
  json body = json::object();
  for (auto id : ids) body[std::to_string(id)] = record("0", "0", "2", std::to_string(buy));
  return body;
}

// 450 ids split into batches of 200, 200 and 50. A failure in the second ends the run, so the
// third scripted reply stays unused, which the counts of two requests show.
TEST_F(PricesTest, BatchesOf200AndAFailingSecondBatch) {
  auto ids = ids_from(1000, 450);
  std::vector<std::int64_t> first(ids.begin(), ids.begin() + 200);
  // An error status fails the batch even when its body is a JSON object.
  fuzz.script("GET", "/aggregates/",
              {FakeReply::json(batch_body(first, 4.5).dump()), FakeReply::json(R"({"error":"bad gateway"})", 502),
               FakeReply::json("{}")});
  EXPECT_FALSE(fetch_fuzzwork_aggregates(60003760, ids));  // batch 1 is dropped as well
  auto sent = fuzz.requests("GET", "/aggregates/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].param("station"), "60003760");
  EXPECT_EQ(sent[0].header("User-Agent"), core::user_agent());
  // The commas between the ids are sent percent-encoded as %2C.
  EXPECT_NE(sent[0].query.find("types=1000%2C1001%2C"), std::string::npos) << sent[0].query;
  EXPECT_NE(sent[1].query.find("types=1200%2C"), std::string::npos);

  // The buy prices keep batch 1 and take the rest from ESI's average prices.
  forget_fuzzwork_answers();
  fuzz.clear_log();
  fuzz.script("GET", "/aggregates/",
              {FakeReply::json(batch_body(first, 4.5).dump()), FakeReply::text("Bad gateway", 502),
               FakeReply::json("{}")});
  // ESI has 9.0 for all 450 types, including those of batch 1, so a 4.5 below shows that the hub's
  // price goes before the average.
  json averages = json::array();
  for (auto id : ids) averages.push_back({{"type_id", id}, {"average_price", 9.0}});
  esi.on("GET", "/markets/prices", FakeReply::json(averages.dump()));
  auto prices = unit_buy_prices(ids);
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 2);  // no third batch
  EXPECT_EQ(esi.count("GET", "/markets/prices"), 1);
  ASSERT_EQ(prices.size(), 450u);
  // 1000 and 1199 are the ends of the batch that succeeded, 1200 and 1449 the ends of what the
  // failure left to ESI.
  EXPECT_EQ(prices[1000], 4.5);
  EXPECT_EQ(prices[1199], 4.5);
  EXPECT_EQ(prices[1200], 9.0);
  EXPECT_EQ(prices[1449], 9.0);
}

TEST_F(PricesTest, AnAnswerIsGivenAgainForFiveMinutesAndAFailureForHalfAMinute) {
  const std::vector<std::int64_t> ids{34, 35};
  double now = 1'900'000'000.0;
  // The lambda reads now by reference, so each "now +=" below moves the clock without any waiting.
  core::ScopedClock clock{[&] { return now; }};
  // A page's reads (a scan asks every time).
  core::PageDeadlineScope page(std::make_shared<core::EsiDeadline>(std::chrono::hours(1)));
  fuzz.script("GET", "/aggregates/",
              {FakeReply::json(batch_body(ids, 5.0).dump()), FakeReply::json(batch_body(ids, 6.0).dump()),
               FakeReply::text("Bad gateway", 502), FakeReply::json(batch_body(ids, 7.0).dump()),
               FakeReply::json(batch_body(ids, 8.0).dump())});
  EXPECT_EQ(unit_buy_prices(ids)[34], 5.0);
  now += FUZZWORK_ANSWER_SECS - 1;
  EXPECT_EQ(unit_buy_prices(ids)[34], 5.0);
  // Answers are kept by the set of types asked for: 34 was in the kept answer for {34, 35}, yet
  // {34} alone goes out and takes the second reply.
  EXPECT_EQ(unit_buy_prices({34})[34], 6.0) << "other types are another request";
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 2);

  // Five minutes on it is asked again; its failure is given again for 30 s, then asked again.
  now += 1;
  // Exactly FUZZWORK_ANSWER_SECS after the first request the answer no longer counts, so this call
  // takes the third reply, the 502.
  EXPECT_FALSE(fetch_fuzzwork_aggregates(60003760, ids));
  now += core::FAILED_FEED_RETRY_SECS - 1;
  const auto again = fetch_fuzzwork_aggregates(60003760, ids);
  ASSERT_FALSE(again);
  // Both calls fall within the retry time and repeat the stored error; the count of three shows
  // that neither reached the server.
  EXPECT_EQ(again.error(), fetch_fuzzwork_aggregates(60003760, ids).error());
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 3);
  now += 1;
  auto answered = fetch_fuzzwork_aggregates(60003760, ids);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(aggregate_number(answered->at(34), "/buy/max"), 7.0);
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 4);

  // Outside a page (a scan's thread) it is asked.
  std::thread([&] { EXPECT_EQ(unit_buy_prices(ids)[34], 8.0); }).join();
  // The 7.0 for these same ids is still fresh, but the page scope opened above doesn't cover the
  // new thread, so it took the fifth reply.
  EXPECT_EQ(fuzz.count("GET", "/aggregates/"), 5);
}

TEST_F(PricesTest, AggregateMembersAndFields) {
  fuzz.on("GET", "/aggregates/",
          FakeReply::json(json{
              {"abc", record("1", "1", "1", "1")},
              {"1.5", record("1", "1", "1", "1")},
              {"+34", record("0", "5.0", "3", "4.5")},
              {"35", {{"sell", {{"orderCount", 2}, {"min", 12.5}}}}},
              {"36", record("2", "12.5", "0", "0")},
              {"37", record("1e1", "-1", "x", "7")},
              {"38", record(" 2", "3", "", "")},
              {"39", {{"sell", {5, 6}}, {"buy", "x"}}},
              {"40", 5}}.dump()));
  // Only 34 and 35 are asked for, yet all members with a usable id come back: the answer isn't
  // narrowed to the request. Nine members less two bad keys leave seven.
  auto got = fetch_fuzzwork_aggregates(60008494, {34, 35});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 7u);  // abc and 1.5 are skipped; +34 is 34
  EXPECT_TRUE(got->contains(34));
  EXPECT_FALSE(got->contains(1));

  EXPECT_EQ(aggregate_number((*got)[35], "/sell/min"), 12.5);
  EXPECT_EQ(aggregate_number((*got)[36], "/sell/min"), 12.5);        // a text reads as its number
  EXPECT_EQ(aggregate_number((*got)[38], "/sell/orderCount"), 0.0);  // " 2" is no number
  EXPECT_EQ(aggregate_number((*got)[35], "/buy/max"), 0.0);          // absent

  // With nothing in ESI's list, a type the hub can't price stays out of the map instead of getting
  // an average.
  esi.on("GET", "/markets/prices", FakeReply::json("[]"));
  // A side that is an array, or a whole record that is a number, reads as 0 and doesn't fail.
  EXPECT_EQ(aggregate_number((*got)[39], "/sell/orderCount"), 0.0);
  EXPECT_EQ(aggregate_number((*got)[40], "/sell/min"), 0.0);
  auto prices = unit_prices({34, 35, 36, 37, 38, 39, 40});
  // 34 has no sell orders and falls to its buy price; 35 and 36 use their sell minimum. 38 counts
  // as having no orders because " 2" is no number, and 39 and 40 have no readable sides.
  EXPECT_EQ(prices, (PriceMap{{34, 4.5}, {35, 12.5}, {36, 12.5}}));  // 37: sell min -1, buy count "x"
}

// The hub answers with status 200 but a body that isn't JSON, which prices nothing, so each price
// here has to come from ESI.
TEST_F(PricesTest, EsiFallbackRules) {
  fuzz.on("GET", "/aggregates/", FakeReply::text("<html>down</html>", 200));
  esi.on("GET", "/markets/prices", FakeReply::json(R"([
      {"type_id": 1, "average_price": 0, "adjusted_price": 10},
      {"type_id": 2, "adjusted_price": 10},
      {"type_id": 4, "average_price": 8},
      {"type_id": 4, "average_price": 99},
      {"type_id": 5, "average_price": -2},
      {"type_id": 99, "average_price": 3},
      {"type_id": 18446744073709551615, "average_price": 3}])"));
  // 1 has an average of 0, and its adjusted price isn't used in its place; 2 has no average, so
  // its adjusted 10 is. For 4 the first entry wins, 8 over 99. The negative 5 is dropped, 3 and 6
  // aren't listed, and 99 wasn't asked for. The last id is too large for a signed 64-bit integer
  // and is passed over without spoiling the rest.
  EXPECT_EQ(unit_prices({1, 2, 3, 4, 5, 6}), (PriceMap{{2, 10.0}, {4, 8.0}}));
  // An answer with a member of another kind than ESI sends prices nothing.
  for (const char* element : {R"({"type_id": 3, "average_price": "7", "adjusted_price": 6})",
                              R"({"type_id": 4.0, "average_price": 5})", R"("junk")"}) {
    esi.on("GET", "/markets/prices",
           FakeReply::json(std::string(R"([{"type_id": 2, "adjusted_price": 10}, )") + element + "]"));
    // Type 2 is well formed and would be worth 10, but one bad member discards the whole answer.
    // An id written as 4.0 is bad too, being no integer.
    EXPECT_TRUE(unit_prices({2, 3, 4}).empty()) << element;
  }

  fuzz.clear_log();
  EXPECT_TRUE(unit_prices({}).empty());
  EXPECT_TRUE(unit_buy_prices({}).empty());
  EXPECT_EQ(fuzz.total(), 0);
}

TEST_F(PricesTest, UsesTheMarketHubStation) {
  ASSERT_TRUE(set_market_hub(60011866));
  fuzz.on("GET", "/aggregates/", FakeReply::json(json{{"34", record("1", "5", "0", "0")}}.dump()));
  EXPECT_EQ(unit_prices({34}), (PriceMap{{34, 5.0}}));
  EXPECT_EQ(fuzz.requests()[0].param("station"), "60011866");
  EXPECT_EQ(esi.total(), 0);  // every type priced: no fallback
}

// Each fee is settled on its own: the setting's number, then the hub's cached fee if the database
// is the default one, then a fixed 1.5 for the broker or 3.375 for the tax.
TEST_F(PricesTest, TraderFeesFromTheSettingAndTheHub) {
  const auto cache = core::open_static_cache();
  const auto default_db = core::user_db_path();
  test::TempDir other("kestrin-fees");
  const auto other_db = other / "other.db";

  // Both members set: the hub's fees are never asked (no cache entry appears, no ESI request).
  ASSERT_TRUE(core::set_setting(default_db, "trader_fees", json{{"broker_pct", 1}, {"sales_tax_pct", 2.5}}));
  EXPECT_EQ(load_trader_fees(default_db), (TraderFees{1.0, 2.5}));
  // The star unwraps the read's result; what is tested is whether an entry was found.
  EXPECT_FALSE(*core::ttl_get(cache, "trader_fees:60003760"));

  // Only broker_pct: the tax comes from the hub's cached fees ...
  ASSERT_TRUE(core::set_setting(default_db, "trader_fees", json{{"broker_pct", 1.0}}));
  ASSERT_TRUE(core::ttl_put(cache, "trader_fees:60003760", json{{"broker_pct", 2.0}, {"sales_tax_pct", 4.0}}, 60));
  EXPECT_EQ(load_trader_fees(default_db), (TraderFees{1.0, 4.0}));
  // ... or is 3.375 when the hub has none (a cached null, or an entry missing a member).
  ASSERT_TRUE(core::ttl_put(cache, "trader_fees:60003760", json(nullptr), 60));
  EXPECT_EQ(load_trader_fees(default_db), (TraderFees{1.0, 3.375}));
  ASSERT_TRUE(core::ttl_put(cache, "trader_fees:60003760", json{{"broker_pct", 2.0}}, 60));
  EXPECT_EQ(load_trader_fees(default_db), (TraderFees{1.0, 3.375}));
  EXPECT_EQ(esi.total(), 0);

  // Another database: a text is no number, and the hub is not asked.
  ASSERT_TRUE(core::set_setting(other_db, "trader_fees", json{{"broker_pct", "1.0"}, {"sales_tax_pct", 2}}));
  ASSERT_TRUE(core::ttl_put(cache, "trader_fees:60003760", json{{"broker_pct", 0.5}, {"sales_tax_pct", 0.5}}, 60));
  // The text "1.0" gives way to the fixed 1.5, and the cached 0.5 isn't used although it is there.
  EXPECT_EQ(load_trader_fees(other_db), (TraderFees{1.5, 2.0}));
  ASSERT_TRUE(core::set_setting(other_db, "trader_fees", json("nonsense")));
  EXPECT_EQ(load_trader_fees(other_db), (TraderFees{1.5, 3.375}));
}

// A pilot store with one stored, still valid access token per pilot.
void write_pilots(const std::vector<core::Character>& pilots) {
  // Removing the file first leaves exactly the given pilots; otherwise those of an earlier call
  // would stay beside them.
  std::filesystem::remove(core::config().characters_path);
  auto store = core::open_characters();
  ASSERT_TRUE(store) << store.error().text();
  core::CharacterStore s = *store;
  for (auto c : pilots) {
    // The id in the token lets a test tell from the Authorization header whose token was sent. The
    // late expiry keeps a refresh from being due.
    c.access_token = "token-" + std::to_string(c.character_id);
    c.expires_at = 4'000'000'000.0;
    core::upsert_character(s, c);
  }
  auto saved = core::save_characters(s);
  ASSERT_TRUE(saved) << saved.error().text();
}

// The access token and expiry are left unset here: write_pilots fills them in, while a test that
// needs an expired token sets its own.
core::Character pilot(std::int64_t id, const std::string& name, const std::string& role, bool main) {
  core::Character c;
  c.character_id = id;
  c.name = name;
  c.refresh_token = "refresh";
  c.owner_hash = "hash";
  c.role = role;
  c.main = main;
  return c;
}

// The pilot with the trader role is chosen over the main one, and then no note is needed.
TEST_F(PricesTest, FeesFromTheTradingPilot) {
  write_pilots({pilot(7, "Main Pilot", "", true), pilot(8, "Trader Pilot", "trader", false)});
  esi.on("GET", "/characters/8/skills",
         FakeReply::json(
             R"({"skills":[{"skill_id":3446,"trained_skill_level":5},{"skill_id":16622,"trained_skill_level":5},
                                       {"skill_id":3443}]})"));
  esi.on(
      "GET", "/characters/8/standings",
      FakeReply::json(
          R"([{"from_id":500004,"standing":10},{"from_id":1000120,"standing":10.0},{"from_id":500001,"standing":-5}])"));
  esi.on("POST", "/universe/ids",
         FakeReply::json(R"({"inventory_types":[{"id":3446,"name":"Broker Relations"},{"id":16622,"name":"Accounting"},
                                                {"id":3443,"name":"Trade"},{"id":1,"name":"Other"}]})"));
  const auto dodixie = domain::hub_by_station(60011866);
  auto report = fees_from_esi(dodixie);
  EXPECT_EQ(report.pilot_name, "Trader Pilot");
  EXPECT_TRUE(report.notes.empty());
  EXPECT_TRUE(report.resolved);
  EXPECT_DOUBLE_EQ(report.fees.broker_pct, 1.0);
  // load_trader_fees also falls back to 3.375, so resolved, not this figure, shows that the fees
  // were really worked out.
  EXPECT_DOUBLE_EQ(report.fees.sales_tax_pct, 3.375);
  EXPECT_EQ(report.fees.order_slots, 5);  // a skill given without its level counts as 0
  EXPECT_EQ(esi.requests("GET", "/characters/8/skills")[0].header("Authorization"), "Bearer token-8");

  // hub_trade_fees works them out once and then answers from the cache.
  auto fees = hub_trade_fees(dodixie);
  ASSERT_TRUE(fees);
  EXPECT_DOUBLE_EQ(fees->broker_pct, 1.0);
  esi.clear_log();
  // ESI's own response cache is emptied too, so that no request at all can only mean the stored
  // fees were used.
  core::clear_esi_response_cache();
  EXPECT_TRUE(hub_trade_fees(dodixie));
  EXPECT_EQ(esi.total(), 0);
}

// Goes through the notes for a missing trader, a missing main pilot, a refused read and a failed
// refresh, and checks that unresolved fees are remembered as well.
TEST_F(PricesTest, FeesNotesAndACachedFailure) {
  write_pilots({pilot(7, "Main Pilot", "", true)});
  esi.on("GET", "/characters/7/skills", FakeReply::json(R"({"skills":[]})"));
  esi.on("GET", "/characters/7/standings", FakeReply::json("[]"));
  esi.on("POST", "/universe/ids", FakeReply::json(R"({"error":"down"})", 500));
  const auto jita = domain::TRADE_HUBS[0];
  auto report = fees_from_esi(jita);
  EXPECT_EQ(report.notes, (std::vector<std::string>{"No trader set: fees follow Main Pilot's skills."}));
  // Skills and standings were read, but the lookup of ids by name failed, so the report is
  // unresolved and its fees are those of empty skills and standings.
  EXPECT_FALSE(report.resolved);
  EXPECT_EQ(report.fees, domain::trade_fee_model({}, {}, jita));

  // Unresolved: a null is cached and no new attempt is made while it lives.
  EXPECT_FALSE(hub_trade_fees(jita));
  // A stored null differs from no entry: it makes the next call return nothing without asking ESI.
  EXPECT_TRUE((*core::ttl_get(core::open_static_cache(), "trader_fees:60003760"))->is_null());
  esi.clear_log();
  EXPECT_FALSE(hub_trade_fees(jita));
  EXPECT_EQ(esi.total(), 0);

  write_pilots({pilot(9, "Nobody", "", false)});
  EXPECT_EQ(fees_from_esi(jita).notes,
            (std::vector<std::string>{"No trader set: fees assume an untrained character."}));
  esi.on("GET", "/characters/9/skills", FakeReply::json("{}", 403));
  write_pilots({pilot(9, "Nobody", "trader", false)});
  auto failed = fees_from_esi(jita);
  EXPECT_EQ(failed.pilot_name, "Nobody");
  EXPECT_EQ(failed.notes,
            (std::vector<std::string>{"Couldn't read Nobody's trade skills: ESI 403 on /characters/9/skills: {}. Fees "
                                      "assume an untrained character."}));

  // A refresh that failed a moment ago names the pilot itself: the note names her once.
  core::clear_refresh_failures();
  auto due = pilot(9, "Nobody", "trader", false);
  // With no access token and an expiry in the past, reading the skills needs a refresh first. The
  // first fees_from_esi call makes that refresh fail, and the second meets the remembered failure,
  // whose text is checked.
  due.access_token.clear();
  due.expires_at = 1.0;  // a refresh is due, and EVE SSO isn't there
  test::store_pilots({due});
  (void)fees_from_esi(jita);
  EXPECT_EQ(fees_from_esi(jita).notes,
            (std::vector<std::string>{"Couldn't read the trade skills: EVE SSO failed for Nobody just now; retrying "
                                      "shortly. Fees assume an untrained character."}));
  // The remembered failure outlives this test unless it is cleared.
  core::clear_refresh_failures();
}

}  // namespace
}  // namespace kestrin::app
