/*
 * Plans how to spend each balance of points within a week's share of the hub's sales, and renders
 * the buy and points tabs from that plan. build_lp_plan serves the balances one after another and
 * keeps a shared count of planned units per item, so a later balance gets only the market that
 * earlier ones left. The buy tab flattens the plan into one list ordered by profit, while the
 * points tab keeps one line per balance. Each tab builds the plan afresh from the scan, and the
 * plan points at the scan's rows, so the scan must outlive it.
 */
#include "app/lp/lp_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/lp/lp_page.hpp"
#include "app/web/html.hpp"

namespace kestrin::app {
namespace {

constexpr std::string_view IND8 = "\n        ";

// Goes through double, which holds whole numbers exactly up to 2^53, about 9 million billion.
std::string num(std::int64_t v) { return fmt_number(static_cast<double>(v), 0); }
const char* plural(std::int64_t n) { return n == 1 ? "" : "s"; }

// One line of the buy tab. It owns nothing: `balance` points into the plan and `row` into the
// scan, so both must stay alive and the plan's entries must not move while purchases are in use.
struct Purchase {
  const LpBalance* balance;
  const LpRow* row;
  std::int64_t redemptions;
  double profit() const { return static_cast<double>(redemptions) * row->value.listing_profit(); }
};

// Scales the quantities to the whole purchase: 2 units per redemption and 3 redemptions give "6 ×
// " and the name. The names are left unescaped, so whoever puts this text into HTML must escape
// it.
std::string hand_in_text(const LpRow& row, std::int64_t r) {
  std::string text;
  for (const auto& h : row.hand_in) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} × {}", num(h.quantity * r), h.name);
  }
  return text;
}

// `days` is how long the market share takes to absorb this purchase together with the earlier
// lines for the same item; 0 means there is no daily volume to reckon with, and the cell shows
// "-".
std::string buy_row(const Purchase& p, const LpScan& scan, double days) {
  const auto& row = *p.row;
  const auto& o = row.offer;
  const std::int64_t r = p.redemptions;
  const auto* corp = lp_corporation(scan, o.corporation_id);
  const std::string hand_in = hand_in_text(row, r);
  // Anything under a day is shown as 1. The plural is chosen from the rounded text and not from
  // the number, so 1.3 reads "1 day" and 1.6 reads "2 days".
  const double shown_days = std::max(days, 1.0);
  const std::string day_text = fmt::format("{:.0f}", shown_days);
  const std::string product = o.quantity >= 2 ? fmt::format("{} × {}", o.quantity, row.name) : row.name;
  const std::string store = corp && corp->store ? corp->store->label : "a station of this corporation";
  const double listing_per_lp = row.value.listing_isk_per_lp(o.lp_cost);
  const double isk_total = o.isk_cost * static_cast<double>(r);
  // Plain text with raw names, escaped once as a whole when it goes into `data-best`. Using the
  // already escaped `pilot` or `faction` here would escape them twice.
  const std::string best = fmt::format(
      "{}: redeem {} × {} from {} at {} ({} LP{}{}), courier to {} and list for about {} profit ({:.0f} ISK/LP), "
      "selling over about {} day{}.",
      p.balance->pilot, num(r), product, corp ? corp->name : "", store, num(r * o.lp_cost),
      isk_total > 0 ? " + " + fmt_isk_short(isk_total) : "",
      hand_in.empty() ? "" : fmt::format(" + {} bought in {}", hand_in, scan.hub.name), scan.hub.name,
      fmt_isk_short(p.profit()), listing_per_lp, day_text, day_text == "1" ? "" : "s");
  // What the pilot must have ready: the store's ISK plus the hand-in items, without courier or
  // fees. With 1 million to the store and 0.5 million of items, 4 redemptions need 6 million.
  const double bring_each = o.isk_cost + row.value.items_cost;
  const double bring = static_cast<double>(r) * bring_each;
  const std::string pilot = html_escape(p.balance->pilot);
  const std::string faction = corp ? html_escape(corp->faction) : "";
  // A planned purchase belongs to one pilot and is affordable by construction, so `data-has` and
  // `data-afford` name the same pilot and `data-can` is fixed at 1. The cells follow the nine
  // headings in render_lp_buy_tab.
  return fmt::format(
      R"(<tr data-faction="{}" data-has="|{}|" data-afford="|{}|" data-can="1" data-best="{}"><td><b>{}</b></td><td>{} <b>{} ×</b> <a href="/lp?tab=offers&amp;offer={}">{}{}</a>{}</td><td>{}<div class="muted small">{}</div></td><td class="num">{}<div class="muted small">{} each</div></td><td class="num">{}<div class="muted small">{} each</div></td><td class="num">{:.0f}</td><td class="num"><b class="good">{}</b></td><td class="num">{}</td><td>{}</td></tr>)",
      faction, pilot, pilot, html_escape(best), pilot, lp_type_icon(o.type_id, 32, 20, true), num(r),
      domain::lp_offer_key(o), o.quantity >= 2 ? fmt::format("{} × ", o.quantity) : std::string(),
      html_escape(row.name),
      hand_in.empty() ? "" : fmt::format(R"(<div class="muted small">hand in {}</div>)", html_escape(hand_in)),
      corp ? html_escape(corp->name) : "", faction, num(r * o.lp_cost), num(o.lp_cost),
      bring > 0 ? fmt_isk_short(bring) : "-", fmt_isk_short(bring_each), listing_per_lp, fmt_isk_short(p.profit()),
      days > 0 ? fmt::format("{:.0f} d", shown_days) : "-", render_lp_store_cell(corp));
}

}  // namespace

