/*
 * Draws the "What to make" tab, a ranking of the items worth building now. render_make_tab puts
 * the scan's rows through the stored bar (hidden kinds, margin, units sold a day, a builder, a
 * blueprint within reach) and turns each row that passes into a Candidate pointing into the scan,
 * which must therefore outlive the drawing. The list is sorted by ISK a day; its front gives the
 * best-move sentence and the first card, searches through it give the other cards, and its first
 * rows fill the table. The drawing functions lean on what the filter ensured, such as a price on a
 * row that has no blueprint copies.
 */
#include "app/industry/industry_make_tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "app/industry/industry_kinds.hpp"
#include "app/industry/industry_page.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/web/html.hpp"
#include "core/endpoints.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// A row of the ranking with what the page derives from it once.
struct Candidate {
  // Points into the scan's rows and is set for each candidate before it enters the list; the
  // drawing functions follow it without a test.
  const BuildOption* row = nullptr;
  // A fraction, multiplied by 100 where it is shown, unlike `ore`, which is already a percentage.
  double margin = 0.0;
  // ISK of materials that one slot uses in a day.
  double materials_a_day = 0.0;
  double ore = 0.0;
  // How many different materials the build takes, counted as lines of its cost.
  std::int64_t kinds = 0;
  // Runs that can be started from the materials in the home assets.
  std::int64_t on_hand = 0;
};

// Gives the number only when the key holds one that is 0 or more. Anything else counts as absent,
// so the caller's default stays.
std::optional<double> stored_number(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Written as a negation so that NaN, which fails every ordered comparison, is turned down along
  // with negative numbers.
  if (!(v >= 0.0)) return std::nullopt;
  return v;
}

std::string icon(std::string_view images, std::int64_t type_id, bool lazy) {
  return fmt::format("<img src=\"{}\" width=\"20\" height=\"20\" alt=\"\"{}>", type_icon_url(images, type_id, 32),
                     lazy ? " loading=\"lazy\"" : "");
}

// Needs a price and a positive ISK a day, which callers test first. Price over daily ISK is in
// days, and 86,400 makes it seconds: 30M at 12M a day is 2.5 days, or 216,000 seconds.
std::string pay_back(const BuildOption& row) { return duration_text(*row.bp_price / row.isk_per_day * 86400.0); }

// Puts the top candidate into words as plain text. Nothing is escaped here; render_make_tab
// escapes the finished text once.
std::string best_move(const Candidate& c, std::string_view hub) {
  const BuildOption& row = *c.row;
  const double per_run = static_cast<double>(std::max<std::int64_t>(1, row.units_per_run));
  // Rounded up to whole runs: 25 units a day at 10 a run is 2.5, so 3 runs.
  const double quotient = std::ceil(row.units_per_day / per_run);
  // Tested for being finite before the cast, because converting infinity or NaN to an integer is
  // undefined. The result is at least 1.
  std::int64_t runs = std::isfinite(quotient) && quotient > 1.0 ? static_cast<std::int64_t>(quotient) : 1;
  // A limited copy caps the runs: with 20 units left at 10 a run, the 3 runs above become 2. The
  // inner limits keep the divisor and the result at 1 or more.
  if (row.copy_units)
    runs = std::min(runs, std::max<std::int64_t>(1, *row.copy_units / std::max<std::int64_t>(1, row.units_per_run)));

  std::string blueprint;
  if (!row.copies.empty()) {
    const auto& first = row.copies.front();
    // A run count of -1 stands for owning the blueprint itself, not a copy with runs to use up.
    // Only the first entry is described.
    blueprint = first.runs == -1 ? fmt::format("{} owns the blueprint", first.owner)
                                 : fmt::format("{} has a {}-run copy", first.owner, first.runs);
  } else if (row.isk_per_day <= 0.0 || !row.bp_price) {
    // This branch has to come before the next one, which reads the price and divides by the daily
    // ISK.
    blueprint = "buy the blueprint";
  } else {
    blueprint = fmt::format("buy the blueprint for {} (pays back in {})", fmt_isk_short(*row.bp_price), pay_back(row));
  }
  // The blueprint part opens a sentence of its own in the text below, while the materials part
  // follows a semicolon and stays in lower case.
  if (!blueprint.empty()) blueprint[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(blueprint[0])));

  std::string materials;
  // For 3 runs, 3 or more on hand means nothing to buy, 1 or 2 is told as a part, and 0 gives just
  // the daily cost.
  if (c.on_hand >= runs) {
    materials = "you already hold the materials";
  } else if (c.on_hand >= 1) {
    materials = fmt::format("you hold materials for {} of those runs, buy the rest ({})", c.on_hand,
                            fmt_isk_short(c.materials_a_day));
  } else {
    materials = fmt::format("materials {} a day", fmt_isk_short(c.materials_a_day));
  }
  return fmt::format("{}: build {} run{} of {} a day, about {} a day at {:.0f}% margin. {}; {}. {} sells {}/day.",
                     row.builders.empty() ? std::string() : row.builders.front(), runs, runs == 1 ? "" : "s", row.name,
                     fmt_isk_short(row.isk_per_day), c.margin * 100.0, blueprint, materials, hub,
                     fmt_number(row.sold_per_day, 0));
}

