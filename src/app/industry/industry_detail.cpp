/*
 * Renders everything the page tells about one build option as a single HTML fragment. The figures
 * come ready from the option's cost record, and small helpers word the parts that need a decision:
 * the materials list, the ore note, the limiting factor and the suggested number of runs. The cost
 * section is per run, while the market section is per day. Text from the scan is escaped where it
 * enters the markup or just before, so each helper's result is inserted as it is.
 */
#include "app/industry/industry_detail.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/industry/industry_page.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/web/html.hpp"
#include "core/endpoints.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

// The first word of the materials hub's name: "hub" without a name, "Hub" for a name of blanks.
std::string hub_word(const IndustryScan& scan) {
  // The view points into the scan's own string or at a literal, both of which outlive it, and the
  // chosen word is copied on return. A name such as "Jita IV" gives "Jita".
  auto it = scan.names.find(scan.buy_hub);
  const std::string_view name = it != scan.names.end() ? std::string_view(it->second) : std::string_view("hub");
  auto words = domain::split_unicode_whitespace(name);
  return words.empty() ? std::string("Hub") : std::string(words.front());
}

// Lists each material with its quantity and the cost of that whole quantity: 200 units at 5.0 are
// shown as the short form of 1,000. A price of zero or less means there is no offer to count and
// reads "not sold". A material without a name is shown by its type id.
std::string material_lines(const BuildOption& item, const IndustryScan& scan) {
  std::string out;
  for (const auto& line : item.cost.lines) {
    auto named = scan.names.find(line.type_id);
    const std::string value = line.unit_price > 0.0
                                  ? fmt_isk_short(line.unit_price * static_cast<double>(line.quantity))
                                  : std::string("not sold");
    out += fmt::format("<dt>{} × {}</dt><dd>{}</dd>", fmt_number(static_cast<double>(line.quantity), 0),
                       named != scan.names.end() ? html_escape(named->second) : std::to_string(line.type_id), value);
  }
  return out;
}

// The cap at 99 keeps rounding from claiming everything: a share of 0.997 would print as 100%
// although all_own_ore is false, and prints as 99% instead.
std::string ore_note(const BuildOption& item) {
  if (item.all_own_ore) return "All of it can come from your own high-sec ore.";
  return fmt::format("{:.0f}% of the material cost can come from your own high-sec ore.",
                     std::min(99.0, item.own_ore_share * 100.0));
}

// The order decides which limit is named when several apply: the copies' runs come first, then the
// market, and the job slot is what remains. It escapes the hub name itself, so it must be given
// the raw one.
std::string limit_text(const BuildOption& item, std::string_view hub) {
  // The tiny addition absorbs floating-point error, so 9.9999999999 units against copies for 10
  // still counts as limited by the copies.
  if (item.copy_units && item.units_per_day + 0.000000001 >= static_cast<double>(*item.copy_units))
    return fmt::format("your copies' runs ({} units, once)", *item.copy_units);
  if (item.market_limited) return fmt::format("{} volume", html_escape(hub));
  return "one job slot";
}

// Suggests enough runs for one day's units, rounded up: 25 units a day at 10 a run is 2.5, so 3
// runs. A first copy with 2 runs left lowers that to 2. Only the first copy is looked at, and zero
// or negative runs on it set no cap.
std::int64_t default_runs(const BuildOption& item) {
  const double quotient = item.units_per_day / static_cast<double>(item.units_per_run);
  std::int64_t runs = 1;
  // A zero units_per_run makes the quotient infinite or not a number. Neither may be cast to an
  // integer, so the suggestion stays at 1.
  if (std::isfinite(quotient) && quotient > 1.0) runs = static_cast<std::int64_t>(std::ceil(quotient));
  if (!item.copies.empty() && item.copies.front().runs > 0) runs = std::min(runs, item.copies.front().runs);
  return runs;
}

}  // namespace

// Suits a single panel, as it looks up the share and the image address on each call.
std::string render_item_detail(const BuildOption& item, const IndustryScan& scan) {
  return render_item_detail(item, scan, load_industry_settings().share, core::endpoint("images").base());
}