// Works on a copy of the balances, since it sorts them and moves them into the plan. The largest
// balance chooses first and what it plans to sell is gone for the ones after it, so the order of
// balances affects the outcome; equal balances keep the scan's order.
std::vector<LpPlanEntry> build_lp_plan(const LpScan& scan) {
  std::vector<LpBalance> balances = scan.balances;
  std::stable_sort(balances.begin(), balances.end(),
                   [](const LpBalance& a, const LpBalance& b) { return a.points > b.points; });
  std::unordered_map<std::int64_t, double> planned;  // received type -> units
  std::vector<LpPlanEntry> plan;
  plan.reserve(balances.size());
  std::vector<const LpRow*> candidates;
  std::vector<domain::LpSpendOption> options;
  std::unordered_set<std::int64_t> types;
  for (auto& balance : balances) {
    // The containers are reused from balance to balance, so they are cleared here; `planned` is
    // not, because it carries the used-up market over to the next balance.
    candidates.clear();
    types.clear();
    bool repeats = false;  // some item is offered twice: the offers share its cap
    for (const auto& row : scan.rows) {
      if (row.offer.corporation_id != balance.corporation_id) continue;
      candidates.push_back(&row);
      repeats = !types.insert(row.offer.type_id).second || repeats;
    }
    // Moves the balance out of the sorted copy; from here on read `entry.balance` and not
    // `balance`.
    LpPlanEntry entry{std::move(balance), {}};
    std::int64_t budget = entry.balance.points;
    // Without repeated items one pass settles the balance. With them, each pass keeps one
    // purchase, lowers the budget and that item's cap, and asks again with what is left until the
    // planner proposes nothing.
    while (true) {
      options.clear();
      // Options are added in the order of `candidates` and none is skipped, even with a cap of 0,
      // because the planner's indexes are used on `candidates` below.
      for (const LpRow* row : candidates) {
        auto taken = planned.find(row->offer.type_id);
        // Units the hub can still take this week: 100 sold a day at a share of 0.1 make 70, and 50
        // already planned leave 20, room for two redemptions of 10 units each. The count goes by
        // received item, so offers of different corporations for the same item share it. A used-up
        // market gives 0 and never a negative cap.
        const double left =
            std::max(0.0, row->daily_volume * scan.share * 7 - (taken != planned.end() ? taken->second : 0.0));
        options.push_back({row->offer.lp_cost, row->value.listing_profit(),
                           domain::floor_redemptions(left, 1, 1, row->offer.quantity)});
      }
      const auto pairs = domain::plan_lp_purchases(budget, options);
      // With an item offered twice, only the first purchase stands before the caps are worked
      // out again; each offer is bought at most once, so this ends.
      const std::size_t take = repeats ? std::min<std::size_t>(pairs.size(), 1) : pairs.size();
      for (std::size_t i = 0; i < take; ++i) {
        const auto [index, redemptions] = pairs[i];
        const LpRow* row = candidates[index];
        // Records units and not redemptions, as offers for the same item may give different
        // quantities.
        planned[row->offer.type_id] += static_cast<double>(row->offer.quantity) * static_cast<double>(redemptions);
        budget -= row->offer.lp_cost * redemptions;
        entry.purchases.emplace_back(row, redemptions);
      }
      if (!repeats || take == 0) break;
    }
    // A balance that buys nothing is kept with an empty list, so the points tab still shows it.
    plan.push_back(std::move(entry));
  }
  return plan;
}