// The candidate with the highest key; a later one wins a tie.
const Candidate* highest(const std::vector<Candidate>& list, const std::function<double(const Candidate&)>& key,
                         const std::function<bool(const Candidate&)>& eligible = {}) {
  // Points into the given list, so it holds only until that list is changed or re-sorted. Stays
  // null when no candidate is eligible.
  const Candidate* best = nullptr;
  double best_key = 0.0;
  for (const auto& c : list) {
    if (eligible && !eligible(c)) continue;
    const double k = key(c);
    // The first eligible candidate is taken whatever its key, so keys may be negative, as those
    // for the simplest build are.
    if (!best || k >= best_key) {
      best = &c;
      best_key = k;
    }
  }
  return best;
}

// The daily gain over the materials it ties up: 5M a day on 20M is 0.25, shown as 25% a day. The
// floor of 1 ISK keeps the divisor above zero.
double return_on_isk(const Candidate& c) { return c.row->isk_per_day / std::max(1.0, c.materials_a_day); }

// Escapes the title, name and subtitle itself, so callers pass plain text; text escaped beforehand
// would come out escaped twice.
std::string card(std::string_view title, const Candidate& c, const std::string& subtitle, std::string_view images) {
  const BuildOption& row = *c.row;
  return fmt::format(
      "<a class=\"make-card\" href=\"/industry?tab=build&amp;type_id={}\"><span class=\"muted small\">{}</span><span "
      "class=\"make-name\">{} {}</span><b>{}</b><span class=\"muted small\">{} a day · {:.0f}% · {} mats</span></a>",
      row.product_id, html_escape(title), icon(images, row.product_id, false), html_escape(row.name),
      html_escape(subtitle), fmt_isk_short(row.isk_per_day), c.margin * 100.0, c.kinds);
}

