/*
 * Turns journal rows, trades, finished build jobs and net-worth rows into a summary of money flows
 * per time window, and trades into results per item type. analyze_finances books the journal
 * first, then matches sales to purchases, gives what is left unmatched to built units, and books
 * the outcome through one Booker. Spending keeps its negative sign, while broker fees and tax are
 * stored with the sign turned, so the net formulas add the one and subtract the others. Dates are
 * compared as text, which needs them year first and padded with zeros.
 */
#include "domain/finance.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "domain/dates.hpp"

namespace kestrin::domain {
namespace {

using Field = double FinanceFlows::*;

std::string_view day_of(std::string_view date) { return date.substr(0, 10); }

std::optional<Field> field_named(std::string_view name) {
  static constexpr std::pair<std::string_view, Field> FIELDS[] = {
      {"missions", &FinanceFlows::missions},
      {"trading_gross", &FinanceFlows::trading_gross},
      {"tax_paid", &FinanceFlows::tax_paid},
      {"broker_paid", &FinanceFlows::broker_paid},
      {"broker_matched", &FinanceFlows::broker_matched},
      {"other_income", &FinanceFlows::other_income},
      {"spending", &FinanceFlows::spending},
      {"industry", &FinanceFlows::industry},
  };
  for (const auto& [n, f] : FIELDS) {
    if (n == name) return f;
  }
  return std::nullopt;
}

// Books into the windows of one summary, with the window flows looked up once.
class Booker {
 public:
  Booker(FinanceSummary& summary, const std::vector<FinanceWindow>& windows) : summary_(summary) {
    for (const auto& w : windows) {
      // Indexing by label creates the window's entry, so a window with no flows still appears. The
      // pointer is kept for the Booker's life: the summary must stay in place and keep its entries
      // for as long.
      slots_.push_back({w.start, &summary.windows[w.label]});
      // The label has to match the text in finance_windows; without such a window nothing is added
      // to pilot_flows.
      if (w.label == "30 days") month_start_ = w.start;
    }
  }
  // Windows overlap and have no upper end: with those of finance_windows an amount dated today
  // goes into all four, one ten days old into "30 days" and "All time".
  void book(Field field, double amount, std::string_view date, std::int64_t character_id) {
    const std::string_view day = day_of(date);
    for (auto& s : slots_) {
      if (s.start <= day) s.flows->*field += amount;
    }
    // Creates the pilot's entry even for an amount of 0, and has_earnings goes by the entry's
    // presence, not its sums.
    if (month_start_ && *month_start_ <= day) summary_.pilot_flows[character_id].*field += amount;
  }

