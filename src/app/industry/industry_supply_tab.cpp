/*
 * Joins the stored build plan and stock targets with the last scan and returns the supply page as
 * HTML. Each panel function returns its rows together with the figures later steps need: the plan
 * yields material needs, the ore panel yields minerals, and the shopping list subtracts those
 * minerals and the home stock from the needs. Plan and targets also help decide which home assets
 * count as products ready to ship. The panels keep no state between calls, so the order in
 * render_supply_tab follows just from who needs whose result.
 */
#include "app/industry/industry_supply_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "app/industry/industry_page.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/html.hpp"
#include "core/endpoints.hpp"
#include "core/user_db.hpp"
#include "domain/industry_supply.hpp"
#include "domain/json_read.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// Skips leading blanks, so "  Alpha Beta" gives "Alpha". Empty or all-blank text leaves both
// iterators at the end and gives an empty string, which the caller replaces with its own wording.
std::string first_word(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto begin = std::find_if_not(text.begin(), text.end(), blank);
  return std::string(begin, std::find_if(begin, text.end(), blank));
}

// An unknown type shows as its number instead of an empty cell. The result is not escaped: callers
// escape it when they put it into HTML.
std::string name_of(const IndustryScan& scan, std::int64_t type) {
  auto it = scan.names.find(type);
  return it != scan.names.end() ? it->second : std::to_string(type);
}

// Looks up with find, since operator[] would insert and can't be used on a const map. The fallback
// is the value type's default, so it is 0 for the number maps and an empty string for scan.names.
template <class Map>
auto value_or_zero(const Map& map, std::int64_t key) -> typename Map::mapped_type {
  auto it = map.find(key);
  return it != map.end() ? it->second : typename Map::mapped_type{};
}

// The index is the entry's position in the stored plan array, not its row number in the table. The
// two differ when plan_from has skipped an entry.
std::string remove_plan_form(std::size_t index) {
  return fmt::format(
      "<form method=\"post\" action=\"/industry/plan\" class=\"inline\"><input type=\"hidden\" name=\"action\" "
      "value=\"remove\"><input type=\"hidden\" name=\"index\" value=\"{}\"><button class=\"mini "
      "ghost\">Remove</button></form>",
      index);
}

using CandidateIndex = std::unordered_map<std::int64_t, const BuildOption*>;

// The totals and needs cover just the entries found in the last scan, while rows has a line for
// every entry.
struct PlanPanel {
  std::string rows;
  double profit = 0.0;
  double hours = 0.0;
  std::vector<domain::PlanNeedsItem> needs;
};

PlanPanel plan_panel(const IndustryScan& scan, const std::vector<PlanEntry>& plan, const CandidateIndex& index,
                     std::string_view images) {
  PlanPanel out;
  for (const auto& e : plan) {
    auto it = index.find(e.type_id);
    // An entry the scan no longer has can't be priced. It keeps a dimmed row so the user can still
    // remove it, but adds nothing to profit, hours or material needs.
    if (it == index.end()) {
      out.rows += fmt::format(
          "<tr class=\"dim\"><td>{}</td><td class=\"num\">{}</td><td colspan=\"5\" class=\"muted\">not in the last "
          "scan</td><td class=\"acts\"><span class=\"a\">{}</span></td></tr>",
          html_escape(name_of(scan, e.type_id)), e.runs, remove_plan_form(e.index));
      continue;
    }
    const BuildOption& o = *it->second;
    const double runs = static_cast<double>(e.runs);
    // Revenue and cost are taken per run: with revenue 5000000, total cost 4200000 and 3 runs the
    // profit is 2400000. It can be negative and then lowers the panel's total.
    const double profit = runs * (o.cost.revenue - total_cost(o.cost));
    const double units = runs * static_cast<double>(o.units_per_run);
    // Four runs of 5400 seconds make 6 hours. The total adds up job time over the whole plan and
    // doesn't consider jobs running side by side.
    const double hours = runs * o.build_secs / 3600.0;
    out.profit += profit;
    out.hours += hours;
    // Runs and me travel with the material list, so quantities are worked out later for the whole
    // plan by plan_material_needs.
    out.needs.push_back({o.materials, e.runs, o.me});
    out.rows += fmt::format(
        "<tr><td><img src=\"{}\" width=\"20\" height=\"20\" alt=\"\"> {}</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td><td>{}</td><td>{}</td><td class=\"num {}\">{}</td><td class=\"num muted\">{:.1f} "
        "h</td><td class=\"acts\"><span class=\"a\">{}</span></td></tr>",
        type_icon_url(images, e.type_id, 32), html_escape(o.name), e.runs, fmt_number(units, 0), html_escape(e.builder),
        html_escape(blueprint_chip(o).text), profit < 0.0 ? "bad" : "good", fmt_isk_short(profit), hours,
        remove_plan_form(e.index));
  }
  // Each entry adds a row, known or not, so this happens only when the plan itself is empty.
  if (out.rows.empty()) {
    out.rows =
        "<tr><td colspan=\"8\" class=\"muted\">Empty. Pick items on the Build list and press Add to plan.</td></tr>";
  }
  return out;
}

