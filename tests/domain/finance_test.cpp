/*
 * Feeds small hand-made ledgers to the finance code and checks what is booked, in which period and
 * for which pilot. Journal rows and trades go in through one set of inputs with a fixed day, so no
 * result depends on the clock. Sales are matched to earlier purchases, and the same matching is
 * compared with a slow, literal version of the rule on random lists. Other tests follow matched
 * sales into fees, built goods into industry profit, and daily worth into a series. Purchases must
 * stand before the sales they cover, because matching walks the list in order.
 */
#include "domain/finance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

namespace kestrin::domain {
namespace {

// Row dates are compared with this as text, so they need the same year-month-day order and zero
// padding.
constexpr const char* TODAY = "2026-03-31";

// The type defaults to one shared number, so rows match each other unless a test asks for another
// type.
TransactionRow buy(const char* date, std::int64_t who, std::int64_t qty, double price, std::int64_t type = 34) {
  return {date, who, type, qty, price, true};
}
TransactionRow sell(const char* date, std::int64_t who, std::int64_t qty, double price, std::int64_t type = 34) {
  return {date, who, type, qty, price, false};
}
// The two ids at the end are the parties of a transfer. They stay 0 for entries where no parties
// matter.
JournalRow entry(const char* date, std::int64_t who, const char* ref_type, double amount, std::int64_t first = 0,
                 std::int64_t second = 0) {
  return {date, who, ref_type, amount, first, second};
}

// Two stored pilots by default; a test that depends on who is stored passes its own list, which
// may be empty. The broker fee is a fraction, 0.015 being 1.5 percent.
FinanceInputs inputs(std::vector<FinancePilot> pilots = {{"Ann", 1, "Main"}, {"Bo", 2, ""}}) {
  FinanceInputs in;
  in.pilots = std::move(pilots);
  in.today = TODAY;
  in.broker_fee = 0.015;
  return in;
}

// A label that doesn't exist throws here instead of giving an empty result that could pass for a
// window without flows.
const FinanceFlows& window(const FinanceSummary& s, const char* label) { return s.windows.at(label); }

// Money moved between two listed pilots books nothing, in either direction. The same donation with
// no pilots listed is other income, because neither party is then known as one's own. Fees and tax
// are kept as positive amounts paid, while spending keeps its minus sign.
TEST(FinanceJournal, BookingByRefType) {
  struct Case {
    const char* name;
    JournalRow row;
    std::vector<FinancePilot> pilots;
    // Fields not named in a case are zero and the whole struct is compared, so an amount booked in
    // a second category as well fails the case.
    FinanceFlows want;
  } cases[] = {
      {"own donation", entry(TODAY, 1, "player_donation", 1000, 1, 2), {{"Ann", 1, ""}, {"Bo", 2, ""}}, {}},
      {"own withdrawal",
       entry(TODAY, 1, "corporation_account_withdrawal", -50, 2, 1),
       {{"Ann", 1, ""}, {"Bo", 2, ""}},
       {}},
      {"donation from outside",
       entry(TODAY, 1, "player_donation", 500, 99, 1),
       {{"Ann", 1, ""}, {"Bo", 2, ""}},
       {.other_income = 500}},
      {"donation to outside", entry(TODAY, 1, "player_donation", -200, 1, 99), {{"Ann", 1, ""}}, {.spending = -200}},
      {"no pilots listed", entry(TODAY, 1, "player_donation", 1000, 1, 2), {}, {.other_income = 1000}},
      {"broker fee", entry(TODAY, 1, "brokers_fee", -1000), {}, {.broker_paid = 1000}},
      {"sales tax", entry(TODAY, 1, "transaction_tax", -45), {}, {.tax_paid = 45}},
      {"bounty", entry(TODAY, 1, "bounty_prizes", 300), {}, {.missions = 300}},
      {"mission bonus", entry(TODAY, 1, "agent_mission_time_bonus_reward", 30), {}, {.missions = 30}},
      {"market transaction", entry(TODAY, 1, "market_transaction", 9e9), {}, {}},
      {"escrow", entry(TODAY, 1, "market_escrow", -9e9), {}, {}},
      {"anything else, zero", entry(TODAY, 1, "insurance", 0), {}, {}},
  };
  for (const auto& c : cases) {
    FinanceInputs in = inputs(c.pilots);
    // One row per run, so nothing in the result can come from another case.
    in.journal = {c.row};
    const FinanceSummary s = analyze_finances(in);
    EXPECT_EQ(window(s, "Today"), c.want) << c.name;
    EXPECT_EQ(window(s, "All time"), c.want) << c.name;
  }
}

// Each amount is a different power of ten, so the digits of a sum tell which rows it holds: 110100
// is the rows of 10000, 100000 and 100.
TEST(FinanceWindows, BoundsAndPilotFlows) {
  FinanceInputs in = inputs();
  in.journal = {entry("2026-03-01T23:59:59Z", 1, "bounty_prizes", 1),     // 30 days ago
                entry("2026-03-02T00:00:00Z", 1, "bounty_prizes", 10),    // 29 days ago
                entry("2026-03-25T10:00:00Z", 2, "bounty_prizes", 100),   // 6 days ago
                entry("2026-03-24T10:00:00Z", 2, "bounty_prizes", 1000),  // 7 days ago
                entry("2026-03-31T08:00:00Z", 1, "bounty_prizes", 10000),
                entry("2026-04-05T08:00:00Z", 7, "bounty_prizes", 100000)};  // after today; not a stored pilot
  const FinanceSummary s = analyze_finances(in);
  // Windows have a start but no end, so the row dated after today counts in this one too.
  EXPECT_EQ(window(s, "Today").missions, 110000);
  EXPECT_EQ(window(s, "7 days").missions, 110100);
  EXPECT_EQ(window(s, "30 days").missions, 111110);
  EXPECT_EQ(window(s, "All time").missions, 111111);
  // Pilot flows are not bound to a window: the row from 30 days ago is in this sum, 1 + 10 + 10000
  // - 1 of it aside from today's.
  EXPECT_EQ(s.pilot_flows.at(1).missions, 10010);
  EXPECT_EQ(s.pilot_flows.at(2).missions, 1100);
  // A pilot that isn't stored still gets flows of its own.
  EXPECT_EQ(s.pilot_flows.at(7).missions, 100000);
  // Today is one of the 30 days, so the window starts 29 days back.
  EXPECT_EQ(finance_windows(TODAY)[2].start, "2026-03-02");
  // A text that sorts before the dates in use, so all time needs no case of its own.
  EXPECT_EQ(finance_windows(TODAY)[3].start, "0000");
}

TEST(FinanceTrades, FirstInFirstOutAcrossPilots) {
  // A buys 10 at 100; B, without purchases of its own, sells 4: matched against A's batch.
  auto sales =
      match_trades({buy("2026-03-01", 1, 10, 100), sell("2026-03-02", 2, 4, 150), sell("2026-03-03", 1, 7, 150)});
  // An assertion, because the lines below index into the list.
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0].matched_cost, 400);
  // 4 * 150 taken in, less the 400 the units cost.
  EXPECT_EQ(sales[0].profit, 200);
  EXPECT_EQ(sales[0].unmatched, 0);
  // A's batch kept 6 of its 10.
  EXPECT_EQ(sales[1].matched_cost, 600);
  // Seven sold, six left to match, so one has no known cost.
  EXPECT_EQ(sales[1].unmatched, 1);
  // The unmatched unit counts at its full price: 1050 - 600 = 450.
  EXPECT_EQ(sales[1].profit, 7 * 150 - 600);