 private:
  struct Slot {
    std::string start;
    FinanceFlows* flows;
  };
  FinanceSummary& summary_;
  std::vector<Slot> slots_;
  std::optional<std::string> month_start_;
};

bool is_mission_type(std::string_view t) {
  return t == "bounty_prizes" || t == "ess_escrow_transfer" || t == "agent_mission_reward" ||
         t == "agent_mission_time_bonus_reward";
}

void book_journal(Booker& booker, const std::vector<JournalRow>& journal, const std::vector<FinancePilot>& pilots) {
  std::unordered_set<std::int64_t> own;
  for (const auto& p : pilots) own.insert(p.character_id);
  for (const auto& row : journal) {
    const std::string_view t = row.ref_type;
    if (t == "brokers_fee") {
      booker.book(&FinanceFlows::broker_paid, -row.amount, row.date, row.character_id);
    } else if (t == "transaction_tax") {
      booker.book(&FinanceFlows::tax_paid, -row.amount, row.date, row.character_id);
    } else if (is_mission_type(t)) {
      booker.book(&FinanceFlows::missions, row.amount, row.date, row.character_id);
    } else if (t == "market_escrow" || t == "market_transaction") {
      // Trades come from the transactions.
    } else if ((t == "player_donation" || t == "corporation_account_withdrawal") && !own.empty() &&
               own.contains(row.first_party_id) && own.contains(row.second_party_id)) {
      // Money moved between the user's own pilots.
    } else {
      // What no branch above takes ends here, split by sign, including a donation with an outside
      // party. Spending stays negative, which is why flows_net adds it; a row of 0 counts as
      // income.
      booker.book(row.amount >= 0 ? &FinanceFlows::other_income : &FinanceFlows::spending, row.amount, row.date,
                  row.character_id);
    }
  }
}

std::vector<NetWorthPoint> net_worth_series(const std::vector<DailyNetWorthRow>& daily,
                                            const std::vector<FinancePilot>& pilots) {
  std::unordered_set<std::int64_t> listed;
  for (const auto& p : pilots) listed.insert(p.character_id);
  std::unordered_map<std::int64_t, double> latest;
  double sum = 0;
  std::vector<NetWorthPoint> series;
  // The sum carries each pilot's last total forward to days without a row of its own. Rows must
  // come in date order. With A at 100 on day one, then B at 50 and A at 120 on day two, the points
  // are 100 and 170: the second day's first value, 150, is overwritten.
  for (const auto& row : daily) {
    if (!listed.contains(row.character_id)) continue;
    auto [it, added] = latest.try_emplace(row.character_id, row.total);
    if (!added) {
      sum -= it->second;
      it->second = row.total;
    }
    sum += row.total;
    if (!series.empty() && series.back().date == row.date) {
      series.back().value = sum;
    } else {
      series.push_back({row.date, sum});
    }
  }
  return series;
}

std::vector<PilotWorth> pilot_worth_rows(const std::vector<FinancePilot>& pilots,
                                         const std::map<std::int64_t, NetWorthRow>& latest) {
  std::vector<PilotWorth> rows;
  for (const auto& p : pilots) {
    PilotWorth w;
    w.name = p.name;
    w.account = p.account.empty() ? "Unassigned" : p.account;
    w.character_id = p.character_id;
    // A pilot that needs to log in again is treated as having no row, even if one is stored: the
    // amounts keep their defaults and has_row isn't set.
    if (auto it = latest.find(p.character_id); it != latest.end() && !p.needs_relogin) {
      w.wallet = it->second.wallet;
      w.assets = it->second.assets;
      w.sell_orders = it->second.sell_orders;
      w.buy_escrow = it->second.buy_escrow;
      w.has_row = true;
    }
    rows.push_back(std::move(w));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const PilotWorth& a, const PilotWorth& b) { return a.worth() > b.worth(); });
  return rows;
}

}  // namespace

double trading_net(const FinanceFlows& f) { return f.trading_gross - f.broker_matched - f.tax_paid; }
// Turns negative when more fees were paid than the matched trades account for, as with orders that
// haven't filled yet.
double open_fees(const FinanceFlows& f) { return f.broker_matched - f.broker_paid; }
// broker_matched cancels out between trading_net and open_fees, so the total bears the fees really
// paid: with 5 matched and 8 paid, -5 and then 5 - 8 leave -8.
double flows_net(const FinanceFlows& f) {
  return f.missions + trading_net(f) + f.industry + open_fees(f) + f.other_income + f.spending;
}

double net_worth_total(const FinanceSummary& summary) {
  double total = 0;
  for (const auto& p : summary.pilots) total += p.worth();
  return total;
}

bool has_worth_rows(const FinanceSummary& summary) {
  return std::any_of(summary.pilots.begin(), summary.pilots.end(), [](const PilotWorth& p) { return p.has_row; });
}

bool has_earnings(const FinanceSummary& summary) { return has_worth_rows(summary) || !summary.pilot_flows.empty(); }

bool has_earnings(const FinanceSummary& summary, std::int64_t character_id) {
  if (summary.pilot_flows.contains(character_id)) return true;
  return std::any_of(summary.pilots.begin(), summary.pilots.end(),
                     [&](const PilotWorth& p) { return p.character_id == character_id && p.has_row; });
}

void add_flow(FinanceFlows& flows, std::string_view category, double amount) {
  if (auto field = field_named(category)) flows.*(*field) += amount;
}

// Start days are inclusive: "7 days" is today and the six before it. "0000" sorts before any date
// with a later year, so "All time" takes them all.
std::vector<FinanceWindow> finance_windows(std::string_view today) {
  return {{"Today", std::string(today)},
          {"7 days", shift_date(today, -6)},
          {"30 days", shift_date(today, -29)},
          {"All time", "0000"}};
}