std::string render_item_detail(const BuildOption& item, const IndustryScan& scan, double share,
                               std::string_view images_base) {
  const BuildCost& cost = item.cost;
  const std::string name = html_escape(item.name);
  // Two hubs appear in the panel: this word stands for the one where materials are bought, and the
  // next name for the one where the product sells.
  const std::string word = html_escape(hub_word(scan));
  const std::string hub = html_escape(scan.market_hub.name);
  const double total = total_cost(cost);
  const double profit = cost.revenue - total;
  // The margin is measured against revenue, not cost: revenue 200 and total 150 give 25%. Without
  // revenue it is 0 instead of a division by zero.
  const double margin = cost.revenue > 0.0 ? profit / cost.revenue * 100.0 : 0.0;

  std::vector<std::string> needs;
  // Skill names stay raw here, because the joined list is escaped in one go further down.
  for (const auto& [skill, level] : item.skill_names) needs.push_back(fmt::format("{} {}", skill, level));
  std::string options;
  for (const auto& b : item.builders) options += fmt::format("<option>{}</option>", html_escape(b));
  const std::string who =
      item.builders.empty() ? std::string("<span class=\"bad\">Nobody yet</span>") : builder_chips(item.builders);

  std::string out;
  out.reserve(4096);
  auto line = [&](std::string text) {
    out += text;
    out += '\n';
  };
  line(
      fmt::format("<div class=\"insp-head\"><img src=\"{}\" width=\"44\" height=\"44\" alt=\"\">"
                  "<div><h3>{}</h3><p class=\"muted small\">{} · {} per run · {:.0f} min a run · ME {} / TE {}</p>"
                  "</div></div>",
                  type_icon_url(images_base, item.product_id, 64), name, html_escape(item.group), cost.units_per_run,
                  item.build_secs / 60.0, item.me, item.te));
  // Opens a section and a list that the profit line closes, so rows can be added between the two
  // but not after.
  line(fmt::format("<section><h4>One run <span>{} unit{}</span></h4><dl class=\"kv\">", cost.units_per_run,
                   cost.units_per_run == 1 ? "" : "s"));
  line(fmt::format("<dt>Materials ({})</dt><dd>{}</dd>", word, fmt_isk_short(cost.materials)));
  line(fmt::format("<dt>Job fee</dt><dd>{}</dd>", fmt_isk_short(cost.job_fee)));
  line(fmt::format("<dt>Hauling to {}</dt><dd>{}</dd>", word, fmt_isk_short(cost.haul_in)));
  line(fmt::format("<dt>Courier to {}</dt><dd>{}</dd>", hub, fmt_isk_short(cost.haul_out)));
  line(fmt::format("<dt>Broker + sales tax</dt><dd>{}</dd>", fmt_isk_short(cost.sale_fees)));
  line(fmt::format("<dt>Sells in {} for</dt><dd>{}</dd>", hub, fmt_isk_short(cost.revenue)));
  // Uses the same test for good and bad as the table, so a row and its panel agree on the colour.
  line(fmt::format("<dt><b>Profit</b></dt><dd class=\"{}\">{} ({:.1f}%)</dd></dl></section>",
                   total > cost.revenue ? "bad" : "good", fmt_isk_short(profit), margin));
  line(fmt::format(
      "<section><h4>Materials at ME {}</h4><dl class=\"kv\">{}</dl><p class=\"muted small\">{}</p></section>", item.me,
      material_lines(item, scan), ore_note(item)));
  line("<section><h4>Market</h4><dl class=\"kv\">");
  line(fmt::format("<dt>{} sold a day (30 days)</dt><dd>{}</dd>", hub, fmt_number(item.sold_per_day, 0)));
  line(fmt::format("<dt>Your share ({:.0f}%)</dt><dd>{:.1f} a day</dd>", share * 100.0, item.units_per_day));
  // Passes the raw market name, since the escaped one would be escaped twice.
  line(fmt::format("<dt>Limited by</dt><dd>{}</dd>", limit_text(item, scan.market_hub.name)));
  line(fmt::format("<dt>Blueprint</dt><dd>{}</dd></dl></section>", html_escape(blueprint_chip(item).text)));
  line(fmt::format("<section><h4>Who can build it</h4><p>{}</p><p class=\"muted small\">Needs {}.</p></section>", who,
                   html_escape(domain::join(needs, ", "))));
  // The field names type_id, action, runs and builder are the ones edit_industry_plan reads, so
  // both sides have to change together.
  line("<section><form method=\"post\" action=\"/industry/plan\" class=\"insp-actions\">");
  line(
      fmt::format("<input type=\"hidden\" name=\"type_id\" value=\"{}\"><input type=\"hidden\" name=\"action\" "
                  "value=\"add\">",
                  item.product_id));
  line(fmt::format(
      "<label class=\"muted small\">Runs <input type=\"number\" name=\"runs\" value=\"{}\" min=\"1\"></label>",
      default_runs(item)));
  // Without builders the menu has no options, and a browser then posts no builder field at all.
  line(fmt::format("<label class=\"muted small\">Builder <select name=\"builder\">{}</select></label>", options));
  line("<button class=\"btn primary\">+ Add to plan</button>");
  // The explicit button type keeps a click from submitting the form around it.
  line(
      fmt::format("<button type=\"button\" class=\"btn\" data-open-type=\"{}\" data-open-char=\"{}\" title=\"Open "
                  "its {} market in the trader's client\">Open in game</button>",
                  item.product_id, html_escape(scan.trader), hub));
  out += "</form></section>";
  return out;
}

}  // namespace kestrin::app