  // The seller's own older batch first, then its newer one.
  sales = match_trades({buy("2026-03-01", 1, 2, 10), buy("2026-03-02", 1, 2, 20), sell("2026-03-03", 1, 3, 30)});
  // Two units at 10 and one at 20 make 40, from two batches in one sale.
  EXPECT_EQ(sales[0].matched_cost, 2 * 10 + 20);
  // Without an own batch: the other pilot whose front batch is oldest; equal dates go to the
  // lower character id.
  sales = match_trades({buy("2026-03-02", 3, 1, 30), buy("2026-03-01", 4, 1, 40), buy("2026-03-01", 2, 1, 20),
                        sell("2026-03-05", 1, 1, 100)});
  // Pilot 3 bought a day later and drops out; pilots 2 and 4 tie on the date, and 2 has the lower
  // id.
  EXPECT_EQ(sales[0].matched_cost, 20);
  // A sale never matches a later purchase.
  sales = match_trades({sell("2026-03-01", 1, 5, 10), buy("2026-03-02", 1, 5, 1)});
  // Nothing is matched, so the cost is 0 and the profit is the whole 5 * 10.
  EXPECT_EQ(sales[0].profit, 50);
  EXPECT_EQ(sales[0].unmatched, 5);
}

// First in, first out as the rule says it, looking at every queue at every step.
std::vector<SaleMatch> match_by_looking_at_every_queue(const std::vector<TransactionRow>& list) {
  // What remains of one purchase. Used-up lots stay in the list with nothing left, so each search
  // has to skip them.
  struct Lot {
    std::int64_t who, left;
    double price;
    std::string date;
  };
  std::map<std::int64_t, std::vector<Lot>> lots;  // by type, in the list's order
  std::vector<SaleMatch> out;
  for (const auto& t : list) {
    auto& held = lots[t.type_id];
    if (t.is_buy) {
      held.push_back({t.character_id, t.quantity, t.unit_price, t.date});
      continue;
    }
    // Counts down as lots are used; what is left at the end becomes the unmatched quantity.
    std::int64_t remaining = t.quantity;
    double cost = 0;
    while (remaining > 0) {
      // The seller's own first lot; else the first lot of each other pilot, the oldest of them
      // (on equal dates the lower character id).
      Lot* pick = nullptr;
      for (auto& l : held) {
        if (l.left > 0 && l.who == t.character_id) {
          pick = &l;
          break;
        }
      }
      if (!pick) {
        // Ordered by character id, which the tie rule below relies on.
        std::map<std::int64_t, Lot*> first;
        for (auto& l : held) {
          // The list is walked from its front, so the first lot kept for a pilot is the front of
          // that pilot's queue, even if a later one has an older date.
          if (l.left > 0 && !first.contains(l.who)) first[l.who] = &l;
        }
        for (auto& [who, l] : first) {
          // Strictly older, not older or equal: ids come in ascending order, so on equal dates the
          // lower id already picked stays.
          if (!pick || l->date < pick->date) pick = l;
        }
      }
      // No stock of this type is left with anyone, so the rest of the sale goes unmatched.
      if (!pick) break;
      // One lot may cover part of a sale, and one sale part of a lot. Selling 3 from a lot of 2
      // takes 2 here and 1 on the next turn.
      const std::int64_t take = std::min(pick->left, remaining);
      pick->left -= take;
      remaining -= take;
      cost += static_cast<double>(take) * pick->price;
    }
    out.push_back({t.date, t.character_id, t.type_id, t.quantity, t.unit_price,
                   static_cast<double>(t.quantity) * t.unit_price - cost, cost, remaining});
  }
  return out;
}