// Adds one flow to a summary already made. The windows should be those it was built with, since
// another label would start a new entry.
void record_flow(FinanceSummary& summary, const std::vector<FinanceWindow>& windows, std::string_view category,
                 double amount, std::string_view date, std::int64_t character_id) {
  auto field = field_named(category);
  if (!field) return;
  Booker(summary, windows).book(*field, amount, date, character_id);
}

namespace {

// Each transaction's date as its place among the list's dates, so that the matching compares
// numbers: the list comes in date order from the archive (one pass over neighbours), any other
// order is sorted by date first.
std::vector<std::uint32_t> date_places(const std::vector<TransactionRow>& transactions) {
  const std::size_t n = transactions.size();
  std::vector<std::uint32_t> places(n);
  const bool in_order =
      std::is_sorted(transactions.begin(), transactions.end(),
                     [](const TransactionRow& a, const TransactionRow& b) { return a.date < b.date; });
  std::vector<std::uint32_t> order;
  if (!in_order) {
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    // The sort needn't be stable, because equal dates get the same place below. It moves indices
    // and leaves the transactions where they are.
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return transactions[a].date < transactions[b].date; });
  }
  auto at = [&](std::size_t i) -> std::size_t { return in_order ? i : order[i]; };
  std::uint32_t place = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && transactions[at(i)].date != transactions[at(i - 1)].date) ++place;
    places[at(i)] = place;
  }
  return places;
}

// One pilot's purchases of one type, oldest first; used-up lots are skipped by `head`.
struct LotQueue {
  std::int64_t character_id = 0;
  std::vector<BuyLot> lots;
  std::size_t head = 0;
  std::uint32_t head_when = 0;  // lots[head].when while not empty
  std::uint32_t heap_at = 0;    // its place in TypeBook::heap while not empty
  bool empty() const { return head == lots.size(); }
};

// The queues of the type being matched and, in a heap, those not empty: at the front the one
// whose oldest lot is oldest (on equal dates the lowest character id), so a sale that takes
// from the other pilots finds its lot without looking at every queue. Used for one type after
// another, keeping its memory.
class TypeBook {
 public:
  explicit TypeBook(std::size_t pilots) : slot_of_(pilots, NONE) {}

  // The queue of the pilot (by its number among the list's pilots), made when it has none.
  std::uint32_t queue_of(std::uint32_t pilot, std::int64_t character_id) {
    if (slot_of_[pilot] != NONE) return slot_of_[pilot];
    const auto q = static_cast<std::uint32_t>(used_.size());
    // Reuses a queue left from an earlier type, with its memory. Growing queues_ can move its
    // elements, so a reference from queue() must not be held across this call; indices stay good.
    if (q == queues_.size()) queues_.emplace_back();
    LotQueue& queue = queues_[q];
    queue.character_id = character_id;
    queue.lots.clear();
    queue.head = 0;
    used_.push_back(pilot);
    slot_of_[pilot] = q;
    return q;
  }
  // The pilot's queue, or NONE when it bought none of the type.
  std::uint32_t find(std::uint32_t pilot) const { return slot_of_[pilot]; }
  bool holds() const { return !heap_.empty(); }
  LotQueue& queue(std::uint32_t q) { return queues_[q]; }
  std::uint32_t oldest() const { return heap_.front(); }

