/*
 * Checks the page that compares one item's prices across the trade hubs, as HTML text, with fake
 * ESI and Fuzzwork servers behind it. Orders and daily history come from ESI; Fuzzwork is asked
 * when the orders fail, and the page has to say which of the two failed and how. Tests set up the
 * servers, render the page and search it for exact fragments. ESI answers, Fuzzwork answers and
 * the item index are kept between renders, so a test that changes what lies behind them has to
 * clear them before it renders again.
 */
#include "app/market/market_hubs_page.hpp"
#include "app/readmodel/readmodel_prices.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/html.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/sde/sde_schema.hpp"
#include "fixtures/universe_fixture.hpp"
#include "market_test_kit.hpp"
#include "support/esi_hold.hpp"
#include "support/log_capture.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::order_json;

class MarketHubsTest : public test::MarketTest {
 protected:
  // Region -> its orders of the type (nothing: the request fails), and every region's history.
  void serve_markets(std::map<std::string, json> books) {
    // History is answered before the order books are looked up, so a region whose orders fail
    // still has a last day and a volume. A region with an empty array answers normally and has no
    // orders, which the page shows differently from a failure.
    esi.handle("GET", "/markets/*", [books = std::move(books)](const test::LoggedRequest& r) {
      // "/markets/" is 9 characters long and a region id has 8 digits, so
      // "/markets/10000002/orders" gives "10000002".
      const std::string region = r.path.substr(9, 8);
      if (r.path.ends_with("/history")) {
        json days = test::history_json(3, 5.25, 300, 5.5, 5.0);
        // Today's entry has no trades, so the last day shown has to be yesterday's. The three real
        // days of 300 make 900 units, which over 30 days is the 30 a day expected in the table.
        days.push_back({{"date", core::today_utc()}, {"average", 0}, {"volume", 0}});  // skipped: no trades
        return FakeReply::json(days.dump());
      }
      auto it = books.find(region);
      if (it == books.end()) return FakeReply::json(R"({"error":"down"})", 500);
      return FakeReply::json(it->second.dump());
    });
    // The name contains markup characters, so the page shows whether it escapes names that come
    // from ESI.
    esi.on("POST", "/universe/names", FakeReply::json(R"([{"id":34,"name":"Trit<&\"anium"}])"));
  }
  // Fuzzwork tracks Jita only: a sell at 5.00 and a buy at 4.50.
  void serve_jita_aggregates() {
    // The sell side has its numbers as strings and the buy side as plain numbers, and both have to
    // be read. Other stations get an empty object, which is a good answer without prices and so
    // means that the hub isn't tracked, not that Fuzzwork failed.
    fuzz.handle("GET", "/aggregates/", [](const test::LoggedRequest& r) {
      if (r.param("station") != "60003760") return FakeReply::json("{}");
      return FakeReply::json(R"({"34":{"sell":{"min":"5.00","orderCount":"3"},"buy":{"max":4.5,"orderCount":2}}})");
    });
  }
};

TEST_F(MarketHubsTest, FuzzworkStandsInWhenEsiOrdersFail) {
  // No region has an order book, so each order request answers 500 while the histories still
  // arrive.
  serve_markets({});
  serve_jita_aggregates();
  test::ScopedLogCapture log;
  const std::string page = render_market_type_page("", true, 34);
  EXPECT_NE(page.find("<p class=\"warnc small\">ESI's market orders aren't answering (CCP's side), so Sell and Buy "
                      "come from Fuzzwork where it has them (Jita and Amarr only)."),
            std::string::npos);
  // All regions serve the same history, so this cell is the same in each hub's row. Its date is
  // worked out from today, as the served history ends yesterday.
  const std::string last_day =
      "<span title=\"Average trade price on " + domain::date_minus_days(core::today_utc(), 1) +
      ", low 5.00 – high 5.50 (whole region)\"><button type=\"button\" class=\"mini\" data-copy=\"5.25\" title=\"Copy "
      "the last day's average\">5.25</button></span>";
  EXPECT_NE(page.find("<tr><td>Jita</td><td class=\"num\"><button type=\"button\" class=\"mini\" data-copy=\"5.00\" "
                      "title=\"Copy the sell price\">5.00</button></td><td class=\"num\"><button type=\"button\" "
                      "class=\"mini\" data-copy=\"4.50\" title=\"Copy the buy price\">4.50</button></td><td "
                      "class=\"num\">" +
                      last_day + "</td><td class=\"num\">30</td></tr>"),
            std::string::npos)
      << page;
  const std::string no_data =
      "<span class=\"muted\" title=\"ESI is down and Fuzzwork doesn't track this hub: see Last day\">no data</span>";
  EXPECT_NE(page.find("<tr><td>Dodixie</td><td class=\"num\">" + no_data + "</td><td class=\"num\">" + no_data +
                      "</td><td class=\"num\">" + last_day),
            std::string::npos);
  EXPECT_NE(page.find("<h3>Trit&lt;&amp;&quot;anium</h3><p>no haul</p>"), std::string::npos);  // only Jita has prices
  // Counts the warnings for one hub: the failed orders have to be logged once, not once for each
  // try or each side of the book.
  int warned = 0;
  for (const auto& line : log.lines()) warned += line.starts_with("WARN kestrin::market: Hek orders for 34: ESI 500");
  EXPECT_EQ(warned, 1);
}