// The pilot count runs from 1, where a sale can use just its seller's own lots, up to 12, where
// most stock is someone else's.
TEST(FinanceTrades, MatchingAgreesWithLookingAtEveryQueue) {
  // Many pilots on few types, in date order as the archive gives them and shuffled, with
  // equal dates, so that sales take from their own lots, from the oldest other queue and run dry.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::vector<TransactionRow> list;
    const int pilots = 1 + round % 12;
    for (int i = 0; i < 400; ++i) {
      // Days run from 10 to 29, always two digits, so comparing the dates as text gives their real
      // order.
      const std::string date = "2026-03-" + std::to_string(10 + static_cast<int>(rng() % 20));
      const std::int64_t who = 1 + static_cast<std::int64_t>(rng() % pilots);
      const std::int64_t type = 34 + static_cast<std::int64_t>(rng() % 3);
      const bool is_buy = rng() % 5 < 3;
      list.push_back(
          {date, who, type, 1 + static_cast<std::int64_t>(rng() % 9), static_cast<double>(1 + rng() % 100), is_buy});
    }
    if (round % 2 == 0) {
      // The stable sort keeps the random order within a day. Odd rounds stay shuffled, so a
      // queue's front need not be its oldest lot.
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    }
    const auto want = match_by_looking_at_every_queue(list);
    const auto got = match_trades(list);
    // The indexed comparison below needs equal lengths.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", sale " + std::to_string(i));
      // Prices and quantities are small whole numbers, so the sums are exact and can be compared
      // without a tolerance.
      EXPECT_EQ(got[i].matched_cost, want[i].matched_cost);
      EXPECT_EQ(got[i].unmatched, want[i].unmatched);
      EXPECT_EQ(got[i].profit, want[i].profit);
    }
  }
}