  // A later lot waits behind the front one and doesn't change the heap order, so the queue enters
  // the heap when it goes from empty to filled.
  void buy(std::uint32_t q, const BuyLot& lot) {
    LotQueue& queue = queues_[q];
    const bool was_empty = queue.empty();
    queue.lots.push_back(lot);
    if (was_empty) {
      queue.head_when = lot.when;
      queue.heap_at = static_cast<std::uint32_t>(heap_.size());
      heap_.push_back(q);
      up(queue.heap_at);
    }
  }
  // The queue's front lot is used up.
  void used_up(std::uint32_t q) {
    LotQueue& queue = queues_[q];
    if (++queue.head < queue.lots.size()) {
      queue.head_when = queue.lots[queue.head].when;
      // Lots of a list out of date order can make the new front older than the last.
      up(queue.heap_at);
      down(queue.heap_at);
      return;
    }
    queue.lots.clear();
    queue.head = 0;
    // The hole can be anywhere in the heap, since a seller's own queue is used even when it isn't
    // the oldest. The last entry fills it and may be older than its new parent or younger than its
    // new children, so it is tried both ways.
    const std::uint32_t at = queue.heap_at;
    const std::uint32_t last = heap_.back();
    heap_.pop_back();
    if (last != q) {
      place(at, last);
      up(at);
      down(queues_[last].heap_at);
    }
  }
  // Done with this type.
  void reset() {
    for (auto pilot : used_) slot_of_[pilot] = NONE;
    used_.clear();
    heap_.clear();
  }

  static constexpr std::uint32_t NONE = 0xffffffffu;

 private:
  bool before(std::uint32_t a, std::uint32_t b) const {
    const LotQueue& x = queues_[a];
    const LotQueue& y = queues_[b];
    return x.head_when != y.head_when ? x.head_when < y.head_when : x.character_id < y.character_id;
  }
  // Moves within the heap go through here to keep heap_ and heap_at in step; used_up relies on
  // heap_at to find a queue's entry.
  void place(std::uint32_t at, std::uint32_t q) {
    heap_[at] = q;
    queues_[q].heap_at = at;
  }
  void up(std::uint32_t at) {
    const std::uint32_t q = heap_[at];
    while (at > 0) {
      const std::uint32_t parent = (at - 1) / 2;
      if (!before(q, heap_[parent])) break;
      place(at, heap_[parent]);
      at = parent;
    }
    place(at, q);
  }
  void down(std::uint32_t at) {
    const std::uint32_t q = heap_[at];
    const auto n = static_cast<std::uint32_t>(heap_.size());
    while (true) {
      std::uint32_t child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
      if (!before(heap_[child], q)) break;
      place(at, heap_[child]);
      at = child;
    }
    place(at, q);
  }

  std::vector<LotQueue> queues_;        // the first used_.size() are this type's
  std::vector<std::uint32_t> used_;     // the pilots with a queue of this type
  std::vector<std::uint32_t> slot_of_;  // by pilot: its queue of this type, or NONE
  std::vector<std::uint32_t> heap_;
};

// A transaction as the matching of its type takes it.
struct Step {
  std::int64_t quantity = 0;
  double unit_price = 0;
  std::uint32_t pilot = 0;  // its number among the list's pilots
  std::uint32_t when = 0;
  std::uint32_t sale = 0;  // a sale's number among the sales; TypeBook::NONE for a purchase
};

struct Matched {
  double cost = 0;
  std::int64_t unmatched = 0;
};

}  // namespace