// minerals sums the yield of all ore lines by type. The shopping list takes it as stock that
// needn't be bought.
struct OrePanel {
  std::string rows;
  std::string pilots;
  std::unordered_map<std::int64_t, std::int64_t> minerals;
};

OrePanel ore_panel(const IndustryScan& scan) {
  OrePanel out;
  for (const auto& h : scan.hangar_ore) {
    // Uses the ore's own net yield and batch size. What doesn't get reprocessed comes back as left
    // and is shown in the last column.
    const auto got = domain::reprocess_ore(h.quantity, h.portion, h.yields, h.net_yield);
    std::vector<std::string> pieces;
    for (const auto& [type, q] : got.minerals) {
      // Different ores can give the same mineral, so amounts are added up and not assigned.
      out.minerals[type] += q;
      pieces.push_back(fmt::format("{} {}", fmt_number(static_cast<double>(q), 0), html_escape(name_of(scan, type))));
    }
    // No minerals is presented as less than one batch, for example 60 units of an ore with a batch
    // of 100.
    const std::string text = pieces.empty()
                                 ? fmt::format("<span class=\"muted\">under one batch of {}</span>", h.portion)
                                 : domain::join(pieces, " · ");
    out.rows += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td>{}</td><td class=\"num\">{:.1f}%</td><td "
        "class=\"small\">{}</td><td class=\"num muted\">{}</td></tr>",
        html_escape(name_of(scan, h.type_id)), fmt_number(static_cast<double>(h.quantity), 0),
        html_escape(h.best_pilot), h.net_yield * 100.0, text, fmt_number(static_cast<double>(got.left), 0));
  }
  if (out.rows.empty()) out.rows = "<tr><td colspan=\"6\" class=\"muted\">No ore in your home hangars.</td></tr>";
  for (const auto& r : scan.reprocessors) {
    // Pilots without the Reprocessing skill are left out of the pilot table. The ore rows above
    // are not affected.
    if (r.reprocessing <= 0) continue;
    // The last column is what remains after the station's cut: a yield of 0.70 and a tax of 0.05
    // give 0.95 × 0.70, shown as 66.5%.
    out.pilots += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{:.1f}%</td><td "
        "class=\"num\">{:.2f}%</td><td class=\"num\"><b>{:.1f}%</b></td></tr>",
        html_escape(r.pilot), r.reprocessing, r.reprocessing_efficiency, r.yield * 100.0, r.tax * 100.0,
        (1.0 - r.tax) * r.yield * 100.0);
  }
  return out;
}

// button stays empty when there is nothing to buy, so the panel header then has no copy button.
struct ShoppingPanel {
  std::string rows;
  std::string button;
  double isk = 0.0;
  double m3 = 0.0;
};