std::string render_lp_buy_tab(const LpScan& scan) {
  // Must stay alive and unchanged until the rows are written, because the purchases below point at
  // its entries.
  const auto plan = build_lp_plan(scan);
  const std::string hub = html_escape(scan.hub.name);
  std::vector<Purchase> purchases;
  for (const auto& entry : plan)
    for (const auto& [row, r] : entry.purchases) purchases.push_back({&entry.balance, row, r});
  // Orders by the profit of the whole purchase, not per LP, so many redemptions of a modest offer
  // can stand above a few of a better one. The order also decides whose units count as sold first
  // below.
  std::stable_sort(purchases.begin(), purchases.end(),
                   [](const Purchase& a, const Purchase& b) { return a.profit() > b.profit(); });
  double total = 0;
  std::unordered_map<std::int64_t, double> units;  // received type -> units of the purchases so far
  std::string rows;
  for (const auto& p : purchases) {
    total += p.profit();
    const auto& row = *p.row;
    double& sold = units[row.offer.type_id];
    // Purchases of the same item queue behind each other. At 10 units a day, a first line of 30
    // units sells in 3 days and a second of 20 units in 5, because it waits for the first. Without
    // daily volume the line gets 0 days, which also avoids a division by zero.
    sold += static_cast<double>(row.offer.quantity) * static_cast<double>(p.redemptions);
    const double per_day = row.daily_volume * scan.share;
    rows += buy_row(p, scan, per_day > 0 ? sold / per_day : 0.0);
  }
  if (purchases.empty()) {
    rows = fmt::format(
        R"(<tr><td colspan="9" class="muted">None of your balances buys anything profitable that {} will take this week.</td></tr>)",
        hub);
  }
  std::string out = R"(<section class="panel">)";
  out += IND8;
  out +=
      R"(<header><h2>What to buy</h2><span class="sub">the purchases worth making with the points you hold now, biggest profit first</span></header>)";
  out += IND8;
  out += render_lp_filter_bar(scan);
  out += IND8;
  // With purchases the paragraph is left empty, and each row carries its own sentence in
  // `data-best`; only an empty plan gets its text here.
  out += fmt::format(R"(<div class="lp-best"><span class="muted small">Best move</span><p data-lp-best>{}</p></div>)",
                     purchases.empty() ? "Nothing to buy right now." : "");
  out += IND8;
  out += fmt::format(
      R"(<p class="summary"><b data-lp-count>{}</b> purchases · <b class="good">{}</b> profit in all. <span class="muted">Each balance goes to its best ISK/LP first, but never more than your {:.0f}% share of a week's {} sales; the rest goes to the next best offer. Profit is after the ISK and {}-bought items you hand in, courier both ways at your Industry rate, and listing fees. Steps: buy the hand-in items in {}, fly to the store, redeem, courier to {}, list with the trader.</span></p>)",
      num(static_cast<std::int64_t>(purchases.size())), fmt_isk_short(total), scan.share * 100, hub, hub, hub, hub);
  out += IND8;
  out += fmt::format(
      R"(<div class="scroll"><table class="sortable" data-lp-table><thead><tr><th>Pilot</th><th>Buy</th><th>Corporation</th><th class="num" title="LP for every redemption on this line">LP total</th><th class="num" title="ISK paid to the store plus the hand-in items at {0} prices">ISK to bring</th><th class="num">ISK/LP</th><th class="num">Profit</th><th class="num" title="Days to sell it all at your share of {0}">Sells in</th><th>Store</th></tr></thead><tbody>{1}</tbody></table></div>)",
      hub, rows);
  out += "\n      </section>";
  out += lp_page_script();
  return out;
}