// ESI gave no answer with an error status: the page doesn't put that on CCP, and says what
// happened instead: a refused connection or silence (check this machine's link), or ESI's hold.
TEST_F(MarketHubsTest, NoAnswerFromEsiIsNotCcpsSide) {
  struct Case {
    std::string what;
    std::string notice;  // the notice over the table, up to its last sentence
    std::string no_data_title;
  };
  // This hint belongs to the cases where no connection or no answer came about. A hold is ESI's
  // own request to wait, so its notice goes without the hint.
  const std::string link = " (check this machine's connection, firewall or proxy)";
  const std::string from_fuzzwork = ", so Sell and Buy come from Fuzzwork where it has them (Jita and Amarr only).";
  const Case cases[] = {
      {"refused", "ESI refused the connection" + link + from_fuzzwork,
       "ESI refused the connection and Fuzzwork doesn't track this hub"},
      // The page's time is up before Fuzzwork is asked: it says so of Fuzzwork too.
      {"silent",
       "ESI didn't answer within 1 s" + link + ", and Fuzzwork didn't answer within 1 s, so Sell and Buy aren't known.",
       "ESI didn't answer within 1 s and Fuzzwork didn't answer within 1 s"},
      {"held", "ESI asked the program to slow down for 51 s" + from_fuzzwork,
       "ESI asked the program to slow down for 51 s and Fuzzwork doesn't track this hub"},
  };
  serve_jita_aggregates();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An answer kept from an earlier case would hide the failure that this one sets up.
    core::clear_esi_response_cache();
    forget_fuzzwork_answers();  // each case is a first view
    // Declared outside the if so that the changed addresses last until the end of this pass; the
    // optional stays empty in the cases that use the normal servers.
    std::optional<test::ScopedEndpoints> gone;
    if (c.what == "refused") {
      gone.emplace(std::map<std::string, std::string>{{"esi", test::closed_port_url()}, {"fuzzwork", fuzz.url()}});
    }
    if (c.what == "silent") {
      esi.handle("GET", "/markets/*", [](const test::LoggedRequest&) {
        auto late = FakeReply::json("[]");
        // Five seconds is well past the page's limit of one, so the limit ends the wait and not
        // the reply.
        late.delay = std::chrono::seconds(5);
        return late;
      });
    }
    if (c.what == "held") {
      ASSERT_TRUE(test::hold_esi_requests(esi));  // every request held for 51 s
    }
    std::string page;
    {
      // Waits between tries are skipped, while the page's own limit of 1,000 ms stays real; it is
      // the "1 s" in the expected texts. Both end with this block, before the checks.
      core::ScopedSleeper no_waits{[](std::chrono::milliseconds) {}};
      core::PageDeadlineScope deadline(std::make_shared<core::EsiDeadline>(std::chrono::milliseconds(1000)));
      page = render_market_type_page("", true, 34);
    }
    // The hold isn't tied to the server or the page, so without this it would go on blocking ESI
    // requests in later tests.
    core::forget_esi_error_limit_wait();
    EXPECT_EQ(page.find("CCP's side"), std::string::npos) << page;
    // The expected notice goes through the same escaping as the page, since it contains
    // apostrophes.
    EXPECT_NE(page.find("<p class=\"warnc small\">" + html_escape(c.notice) +
                        " Last day is the latest daily average trade price, region-wide.</p>"),
              std::string::npos)
        << page;
    // Fuzzwork stands in where it has the hub (a silent ESI leaves it no time on this page).
    if (c.what != "silent") {
      EXPECT_NE(page.find("<tr><td>Jita</td><td class=\"num\"><button type=\"button\" class=\"mini\" "
                          "data-copy=\"5.00\""),
                std::string::npos);
    }
    EXPECT_NE(page.find("<tr><td>Dodixie</td><td class=\"num\"><span class=\"muted\" title=\"" +
                        html_escape(c.no_data_title) + ": see Last day\">no data</span>"),
              std::string::npos)
        << page;
  }
}