// Gives one SaleMatch per sale, in the list's order. A sale draws on purchases listed before it,
// so the list should run from old to new. Example: one pilot buys 10 at 5 and 10 at 6, then sells
// 15 at 8; the sale takes 10 and 5 units, costs 50 + 30 = 80 and earns 120 - 80 = 40.
std::vector<SaleMatch> match_trades(const std::vector<TransactionRow>& transactions) {
  // The types are matched one after another (each type's purchases and sales in the list's
  // order), so that the lots being matched stay in the cache whatever the length of the list.
  const std::size_t n = transactions.size();
  const std::vector<std::uint32_t> when = date_places(transactions);
  std::unordered_map<std::int64_t, std::uint32_t> type_number, pilot_number;
  std::vector<std::uint32_t> type_of(n);
  std::vector<std::uint32_t> per_type;
  std::uint32_t sale_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto [it, added] = type_number.try_emplace(transactions[i].type_id, static_cast<std::uint32_t>(per_type.size()));
    if (added) per_type.push_back(0);
    type_of[i] = it->second;
    ++per_type[it->second];
    if (!transactions[i].is_buy) ++sale_count;
  }
  // Running sums give each type its block in steps: 2 and 3 transactions make 0, 2, 5. The pass
  // below moves next along as it fills the blocks, so the starts are copied first.
  std::vector<std::uint32_t> next(per_type.size() + 1, 0);
  for (std::size_t t = 0; t < per_type.size(); ++t) next[t + 1] = next[t] + per_type[t];
  const std::vector<std::uint32_t> type_start = next;
  std::vector<Step> steps(n);
  std::vector<std::int64_t> character_of;
  std::uint32_t sale = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TransactionRow& t = transactions[i];
    auto [it, added] = pilot_number.try_emplace(t.character_id, static_cast<std::uint32_t>(character_of.size()));
    if (added) character_of.push_back(t.character_id);
    // Filling in list order keeps each type's steps in that order. Sales are numbered over the
    // whole list, which lets the results go back to their place though types are matched one by
    // one.
    steps[next[type_of[i]]++] = Step{t.quantity, t.unit_price, it->second, when[i], t.is_buy ? TypeBook::NONE : sale};
    if (!t.is_buy) ++sale;
  }

  std::vector<Matched> matched(sale_count);
  TypeBook book(character_of.size());
  for (std::size_t type = 0; type + 1 < type_start.size(); ++type) {
    for (std::uint32_t s = type_start[type]; s < type_start[type + 1]; ++s) {
      const Step& step = steps[s];
      if (step.sale == TypeBook::NONE) {
        book.buy(book.queue_of(step.pilot, character_of[step.pilot]),
                 BuyLot{step.quantity, step.unit_price, step.when});
        continue;
      }
      std::int64_t remaining = step.quantity;
      double cost = 0;
      const std::uint32_t own = book.find(step.pilot);
      while (remaining > 0 && book.holds()) {
        // The seller's own purchases first; then the other pilots' (the seller's queue is
        // empty, so not in the heap).
        const std::uint32_t q = own != TypeBook::NONE && !book.queue(own).empty() ? own : book.oldest();
        LotQueue& queue = book.queue(q);
        BuyLot& lot = queue.lots[queue.head];
        const std::int64_t take = std::min(lot.quantity, remaining);
        // Has to be read before the subtraction below. A lot of 0 units counts as used up too,
        // otherwise the loop would not get past it.
        const bool used_up = remaining >= lot.quantity;
        lot.quantity -= take;
        remaining -= take;
        cost += static_cast<double>(take) * lot.unit_price;
        if (used_up) book.used_up(q);
      }
      matched[step.sale] = Matched{cost, remaining};
    }
    book.reset();
  }

  std::vector<SaleMatch> sales;
  sales.reserve(sale_count);
  for (const auto& t : transactions) {
    if (t.is_buy) continue;
    const Matched& m = matched[sales.size()];
    // Proceeds cover the unmatched units too, so these sit in profit at full price;
    // match_built_sales and trading_by_type deal with them later.
    const double proceeds = static_cast<double>(t.quantity) * t.unit_price;
    sales.push_back(
        SaleMatch{t.date, t.character_id, t.type_id, t.quantity, t.unit_price, proceeds - m.cost, m.cost, m.unmatched});
  }
  return sales;
}

// Gives (revenue, build cost) for each sale, in the same order, with {0, 0} where nothing built
// was sold. It looks at unmatched units alone: 5 of them at 8 against a lot of 3 built at 2 each
// give 3 * 8 = 24 and 3 * 2 = 6. Lots are kept by type, not by pilot, and a sale earlier in the
// list uses them up for later ones.
std::vector<std::pair<double, double>> match_built_sales(const std::vector<SaleMatch>& sales,
                                                         const std::vector<ManufacturingResult>& outputs) {
  std::vector<const ManufacturingResult*> sorted;
  for (const auto& o : outputs) {
    // A job that made nothing has no unit cost and nothing to sell.
    if (o.units > 0) sorted.push_back(&o);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->end_date < b->end_date; });
  std::unordered_map<std::int64_t, std::deque<BuildLot>> queues;
  for (const auto* o : sorted) {
    queues[o->product_type_id].push_back(BuildLot{o->end_date, o->units, o->cost / static_cast<double>(o->units)});
  }
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(sales.size());
  for (const auto& sale : sales) {
    std::int64_t left = sale.unmatched;
    std::int64_t built = 0;
    double build_cost = 0;
    auto it = queues.find(sale.type_id);
    if (it != queues.end()) {
      auto& queue = it->second;
      // A lot counts from the day its job ended, whatever the hour. The front one ended first, so
      // if it is too late for the sale the rest are as well.
      while (left > 0 && !queue.empty() && day_of(queue.front().end_date) <= day_of(sale.date)) {
        BuildLot& lot = queue.front();
        const std::int64_t take = std::min(lot.units, left);
        const bool used_up = left >= lot.units;
        lot.units -= take;
        left -= take;
        built += take;
        build_cost += static_cast<double>(take) * lot.unit_cost;
        if (used_up) queue.pop_front();
      }
    }
    pairs.emplace_back(static_cast<double>(built) * sale.unit_price, build_cost);
  }
  return pairs;
}

