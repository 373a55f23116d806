/*
 * Turns the result of an industry scan into the HTML body of a table page. The scan's rows are
 * first narrowed to the visible ones, one of those is picked as the selected item, and each
 * visible row then yields a table row and a hidden template holding its full detail panel. Row and
 * template share the product id, written as data-key on one and data-insp on the other. The filter
 * controls carry data-f names that pair with the data attributes table_row writes. Everything is
 * collected in strings and joined at the end, with the page's scripts last.
 */
#include "app/industry/industry_build_list.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>
#include <vector>

#include "app/industry/industry_detail.hpp"
#include "app/industry/industry_kinds.hpp"
#include "app/industry/industry_page.hpp"
#include "app/jobs/kept_problems.hpp"
#include "app/readmodel/industry_settings.hpp"
#include "app/web/embedded.hpp"
#include "app/web/html.hpp"
#include "core/endpoints.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"

namespace kestrin::app {
namespace {

// This goes into a title attribute without escaping, so the text has to stay free of double quotes
// and markup.
constexpr std::string_view ORE_TITLE =
    "Tritanium, Pyerite, Mexallon and Isogen: what Veldspar, Scordite, Pyroxeres, Plagioclase, Omber and Kernite give";

// Builds one table row from two kinds of output: data attributes with plain numbers and 0/1 flags
// for the filters, and cells with the formatted text people read. A change to a data attribute's
// name has to be matched by the data-f name of its control in render_build_list.
std::string table_row(const BuildOption& row, const IndustryScan& scan, bool current, std::string_view images) {
  const BuildCost& cost = row.cost;
  const double total = total_cost(cost);
  // The floor of 1 keeps a run that yields no units from dividing by zero. A total of 900 over 3
  // units gives 300 a unit.
  const double per_unit = total / static_cast<double>(std::max<std::int64_t>(1, cost.units_per_run));
  const bool owned = !row.copies.empty();
  const double ore = ore_percent(row);
  const Chip chip = blueprint_chip(row);

  std::vector<std::string> materials;
  materials.reserve(cost.lines.size());
  for (const auto& line : cost.lines) {
    auto named = scan.names.find(line.type_id);
    // A material without a name goes by its type id.
    materials.push_back(named != scan.names.end() ? named->second : std::to_string(line.type_id));
  }
  // The badge needs both an owned blueprint and an ME below 10. An owned one at ME 7 shows "ME 7",
  // while an option without copies gets no badge, whatever its ME.
  const std::string badge =
      owned && row.me < 10
          ? fmt::format(
                " <span class=\"badge warn\" title=\"Your blueprint is ME {0}: research it to cut materials\">ME "
                "{0}</span>",
                row.me)
          : std::string();
  // Escaped once here, because the same text goes into an attribute and into the first cell.
  const std::string name = html_escape(row.name);

  std::string out;
  out.reserve(1024);
  // The daily and ore figures are rounded to whole numbers, so 4.6 sold a day is written as 5. The
  // kinds attribute counts material lines, not their quantities.
  fmt::format_to(std::back_inserter(out),
                 "<tr data-key=\"{}\" data-copyv=\"{}\" data-can=\"{}\" data-own=\"{}\" data-daily=\"{:.0f}\" "
                 "data-cat=\"{}\" data-kinds=\"{}\" data-ore=\"{:.0f}\"{}>",
                 row.product_id, name, row.builders.empty() ? "0" : "1", owned ? "1" : "0", row.sold_per_day,
                 html_escape(row.category), cost.lines.size(), ore, current ? " class=\"current\"" : "");
  fmt::format_to(std::back_inserter(out),
                 "<td><img src=\"{}\" width=\"20\" height=\"20\" alt=\"\" loading=\"lazy\"> {}{}</td>",
                 type_icon_url(images, row.product_id, 32), name, badge);
  fmt::format_to(std::back_inserter(out), "<td class=\"{}\">{}</td>", chip.css_class, html_escape(chip.text));
  // Breaking even counts as good, since the test is strictly total above revenue. The margin is a
  // fraction until here: 0.125 prints as 12.5%.
  fmt::format_to(std::back_inserter(out),
                 "<td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num {}\">{}</td><td "
                 "class=\"num\">{:.1f}%</td>",
                 fmt_isk_short(per_unit), fmt_isk_short(row.sell_price), total > cost.revenue ? "bad" : "good",
                 fmt_isk_short(unit_profit(cost).second), row_margin(cost) * 100.0);
  // The names are joined raw and escaped once as a whole, so material names must not be escaped
  // earlier. The cell shows just their number, and the list sits in its tooltip.
  fmt::format_to(std::back_inserter(out), "<td class=\"num\" title=\"{}\">{}</td><td class=\"num {}\">{:.0f}%</td>",
                 html_escape(domain::join(materials, ", ")), cost.lines.size(), row.all_own_ore ? "good" : "", ore);
  fmt::format_to(std::back_inserter(out),
                 "<td class=\"num\">{}</td><td class=\"num\"><b>{}</b></td><td><div class=\"ind-who\">{}</div></td>"
                 "</tr>",
                 fmt_number(row.sold_per_day, 0), fmt_isk_short(row.isk_per_day),
                 row.builders.empty() ? std::string("<span class=\"bad small\">nobody</span>")
                                      : builder_chips(row.builders));
  return out;
}

}  // namespace

// The share and the image address are read once here and handed to each panel, which spares a
// settings read per row.
std::string render_build_list(const IndustryScan& scan, std::optional<std::int64_t> type_id) {
  const std::string kind_bar = render_kind_filter(scan.rows, "build");
  const std::set<std::string> hidden = load_hidden_kinds();
  const double share = load_industry_settings().share;
  const std::string images = core::endpoint("images").base();
  // The set is searched by std::string, so the kind has to be turned into one first.
  auto shown_kind = [&](const BuildOption& row) { return !hidden.contains(std::string(item_kind(row))); };

  // These pointers refer into scan.rows, which stays unchanged for the whole call. The order of
  // the scan is kept.
  std::vector<const BuildOption*> visible;
  std::size_t listed = 0;
  for (const auto& row : scan.rows) {
    if (!shown_kind(row)) continue;
    // The counter also moves for rows that are left out, but not for hidden kinds, so hiding a
    // kind makes room for others. After 250 rows of shown kinds, the next one gets in only if
    // all_own_ore is set.
    if (listed < BUILD_LIST_ROWS || row.all_own_ore) visible.push_back(&row);
    ++listed;
  }

  // The selection falls back in steps: the requested item if it is visible, then the first row
  // somebody can build, then the first row. It stays null only when no row is visible. A requested
  // item that the kind filter or the row limit removed is treated as not requested.
  const BuildOption* current = nullptr;
  if (type_id) {
    for (const auto* row : visible) {
      if (row->product_id == *type_id) {
        current = row;
        break;
      }
    }
  }
  if (!current) {
    for (const auto* row : visible) {
      if (!row->builders.empty()) {
        current = row;
        break;
      }
    }
  }
  if (!current && !visible.empty()) current = visible.front();

  std::string rows;
  std::string templates;
  rows.reserve(visible.size() * 1100);
  templates.reserve(visible.size() * 3000);
  // The set gives the category menu sorted entries without duplicates, drawn from visible rows
  // only.
  std::set<std::string> categories;
  for (const auto* row : visible) {
    rows += table_row(*row, scan, row == current, images);
    // The selected item is rendered here as well as in the side panel, so its template is there
    // when the user comes back to it.
    templates += fmt::format("<template data-insp=\"{}\">{}</template>", row->product_id,
                             render_item_detail(*row, scan, share, images));
    categories.insert(row->category);
  }
  std::string category_options;
  for (const auto& c : categories) category_options += fmt::format("<option>{}</option>", html_escape(c));

  // Counts over all the scan's rows of shown kinds, including those the row limit left out of the
  // table, so the figure can exceed the rows on the page. Breaking even doesn't count here.
  std::size_t profitable = 0;
  for (const auto& row : scan.rows) {
    if (row.cost.revenue > total_cost(row.cost) && !row.builders.empty() && shown_kind(row)) ++profitable;
  }

  // A station without a name is shown by its id, while a materials hub without one becomes an
  // empty text.
  auto home_name = scan.names.find(scan.home_station);
  const std::string station = home_name != scan.names.end() ? home_name->second : fmt::format("{}", scan.home_station);
  auto hub_name = scan.names.find(scan.buy_hub);
  const std::string buy_hub = hub_name != scan.names.end() ? hub_name->second : std::string();
  // Already escaped from here on, so the formats below insert it as it stands, even inside a title
  // attribute.
  const std::string market = html_escape(scan.market_hub.name);
  const std::string notes = scan.notes.empty() ? std::string()
                                               : fmt::format("<p class=\"summary warnc\">{}{}</p>",
                                                             page_text_html(domain::notes_text(scan.notes)),
                                                             html_escape(seen_at_text(scan.scanned_at)));
  const std::string panel = current ? render_item_detail(*current, scan, share, images)
                                    : std::string("<div class=\"insp-empty muted\">No items yet.</div>");

  std::string out;
  out.reserve(rows.size() + templates.size() + 8192);
  out += "<div class=\"pv-split ind\">\n        <section class=\"panel\">";
  out += kind_bar;
  out += "\n        <div class=\"filterbar\">";
  out += "<label><input type=\"checkbox\" data-f=\"can\" checked> Only what my pilots can build</label>";
  out += "<label><input type=\"checkbox\" data-f=\"own\"> Only blueprints I own</label>";
  out += fmt::format("<label>{} sells ≥ <input type=\"number\" data-f=\"daily\" value=\"5\">/day</label>", market);
  out += fmt::format(
      "<label title=\"{}\">Materials <select data-f=\"ore\"><option value=\"0\">Any</option><option "
      "value=\"75\">Mostly high-sec ore (75%+)</option><option value=\"100\">Only high-sec ore</option></select></label>",
      ORE_TITLE);
  out +=
      "<label>At most <input type=\"number\" data-f=\"kinds\" value=\"\" min=\"1\" placeholder=\"any\" "
      "style=\"width:4em\"> materials</label>";
  out += fmt::format("<label>Category <select data-f=\"cat\"><option value=\"\">All</option>{}</select></label>",
                     category_options);
  out += "<input type=\"search\" class=\"filter\" data-f=\"q\" placeholder=\"Filter items\">";
  out += "</div>";
  // The paragraph opened here is closed by the next block. A share of 0.25 prints as 25%.
  out += fmt::format(
      "\n        <p class=\"summary\">{} profitable items your pilots can build at <b>{}</b>, ranked by ISK a day: one "
      "job slot running all day, never more than {:.0f}% of what {} sells.",
      profitable, html_escape(station), share * 100.0, market);
  // The rates are fractions and become percentages here: a cost index of 0.05 and a facility tax
  // of 0.01 give 10.00% with the fixed 0.04.
  out += fmt::format(
      "<span class=\"muted\">Materials at {} sell price; products at {}'s lowest ask, never above the 30-day average; "
      "fees {:.2f}%; job fee {:.2f}% of EIV; courier {} a jump × {} per {} m³ (or per {} collateral).</span></p>",
      html_escape(buy_hub), market, scan.sales_fee_rate * 100.0, (scan.cost_index + scan.facility_tax + 0.04) * 100.0,
      fmt_isk_short(scan.per_jump), domain::count_of(scan.hub_jumps, "jump", "jumps"), fmt_number(scan.load_m3, 0),
      fmt_isk_short(scan.collateral_cap));
  out += notes;
  out +=
      "\n        <div class=\"scroll\"><table class=\"sortable\" id=\"ind-list\"><thead><tr><th>Item</th>"
      "<th>Blueprint</th>";
  // The eleven headings have to keep the number and order of the cells table_row writes.
  out += fmt::format(
      "<th class=\"num\" title=\"Materials, job fee, hauling and {0} fees, per unit\">Cost/unit</th><th "
      "class=\"num\">{0} sell</th><th class=\"num\">Profit/unit</th><th class=\"num\">Margin</th><th class=\"num\" "
      "title=\"Different materials a run needs (hover a row for the list)\">Mats</th><th class=\"num\" title=\"Share "
      "of the material cost your own high-sec ore can supply\">Ore</th><th class=\"num\">{0} sold/day</th><th "
      "class=\"num\">ISK/day</th><th>Can build</th></tr></thead>",
      market);
  out += "<tbody>";
  out += rows;
  out += "</tbody></table></div>";
  out += "</section>\n        <aside class=\"inspector\" id=\"ind-insp\">";
  out += panel;
  out += "</aside></div>\n";
  // Templates and scripts follow the table and the panel, so those elements exist by the time the
  // inline scripts run.
  out += templates;
  out += "\n<script>\n";
  out += embedded_text("industry_build_list.js");
  out += "\n</script>\n<script>\n";
  out += embedded_text("list_detail.js");
  out += "\n</script>";
  return out;
}

}  // namespace kestrin::app