// Uses the same plan as the buy tab, so the two tabs agree on purchases and total profit for the
// same scan. The lines come in the plan's order, largest balance first.
std::string render_lp_points_tab(const LpScan& scan) {
  const auto plan = build_lp_plan(scan);
  const std::string hub = html_escape(scan.hub.name);
  std::int64_t all_points = 0;
  double total = 0;
  std::string rows;
  for (const auto& entry : plan) {
    const auto& balance = entry.balance;
    const auto* corp = lp_corporation(scan, balance.corporation_id);
    double profit = 0;
    std::int64_t used = 0;
    std::string spend;
    for (const auto& [row, r] : entry.purchases) {
      const double line_profit = static_cast<double>(r) * row->value.listing_profit();
      profit += line_profit;
      // Adds up the LP of the purchases for the "LP used" column; the difference to the balance's
      // points is what stays unspent.
      used += r * row->offer.lp_cost;
      spend += fmt::format(
          R"(<div class="muted small">{} × <a href="/lp?tab=offers&amp;offer={}">{}</a> · {} LP · {}</div>)", num(r),
          domain::lp_offer_key(row->offer), html_escape(row->name), num(r * row->offer.lp_cost),
          fmt_isk_short(line_profit));
    }
    if (entry.purchases.empty()) spend = R"(<span class="muted">Nothing profitable you can afford yet.</span>)";
    std::string best = "-";
    // Takes the corporation's first row and stops there, so the figure is the best one only while
    // the scan's rows are ordered by ISK per LP, highest first. It ignores whether the pilot can
    // afford that offer, and a first row without profit leaves "-".
    for (const auto& row : scan.rows) {
      if (row.offer.corporation_id != balance.corporation_id) continue;
      const double per_lp = row.value.listing_isk_per_lp(row.offer.lp_cost);
      if (per_lp > 0) best = fmt::format("{:.0f}", per_lp);
      break;
    }
    all_points += balance.points;
    total += profit;
    const std::string pilot = html_escape(balance.pilot);
    const std::string faction = corp ? html_escape(corp->faction) : "";
    // A corporation the scan doesn't know is shown by its id, so the balance can still be told
    // apart. `data-can` is 1 on each line, also for a balance that buys nothing.
    rows += fmt::format(
        R"(<tr data-faction="{}" data-has="|{}|" data-afford="|{}|" data-can="1"><td><b>{}</b></td><td>{}<div class="muted small">{}</div></td><td class="num">{}</td><td class="num">{}</td><td>{}</td><td class="num">{}</td><td class="num"><b class="good">{}</b></td><td>{}</td></tr>)",
        faction, pilot, pilot, pilot, corp ? html_escape(corp->name) : std::to_string(balance.corporation_id), faction,
        num(balance.points), best, spend, num(used), fmt_isk_short(profit), render_lp_store_cell(corp));
  }
  const auto count = static_cast<std::int64_t>(plan.size());
  std::string out = R"(<section class="panel">)";
  out += IND8;
  out += fmt::format(
      R"(<header><h2>Your points</h2><span class="sub">every balance, and the best way to spend it within a week of {} sales</span></header>)",
      hub);
  out += IND8;
  out += fmt::format(
      R"(<p class="summary"><b>{}</b> LP across {} balance{} · worth <b class="good">{}</b> if you spend them this way and list in {}. <span class="muted">Each line fills your {:.0f}% share of a week's {} sales before moving to the next best offer; points left over wait for next week. Pilots sharing a store share that market.</span></p>)",
      num(all_points), num(count), plural(count), fmt_isk_short(total), hub, scan.share * 100, hub);
  out += IND8;
  out += render_lp_filter_bar(scan);
  out += IND8;
  out += fmt::format(
      R"(<div class="scroll"><table class="sortable" data-lp-table><thead><tr><th>Pilot</th><th>Corporation</th><th class="num">Points</th><th class="num">Best ISK/LP</th><th>Spend it on</th><th class="num">LP used</th><th class="num">Profit</th><th>Nearest store</th></tr></thead><tbody>{}</tbody></table></div>)",
      rows);
  out += "\n      </section>";
  out += lp_page_script();
  return out;
}

}  // namespace kestrin::app