// needs is an ordered map, so the table and the copied list both run in ascending type id.
ShoppingPanel shopping_panel(const IndustryScan& scan, const std::map<std::int64_t, std::int64_t>& needs,
                             const std::unordered_map<std::int64_t, std::int64_t>& ore_minerals) {
  ShoppingPanel out;
  std::vector<std::string> lines;
  for (const auto& [type, need] : needs) {
    const std::int64_t at_home = value_or_zero(scan.home_assets, type);
    const std::int64_t from_ore = value_or_zero(ore_minerals, type);
    // Can go negative when stock exceeds the need. Needing 1000 with 300 at home and 450 from ore
    // leaves 250 to buy; with 900 at home it is -350, which becomes 0 and dims the row.
    const std::int64_t shortfall = need - from_ore - at_home;
    const std::int64_t buy = std::max<std::int64_t>(0, shortfall);
    // A type without a known price or volume counts as 0 in the totals, and its row still shows
    // the quantity to buy.
    const double price = value_or_zero(scan.material_prices, type);
    const double m3 = static_cast<double>(buy) * value_or_zero(scan.volumes, type);
    const double cost = price * static_cast<double>(buy);
    out.isk += cost;
    out.m3 += m3;
    const std::string name = name_of(scan, type);
    // The name is left raw and the number is in plain digits because this line is meant for the
    // clipboard. Escaping is done once, on the joined text, when it goes into the data-copy
    // attribute.
    if (shortfall >= 1) lines.push_back(fmt::format("{} {}", name, buy));
    out.rows += fmt::format(
        "<tr{}><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num muted\">{}</td></tr>",
        buy == 0 ? " class=\"dim\"" : "", html_escape(name), fmt_number(static_cast<double>(need), 0),
        fmt_number(static_cast<double>(at_home), 0),
        from_ore < 1 ? std::string("—") : fmt_number(static_cast<double>(from_ore), 0),
        shortfall < 1 ? std::string("—") : fmt::format("<b>{}</b>", fmt_number(static_cast<double>(buy), 0)),
        fmt_number(price, 2), fmt_isk_short(cost), fmt_number(m3, 0));
  }
  if (out.rows.empty()) out.rows = "<tr><td colspan=\"8\" class=\"muted\">Nothing planned yet.</td></tr>";
  if (!lines.empty()) {
    out.button = fmt::format(
        "<button type=\"button\" class=\"btn sm primary\" data-copy=\"{}\" title=\"Paste into the market's Multibuy "
        "window\">Copy multibuy</button>",
        html_escape(domain::join(lines, "\n")));
  }
  return out;
}

// left_out is a finished, already escaped sentence, or empty if nothing was too big, so it can be
// appended to the panel's note as it is.
struct ShipPanel {
  std::string rows;
  std::string left_out;
};

