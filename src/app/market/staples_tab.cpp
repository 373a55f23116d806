/*
 * Builds the staples panel as one HTML string: the add form, suggestions, notes on unread pilots
 * and the advice table. render_staples_tab gets its rows from staples_status and draws them with
 * staple_row, while suggestion_forms works separately from the kept trade results and the staples
 * preference. Adding and removing happen through forms that post to /staples/add and
 * /staples/remove. If the status can't be made, the panel still offers the add form above the
 * error.
 */
#include "app/market/staples_tab.hpp"

#include <fmt/format.h>

#include <set>

#include "app/market/market_page.hpp"
#include "app/market/market_staples.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/readmodel/readmodel_wallet.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/html.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

constexpr std::size_t SUGGESTIONS_SHOWN = 8;

// A status not named here gets an empty class; its text is still shown in the cell.
const char* status_class(const std::string& status) {
  if (status == "due") return "good";
  if (status == "paused") return "warnc";
  if (status == domain::STAPLE_UNKNOWN) return "muted";
  return "";
}

std::string add_form() {
  return "<form method=\"post\" action=\"/staples/add\" class=\"inline\">"
         "<input name=\"type_id\" placeholder=\"Type id\" required>"
         "<input name=\"name\" placeholder=\"Name (optional)\">"
         "<button class=\"btn sm\">Add staple</button></form>";
}

std::string staple_row(const domain::StapleRow& row) {
  // A staple whose market couldn't be read has no figures to show.
  const bool known = row.status != domain::STAPLE_UNKNOWN;
  // A hyphen stands for a market that wasn't read, a long dash for one that was read but gave no
  // buy price.
  const std::string buy = !known          ? std::string("-")
                          : row.buy_price ? price_copy_button(*row.buy_price, "Copy buy price")
                                          : std::string("\u2014");
  // margin_pct is printed without scaling, so 12.34 shows as 12.3%. A known staple without a
  // margin shows 0.0%.
  return fmt::format(
      "<tr><td>{}</td><td class=\"{}\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
      "<td class=\"num\">{}</td><td>{}</td><td class=\"acts\"><form method=\"post\" action=\"/staples/remove\" "
      "class=\"inline\"><input type=\"hidden\" name=\"type_id\" value=\"{}\"><button class=\"btn sm\">Remove</button>"
      "</form></td></tr>",
      html_escape(row.name), status_class(row.status), html_escape(row.status), buy,
      known ? fmt::format("{:.1f}%", row.margin_pct.value_or(0.0)) : std::string("-"),
      known ? fmt_isk_short(row.isk_per_day) : std::string("-"), html_escape(row.why), row.type_id);
}

std::string suggestion_forms() {
  auto kept_traded = kept_trade_results_since(core::user_db_path(), staple_trade_since());
  // Without kept trade results there are simply no suggestions; the rest of the tab is still
  // drawn.
  if (!kept_traded) return {};
  const auto& traded = *kept_traded;
  std::set<std::int64_t> staples;
  for (const auto& e : sorted_object_entries(pref_json(STAPLES_PREF))) staples.insert(e.first);
  auto picks = domain::suggest_staples(*traded, staples);
  // Cut before the names are looked up, so 12 picks cost a lookup of only 8. The order given by
  // suggest_staples decides which ones stay.
  if (picks.size() > SUGGESTIONS_SHOWN) picks.resize(SUGGESTIONS_SHOWN);
  if (picks.empty()) return {};
  const auto names = market_type_names(picks);
  std::string out;
  for (auto type_id : picks) {
    auto found = names.find(type_id);
    // A type without a name goes by its id, and the form then posts that number as the name too.
    const std::string name = html_escape(found != names.end() ? found->second : std::to_string(type_id));
    // at() throws for a missing key, so each pick has to be a type from the trade results it was
    // chosen from.
    out += fmt::format(
        "<form method=\"post\" action=\"/staples/add\" class=\"inline\"><input type=\"hidden\" name=\"type_id\" "
        "value=\"{}\"><input type=\"hidden\" name=\"name\" value=\"{}\"><button class=\"btn sm\">Add {}</button> "
        "<span class=\"muted small\">{}</span></form>",
        type_id, name, name, fmt_isk_short(traded->at(type_id).profit));
  }
  return out;
}

}  // namespace

std::string render_staples_tab() {
  std::vector<std::string> unread;
  auto rows = staples_status(&unread);
  if (!rows) return panel_html("Staples", add_form() + error_html(rows.error()));
  std::string body;
  for (const auto& row : *rows) body += staple_row(row);
  if (rows->empty())
    body = "<tr><td colspan=\"7\">No staples yet. Add a type id, or pin one of the suggestions.</td></tr>";
  return panel_html(
      "Staples",
      "<p class=\"muted small\">Kept on buy while the price stays within 10% of what you paid and the margin stays "
      "at least 5%. Due staples lead the trade ticket.</p>" +
          add_form() + suggestion_forms() + note_paragraphs(unread, "bad small") +
          "<table><thead><tr><th>Item</th><th>Status</th><th class=\"num\">Buy</th><th class=\"num\">Margin</th>"
          "<th class=\"num\">ISK/day</th><th>Why</th><th></th></tr></thead><tbody>" +
          body + "</tbody></table>");
}

}  // namespace kestrin::app