TEST(FinanceTrades, MatchedSaleFigures) {
  FinanceInputs in = inputs();
  in.transactions = {buy("2026-03-30T10:00:00Z", 1, 10, 100), sell("2026-03-31T10:00:00Z", 1, 10, 150)};
  in.journal = {entry("2026-03-31T10:00:00Z", 1, "brokers_fee", -30),
                entry("2026-03-31T10:00:00Z", 1, "transaction_tax", -45)};
  const FinanceFlows f = window(analyze_finances(in), "Today");
  // The estimate covers both sides of the trade, 1500 sold and 1000 bought, or 37.5. The purchase
  // was made a day earlier, yet its share counts in the sale's window.
  const double profit = 500, broker_estimate = (1500 + 1000) * 0.015;
  EXPECT_DOUBLE_EQ(f.trading_gross, profit);
  // 500 - 37.5 - 45 = 417.5, with the estimate standing in for the fee booked in the journal.
  EXPECT_DOUBLE_EQ(trading_net(f), profit - broker_estimate - 45);
  // Estimated 37.5 less the 30 already paid leaves 7.5 open.
  EXPECT_DOUBLE_EQ(open_fees(f), broker_estimate - 30);
  // The overall net uses the 30 really paid, not the estimate: 425.
  EXPECT_DOUBLE_EQ(flows_net(f), profit - 45 - 30);
}

TEST(FinanceTrades, SalesOfBuiltOutputCountAsIndustry) {
  FinanceInputs in = inputs();
  in.transactions = {sell("2026-03-31T10:00:00Z", 1, 10, 100, 587)};
  // The columns after the end date are the units made and their total cost. Ends are compared by
  // day, so a job ending at 23:00 still covers a sale at 10:00.
  in.industry = {{587, "2026-04-02T00:00:00Z", 100, 0},   // ends after the sale: not used
                 {587, "2026-03-31T23:00:00Z", 4, 200},   // unit cost 50, ended the day of the sale
                 {587, "2026-03-20T00:00:00Z", 0, 999}};  // made nothing: no unit cost
  const FinanceFlows f = window(analyze_finances(in), "Today");
  // Just the four units built count here, at 100 each less their 200.
  EXPECT_DOUBLE_EQ(f.industry, 4 * 100 - 200);
  EXPECT_DOUBLE_EQ(f.trading_gross, 6 * 100);  // the rest at full proceeds
  // Dividing 999 by nothing made would give infinity and spread into every sum.
  EXPECT_TRUE(std::isfinite(flows_net(f)));
}