ShipPanel ship_panel(const IndustryScan& scan, const std::set<std::int64_t>& products) {
  ShipPanel out;
  // home_assets is ordered by type id, so the items and the left-out names come in ascending
  // type id and the packing is the same on every call.
  std::vector<std::string> too_big;
  std::vector<domain::ShipItem> items;
  for (const auto& [type, quantity] : scan.home_assets) {
    // Home hangars also hold materials and other goods, so assets that aren't among the user's
    // products are passed over.
    if (!products.contains(type)) continue;
    auto vol = scan.volumes.find(type);
    // The volume compared is that of a single unit. If one unit exceeds the load, no split could
    // make it fit, so the item is named in the note instead of being packed.
    if (vol != scan.volumes.end() && vol->second > scan.load_m3) {
      too_big.push_back(name_of(scan, type));
      continue;
    }
    if (quantity <= 0) continue;
    // With no known volume the item passes the size test above and is packed as 0 m³. A missing
    // hub price likewise counts as 0.
    items.push_back(
        {type, quantity, vol != scan.volumes.end() ? vol->second : 0.0, value_or_zero(scan.hub_prices, type)});
  }
  if (!too_big.empty())
    out.left_out = " Left out, bigger than one contract: " + html_escape(domain::join(too_big, ", ")) + ".";

  // The item list is moved into the packer and must not be read afterwards. The load limits the
  // volume and the cap the collateral of the contracts.
  const auto contracts = domain::pack_courier_contracts(std::move(items), scan.load_m3, scan.collateral_cap);
  // The reward depends on the rate and the number of jumps, not on the contents, so one button
  // text is built and reused for each contract.
  const std::string reward = copy_button(domain::courier_reward(scan.per_jump, scan.hub_jumps), "Copy the reward");
  std::size_t k = 0;
  for (const auto& c : contracts) {
    std::vector<std::string> pieces;
    for (const auto& i : c.items) {
      pieces.push_back(fmt::format("{} × {}", fmt_number(static_cast<double>(i.quantity), 0),
                                   html_escape(name_of(scan, i.type_id))));
    }
    out.rows += fmt::format(
        "<tr><td>Contract {}</td><td class=\"small\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td></tr>",
        ++k, domain::join(pieces, " · "), fmt_number(c.volume, 0), copy_button(c.collateral, "Copy the collateral"),
        reward);
  }
  if (out.rows.empty()) {
    out.rows = fmt::format(
        "<tr><td colspan=\"5\" class=\"muted\">None of your products are in your home hangars. Products count once "
        "you've built them, planned them, or set a {} target.</td></tr>",
        scan.market_hub.name);
  }
  return out;
}

// Compares each target with what is on sale, at home and in production, and turns the gap into a
// number of runs. An item that isn't in the last scan still gets a row.
std::string target_rows(const IndustryScan& scan, const std::vector<std::pair<std::int64_t, std::int64_t>>& targets,
                        const CandidateIndex& index) {
  std::string rows;
  for (const auto& [type, target] : targets) {
    const std::int64_t on_sale = value_or_zero(scan.hub_sell_volume, type);
    const std::int64_t at_home = value_or_zero(scan.home_assets, type);
    std::int64_t building = 0;
    // Adds up the product's production over all pilots. The figure is treated as runs and becomes
    // units when multiplied by per_run below.
    for (const auto& p : scan.pilots) building += value_or_zero(p.in_production, type);
    auto it = index.find(type);
    const BuildOption* o = it != index.end() ? it->second : nullptr;
    // Falls back to 1 unit per run for an item the scan doesn't list. The lower bound of 1 also
    // keeps the division below from dividing by zero.
    const std::int64_t per_run = o ? std::max<std::int64_t>(1, o->units_per_run) : 1;
    building *= per_run;
    // With a target of 50, 10 at home, 2 runs of 10 units being built and 5 on sale, the shortage
    // is 15. A surplus becomes 0 and not a negative number.
    const std::int64_t shortage = std::max<std::int64_t>(0, target - at_home - building - on_sale);
    // Rounds up, since a partial run can't be started: a shortage of 15 at 10 units per run gives
    // (15 + 9) / 10 = 2 runs.
    const std::int64_t runs = (shortage + per_run - 1) / per_run;
    const std::string next =
        shortage >= 1 ? fmt::format("<span class=\"badge warn\">build {} run{}</span>", runs, runs == 1 ? "" : "s")
                      : std::string("<span class=\"muted\">nothing to do</span>");
    // Remove posts the same form as setting a target, with a quantity of 0. targets_from ignores
    // quantities that aren't positive.
    rows += fmt::format(
        "<tr><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td "
        "class=\"num\">{}</td><td class=\"num {}\">{}</td><td>{}</td><td class=\"acts\"><span class=\"a\"><form "
        "method=\"post\" action=\"/industry/target\" class=\"inline\"><input type=\"hidden\" name=\"type_id\" "
        "value=\"{}\"><input type=\"hidden\" name=\"qty\" value=\"0\"><button class=\"mini "
        "ghost\">Remove</button></form></span></td></tr>",
        html_escape(name_of(scan, type)), target, on_sale, at_home, building, shortage >= 1 ? "warnc" : "", shortage,
        next, type);
  }
  if (rows.empty()) {
    rows = fmt::format(
        "<tr><td colspan=\"8\" class=\"muted\">No targets yet: set how many of an item you want listed in "
        "{}.</td></tr>",
        scan.market_hub.name);
  }
  return rows;
}