// Lists the reasons that apply, in a fixed order: blueprint, stock, ore, few materials, margin,
// demand, small capital. The thresholds here only choose chips; they don't decide what makes the
// list.
std::string reason_chips(const Candidate& c) {
  const BuildOption& row = *c.row;
  std::vector<std::string> chips;
  if (!row.copies.empty()) {
    // Having a blueprint rules out the pay-back chip, which needs one that pays back within 3
    // days: 30M at 12M a day takes 2.5 and gets it, 40M at 10M takes 4 and doesn't.
    const auto& first = row.copies.front();
    chips.push_back(first.runs == -1 ? fmt::format("{} owns the BPO", first.owner)
                                     : fmt::format("{} has a {}-run copy", first.owner, first.runs));
  } else if (row.isk_per_day > 0.0 && row.bp_price && *row.bp_price / row.isk_per_day <= 3.0) {
    chips.push_back(fmt::format("blueprint pays back in {}", pay_back(row)));
  }
  if (c.on_hand >= 1)
    chips.push_back(fmt::format("materials on hand for {} run{}", c.on_hand, c.on_hand == 1 ? "" : "s"));
  if (row.all_own_ore) {
    chips.emplace_back("all from your own ore");
  } else if (row.own_ore_share >= 0.75) {
    // Held at 99 because a share of 0.997 would round to 100%, which would read like the
    // all-own-ore case above.
    chips.push_back(fmt::format("{:.0f}% from your own ore", std::min(99.0, 100.0 * row.own_ore_share)));
  }
  if (c.kinds < 4) chips.push_back("only " + domain::count_of(c.kinds, "material", "materials"));
  if (c.margin >= 0.2) chips.push_back(fmt::format("{:.0f}% margin", c.margin * 100.0));
  if (row.sold_per_day >= 200.0) chips.push_back(fmt::format("sells {}/day", fmt_number(row.sold_per_day, 0)));
  if (c.materials_a_day <= 20000000.0)
    chips.push_back(fmt::format("{} of materials a day", fmt_isk_short(c.materials_a_day)));
  std::string out;
  // Escaped here because some chips carry the name of a blueprint's owner.
  for (const auto& chip : chips) out += fmt::format("<span class=\"chip\">{}</span>", html_escape(chip));
  return out;
}

// Returns finished markup, so table_row puts it in as it is. The pay-back part is left out unless
// there is both a price and a positive ISK a day.
std::string blueprint_cell(const BuildOption& row) {
  if (!row.copies.empty()) {
    const auto& first = row.copies.front();
    if (first.runs == -1) return "<span class=\"good\">owned</span>";
    return fmt::format("<span class=\"good\">copy · {}</span>", domain::count_of(first.runs, "run", "runs"));
  }
  const std::string price = row.bp_price ? fmt_isk_short(*row.bp_price) : std::string();
  const std::string back = row.isk_per_day > 0.0 && row.bp_price
                               ? fmt::format(" <span class=\"muted small\">· {} back</span>", pay_back(row))
                               : std::string();
  return "buy " + price + back;
}

// Draws ten cells in the order of the headings in render_make_tab; a column added to one has to be
// added to the other. The chips and the blueprint cell arrive as markup, while the item and
// builder names are escaped here.
std::string table_row(const Candidate& c, std::string_view images) {
  const BuildOption& row = *c.row;
  return fmt::format(
      "<tr><td>{} <a href=\"/industry?tab=build&amp;type_id={}\">{}</a><div class=\"make-why\">{}</div></td><td>{}"
      "</td><td class=\"num\"><b>{}</b></td><td class=\"num\">{:.0f}%</td><td class=\"num\">{}</td><td class=\"num "
      "{}\">{:.0f}%</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td>{}</td><td class=\"num\">{}</td></tr>",
      icon(images, row.product_id, true), row.product_id, html_escape(row.name), reason_chips(c),
      row.builders.empty() ? std::string() : html_escape(row.builders.front()), fmt_isk_short(row.isk_per_day),
      c.margin * 100.0, c.kinds, row.all_own_ore ? "good" : "", c.ore,
      c.on_hand >= 1 ? domain::count_of(c.on_hand, "run", "runs") : std::string("-"), fmt_isk_short(c.materials_a_day),
      blueprint_cell(row), fmt_number(row.sold_per_day, 0));
}

}  // namespace

MakeSettings make_settings_from(const nlohmann::json& value) {
  MakeSettings s;
  // Stored as a percentage, used as a fraction: 15 becomes 0.15, and 150 is capped at 100 and
  // becomes 1.0.
  if (auto v = stored_number(value, "min_margin_pct")) s.min_margin = std::min(*v, 100.0) / 100.0;
  if (auto v = stored_number(value, "min_daily")) s.min_daily = *v;
  // Clamped while still a double, so a huge stored number can't overflow the integer: 400 gives
  // 250, 2 gives 5, and 12.7 is cut to 12.
  if (auto v = stored_number(value, "shown")) s.shown = static_cast<std::int64_t>(std::clamp(*v, 5.0, 250.0));
  return s;
}

