/*
 * Checks how check_sell_speeds turns the market histories of many types into sales speeds. It asks
 * the fake ESI for one history per type, reports progress through a callback and returns an entry
 * for those that have traded. The access settings decide whether there is an ESI client at all;
 * without a contact there is none, and the result is empty.
 */
#include "app/market_data/sell_speeds.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

#include "app/industry/industry_test_kit.hpp"
#include "app/market_data/market_readers.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "domain/dates.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;

// The dates count back from today, 3 days ago to yesterday with the oldest first. Fixed dates
// would in time drop out of the period that counts as recent.
json history_in_window() {
  const std::string today = core::today_utc();
  json days = json::array();
  for (int i = 3; i >= 1; --i) {
    days.push_back({{"date", domain::date_minus_days(today, i)},
                    {"average", 10.0},
                    {"volume", 30},
                    {"highest", 11.0},
                    {"lowest", 9.0},
                    {"order_count", 4}});
  }
  return days;
}

class SellSpeedTest : public test::IndustryTest {};

// Without a client no worker takes a type: every history counts as unread, and the note says why.
TEST_F(SellSpeedTest, WithoutAClientEveryHistoryIsUnreadWithTheCause) {
  const auto c = core::config();
  // The contact is blanked for this one call and put back from the copy right after it, before the
  // checks, because the settings are shared by the whole program.
  core::apply_access_settings(c.client_id, "", c.callback_url);
  std::size_t unread = 0;
  std::string why;
  const auto speeds = check_sell_speeds({34, 35, 36}, nullptr, &unread, &why);
  core::apply_access_settings(c.client_id, c.contact, c.callback_url);
  EXPECT_TRUE(speeds.empty());
  EXPECT_EQ(unread, 3u);
  EXPECT_EQ(unread_histories_note(unread, "they show no sales a day", why),
            "Couldn't read the market history of 3 items; they show no sales a day. ESI: EVE_CONTACT is unset. Open "
            "/access and save a contact email or URL.");
  EXPECT_EQ(esi.total(), 0);
}

TEST_F(SellSpeedTest, EachTypeOnceWithProgressEveryFiftyDone) {
  const std::string recent = history_in_window().dump();
  esi.handle("GET", "/markets/10000002/history", [recent](const test::LoggedRequest& r) {
    // The ids run from 1000 to 1119 and the even half has traded, hence 60 speeds. An odd type is
    // read successfully but gets no entry, which isn't the same as unread.
    const auto type = std::stoll(r.param("type_id").value_or("0"));
    return FakeReply::json(type % 2 == 0 ? recent : "[]");  // odd types have not traded
  });
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(1000 + i);
  std::mutex lines_mutex;
  std::multiset<std::string> lines;
  // A line counts the types done: at least that many histories were asked for by then.
  auto speeds = check_sell_speeds(ids, [&](const std::string& line) {
    // The callback may be called from several workers at once, so the set needs the lock.
    std::lock_guard lock(lines_mutex);
    lines.insert(line);
    // Reads the number after the ellipsis: from "… 50 / 120" stoul takes 50 and stops at the
    // space.
    const auto count = std::stoul(line.substr(line.find("… ") + std::string("… ").size()));
    EXPECT_GE(esi.count("GET", "/markets/10000002/history"), static_cast<int>(count)) << line;
  });
  // A multiset ignores the order of arrival but would show a line sent twice. 120 types give lines
  // at 50 and 100, with none for the end.
  EXPECT_EQ(lines, (std::multiset<std::string>{"Checking how fast items sell in Jita… 50 / 120",
                                               "Checking how fast items sell in Jita… 100 / 120"}));
  EXPECT_EQ(speeds.size(), 60u);
  EXPECT_TRUE(speeds.contains(1000));
  EXPECT_FALSE(speeds.contains(1001));
  std::map<std::string, int> asked;
  for (const auto& r : esi.requests("GET", "/markets/10000002/history")) ++asked[r.param("type_id").value_or("")];
  // The map counts requests by type: 120 entries of 1 each show that no worker skipped a type or
  // took another's.
  EXPECT_EQ(asked.size(), 120u);
  for (const auto& [type, count] : asked) EXPECT_EQ(count, 1) << type;

  // The hub's region comes from the market hub preference; an empty list asks nothing.
  int calls = 0;
  EXPECT_TRUE(check_sell_speeds({}, [&](const std::string&) { ++calls; }).empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(SellSpeedTest, NoClientMeansNoSpeeds) {
  auto c = core::config();
  core::apply_access_settings(c.client_id, "", c.callback_url);  // no contact: no ESI client
  // Called without the two outputs for the unread count and the cause: both are optional, and a
  // missing client still just gives an empty result.
  EXPECT_TRUE(check_sell_speeds({34, 35}, nullptr).empty());
  EXPECT_TRUE(esi.requests().empty());
}

}  // namespace
}  // namespace kestrin::app