// Takes the first 250 rows in the scan's order, which keeps the select list and the page from
// growing with the scan.
std::string target_options(const IndustryScan& scan) {
  std::string out;
  const std::size_t n = std::min<std::size_t>(250, scan.rows.size());
  for (std::size_t i = 0; i < n; ++i) {
    out += fmt::format("<option value=\"{}\">{}</option>", scan.rows[i].product_id, html_escape(scan.rows[i].name));
  }
  return out;
}

}  // namespace

// Reads leniently: anything but an array gives an empty plan, and an unusable element is skipped
// without losing the others.
std::vector<PlanEntry> plan_from(const nlohmann::json& value) {
  std::vector<PlanEntry> plan;
  if (!value.is_array()) return plan;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& e = value[i];
    if (!e.is_object()) continue;
    PlanEntry entry;
    // Keeps the position in the stored array, counting skipped elements. If the second of three
    // has no valid type id, the remaining entries carry 0 and 2, and Remove still names the right
    // element.
    entry.index = i;
    entry.type_id = domain::json_i64(e, "type_id");
    if (entry.type_id <= 0) continue;
    // Zero or negative runs are raised to 1, so code that uses the plan can rely on at least one
    // run.
    entry.runs = std::max<std::int64_t>(1, domain::json_i64(e, "runs"));
    entry.builder = domain::json_string(e, "builder");
    plan.push_back(std::move(entry));
  }
  return plan;
}

std::vector<PlanEntry> read_plan() { return plan_from(pref_json("industry_plan")); }

// The stored form is an object with type ids as text keys. A key that isn't a whole number, or a
// quantity that isn't a positive one, is skipped.
std::vector<std::pair<std::int64_t, std::int64_t>> targets_from(const nlohmann::json& value) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  if (!value.is_object()) return out;
  for (const auto& [key, v] : value.items()) {
    auto type = domain::parse_i64_strict(key);
    auto qty = domain::json_as_i64(v);
    if (type && qty && *qty > 0) out.emplace_back(*type, *qty);
  }
  // The object's keys come in text order, where "10" is before "9". Sorting the pairs puts the
  // targets in numeric type id order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> read_targets() {
  return targets_from(pref_json("industry_targets"));
}

// The union of what was ever built according to the archive, what is planned and what has a
// target. Being a set, it holds an item once even if several sources name it.
std::set<std::int64_t> product_types(const std::vector<PlanEntry>& plan,
                                     const std::vector<std::pair<std::int64_t, std::int64_t>>& targets) {
  std::set<std::int64_t> out;
  if (auto db = core::open_user_db(core::user_db_path())) {
    // Rows are gathered in a separate set and taken over only after the query succeeds, so a
    // failure halfway leaves no partial history. Plan and targets are added in either case.
    std::set<std::int64_t> built;
    auto r = db->each(
        "SELECT DISTINCT product_type_id FROM industry_jobs WHERE activity = 1 AND product_type_id IS NOT NULL",
        [&](const core::Row& row) {
          if (auto id = row.i64(0)) built.insert(*id);
        });
    if (r) out = std::move(built);
  }
  for (const auto& e : plan) out.insert(e.type_id);
  for (const auto& t : targets) out.insert(t.first);
  return out;
}

// Shows the short form but copies the full amount rounded to a whole number, so 12345678.4 is
// copied as 12345678. The work is passed on to the overload with separate display and copy texts.
std::string copy_button(double value, std::string_view title) {
  return copy_button(fmt_isk_short(value), fmt::format("{:.0f}", value), title);
}