FinanceSummary analyze_finances(const FinanceInputs& in) { return analyze_finances(in, match_trades(in.transactions)); }

FinanceSummary analyze_finances(const FinanceInputs& in, const std::vector<SaleMatch>& sales) {
  FinanceSummary summary;
  const auto windows = finance_windows(in.today);
  Booker booker(summary, windows);
  book_journal(booker, in.journal, in.pilots);

  const auto built = match_built_sales(sales, in.industry);
  for (std::size_t i = 0; i < sales.size(); ++i) {
    const SaleMatch& s = sales[i];
    const auto [revenue, build_cost] = built[i];
    // Revenue from built units moves from trading to industry. A sale of 15 at 8 with 10 matched
    // at cost 50 and 3 built at 2 each has profit 70: trading gets 70 - 24 = 46, industry 24 - 6 =
    // 18. The 2 units of no known origin stay in trading at full price.
    booker.book(&FinanceFlows::trading_gross, s.profit - revenue, s.date, s.character_id);
    if (revenue > 0) booker.book(&FinanceFlows::industry, revenue - build_cost, s.date, s.character_id);
    // The fee is worked out on both sides of the trade: at a rate of 0.01 the same sale gives (120
    // + 50) * 0.01 = 1.7.
    booker.book(&FinanceFlows::broker_matched,
                (static_cast<double>(s.quantity) * s.unit_price + s.matched_cost) * in.broker_fee, s.date,
                s.character_id);
  }

  summary.net_worth_series = net_worth_series(in.daily, in.pilots);
  summary.pilots = pilot_worth_rows(in.pilots, in.latest);
  summary.synced_at = in.synced_at;
  return summary;
}

std::map<std::int64_t, TypeTradeResult> trading_by_type(const std::vector<TransactionRow>& transactions,
                                                        std::string_view since) {
  // Matching runs over the whole list before since cuts it, so a sale inside the period can still
  // find an older purchase.
  return trading_by_type(transactions, match_trades(transactions), since);
}

std::map<std::int64_t, TypeTradeResult> trading_by_type(const std::vector<TransactionRow>& transactions,
                                                        const std::vector<SaleMatch>& sales, std::string_view since) {
  std::map<std::int64_t, TypeTradeResult> out;
  std::unordered_map<std::int64_t, double> bought_isk;
  for (const auto& t : transactions) {
    if (day_of(t.date) < since) continue;
    auto& entry = out[t.type_id];
    if (t.is_buy) {
      bought_isk[t.type_id] += static_cast<double>(t.quantity) * t.unit_price;
      entry.bought += t.quantity;
    }
  }
  for (const auto& s : sales) {
    if (day_of(s.date) < since) continue;
    auto& entry = out[s.type_id];
    entry.sold += s.quantity;
    // Leaves unmatched units out of the profit: 15 sold at 8 with 10 matched at cost 50 give 70 -
    // 5 * 8 = 30.
    entry.profit += s.profit - s.unit_price * static_cast<double>(s.unmatched);
    entry.sales += 1;
  }
  for (auto& [type_id, entry] : out) {
    // Weighted by quantity: 10 at 5 and 30 at 7 give 260 / 40 = 6.5. A type with sales alone has
    // no purchase to average and keeps its default.
    if (entry.bought > 0) entry.avg_buy_price = bought_isk[type_id] / static_cast<double>(entry.bought);
  }
  return out;
}

}  // namespace kestrin::domain