std::string render_make_tab(const IndustryScan& scan) {
  const MakeSettings bar = make_settings_from(pref_json(MAKE_FILTER_KEY));
  const SlotSettings slots = load_slot_settings();
  const IndustrySettings settings = load_industry_settings();
  const std::set<std::string> hidden = load_hidden_kinds();
  // Escaped once for all the markup below. best_move gets the raw name instead, as its whole text
  // is escaped afterwards.
  const std::string hub = html_escape(scan.market_hub.name);
  const std::string images = core::endpoint("images").base();

  const std::string filters =
      render_kind_filter(scan.rows, "make") +
      fmt::format(
          "<form method=\"post\" action=\"/industry/make\" class=\"filterbar\"><label title=\"Thinner margins don't "
          "make the list: a small price dip would wipe them out\">Margin ≥ <input type=\"number\" "
          "name=\"min_margin_pct\" value=\"{:.0f}\" min=\"0\" max=\"100\" style=\"width:4em\">%</label><label>{} sells "
          "≥ <input type=\"number\" name=\"min_daily\" value=\"{:.0f}\" min=\"0\" style=\"width:4em\">/day</label>"
          "<label>Show <input type=\"number\" name=\"shown\" value=\"{}\" min=\"5\" max=\"250\" style=\"width:4em\"> "
          "items</label><button class=\"btn sm\">Update</button></form>",
          bar.min_margin * 100.0, hub, bar.min_daily, bar.shown);

  std::vector<Candidate> list;
  for (const auto& row : scan.rows) {
    const BuildCost& cost = row.cost;
    if (hidden.contains(std::string(item_kind(row)))) continue;
    // Drops a row that makes no profit, has something missing from its cost or has no pilot to
    // build it. The negated comparison also drops NaN.
    if (!(cost.revenue > total_cost(cost)) || !cost.missing.empty() || row.builders.empty()) continue;
    const double margin = row_margin(cost);
    if (margin < bar.min_margin || row.sold_per_day < bar.min_daily) continue;
    // Without a copy, the blueprint needs a known price within the limit from the slot settings.
    // So each listed row has a copy or a price.
    if (row.copies.empty() && !(row.bp_price && slots.bp_max >= *row.bp_price)) continue;
    Candidate c;
    c.row = &row;
    c.margin = margin;
    // The materials of one run, spread over its units, times the units a day: 10M for 100 units is
    // 100,000 each, so 250 units a day take 25M. The floor of 1 keeps the divisor from being zero.
    c.materials_a_day =
        cost.materials / static_cast<double>(std::max<std::int64_t>(1, cost.units_per_run)) * row.units_per_day;
    c.ore = ore_percent(row);
    c.kinds = static_cast<std::int64_t>(cost.lines.size());
    c.on_hand = runs_on_hand(row, scan.home_assets);
    list.push_back(c);
  }

  // Has to return here: the code below takes the front of the list and follows the results of
  // `highest` without testing them. The filter form is still drawn, so the bar can be lowered.
  if (list.empty()) {
    return fmt::format(
        "<section class=\"panel\">{}<div class=\"body\"><p>Nothing passes the bar right now ({:.0f}% margin, {:.0f} a "
        "day in {}, a blueprint you own or can buy). Lower the bar above, or see the Build list for everything that "
        "makes a profit.</p></div></section>",
        filters, bar.min_margin * 100.0, bar.min_daily, hub);
  }
  // Stable, so equal earners keep the scan's order. The list must not change after this, as the
  // cards below hold pointers into it.
  std::stable_sort(list.begin(), list.end(),
                   [](const Candidate& a, const Candidate& b) { return a.row->isk_per_day > b.row->isk_per_day; });

  std::string cards = card("Most ISK a day", list.front(), fmt_isk_short(list.front().row->isk_per_day), images);
  const Candidate* margin = highest(list, [](const Candidate& c) { return c.margin; });
  cards += card("Best margin", *margin, fmt::format("{:.0f}%", margin->margin * 100.0), images);
  // Fewest materials first, then ISK a day: each material costs 1e12, more than the daily ISK is
  // expected to reach, so 3 materials at 5M a day beat 4 at 900M.
  const Candidate* simplest =
      highest(list, [](const Candidate& c) { return c.row->isk_per_day - 1e12 * static_cast<double>(c.kinds); });
  cards += card("Simplest", *simplest, domain::count_of(simplest->kinds, "material", "materials"), images);
  // Ranks by own ore in whole percents, then by ISK a day. Shares of 79.9% and 80.2% both round to
  // 80, and the better earner of the two wins.
  const Candidate* ore = highest(list, [](const Candidate& c) {
    return std::round(100.0 * c.row->own_ore_share) * 1e12 + c.row->isk_per_day;
  });
  cards += card("Most from your ore", *ore, fmt::format("{:.0f}% ore", ore->ore), images);
  // The one search with a condition, so the one that can come back empty; the card is then left
  // out.
  if (const Candidate* ready = highest(
          list, [](const Candidate& c) { return c.row->isk_per_day; },
          [](const Candidate& c) { return c.on_hand >= 1; })) {
    cards += card("Ready now", *ready, domain::count_of(ready->on_hand, "run", "runs") + " on hand", images);
  }
  const Candidate* ret = highest(list, return_on_isk);
  cards += card("Best return on ISK", *ret, fmt::format("{:.0f}% a day", return_on_isk(*ret) * 100.0), images);

  std::string rows;
  // The setting is only an upper limit, so a shorter list is shown whole.
  const std::size_t shown = std::min(list.size(), static_cast<std::size_t>(bar.shown));
  rows.reserve(shown * 1200);
  for (std::size_t i = 0; i < shown; ++i) rows += table_row(list[i], images);

  std::string out;
  out.reserve(rows.size() + cards.size() + 4096);
  out +=
      "<section class=\"panel\"><header><h2>What to make</h2><span class=\"sub\">the best items to build now, and "
      "why</span></header>\n        ";
  out += filters;
  // The sentence holds pilot, item and hub names as plain text, so it is escaped here as a whole.
  out += fmt::format("\n        <div class=\"lp-best\"><span class=\"muted small\">Best move</span><p>{}</p></div>",
                     html_escape(best_move(list.front(), scan.market_hub.name)));
  out += fmt::format("\n        <div class=\"make-cards\">{}</div>", cards);
  // Counts everything that passed the bar, which can be more than the table shows.
  out += fmt::format(
      "\n        <p class=\"summary\"><b>{}</b> items pass the bar: at least {:.0f}% margin, {} sells {:.0f}+ a day, "
      "one of your pilots can build it, and you own the blueprint or it costs under {} (Slots tab). Ranked by ISK a "
      "day from one job slot at your {:.0f}% share of {}.<span class=\"muted\">Prices are from the last scan; \"on "
      "hand\" counts your home hangars only. Capital is the materials one slot uses in a day.</span></p>",
      list.size(), bar.min_margin * 100.0, hub, bar.min_daily, fmt_isk_short(slots.bp_max), settings.share * 100.0,
      hub);
  out += fmt::format(
      "\n        <div class=\"scroll\"><table class=\"sortable\" id=\"make-list\"><thead><tr><th>Item and why</th>"
      "<th>Builder</th><th class=\"num\">ISK/day</th><th class=\"num\">Margin</th><th class=\"num\">Mats</th><th "
      "class=\"num\">Ore</th><th class=\"num\">On hand</th><th class=\"num\" title=\"Materials one slot uses in a "
      "day\">Capital/day</th><th>Blueprint</th><th class=\"num\">{} sold/day</th></tr></thead><tbody>",
      hub);
  out += rows;
  out += "</tbody></table></div></section>";
  return out;
}

}  // namespace kestrin::app