std::string render_supply_tab(const IndustryScan& scan) {
  const std::string images = core::endpoint("images").base();
  const std::vector<PlanEntry> plan = read_plan();
  CandidateIndex index;
  // Stores pointers into scan.rows, so the index must not outlive the scan. If a product appears
  // in more than one row, the last one wins.
  for (const auto& row : scan.rows) index[row.product_id] = &row;

  const PlanPanel planned = plan_panel(scan, plan, index, images);
  const OrePanel ore = ore_panel(scan);
  // Needs the results of both panels above, so it can't be moved before either of them.
  const ShoppingPanel shopping = shopping_panel(scan, domain::plan_material_needs(planned.needs), ore.minerals);
  const auto targets = read_targets();
  const ShipPanel ship = ship_panel(scan, product_types(plan, targets));
  const std::string targets_html = target_rows(scan, targets, index);
  const std::string options = target_options(scan);

  // An unknown station gives an empty name here, not a number as name_of would. That empty name is
  // what makes the wording below fall back to "the hub".
  const std::string buy_hub_name = value_or_zero(scan.names, scan.buy_hub);
  const std::string home_name = value_or_zero(scan.names, scan.home_station);
  const std::string first = first_word(buy_hub_name);
  const std::string buy_word = first.empty() ? std::string("the hub") : html_escape(first);
  // When the route is unknown, the heading leaves the jumps out altogether, while the sentence
  // about the hauler shows a question mark in their place.
  const std::string route =
      scan.buy_hub_route ? fmt::format(" ({})", domain::count_of(*scan.buy_hub_route, "jump", "jumps")) : std::string();
  const std::string route_number = scan.buy_hub_route ? std::to_string(*scan.buy_hub_route) : std::string("?");
  // The explanation under the pilot table must match how the yields came about, so it differs
  // between a station and a player structure.
  const std::string note =
      scan.home_is_npc_station
          ? "Yield on Simple Ore Processing ores (Veldspar, Scordite, Pyroxeres, Plagioclase); the ore table uses each "
            "ore's own skill. Tax falls with standing toward the station's owner."
          : "Your build station is a player structure: these assume a 50% base and no tax. Its Reprocess window shows "
            "the real numbers.";
  const std::string trader = scan.trader.empty() ? std::string("The trader") : html_escape(scan.trader);
  const std::string_view hub = scan.market_hub.name;

  // The pieces are joined in this order, and many open a tag that a later piece closes: the
  // shopping table's scroll div, for instance, ends in the paragraph after it. Moving or dropping
  // a piece means checking its neighbours for balance.
  const std::vector<std::string> pieces = {
      "<div class=\"kpis\">",
      fmt::format("<div class=\"kpi\"><div class=\"big\">{}</div><h3>Lines in the plan</h3></div>", plan.size()),
      fmt::format("<div class=\"kpi\"><div class=\"big {}\">{}</div><h3>Expected profit</h3></div>",
                  planned.profit < 0.0 ? "bad" : "good", fmt_isk_short(planned.profit)),
      fmt::format("<div class=\"kpi\"><div class=\"big\">{}</div><h3>To buy at {}</h3></div>",
                  fmt_isk_short(shopping.isk), buy_word),
      fmt::format("<div class=\"kpi\"><div class=\"big\">{} m³</div><h3>To haul home{}</h3></div>",
                  fmt_number(shopping.m3, 0), route),
      fmt::format("<div class=\"kpi\"><div class=\"big\">{:.0f} h</div><h3>Slot time</h3></div>", planned.hours),
      "</div>",
      "<div class=\"grid2 even\">",
      "<section class=\"panel\"><header><h2>Build plan</h2><span class=\"sub\">add items from the Build "
      "list</span></header>",
      fmt::format("<div class=\"scroll\"><table><thead><tr><th>Item</th><th class=\"num\">Runs</th><th "
                  "class=\"num\">Units</th><th>Builder</th><th>Blueprint</th><th class=\"num\">Profit</th><th "
                  "class=\"num\">Time</th><th></th></tr></thead><tbody>{}</tbody></table></div></section>",
                  planned.rows),
      fmt::format("<section class=\"panel\"><header><h2>Shopping list</h2><span class=\"sub\">minus your home hangars "
                  "and the ore you'll reprocess</span><span class=\"grow\"></span>{}</header>",
                  shopping.button),
      fmt::format("<div class=\"scroll\"><table><thead><tr><th>Material</th><th class=\"num\">Need</th><th "
                  "class=\"num\">At home</th><th class=\"num\">From ore</th><th class=\"num\">Buy</th><th "
                  "class=\"num\">Price</th><th class=\"num\">Cost</th><th "
                  "class=\"num\">m³</th></tr></thead><tbody>{}</tbody></table>",
                  shopping.rows),
      "<p class=\"muted small body\">Minerals you already own are still costed at the hub's price on the Build list: "
      "using them means not selling them.</p></div></section>",
      "</div>",
      "<div class=\"grid2 even\">",
      fmt::format("<section class=\"panel\"><header><h2>Ore at home</h2><span class=\"sub\">what it gives with your "
                  "best reprocessor at {}</span></header>",
                  html_escape(home_name)),
      fmt::format("<div class=\"scroll\"><table><thead><tr><th>Ore</th><th class=\"num\">Units</th><th>Best "
                  "pilot</th><th class=\"num\">Yield</th><th>Minerals</th><th "
                  "class=\"num\">Left</th></tr></thead><tbody>{}</tbody></table>",
                  ore.rows),
      fmt::format("<table><thead><tr><th>Pilot</th><th class=\"num\">Reprocessing</th><th "
                  "class=\"num\">Efficiency</th><th class=\"num\">Yield</th><th class=\"num\">Station tax</th><th "
                  "class=\"num\">After tax</th></tr></thead><tbody>{}</tbody></table>",
                  ore.pilots),
      fmt::format("<p class=\"muted small body\">{}</p></div></section>", note),
      fmt::format("<section class=\"panel\"><header><h2>Ready to ship</h2><span class=\"sub\">finished products at "
                  "home, split into courier contracts ≤ {} m³ and ≤ {} collateral</span></header>",
                  fmt_number(scan.load_m3, 0), fmt_isk_short(scan.collateral_cap)),
      fmt::format("<div class=\"scroll\"><table><thead><tr><th></th><th>Contents</th><th class=\"num\">m³</th><th "
                  "class=\"num\">Collateral</th><th class=\"num\">Reward</th></tr></thead><tbody>{}</tbody></table>",
                  ship.rows),
      fmt::format("<p class=\"muted small body\">Reward is your rate × {} from {} to {}. Your own "
                  "hauler takes them from home first ({} {}).{}</p></div></section>",
                  domain::count_of(scan.hub_jumps, "high-sec jump", "high-sec jumps"), html_escape(buy_hub_name), hub,
                  route_number, domain::noun_for(scan.buy_hub_route.value_or(0), "jump", "jumps"), ship.left_out),
      "</div>",
      fmt::format("<section class=\"panel\"><header><h2>Keep {0} stocked</h2><span class=\"sub\">target listed · "
                  "{1}'s {0} sell orders + at home + being built</span><span class=\"grow\"></span>",
                  hub, trader),
      fmt::format("<form method=\"post\" action=\"/industry/target\" class=\"inline\"><select "
                  "name=\"type_id\">{}</select> <input type=\"number\" name=\"qty\" value=\"20\" min=\"1\"> <button "
                  "class=\"btn sm\">Set target</button></form></header>",
                  options),
      fmt::format("<div class=\"scroll\"><table><thead><tr><th>Item</th><th class=\"num\">Target</th><th "
                  "class=\"num\">On sale</th><th class=\"num\">At home</th><th class=\"num\">Building</th><th "
                  "class=\"num\">Short</th><th>Next step</th><th></th></tr></thead><tbody>{}</tbody></table></div>"
                  "</section>",
                  targets_html),
  };
  return domain::join(pieces, "\n        ");
}

}  // namespace kestrin::app