// A history that couldn't be read gives no last day, no volume of 0 and no "not enough
// history": the hub's row reads "-", and a note says why; a hub ESI has no history for reads 0.
TEST_F(MarketHubsTest, AHistoryThatCouldntBeReadIsUnknownNotNone) {
  // The two exact paths have to be tested before the general history rule, which would match them
  // as well. Every region gets the same sell order, placed at the Jita station, so it counts for
  // Jita and leaves the other hubs without a price.
  esi.handle("GET", "/markets/*", [](const test::LoggedRequest& r) {
    if (r.path == "/markets/10000002/history") return FakeReply::json(R"({"error":"Internal Server Error"})", 500);
    if (r.path == "/markets/10000043/history") return FakeReply::json(R"({"error":"Type not found!"})", 404);
    if (r.path.ends_with("/history")) return FakeReply::json(test::history_json(3, 5.25, 300, 5.5, 5.0).dump());
    return FakeReply::json(json::array({order_json(1, 34, 5.0, false, 9)}).dump());
  });
  const std::string page = render_market_type_page("", true, 34);
  EXPECT_NE(page.find("<p class=\"bad small\">Jita history: ESI 500 on /markets/10000002/history: Internal Server "
                      "Error</p>"),
            std::string::npos)
      << page;
  // A plain hyphen stands for a value that couldn't be read. The long dash in Amarr's row below
  // stands for one that is known not to exist.
  EXPECT_NE(page.find("</td><td class=\"num\">-</td><td class=\"num\">-</td></tr>"), std::string::npos) << page;
  EXPECT_EQ(page.find("Not enough trading history"), std::string::npos) << "Jita is the user's hub";
  EXPECT_NE(page.find("<tr><td>Amarr</td><td class=\"num\">—</td><td class=\"num\">—</td><td class=\"num\">—</td>"
                      "<td class=\"num\">0</td></tr>"),
            std::string::npos)
      << "ESI has no history of it there";
  // ESI's 404 means that the item has no history there, so it is no failure and gets no note.
  EXPECT_EQ(page.find("Amarr history"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>Dodixie</td>"), std::string::npos);
  EXPECT_EQ(page.find("Dodixie history"), std::string::npos);
}

TEST_F(MarketHubsTest, SpreadRowsAndTheUsersHubChart) {
  // The best haul buys at Jita's 5.0 and sells to Amarr's bid of 5.5: (5.5 - 5.0) / 5.0 = 10%. The
  // order at 1.0 would make it 450% if orders away from the hub station were counted.
  serve_markets({
      {"10000002", json::array({order_json(1, 34, 5.0, false, 9), order_json(2, 34, 4.0, true, 9),
                                order_json(3, 34, 1.0, false, 9, 60003761)})},  // not at the hub station
      {"10000043",
       json::array({order_json(4, 34, 6.0, false, 9, 60008494), order_json(5, 34, 5.5, true, 9, 60008494)})},
      {"10000032", json::array()},
      {"10000030", json::array()},
      {"10000042", json::array()},
  });
  // With Hek as the user's hub the chart has to cover its region, Metropolis, even though the
  // prices that matter here are at Jita and Amarr.
  ASSERT_TRUE(set_market_hub(60005686));
  std::string page = render_market_type_page("trit", true, 34);
  EXPECT_NE(page.find("<p>10.0% before fees</p>"), std::string::npos) << page;
  EXPECT_EQ(page.find("warnc"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>Dodixie</td><td class=\"num\">—</td><td class=\"num\">—</td>"), std::string::npos);
  EXPECT_NE(page.find("30 days in Metropolis"), std::string::npos);
  EXPECT_LT(page.find("30 days in Metropolis"), page.find("<table><thead>"));
  // ESI answered for every hub, empty books included, so Fuzzwork isn't asked at all.
  EXPECT_EQ(fuzz.total(), 0);

  // The cheapest ask and the best bid at one hub: nothing to haul.
  core::clear_esi_response_cache();
  serve_markets({
      {"10000002", json::array({order_json(1, 34, 5.0, false, 9), order_json(2, 34, 5.5, true, 9)})},
      {"10000043",
       json::array({order_json(4, 34, 6.0, false, 9, 60008494), order_json(5, 34, 5.0, true, 9, 60008494)})},
      {"10000032", json::array()},
      {"10000030", json::array()},
      {"10000042", json::array()},
  });
  page = render_market_type_page("", true, 34);
  EXPECT_NE(page.find("<p>no haul</p>"), std::string::npos);
}

TEST_F(MarketHubsTest, SearchFormAndNoType) {
  // Compares the whole page, including the blank lines where a notice and a table would go, so a
  // change to the template's spacing shows up here.
  EXPECT_EQ(render_market_type_page("", false, 0),
            "<section class=\"panel\"><header><h2>Market hubs</h2></header><div class=\"scroll\">\n        <form "
            "method=\"get\" action=\"/market\"><input name=\"q\" value=\"\" placeholder=\"Item name\">\n  "
            "      <button class=\"btn sm\">Find</button></form>\n        \n        \n "
            "       </div></section>");
  EXPECT_NE(render_market_type_page("a\"<b", false, 0).find("<input name=\"q\" value=\"a&quot;&lt;b\""),
            std::string::npos);
  // Has to be checked before the next render, which names a type and so would turn to ESI.
  EXPECT_EQ(esi.total(), 0);
  auto c = core::config();
  // Blanks the contact and leaves the other two settings as they were, so the missing contact is
  // what stops the request.
  core::apply_access_settings(c.client_id, "", c.callback_url);
  EXPECT_NE(render_market_type_page("", true, 34)
                .find("<p class=\"bad\">Couldn't reach ESI. EVE_CONTACT is unset. Open /access and save a contact "
                      "email or URL.</p>"),
            std::string::npos);
}

// A search that finds nothing says so and why, in place of an empty table: no star map yet, a
// query too short, or no item of that name.
TEST_F(MarketHubsTest, ASearchThatFindsNothingSaysWhy) {
  // The expected text is already in escaped form. The query " T " has three characters but one
  // letter, so spaces at the ends don't count towards the minimum of two.
  struct Case {
    const char* query;
    bool star_map;
    std::string said;
  };
  const Case cases[] = {
      {"Tritanium", false, "The star map isn't loaded yet, so no item can be found by name."},
      {"Zzyzx <b>", true, "No item matches &quot;Zzyzx &lt;b&gt;&quot;."},
      {" T ", true, "Type at least two characters to search the items."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The file is removed first in each pass, so a case without a star map doesn't inherit the one
    // before. The index is then forgotten, because it could still find items from an earlier file.
    std::filesystem::remove(core::universe_db_path());
    if (c.star_map) test::write_universe_fixture(core::universe_db_path(), "universe_lookups.sql");
    forget_market_type_index();
    const std::string page = render_market_type_page(c.query, false, 0);
    EXPECT_NE(page.find("<p class=\"muted\">" + c.said), std::string::npos) << page;
    EXPECT_EQ(page.find("<table"), std::string::npos) << page;
  }
  // Leaves neither the file nor an index built from it for the tests that follow.
  std::filesystem::remove(core::universe_db_path());
  forget_market_type_index();
}

// ESI's orders failed and so did Fuzzwork, which would have stood in: the notice and every
// hub's "no data" name Fuzzwork's own failure (never "doesn't track this hub").
TEST_F(MarketHubsTest, FuzzworksOwnFailureIsNamedWhereItsPricesAreMissing) {
  // The two cases swap the roles: one has ESI answer with an error and Fuzzwork unreachable, the
  // other the reverse. The wording has to follow each service's own kind of failure.
  struct Case {
    std::string what;
    std::string notice;
    std::string no_data_title;
  };
  const Case cases[] = {
      {"ESI 500, Fuzzwork refused",
       "ESI's market orders aren't answering (CCP's side), and Fuzzwork refused the connection, so Sell and Buy "
       "aren't known.",
       "ESI is down and Fuzzwork refused the connection: see Last day"},
      {"ESI refused, Fuzzwork answered 503",
       "ESI refused the connection (check this machine's connection, firewall or proxy), and Fuzzwork answered 503, "
       "so Sell and Buy aren't known.",
       "ESI refused the connection and Fuzzwork answered 503: see Last day"},
  };
  core::ScopedSleeper no_waits{[](std::chrono::milliseconds) {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::clear_esi_response_cache();
    std::optional<test::ScopedEndpoints> gone;
    // The start of the case's name chooses the setup, so renaming a case can switch it to the
    // other branch.
    if (c.what.starts_with("ESI 500")) {
      serve_markets({});
      // Both addresses are given each time; the service that should still answer keeps its own
      // server's address.
      gone.emplace(std::map<std::string, std::string>{{"esi", esi.url()}, {"fuzzwork", test::closed_port_url()}});
    } else {
      fuzz.on("GET", "/aggregates/", FakeReply::json(R"({"error":"busy"})", 503));
      gone.emplace(std::map<std::string, std::string>{{"esi", test::closed_port_url()}, {"fuzzwork", fuzz.url()}});
    }
    const std::string page = render_market_type_page("", true, 34);
    EXPECT_NE(page.find("<p class=\"warnc small\">" + html_escape(c.notice) + " Last day is the latest daily "),
              std::string::npos)
        << page;
    // Jita is a hub Fuzzwork tracks and Dodixie one it doesn't. After a failure that difference
    // can't be known from its answer, so both rows have to give the same reason.
    for (const char* hub : {"Jita", "Dodixie"}) {
      EXPECT_NE(page.find(fmt::format("<tr><td>{}</td><td class=\"num\"><span class=\"muted\" title=\"{}\">no "
                                      "data</span>",
                                      hub, html_escape(c.no_data_title))),
                std::string::npos)
          << hub;
    }
    EXPECT_EQ(page.find("doesn't track this hub"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrin::app