TEST(FinanceSummaryParts, SeriesAndPilotRows) {
  FinanceInputs in = inputs({{"Ann", 1, "Main"}, {"Bo", 2, ""}, {"Cy", 3, "Main"}});
  // A pilot without a row on a day keeps its last value. On the 2nd, Ann's 100 is carried over to
  // Bo's 70 for 170; on the 3rd, Bo's 70 joins Ann's 10 for 80.
  in.daily = {{"2026-03-01", 1, 100},
              {"2026-03-01", 2, 50},
              {"2026-03-01", 9, 1e9},  // 9 is no stored pilot
              {"2026-03-02", 2, 70},
              {"2026-03-03", 1, 10}};
  // The parts add up to 10 for Ann and 70 for Bo, which puts Bo first and makes the total of 80.
  in.latest = {{1, {"2026-03-03", 1, 5, 5, 0, 0}}, {2, {"2026-03-02", 2, 30, 20, 10, 10}}};
  const FinanceSummary s = analyze_finances(in);
  EXPECT_EQ(s.net_worth_series,
            (std::vector<NetWorthPoint>{{"2026-03-01", 150}, {"2026-03-02", 170}, {"2026-03-03", 80}}));
  ASSERT_EQ(s.pilots.size(), 3u);
  EXPECT_EQ(s.pilots[0].name, "Bo");
  EXPECT_EQ(s.pilots[0].account, "Unassigned");
  EXPECT_TRUE(s.pilots[0].has_row);
  EXPECT_EQ(s.pilots[1].name, "Ann");
  EXPECT_EQ(s.pilots[2].name, "Cy");
  // A stored pilot without figures is still listed, after those that have them.
  EXPECT_FALSE(s.pilots[2].has_row);
  EXPECT_EQ(net_worth_total(s), 80);
  EXPECT_TRUE(analyze_finances(inputs({})).net_worth_series.empty());
}

TEST(FinanceFlowNames, UnknownCategoryIsIgnored) {
  FinanceFlows f;
  add_flow(f, "industry", 5);
  // No such category exists, so the call changes nothing; the comparison below covers all the
  // fields.
  add_flow(f, "profit", 7);
  EXPECT_EQ(f, FinanceFlows{.industry = 5});
  FinanceSummary s;
  // One call books the amount in the windows its date falls in and under its pilot.
  record_flow(s, finance_windows(TODAY), "missions", 3, "2026-03-31T01:00:00Z", 1);
  EXPECT_EQ(s.windows["Today"].missions, 3);
  EXPECT_EQ(s.pilot_flows[1].missions, 3);
}

// Matching looks at the whole history, the counts just at the period. Cutting the rows to the
// period first would lose the cost of older stock.
TEST(TradingByType, PeriodAndMatching) {
  const std::vector<TransactionRow> rows = {
      buy("2026-02-01T00:00:00Z", 1, 4, 100),    // before the period: matched, not counted as bought
      buy("2026-01-01T00:00:00Z", 1, 5, 1, 35),  // a type with nothing in the period
      sell("2026-03-10T00:00:00Z", 2, 10, 150),  // 4 matched at 100
      buy("2026-03-11T00:00:00Z", 1, 2, 120, 36), buy("2026-03-12T00:00:00Z", 1, 2, 130, 36),
  };
  auto r = trading_by_type(rows, "2026-03-01");
  ASSERT_EQ(r.size(), 2u);
  const TypeTradeResult& t = r.at(34);
  EXPECT_EQ(t.sold, 10);
  // Only the four matched units count, 4 * (150 - 100). The six without a cost add nothing here,
  // unlike in a single sale's profit.
  EXPECT_EQ(t.profit, 200);
  EXPECT_EQ(t.sales, 1);
  EXPECT_EQ(t.bought, 0);
  // Nothing bought in the period means no average at all, rather than 0.
  EXPECT_FALSE(t.avg_buy_price);
  EXPECT_EQ(r.at(36).bought, 4);
  // Weighted by quantity: (2 * 120 + 2 * 130) / 4.
  EXPECT_EQ(r.at(36).avg_buy_price, 125);
  EXPECT_FALSE(r.contains(35));
}

}  // namespace
}  // namespace kestrin::domain
